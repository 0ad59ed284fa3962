// Loads a picture, draws it, grabs part of the screen into a second image,
// saves that and shows both.
#include "Velquin.h"
#include "testApp.h"

int main()
{
    vqSetupOpenGL(1024, 768, VQ_WINDOW);
    testApp app;
    vqRunApp(&app);
    return 0;
}
