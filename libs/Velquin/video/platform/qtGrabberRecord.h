//----------------------------------------------------------------------------
// qtGrabberRecord - the records that the grabber layer's parts share: the
// device walk and V4L2 questions (qtGrabberDevices), the input's opening and
// its time limits (qtGrabberInput), the capture thread (qtGrabberCapture), the
// settings report (qtGrabberReport) and the QuickTime-shaped front
// (qtSequenceGrabberFfmpeg.cpp). Fields are grouped by the thread that owns
// them. Private to the layer: FFmpeg types appear here.
//----------------------------------------------------------------------------
#pragma once

#include "qtSequenceGrabber.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

//--- layer records ----------------------------------------------------------
struct ComponentRecord {
    ComponentDescription desc;
    std::string name;     // as V4L2 reports the card, or as registered
    std::string input;    // the device path, or the registered FFmpeg input
    std::string format;   // FFmpeg input format; empty lets FFmpeg probe
    bool bDevice;         // a V4L2 node (else a registered input)
    bool bBusy = false;   // another program held it so that the last walk could not open it
};

// One captured picture: rows w * 4 bytes apart, alpha red green blue, top row first
struct CaptureSlot {
    std::vector<unsigned char> pixels;
    int w = 0;
    int h = 0;
};

struct SGChannelRecord {
    SeqGrabberRecord* owner = nullptr;

    // the owner's thread
    Rect bounds = {0, 0, 0, 0};                 // as last set
    long usage = 0;
    double frameRate = 0;                       // asked for; 0 for the device's own
    std::string deviceFormat;                   // a device's chosen format, FFmpeg's name
    int deviceWidth = 0;                        // and the size it was set to
    int deviceHeight = 0;
    double sourceRate = 0;                      // frames per second the input declares
    int sourceWidth = 0;                        // the picture the input declares, kept at
    int sourceHeight = 0;                       // opening: the capture thread owns the input
    std::string sourceFormat;                   // pixel format or codec name

    // both threads
    std::atomic<uint64_t> packedBounds{0};      // bounds, for the capture thread

    // the input, opened in SGNewChannel (registered) or SGPrepare (devices) on
    // the owner's thread, and the capture thread's while it runs
    AVFormatContext* fmt = nullptr;
    AVCodecContext* decoder = nullptr;
    int streamIndex = -1;
    // a registered FIFO is read here, not by FFmpeg's file reader, whose
    // blocking read a silent writer would hold forever
    int pipeFd = -1;
    AVIOContext* pipeIo = nullptr;
    bool bPipeWriterSeen = false;               // data came: a 0-byte read is the end now

    // the capture thread only
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
};

// hand-off between the capture thread and SGIdle: a triple buffer. The capture
// thread fills slots[back], then swaps it with the middle one and marks that
// fresh; SGIdle swaps its front slot with the middle one when the fresh mark is
// set. One atomic exchange on each side, no lock, and the newest picture always
// wins: a frame not drawn before the next one is published is simply overwritten.
constexpr int kFresh = 4;   // added to the middle slot's index while it is unseen

struct SeqGrabberRecord {
    ComponentRecord* component = nullptr;

    // the owner's thread
    bool bInitialized = false;
    qtOffscreenInfo offscreen = {};
    bool bHaveOffscreen = false;
    std::unique_ptr<SGChannelRecord> channel;
    bool bPrepared = false;              // SGPrepare opened the input, and it is open still
    bool bPausedHere = false;            // SGPause as the owner's thread last set it
    int front = 2;                       // the slot SGIdle drew last
    std::thread thread;

    // the capture thread only
    int back = 0;                        // the slot being filled

    // both threads
    CaptureSlot slots[3];                // each owned by whoever holds its index
    std::atomic<int> middle{1};          // slot index, plus kFresh when unseen
    std::atomic<bool> bStop{false};
    std::atomic<bool> bPaused{false};
    std::atomic<bool> bEnded{false};
    std::atomic<bool> bLost{false};      // ended because the device or input failed
    // steady-clock nanoseconds past which the input's waits give up; 0 for none.
    // Set around opening (owner's thread, before capture) and around each read
    // (capture thread)
    std::atomic<int64_t> deadline{0};
};

//--- shared helpers ---------------------------------------------------------
namespace grabberLayer {

using Clock = std::chrono::steady_clock;

inline int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A rectangle in one word, so the capture thread reads the bounds whole
inline uint64_t packRect(const Rect& r)
{
    return (uint64_t)(uint16_t)r.top << 48 | (uint64_t)(uint16_t)r.left << 32 |
           (uint64_t)(uint16_t)r.bottom << 16 | (uint64_t)(uint16_t)r.right;
}

inline Rect unpackRect(uint64_t v)
{
    Rect r;
    r.top = (short)(uint16_t)(v >> 48);
    r.left = (short)(uint16_t)(v >> 32);
    r.bottom = (short)(uint16_t)(v >> 16);
    r.right = (short)(uint16_t)v;
    return r;
}

// A rate as the layer writes it: whole when it is whole, else three digits
std::string rateText(double fps);

} // namespace grabberLayer
