#include "vqAppRunner.h"

#include "vqSimpleApp.h"
#include "vqGraphics.h"
#include "vqUtils.h"

#include <GL/freeglut.h>
#include <cstdlib>   // exit()

//--- module state -----------------------------------------------------------
static int windowMode = 0;
static int width = 0;
static int height = 0;     // raised to at least 1 each frame; flips mouse y
static vqSimpleApp* VQSAptr = nullptr;
static float vqFrameRate = 0;
static int buttonInUse = 0;
static float timeNow = 0;
static float timeThen = 0;
static float fps = 0;
static int nFrames = 0;
// NOTE: each GLUT size query is a round trip to the X server (about 90 us), four
// of them a frame cost a quarter of an empty frame. The size is read again only
// after GLUT has seen the window change (or on the first frame).
static bool bSizeStale = true;
static int liveWidth = 0;
static int liveHeight = 0;   // as GLUT reports it, before the clamp

//--- GLUT callbacks ---------------------------------------------------------
namespace {

void display()
{
    // the request must come before this frame reads the size
    if (nFrames == 0 && windowMode == VQ_FULLSCREEN) glutFullScreen();

    if (bSizeStale || nFrames == 0) {
        vqGetWindowSize(&liveWidth, &liveHeight);
        bSizeStale = false;
    }
    width = liveWidth;
    height = liveHeight;
    if (height < 1) height = 1;
    glViewport(0, 0, width, height);

    const float* bg = vqBgColorPtr();
    glClearColor(bg[0], bg[1], bg[2], bg[3]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    vqSetupScreen(liveWidth, liveHeight);
    VQSAptr->draw();
    glutSwapBuffers();

    timeNow = vqGetElapsedTimef();
    if (timeNow - timeThen > 0.05f || nFrames == 0) {
        fps = nFrames / (timeNow - timeThen);
        timeThen = timeNow;
        nFrames = 0;
        vqFrameRate = vqFrameRate * 0.9f + fps * 0.1f;
    }
    nFrames++;
}

// GLUT calls this for every change of the window's size; the frame sets its own
// viewport, so nothing is drawn or told to the application here
void reshape_cb(int, int)
{
    bSizeStale = true;
}

void idle_cb()
{
    VQSAptr->update();
    glutPostRedisplay();
}

void mouse_cb(int button, int state, int x, int y)
{
    if (state == GLUT_DOWN) {
        VQSAptr->mousePressed(x, height - y, button);
    } else if (state == GLUT_UP) {
        VQSAptr->mouseReleased();
    }
    buttonInUse = button;
}

void motion_cb(int x, int y)
{
    VQSAptr->mouseDragged(x, height - y, buttonInUse);
}

void passive_motion_cb(int x, int y)
{
    VQSAptr->mouseMoved(x, height - y);
}

void keyboard_cb(unsigned char key, int, int)
{
    // unsigned char: characters above 127 arrive as 128..255
    VQSAptr->keyPressed(key);
    if (key == 27) exit(0);
}

void special_key_cb(int key, int, int)
{
    VQSAptr->keyPressed(key);
}

} // namespace

//--- public functions -------------------------------------------------------
void vqSetupOpenGL(int w, int h, int screenMode)
{
    // GLUT_RGBA | GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH (26); must hold at window creation
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_ALPHA | GLUT_DEPTH);

    // GLUT sees only the program name, never the process's command line
    static char programName[] = "velquin";
    static char* argv[] = {programName, nullptr};
    int argc = 1;
    glutInit(&argc, argv);

    glutInitWindowSize(w, h);
    glutCreateWindow("");

    windowMode = screenMode;

    vqBackground(200, 200, 200);
    vqSetColor(0xFFFFFF);
}

void vqRunApp(vqSimpleApp* app)
{
    VQSAptr = app;
    glutMouseFunc(mouse_cb);
    glutMotionFunc(motion_cb);
    glutPassiveMotionFunc(passive_motion_cb);
    glutIdleFunc(idle_cb);
    glutDisplayFunc(display);
    glutKeyboardFunc(keyboard_cb);
    glutSpecialFunc(special_key_cb);
    glutReshapeFunc(reshape_cb);

    VQSAptr->setup();
    glutMainLoop();
}

float vqGetFrameRate()
{
    return vqFrameRate;
}

void vqHideCursor()
{
    glutSetCursor(GLUT_CURSOR_NONE);
}

void vqShowCursor()
{
    glutSetCursor(GLUT_CURSOR_RIGHT_ARROW);
}
