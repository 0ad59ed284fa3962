// libvqFakeCamera.so: USB webcams emulated in user space, preloaded into a
// test's child process. What it emulates and how it is configured: vqFakeCamera.h.
// This file holds the calls it interposes; the cameras are vqFakeCameraDevice.cpp.
#undef _FORTIFY_SOURCE   // the fortified open() wrappers would clash with ours
#include "vqFakeCameraDevice.h"

#include <linux/videodev2.h>   // VIDIOC_DQBUF, left out of the log
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

using namespace vqfakedev;

namespace {

// Progress of one /dev stream through the fake nodes. The entry handed to the caller lives in
// here, so it stays valid until the next fake entry of the same stream overwrites it or closedir
// erases the record. Other streams have entries of their own, and a std::map doesn't move its
// elements when more are added.
struct DirState {
    // The next node number to try, not a count of entries returned: unplugged nodes advance it
    // too.
    int next = 0;
    dirent64 entry;
};

//--- module state -----------------------------------------------------------
std::mutex listingLock;
// Keyed by the DIR pointer, guarded by listingLock. A stream with no record here is an ordinary
// directory and gets no fake entries.
std::map<void*, DirState> devListings;        // opendir("/dev") streams

//--- the real functions -----------------------------------------------------
template <typename F>
F real(const char* name)
{
    // RTLD_NEXT searches the libraries after this one, which finds the C library's function; a
    // plain lookup could find the wrapper itself and recurse. The result is null when no later
    // library exports the name.
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
// The static makes the lookup happen once per wrapper, at its first use, and the type comes from
// the function's own declaration. Functions that the headers don't declare call real() with the
// type spelled out.
#define REAL(fn) static auto real_##fn = real<decltype(&::fn)>(#fn)

//--- internal helpers -------------------------------------------------------
// The node /dev/videoN a path names, -1 for any other path
int nodeOf(const char* path)
{
    // The path is compared as text, so links and relative names reach the real system.
    if (path == nullptr || strncmp(path, "/dev/video", 10) != 0) return -1;
    char* end = nullptr;
    const long n = strtol(path + 10, &end, 10);
    // The whole rest of the path must be a number in range: with two nodes "/dev/video1" gives 1,
    // while "/dev/video", "/dev/video1x" and "/dev/video2" give -1 and go to the real call.
    // Whether the node is plugged in isn't asked here, so an unplugged one still counts as fake
    // and never falls through to a real device.
    if (end == path + 10 || *end != 0 || n < 0 || n >= nodeCount()) return -1;
    return (int)n;
}

// 0 with the node's stat filled; -1 ENOENT when unplugged
int statNode(int node, struct stat* st)
{
    if (!nodePresent(node)) return fail(ENOENT);
    fillStat(node, st);
    return 0;
}

bool isDevDir(const char* path)
{
    return path != nullptr && (strcmp(path, "/dev") == 0 || strcmp(path, "/dev/") == 0);
}

// The next fake node of a /dev listing after the real entries, null after the last
dirent64* nextFakeEntry(void* dir)
{
    // Held while the record is filled, since other threads may be opening or closing listings in
    // the same map.
    std::lock_guard<std::mutex> guard(listingLock);
    auto it = devListings.find(dir);
    if (it == devListings.end()) return nullptr;
    DirState& d = it->second;
    while (d.next < nodeCount()) {
        // Advanced before the presence check, so an absent node is passed over once and the loop
        // ends. With nodes 0 to 2 and node 1 unplugged, the calls give video0, video2, then null.
        const int node = d.next++;
        if (!nodePresent(node)) continue;
        memset(&d.entry, 0, sizeof d.entry);
        d.entry.d_ino = 1000 + node;
        d.entry.d_type = DT_CHR;
        d.entry.d_reclen = sizeof d.entry;
        snprintf(d.entry.d_name, sizeof d.entry.d_name, "video%d", node);
        return &d.entry;
    }
    return nullptr;
}


// Shared by open and open64, which differ only in the real function they pass as next. A fake node
// takes no mode, since nothing is created.
int openCommon(const char* path, int flags, mode_t mode, int (*next)(const char*, int, ...))
{
    const int node = nodeOf(path);
    if (node >= 0) return openNode(node, flags);
    return next(path, flags, mode);
}

mode_t modeArg(int flags, va_list ap)
{
    // A variadic argument may be read only if the caller passed it, so the flags decide. The 0
    // handed on otherwise does no harm: open ignores the mode when it creates nothing.
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    REAL(open);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeArg(flags, ap);
    va_end(ap);
    return openCommon(path, flags, mode, real_open);
}

int open64(const char* path, int flags, ...)
{
    REAL(open64);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeArg(flags, ap);
    va_end(ap);
    return openCommon(path, flags, mode, real_open64);
}

// Programs built with _FORTIFY_SOURCE can call this entry point of glibc instead of open, so
// without it their opens would miss the fake nodes. It has no mode argument; the three other _2
// functions are its 64-bit and openat forms.
int __open_2(const char* path, int flags)
{
    static auto next = real<int (*)(const char*, int)>("__open_2");
    const int node = nodeOf(path);
    return node >= 0 ? openNode(node, flags) : next(path, flags);
}

int __open64_2(const char* path, int flags)
{
    static auto next = real<int (*)(const char*, int)>("__open64_2");
    const int node = nodeOf(path);
    return node >= 0 ? openNode(node, flags) : next(path, flags);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    REAL(openat);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeArg(flags, ap);
    va_end(ap);
    // An absolute path makes openat ignore dirfd, and nodeOf accepts absolute paths only, so dirfd
    // matters just for the real call.
    const int node = nodeOf(path);
    return node >= 0 ? openNode(node, flags) : real_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    REAL(openat64);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeArg(flags, ap);
    va_end(ap);
    const int node = nodeOf(path);
    return node >= 0 ? openNode(node, flags) : real_openat64(dirfd, path, flags, mode);
}

int __openat_2(int dirfd, const char* path, int flags)
{
    static auto next = real<int (*)(int, const char*, int)>("__openat_2");
    const int node = nodeOf(path);
    return node >= 0 ? openNode(node, flags) : next(dirfd, path, flags);
}

int __openat64_2(int dirfd, const char* path, int flags)
{
    static auto next = real<int (*)(int, const char*, int)>("__openat64_2");
    const int node = nodeOf(path);
    return node >= 0 ? openNode(node, flags) : next(dirfd, path, flags);
}

int close(int fd)
{
    REAL(close);
    // The fake state goes first, while the number is still taken. After real_close another thread
    // could be given the same number, and closeNode would then hit the wrong descriptor.
    if (isFake(fd)) closeNode(fd);
    return real_close(fd);
}

int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (!isFake(fd)) {
        REAL(ioctl);
        return real_ioctl(fd, request, arg);
    }
    const int r = deviceIoctl(fd, request, arg);
    // Saved at once because trace may change errno, and put back before returning so that the
    // caller sees the device's own error.
    const int e = errno;
    // Dequeuing runs once per frame, so a VIDIOC_DQBUF that succeeds or finds nothing ready
    // (EAGAIN) is kept out of the log; its other errors are written.
    if (r != 0 && e != EAGAIN) trace("ioctl %d 0x%08lx (nr %lu) -> %s", fd, request, request & 0xff, strerror(e));
    else if (request != VIDIOC_DQBUF) trace("ioctl %d 0x%08lx (nr %lu) -> ok", fd, request, request & 0xff);
    errno = e;
    return r;
}

void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t offset) __THROW
{
    REAL(mmap);
    if (!isFake(fd)) return real_mmap(addr, len, prot, flags, fd, offset);
    // The caller's offset is used twice, to look up the buffer and as the file offset in the
    // mapping below. The offsets the device gives out must therefore be true positions within this
    // memory file.
    const int memfd = bufferMemory(fd, offset, len);
    if (memfd < 0) return MAP_FAILED;
    // a shared view of the buffers the camera fills: munmap is the kernel's own
    return real_mmap(addr, len, prot, flags, memfd, offset);
}

void* mmap64(void* addr, size_t len, int prot, int flags, int fd, off64_t offset) __THROW
{
    return mmap(addr, len, prot, flags, fd, (off_t)offset);
}

ssize_t read(int fd, void* buf, size_t n)
{
    REAL(read);
    if (!isFake(fd)) return real_read(fd, buf, n);
    return readNode(fd);
}

// Fake descriptors can't be waited on by the kernel, so each round asks them directly, then sleeps
// in the real ppoll until a real descriptor is ready, a frame falls due or the time runs out.
int ppoll(struct pollfd* fds, nfds_t n, const struct timespec* timeout, const sigset_t* sigmask)
{
    REAL(ppoll);
    bool bAny = false;
    for (nfds_t i = 0; i < n && !bAny; i++) bAny = isFake(fds[i].fd);
    if (!bAny) return real_ppoll(fds, n, timeout, sigmask);
    const double start = now();
    // A null timeout means no limit; 1e18 seconds stands for that and still fits a 64-bit time_t.
    const double limit = timeout == nullptr ? 1e18 : start + timeout->tv_sec + timeout->tv_nsec * 1e-9;
    // A copy, so that fake entries can be masked with -1 without changing the caller's fd fields.
    std::vector<pollfd> realFds(fds, fds + n);
    for (;;) {
        int ready = 0;
        double nextDue = limit;
        for (nfds_t i = 0; i < n; i++) {
            fds[i].revents = 0;
            if (isFake(fds[i].fd)) {
                realFds[i].fd = -1;   // poll skips it
                // May bring nextDue forward to the time this descriptor expects to be ready, which
                // shortens the sleep below.
                fds[i].revents = pollEvents(fds[i].fd, fds[i].events, &nextDue);
            }
        }
        // Counts fake descriptors only: the revents of the real ones were just set to 0 and are
        // filled in after the real call.
        for (nfds_t i = 0; i < n; i++) ready += fds[i].revents != 0;
        // the real descriptors: at once when a fake one is ready, else until a frame is due
        const double wait = ready > 0 ? 0 : std::max(0.0, std::min(nextDue, limit) - now());
        timespec t;
        // Whole seconds and the remainder: a wait of 1.25 s becomes 1 s and 250000000 ns.
        t.tv_sec = (time_t)wait;
        t.tv_nsec = (long)((wait - (double)t.tv_sec) * 1e9);
        const int r = real_ppoll(realFds.data(), n, &t, sigmask);
        // Errors, such as EINTR from a signal, go straight to the caller with errno as the real
        // call left it.
        if (r < 0) return r;
        for (nfds_t i = 0; i < n; i++) {
            if (realFds[i].fd < 0) continue;
            fds[i].revents = realFds[i].revents;
            ready += realFds[i].revents != 0;
        }
        // A sleep that ended because a frame fell due leaves ready at 0 with time remaining, so
        // the loop goes round and asks the fakes again. With a zero timeout the limit has already
        // passed, and one round is made.
        if (ready > 0 || now() >= limit) return ready;
    }
}

int poll(struct pollfd* fds, nfds_t n, int timeoutMs)
{
    bool bAny = false;
    for (nfds_t i = 0; i < n && !bAny; i++) bAny = isFake(fds[i].fd);
    if (!bAny) {
        REAL(poll);
        return real_poll(fds, n, timeoutMs);
    }
    // 1500 ms becomes 1 s and 500000000 ns. A negative timeout means wait forever, which ppoll
    // expresses as a null pointer, so t is then unused.
    timespec t = {timeoutMs / 1000, (long)(timeoutMs % 1000) * 1000000};
    return ppoll(fds, n, timeoutMs < 0 ? nullptr : &t, nullptr);
}

// The stat family: glibc 2.33 and later export stat, fstat and friends; older
// binaries call the __xstat ones

int stat(const char* path, struct stat* st) __THROW
{
    const int node = nodeOf(path);
    if (node >= 0) return statNode(node, st);
    REAL(stat);
    return real_stat(path, st);
}

int stat64(const char* path, struct stat64* st) __THROW
{
    const int node = nodeOf(path);
    // The cast relies on stat and stat64 having the same layout, as they do on 64-bit systems; the
    // other 64-bit variants rest on this too.
    if (node >= 0) return statNode(node, reinterpret_cast<struct stat*>(st));
    REAL(stat64);
    return real_stat64(path, st);
}

int lstat(const char* path, struct stat* st) __THROW
{
    const int node = nodeOf(path);
    if (node >= 0) return statNode(node, st);
    REAL(lstat);
    return real_lstat(path, st);
}

int lstat64(const char* path, struct stat64* st) __THROW
{
    const int node = nodeOf(path);
    if (node >= 0) return statNode(node, reinterpret_cast<struct stat*>(st));
    REAL(lstat64);
    return real_lstat64(path, st);
}

int fstat(int fd, struct stat* st) __THROW
{
    // No presence check, unlike stat by path: a descriptor that is still open can be examined
    // after its camera is unplugged.
    if (isFake(fd)) {
        fillStat(nodeOfFd(fd), st);
        return 0;
    }
    REAL(fstat);
    return real_fstat(fd, st);
}

int fstat64(int fd, struct stat64* st) __THROW
{
    if (isFake(fd)) return fstat(fd, reinterpret_cast<struct stat*>(st));
    REAL(fstat64);
    return real_fstat64(fd, st);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) __THROW
{
    const int node = nodeOf(path);
    if (node >= 0) return statNode(node, st);
    // An empty path with AT_EMPTY_PATH means dirfd itself, which is how fstat can be expressed
    // through this call.
    if (isFake(dirfd) && *path == 0 && (flags & AT_EMPTY_PATH))
        return fstat(dirfd, st);
    REAL(fstatat);
    return real_fstatat(dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) __THROW
{
    return fstatat(dirfd, path, reinterpret_cast<struct stat*>(st), flags);
}

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* stx) __THROW
{
    int node = nodeOf(path);
    if (node < 0 && isFake(dirfd) && *path == 0 && (flags & AT_EMPTY_PATH))
        node = nodeOfFd(dirfd);
    if (node < 0) {
        REAL(statx);
        return real_statx(dirfd, path, flags, mask, stx);
    }
    struct stat st;
    if (statNode(node, &st) != 0) return -1;
    // Fields not set below, such as size and times, read as 0. The caller's mask isn't consulted:
    // the basic set is reported whatever was asked for.
    memset(stx, 0, sizeof *stx);
    stx->stx_mask = STATX_BASIC_STATS;
    stx->stx_mode = (uint16_t)st.st_mode;
    stx->stx_nlink = 1;
    stx->stx_gid = st.st_gid;
    stx->stx_ino = st.st_ino;
    stx->stx_blksize = 4096;
    // 81 is Linux's major number for video devices; the minor is the node's number.
    stx->stx_rdev_major = 81;
    stx->stx_rdev_minor = (uint32_t)node;
    stx->stx_dev_minor = 5;
    return 0;
}

int __xstat(int ver, const char* path, struct stat* st)
{
    const int node = nodeOf(path);
    if (node >= 0) return statNode(node, st);
    static auto next = real<int (*)(int, const char*, struct stat*)>("__xstat");
    // When no later library exports the old entry point, the call goes on to the stat wrapper
    // above.
    return next != nullptr ? next(ver, path, st) : stat(path, st);
}

int __lxstat(int ver, const char* path, struct stat* st)
{
    const int node = nodeOf(path);
    if (node >= 0) return statNode(node, st);
    static auto next = real<int (*)(int, const char*, struct stat*)>("__lxstat");
    return next != nullptr ? next(ver, path, st) : lstat(path, st);
}

int __fxstat(int ver, int fd, struct stat* st)
{
    if (isFake(fd)) return fstat(fd, st);
    static auto next = real<int (*)(int, int, struct stat*)>("__fxstat");
    return next != nullptr ? next(ver, fd, st) : fstat(fd, st);
}

int __xstat64(int ver, const char* path, struct stat64* st)
{
    return __xstat(ver, path, reinterpret_cast<struct stat*>(st));
}

int __lxstat64(int ver, const char* path, struct stat64* st)
{
    return __lxstat(ver, path, reinterpret_cast<struct stat*>(st));
}

int __fxstat64(int ver, int fd, struct stat64* st)
{
    return __fxstat(ver, fd, reinterpret_cast<struct stat*>(st));
}

int access(const char* path, int mode) __THROW
{
    const int node = nodeOf(path);
    // Only presence decides; the requested mode plays no part for a fake node.
    if (node >= 0) return nodePresent(node) ? 0 : fail(ENOENT);
    REAL(access);
    return real_access(path, mode);
}

int faccessat(int dirfd, const char* path, int mode, int flags) __THROW
{
    const int node = nodeOf(path);
    if (node >= 0) return nodePresent(node) ? 0 : fail(ENOENT);
    REAL(faccessat);
    return real_faccessat(dirfd, path, mode, flags);
}

DIR* opendir(const char* path)
{
    REAL(opendir);
    DIR* d = real_opendir(path);
    if (d != nullptr && isDevDir(path)) {
        std::lock_guard<std::mutex> guard(listingLock);
        // Assigned rather than inserted, so that a record already under this pointer starts again
        // from node 0.
        devListings[d] = DirState();
    }
    return d;
}

struct dirent64* readdir64(DIR* d)
{
    REAL(readdir64);
    struct dirent64* e = real_readdir64(d);
    // The real entries come first. Once they run out, each further call yields one fake node,
    // until nextFakeEntry returns null and the caller sees the end.
    return e != nullptr ? e : nextFakeEntry(d);
}

struct dirent* readdir(DIR* d)
{
    REAL(readdir);
    struct dirent* e = real_readdir(d);
    // the same layout on 64-bit systems
    return e != nullptr ? e : reinterpret_cast<struct dirent*>(nextFakeEntry(d));
}

void rewinddir(DIR* d) __THROW
{
    REAL(rewinddir);
    real_rewinddir(d);
    std::lock_guard<std::mutex> guard(listingLock);
    auto it = devListings.find(d);
    // The fake part starts over with the real one, and presence is checked afresh, so a second
    // pass shows cameras plugged in since.
    if (it != devListings.end()) it->second.next = 0;
}

int closedir(DIR* d)
{
    {
        std::lock_guard<std::mutex> guard(listingLock);
        // Erased before the real close: the freed DIR address may be given to another thread's
        // opendir at once, whose new record this would otherwise remove.
        devListings.erase(d);
    }
    REAL(closedir);
    return real_closedir(d);
}

} // extern "C"
