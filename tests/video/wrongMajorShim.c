/* Preloaded into a child process: the codec library reports the next major
 * version, as a library installed beside another would, so the video services
 * refuse to start. */
#define _GNU_SOURCE
#include <dlfcn.h>

unsigned avcodec_version(void)
{
    unsigned (*real)(void) = (unsigned (*)(void))dlsym(RTLD_NEXT, "avcodec_version");
    return (real ? real() : 0u) + (1u << 16);
}
