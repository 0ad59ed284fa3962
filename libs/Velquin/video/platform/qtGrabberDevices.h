//----------------------------------------------------------------------------
// qtGrabberDevices - the grabber layer's devices: the registered inputs and the
// walk over the V4L2 capture nodes (named even while another program holds
// them), and the V4L2 questions asked of a node outside FFmpeg: can it capture,
// which mode reaches a rate at a size, and setting that mode and rate.
// Everything here runs on the owner's thread.
//----------------------------------------------------------------------------
#pragma once

#include "qtGrabberRecord.h"

#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace grabberLayer {

// A rate read back through a fraction passes for the one asked for; 29.97 is not 30
constexpr double kRateSlack = 0.9999;

// True for a component the walk has made or an input registered
bool knownComponent(Component c);

// ioctl, again when a signal interrupted it
int xioctl(int fd, unsigned long request, void* arg);
// A name field of a V4L2 structure, which need not end with a zero byte
std::string cardName(const unsigned char* s, size_t n);
// noErr when the node is there and captures video; deviceBusyErr when another
// program holds it at opening, else noDeviceForChannel
OSErr checkCaptureNode(const std::string& path);
// The question for the frame intervals a format offers at a size, from the first
v4l2_frmivalenum intervalQuery(uint32_t pixelformat, uint32_t w, uint32_t h);

// Asks a V4L2 driver for a rate: sets the mode chosen for the channel's size
// (VIDIOC_S_FMT, remembered in the channel for FFmpeg to ask again), then the
// frame interval 1 / fps (VIDIOC_S_PARM), and reads back what it set. 0 when
// the driver sets no rate (no V4L2_CAP_TIMEPERFRAME) or the node cannot be
// asked (gone, or busy with another program: *bBusy).
double askDeviceRate(SGChannelRecord* ch, const std::string& path, double fps, bool* bBusy);

} // namespace grabberLayer
