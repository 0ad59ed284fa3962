// Shows the camera, or a test pattern when there is none; "d" steps through
// the devices, "s" prints the device's settings report.
#include "Velquin.h"
#include "testApp.h"

int main()
{
    vqSetupOpenGL(1024, 768, VQ_WINDOW);
    testApp app;
    vqRunApp(&app);
    return 0;
}
