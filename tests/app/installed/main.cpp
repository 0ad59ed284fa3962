// Built against an installed kit with pkg-config only: draws one frame and checks it.
#include "Velquin.h"

#include <GL/gl.h>
#include <cstdio>
#include <cstdlib>

// The first draw() paints a square, reads back one pixel inside it and one beyond, and ends the
// process with the result as exit status.
class CheckApp : public vqSimpleApp {
public:
    void draw() override
    {
        vqSetColor(0x00FF00);
        vqRect(0, 0, 20, 20);
        unsigned char inside[3], outside[3];
        glReadPixels(10, 10, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, inside);
        glReadPixels(40, 40, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, outside);
        printf("inside %d %d %d outside %d %d %d\n", inside[0], inside[1], inside[2],
               outside[0], outside[1], outside[2]);
        // Red 200 at (40, 40) rules out the square's colour there, whose red is 0.
        exit(inside[1] == 255 && outside[0] == 200 ? 0 : 1);
    }
};

int main()
{
    vqSetupOpenGL(200, 200, VQ_WINDOW);
    CheckApp app;
    vqRunApp(&app);
    // Reached only if vqRunApp() returns, so 2 stays distinct from a failed pixel check's 1.
    return 2;
}
