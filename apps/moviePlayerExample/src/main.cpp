// Plays a movie into a texture, with keys for pause, speed (backwards too), loop
// mode and position, and a line of text with where it is.
#include "Velquin.h"
#include "testApp.h"

int main()
{
    vqSetupOpenGL(1024, 768, VQ_WINDOW);
    testApp app;
    vqRunApp(&app);
    return 0;
}
