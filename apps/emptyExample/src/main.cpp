// The smallest program of the kit: a window cleared to grey 200 every frame.
#include "Velquin.h"

int main()
{
    vqSetupOpenGL(1024, 768, VQ_WINDOW);
    vqSimpleApp app;
    vqRunApp(&app);
    return 0;
}
