// A bare GLUT program doing only clear and swap in the kit's window size and
// display mode: the reference for the kit's frame overhead.
#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long frames = 0, countFrom = 0;
double start = 0, countStart = 0;

double monoSeconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

void display()
{
    glClearColor(0.78f, 0.78f, 0.78f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glutSwapBuffers();
    frames++;
    double now = monoSeconds();
    if (frames == 1) { printf("first-swap %.6f\n", now); start = now; }
    if (now - start >= 1.0 && countFrom == 0) { countFrom = frames; countStart = now; }
    if (countFrom && now - countStart >= 3.0) {
        printf("fps %.3f\n", (frames - countFrom) / (now - countStart));
        fflush(stdout);
        exit(0);
    }
}

void idle() { glutPostRedisplay(); }

} // namespace

int main()
{
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH);
    static char name[] = "bare";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    glutInit(&argc, argv);
    glutInitWindowSize(1024, 768);
    glutCreateWindow("");
    glutDisplayFunc(display);
    glutIdleFunc(idle);
    glutMainLoop();
    return 0;
}
