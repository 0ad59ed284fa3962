//----------------------------------------------------------------------------
// vqFakeCameraDevice - the emulated webcams behind libvqFakeCamera.so's
// interposed calls: their descriptors, ioctls, buffers and poll events
//----------------------------------------------------------------------------
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace vqfakedev {

constexpr int kMaxFd = 4096;   // descriptors above are never fake

// CLOCK_MONOTONIC in seconds, the cameras' clock
double now();
// One line to VQ_FAKECAM_LOG, when set
void trace(const char* fmt, ...);
// Sets errno to e and returns -1
int fail(int e);

// Fake nodes there can be: two per camera, /dev/video0 up
int nodeCount();
// Whether node is there now (not unplugged); plugs a camera in again when its time came
bool nodePresent(int node);
// A device node's stat: a character device of the video group
void fillStat(int node, struct stat* st);

// Whether fd is a fake descriptor; cheap, no lock
bool isFake(int fd);
// The node a fake descriptor was opened on
int nodeOfFd(int fd);
// A descriptor for node (an eventfd), or -1 with errno ENOENT (unplugged), EBUSY
int openNode(int node, int flags);
// Releases what the descriptor held, before its real close
void closeNode(int fd);
// The V4L2 ioctls; -1 with errno as the kernel sets it
int deviceIoctl(int fd, unsigned long request, void* arg);
// read() on a fake descriptor: always -1 (no read I/O), ENODEV once unplugged
int readNode(int fd);
// The memfd to map for mmap(fd, len, offset) of the buffers, -1 with errno
int bufferMemory(int fd, off_t offset, size_t len);
// The poll events of a fake descriptor now; nextDue lowered to the next frame's time
short pollEvents(int fd, short events, double* nextDue);

} // namespace vqfakedev
