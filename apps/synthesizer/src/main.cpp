// The tone and noise synthesizer: pointer height sets the pitch, its x the pan,
// a held button plays noise, "-" and "+" set the volume, Escape ends it.
#include "Velquin.h"
#include "testApp.h"

int main()
{
    vqSetupOpenGL(1024, 768, VQ_WINDOW);
    testApp app;
    vqRunApp(&app);
    return 0;
}
