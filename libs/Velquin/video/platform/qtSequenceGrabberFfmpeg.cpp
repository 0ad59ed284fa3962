#include "qtSequenceGrabber.h"

#include "qtGrabberCapture.h"   // startCapture(), stopCapture()
#include "qtGrabberDevices.h"   // knownComponent(), checkCaptureNode(), askDeviceRate()
#include "qtGrabberInput.h"     // openInput(), closeInput()
#include "qtGrabberRecord.h"
#include "qtGrabberReport.h"    // printSettingsReport()

#include <unistd.h>   // access()

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

using namespace grabberLayer;

//--- module state -----------------------------------------------------------
static std::set<SeqGrabberRecord*> openGrabbers;   // live instances
static std::set<SGChannelRecord*> openChannels;    // their channels

//--- internal helpers -------------------------------------------------------
namespace {

SeqGrabberRecord* liveGrabber(SeqGrabComponent s)
{
    return s != nullptr && openGrabbers.count(s) ? s : nullptr;
}

SGChannelRecord* liveChannel(SGChannel c)
{
    return c != nullptr && openChannels.count(c) ? c : nullptr;
}

// Opens the channel's input again after closing it to change its rate. One
// that fails leaves the instance unprepared: SGStartPreview then prepares it
// afresh, and refuses when that fails, rather than capture from no input.
OSErr openAgain(SeqGrabberRecord* g)
{
    const OSErr e = openInput(g->channel.get());
    if (e != noErr) g->bPrepared = false;
    return e;
}

} // namespace

//--- the component walk -----------------------------------------------------
ComponentInstance OpenComponent(Component c)
{
    if (!knownComponent(c)) return nullptr;
    SeqGrabberRecord* g = new SeqGrabberRecord();
    g->component = c;
    openGrabbers.insert(g);
    return g;
}

OSErr CloseComponent(ComponentInstance instance)
{
    SeqGrabberRecord* g = liveGrabber(instance);
    if (g == nullptr) return invalidComponentID;
    stopCapture(g);
    if (g->channel) {
        closeInput(g->channel.get());
        openChannels.erase(g->channel.get());
    }
    openGrabbers.erase(g);
    delete g;
    return noErr;
}

//--- the sequence grabber ---------------------------------------------------
OSErr SGInitialize(SeqGrabComponent s)
{
    SeqGrabberRecord* g = liveGrabber(s);
    if (g == nullptr) return invalidComponentID;
    if (g->component->bDevice && access(g->component->input.c_str(), F_OK) != 0)
        return noDeviceForChannel;   // unplugged since the walk
    g->bInitialized = true;
    return noErr;
}

OSErr SGSetGWorld(SeqGrabComponent s, CGrafPtr offscreen, GDHandle)
{
    SeqGrabberRecord* g = liveGrabber(s);
    if (g == nullptr) return invalidComponentID;
    if (!g->bInitialized || g->thread.joinable()) return cantDoThatInCurrentMode;
    qtOffscreenInfo info;
    if (!qtGetOffscreenInfo(offscreen, &info) || info.pixelFormat != k32ARGBPixelFormat)
        return paramErr;
    g->offscreen = info;
    g->bHaveOffscreen = true;
    return noErr;
}

OSErr SGNewChannel(SeqGrabComponent s, OSType mediaType, SGChannel* channel)
{
    if (channel != nullptr) *channel = nullptr;
    SeqGrabberRecord* g = liveGrabber(s);
    if (g == nullptr) return invalidComponentID;
    if (channel == nullptr || mediaType != VideoMediaType) return paramErr;
    if (!g->bInitialized || g->channel) return cantDoThatInCurrentMode;
    if (g->component->bDevice) {
        // the node must still be there and capture; FFmpeg opens it in SGPrepare
        const OSErr e = checkCaptureNode(g->component->input);
        if (e != noErr) return e;
    }
    g->channel.reset(new SGChannelRecord());
    g->channel->owner = g;
    if (!g->component->bDevice) {
        // a registered input is opened now: one that cannot be read fails here
        OSErr e = openInput(g->channel.get());
        if (e != noErr) {
            g->channel.reset();
            return e;
        }
    }
    openChannels.insert(g->channel.get());
    *channel = g->channel.get();
    return noErr;
}

OSErr SGSetDataRef(SeqGrabComponent s, Handle /*dataRef*/, OSType /*dataRefType*/, long flags)
{
    SeqGrabberRecord* g = liveGrabber(s);
    if (g == nullptr) return invalidComponentID;
    // nothing here writes movies: only "make no movie" can be honoured
    return (flags & seqGrabDontMakeMovie) ? (OSErr)noErr : (OSErr)cantDoThatInCurrentMode;
}

OSErr SGSetChannelUsage(SGChannel c, long usage)
{
    SGChannelRecord* ch = liveChannel(c);
    if (ch == nullptr) return invalidComponentID;
    if (usage & (seqGrabRecord | seqGrabPlayDuringRecord)) return cantDoThatInCurrentMode;
    ch->usage = usage;
    return noErr;
}

OSErr SGSetChannelBounds(SGChannel c, const Rect* bounds)
{
    SGChannelRecord* ch = liveChannel(c);
    if (ch == nullptr) return invalidComponentID;
    if (bounds == nullptr) return paramErr;
    const SeqGrabberRecord* g = ch->owner;
    if (bounds->left < 0 || bounds->top < 0 || bounds->right <= bounds->left ||
        bounds->bottom <= bounds->top)
        return paramErr;
    if (g->bHaveOffscreen &&
        (bounds->right > g->offscreen.width || bounds->bottom > g->offscreen.height))
        return paramErr;   // frames are drawn only inside the offscreen
    ch->bounds = *bounds;
    ch->packedBounds.store(packRect(*bounds), std::memory_order_release);
    return noErr;
}

OSErr SGSetFrameRate(SGChannel c, Fixed framesPerSecond)
{
    SGChannelRecord* ch = liveChannel(c);
    if (ch == nullptr) return invalidComponentID;
    const double fps = Fix2X(framesPerSecond);
    if (!(fps > 0)) return paramErr;
    SeqGrabberRecord* g = ch->owner;
    if (g->thread.joinable()) return cantDoThatInCurrentMode;
    ch->frameRate = fps;
    if (g->component->bDevice) {
        // asked now to learn the answer; asked again when FFmpeg opens the node.
        // An input opened by SGPrepare streams, and so holds the mode: it is
        // closed while the device is asked and opened again at the new mode
        const bool bWasOpen = ch->fmt != nullptr;
        if (bWasOpen) closeInput(ch);
        bool bBusy = false;
        const double got = askDeviceRate(ch, g->component->input, fps, &bBusy);
        if (bWasOpen) {
            const OSErr e = openAgain(g);
            if (e != noErr) return e;
        }
        if (bBusy) return deviceBusyErr;
        return got >= fps * kRateSlack ? (OSErr)noErr : (OSErr)notEnoughBandwidthErr;
    }
    if (ch->sourceRate >= fps * kRateSlack) return noErr;
    // an input that takes a rate (a screen grab, a camera as a source) is opened
    // again with it; a live one (a FIFO, a network stream) is opened once, as
    // opened again it would start mid-stream without what was read so far
    const AVInputFormat* f = ch->fmt != nullptr ? ch->fmt->iformat : nullptr;
    if (!formatHasOption(f, "framerate") || isLive(g, ch)) return notEnoughBandwidthErr;
    closeInput(ch);
    if (openAgain(g) != noErr) return noDeviceForChannel;
    return ch->sourceRate >= fps * kRateSlack ? (OSErr)noErr : (OSErr)notEnoughBandwidthErr;
}

OSErr SGPrepare(SeqGrabComponent s, bool, bool)
{
    SeqGrabberRecord* g = liveGrabber(s);
    if (g == nullptr) return invalidComponentID;
    SGChannelRecord* ch = g->channel.get();
    if (ch == nullptr || !g->bHaveOffscreen) return cantDoThatInCurrentMode;
    if (ch->fmt == nullptr) {
        OSErr e = openInput(ch);
        if (e != noErr) return e;
    }
    g->bPrepared = true;
    return noErr;
}

OSErr SGStartPreview(SeqGrabComponent s)
{
    SeqGrabberRecord* g = liveGrabber(s);
    if (g == nullptr) return invalidComponentID;
    if (g->thread.joinable()) return noErr;
    if (!g->bPrepared) {
        OSErr e = SGPrepare(s, true, false);
        if (e != noErr) return e;
    }
    if (g->channel->packedBounds.load() == 0) return cantDoThatInCurrentMode;
    startCapture(g);
    return noErr;
}

OSErr SGIdle(SeqGrabComponent s)
{
    SeqGrabberRecord* g = liveGrabber(s);
    if (g == nullptr) return invalidComponentID;
    if (!g->thread.joinable() || g->bPausedHere) return noErr;
    // read before the hand-off: the last frames were published before the loss
    const bool bLost = g->bLost.load(std::memory_order_acquire);
    if ((g->middle.load(std::memory_order_relaxed) & kFresh) == 0)
        return bLost ? (OSErr)deviceLostErr : (OSErr)noErr;
    g->front = g->middle.exchange(g->front, std::memory_order_acq_rel) & 3;
    const CaptureSlot& slot = g->slots[g->front];
    const Rect& b = g->channel->bounds;
    const qtOffscreenInfo& o = g->offscreen;
    // the frame goes at the bounds' corner, clipped to the offscreen
    const int w = std::min(slot.w, o.width - b.left);
    const int h = std::min(slot.h, o.height - b.top);
    if (w <= 0 || h <= 0) return noErr;
    for (int y = 0; y < h; y++)
        memcpy(o.base + (size_t)(b.top + y) * o.rowBytes + (size_t)b.left * 4,
               slot.pixels.data() + (size_t)y * slot.w * 4, (size_t)w * 4);
    return noErr;
}

OSErr SGGetChannelBounds(SGChannel c, Rect* bounds)
{
    SGChannelRecord* ch = liveChannel(c);
    if (ch == nullptr) return invalidComponentID;
    if (bounds == nullptr) return paramErr;
    *bounds = ch->bounds;
    return noErr;
}

OSErr SGGetVideoRect(SGChannel c, Rect* r)
{
    SGChannelRecord* ch = liveChannel(c);
    if (ch == nullptr) return invalidComponentID;
    if (r == nullptr) return paramErr;
    if (ch->sourceWidth > 0 && ch->sourceHeight > 0) {
        MacSetRect(r, 0, 0, (short)std::min(ch->sourceWidth, 32767),
                   (short)std::min(ch->sourceHeight, 32767));
    } else {
        *r = ch->bounds;
    }
    return noErr;
}

OSErr SGPause(SeqGrabComponent s, unsigned char pause)
{
    SeqGrabberRecord* g = liveGrabber(s);
    if (g == nullptr) return invalidComponentID;
    g->bPausedHere = pause != 0;
    g->bPaused.store(g->bPausedHere, std::memory_order_release);
    if (!g->bPausedHere) {
        // a frame published while pausing took effect is older than the pause: not shown
        if (g->middle.load() & kFresh) g->front = g->middle.exchange(g->front) & 3;
    }
    return noErr;
}

OSErr SGSettingsDialog(SeqGrabComponent s, SGChannel c, short, ConstComponentListPtr, long,
                       SGModalFilterUPP, long)
{
    SeqGrabberRecord* g = liveGrabber(s);
    if (g == nullptr) return invalidComponentID;
    SGChannelRecord* ch = liveChannel(c);
    if (ch == nullptr || ch->owner != g) return paramErr;
    printSettingsReport(g, ch);
    return noErr;
}

//--- windows ----------------------------------------------------------------
void BeginUpdate(WindowRef window)
{
    if (window != nullptr) window->bInUpdate = true;
}

void EndUpdate(WindowRef window)
{
    if (window == nullptr) return;
    window->bInUpdate = false;
    window->bUpdatePending = false;
}
