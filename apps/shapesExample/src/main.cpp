// Every shape of the kit, filled and outlined, with blending and bitmap text.
#include "Velquin.h"
#include "testApp.h"

int main()
{
    vqSetupOpenGL(1024, 768, VQ_WINDOW);
    testApp app;
    vqRunApp(&app);
    return 0;
}
