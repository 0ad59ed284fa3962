// A drum pad and a looping track on sound players: keys fire four sounds
// (each press a voice of its own, so fast presses overlap), the track's
// volume, pan and speed change on keys, and the spectrum of all that plays is
// drawn as bars.
#include "Velquin.h"
#include "testApp.h"

int main()
{
    vqSetupOpenGL(1024, 640, VQ_WINDOW);
    testApp app;
    vqRunApp(&app);
    return 0;
}
