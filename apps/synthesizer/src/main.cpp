// The tone and noise synthesizer: pointer height sets the pitch, its x the pan,
// a held button plays noise, "-" and "+" set the volume, Escape ends it.
// `synthesizer --record PATH` also records the window and its sound, live, to
// the movie PATH (its extension picks the format) until it ends.
#include "Velquin.h"
#include "testApp.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const char* recordPath = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--record") == 0 && i + 1 < argc) {
            recordPath = argv[++i];
        } else {
            fprintf(stderr, "usage: synthesizer [--record MOVIE]\n");
            return 2;
        }
    }
    vqSetupOpenGL(1024, 768, VQ_WINDOW);
    testApp app;
    app.recordPath = recordPath;
    vqRunApp(&app);
    return 0;
}
