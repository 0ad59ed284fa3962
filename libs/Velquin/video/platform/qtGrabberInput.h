//----------------------------------------------------------------------------
// qtGrabberInput - a channel's input: opening it with FFmpeg (a device at the
// mode and rate asked for, a registered input as it is, a FIFO through the
// layer's own reader) with its decoder, the time limits of opening and of each
// read (qtStreamTimeout, through FFmpeg's interrupt callback), and closing it.
// Opened on the owner's thread; read by the capture thread.
//----------------------------------------------------------------------------
#pragma once

#include "qtGrabberRecord.h"

namespace grabberLayer {

// Seconds of a stream that opening reads to learn its picture and rate; well
// below qtStreamTimeout, so that a live stream, read at its own pace, is
// through with it in time
constexpr double kProbeSeconds = 2.0;

// Arms an instance's deadline qtStreamTimeout from now for as long as it lives
struct Deadline {
    SeqGrabberRecord* g;
    explicit Deadline(SeqGrabberRecord* rec) : g(rec)
    {
        g->deadline.store(nowNs() + (int64_t)(qtStreamTimeout * 1e9), std::memory_order_relaxed);
    }
    ~Deadline() { g->deadline.store(0, std::memory_order_relaxed); }
};

// Opens the channel's input with its decoder. A device is asked for the
// channel's size and rate; a registered input for the rate when its format
// takes one (x11grab, v4l2), else it delivers what it delivers.
// noDeviceForChannel when it cannot be opened or holds no video,
// deviceBusyErr when another program holds the device; nothing stays open then.
OSErr openInput(SGChannelRecord* ch);
// Closes what openInput opened; again does nothing
void closeInput(SGChannelRecord* ch);
// True when FFmpeg's input format f takes the option (framerate, video_size ...)
bool formatHasOption(const AVInputFormat* f, const char* option);
// A live input's end is a loss: a device, a FIFO, a stream that cannot seek
// (its far end closed). A file or pattern simply ends.
bool isLive(const SeqGrabberRecord* g, const SGChannelRecord* ch);

} // namespace grabberLayer
