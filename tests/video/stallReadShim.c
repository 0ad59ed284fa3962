/* Preloaded into a child process: once the file named by VQ_STALL_TRIGGER
 * exists, a read of the file named by VQ_STALL_MOVIE is held up for
 * VQ_STALL_SECONDS, as on a network mount that stopped answering. The first
 * such read creates VQ_STALL_TRIGGER.held before it waits. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int isMovie(int fd, const char* movie)
{
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = 0;
    return strcmp(target, movie) == 0;
}

ssize_t read(int fd, void* buf, size_t count)
{
    static ssize_t (*real)(int, void*, size_t);
    if (!real) real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    const char* movie = getenv("VQ_STALL_MOVIE");
    const char* trigger = getenv("VQ_STALL_TRIGGER");
    if (movie && trigger && access(trigger, F_OK) == 0 && isMovie(fd, movie)) {
        char held[4096];
        snprintf(held, sizeof held, "%s.held", trigger);
        const int h = open(held, O_WRONLY | O_CREAT, 0644);
        if (h >= 0) close(h);
        const char* s = getenv("VQ_STALL_SECONDS");
        /* seconds, with a fraction if need be */
        const double seconds = s ? atof(s) : 10;
        const struct timespec t = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
        nanosleep(&t, NULL);
    }
    return real(fd, buf, count);
}
