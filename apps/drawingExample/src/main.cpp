// A generative drawing: lines along a noise field, a curved shape with holes,
// turned rings of rounded rectangles, additive light; "s" saves it as SVG.
#include "Velquin.h"
#include "testApp.h"

int main()
{
    vqSetWindowSamples(4);   // smooth edges
    vqSetupOpenGL(1024, 768, VQ_WINDOW);
    testApp app;
    vqRunApp(&app);
    return 0;
}
