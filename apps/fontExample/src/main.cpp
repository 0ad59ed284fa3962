// TrueType text: several sizes, smooth and hard-edged glyphs, Latin-1 text and
// boxes measured around strings.
#include "Velquin.h"
#include "testApp.h"

int main()
{
    vqSetupOpenGL(1024, 768, VQ_WINDOW);
    testApp app;
    vqRunApp(&app);
    return 0;
}
