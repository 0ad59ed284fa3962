// Loads one movie without textures (no window) and reports what loadMovie
// printed and returned: exit status 0 loaded, 3 not loaded. With --as-nobody it
// first gives up root, so a file without read permission really cannot be read.
#include "Velquin.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    if (argc > 2 && strcmp(argv[2], "--as-nobody") == 0 && getuid() == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            perror("setuid");
            return 2;
        }
    }
    vqQtVideoPlayer p;
    p.setUseTexture(false);
    const bool ok = p.loadMovie(argv[1]);
    p.idleMovie();
    if (p.isFrameNew() != ok) printf("isFrameNew disagrees\n");
    fflush(stdout);
    return ok ? 0 : 3;
}
