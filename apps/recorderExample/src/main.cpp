// Recording a sketch and its sound to a movie: r starts and stops a live
// recording, o records ten seconds frame by frame.
#include "Velquin.h"
#include "testApp.h"

int main()
{
    vqSetupOpenGL(1024, 768, VQ_WINDOW);
    testApp app;
    vqRunApp(&app);
    return 0;
}
