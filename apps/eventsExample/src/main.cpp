// Key presses and releases, resizes, frame pacing, window control and saving
// the screen: everything the runner tells the application, shown as it comes.
#include "Velquin.h"
#include "testApp.h"

int main()
{
    vqSetupOpenGL(1024, 768, VQ_WINDOW);
    testApp app;
    vqRunApp(&app);
    return 0;
}
