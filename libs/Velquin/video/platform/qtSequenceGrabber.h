//----------------------------------------------------------------------------
// qtSequenceGrabber - the video layer's capture part: the component walk over
// the capture devices (V4L2 nodes that capture video, then the inputs the
// application registered), the sequence grabber that previews one of them into
// an offscreen, and the little window and event record a modal filter sees.
//
// Capture runs on a thread of the layer's own; SGIdle, on the calling thread,
// draws the newest captured frame into the offscreen. Everything except that
// thread is called from one thread, the one that owns the window.
//----------------------------------------------------------------------------
#pragma once

#include "qtCore.h"

//--- codes ------------------------------------------------------------------
// four characters in one value, the first in the high byte
constexpr OSType qtFourCC(const char (&s)[5])
{
    return (OSType)(unsigned char)s[0] << 24 | (OSType)(unsigned char)s[1] << 16 |
           (OSType)(unsigned char)s[2] << 8 | (OSType)(unsigned char)s[3];
}

enum : OSType {
    SeqGrabComponentType = qtFourCC("barg"),
    VideoMediaType = qtFourCC("vide"),
    qtVelquinManufacturer = qtFourCC("vqln"),   // every component of this layer
    qtDeviceSubType = qtFourCC("v4l2"),         // a V4L2 capture node
    qtSourceSubType = qtFourCC("avin"),         // an input the application registered
};

// componentFlags that GetComponentInfo reports
enum : unsigned long {
    qtComponentBusy = 1,   // a V4L2 node another program held, so the last walk could not open it
};

// SGSetDataRef flags and SGSetChannelUsage bits
enum : long {
    seqGrabToDisk = 1,
    seqGrabToMemory = 2,
    seqGrabDontMakeMovie = 32,
};
enum : long {
    seqGrabRecord = 1,
    seqGrabPreview = 2,
    seqGrabPlayDuringRecord = 4,
};

// error codes of the capture part
enum : OSErr {
    invalidComponentID = -3000,        // no such component or instance
    noDeviceForChannel = -9400,        // the device cannot be opened or has no video
    cantDoThatInCurrentMode = -9402,   // e.g. a channel before SGInitialize
    notEnoughBandwidthErr = -9404,     // the device cannot deliver the rate asked for
    deviceBusyErr = -9405,             // another program holds the device (EBUSY)
    deviceLostErr = -9406,             // capture ended because the device or input failed
};

// Seconds a registered input is given to open (connect, probe, read its stream's
// information; an open the limit cuts short fails), and that any input may go
// without delivering anything before capture takes it as lost
constexpr double qtStreamTimeout = 5.0;

//--- records ----------------------------------------------------------------
struct ComponentRecord;               // one capture device or registered input
typedef ComponentRecord* Component;
struct SeqGrabberRecord;              // an open sequence grabber
typedef SeqGrabberRecord* ComponentInstance;
typedef ComponentInstance SeqGrabComponent;
struct SGChannelRecord;               // the video channel of a sequence grabber
typedef SGChannelRecord* SGChannel;

struct ComponentDescription {
    OSType componentType;
    OSType componentSubType;
    OSType componentManufacturer;
    unsigned long componentFlags;
    unsigned long componentFlagsMask;
};

// The layer's windows: only what BeginUpdate and EndUpdate touch
struct GrafPort {
    bool bUpdatePending;   // the window waits to be redrawn
    bool bInUpdate;        // between BeginUpdate and EndUpdate
};
typedef GrafPort* WindowRef;

// An event as a modal filter receives it
enum : short { nullEvent = 0, mouseDown = 1, keyDown = 3, updateEvt = 6 };
struct EventRecord {
    short what;             // the kind of event
    long message;           // for updateEvt: the window to redraw
    unsigned long when;     // ticks
    short modifiers;
};

typedef bool (*SGModalFilterUPP)(GrafPort* dialog, const EventRecord* event, short* item, long refCon);
typedef const Component* ConstComponentListPtr;

//--- registered inputs ------------------------------------------------------
// Adds any FFmpeg input as one more capture device, walked after the V4L2
// nodes in the order added. A null format lets FFmpeg probe the input. False,
// and nothing added, for a null or empty input or a format FFmpeg does not have.
bool qtAddVideoSource(const char* name, const char* input, const char* format);

//--- the component walk -----------------------------------------------------
// The next component after previous (null: the first) whose type, subtype and
// manufacturer match the description's (0 matches any); null at the end. The
// walk from null looks for V4L2 capture nodes afresh; a node another program
// holds so that it cannot be opened is walked too, named as last seen.
Component FindNextComponent(Component previous, ComponentDescription* looking);
// The component's codes; its name and information text (the input it reads) as
// length-prefixed strings into handles of at least 256 bytes. Null handles are
// skipped. invalidComponentID for an unknown component.
OSErr GetComponentInfo(Component c, ComponentDescription* description, Handle name,
                       Handle info, Handle icon);
// A new instance of the component; null for an unknown component
ComponentInstance OpenComponent(Component c);
// Stops capture, releases the device and the instance
OSErr CloseComponent(ComponentInstance instance);

//--- the sequence grabber ---------------------------------------------------
OSErr SGInitialize(SeqGrabComponent s);
// Frames are drawn into this offscreen (never its buffer's ownership)
OSErr SGSetGWorld(SeqGrabComponent s, CGrafPtr offscreen, GDHandle device);
// Makes the one video channel and opens a registered input (a V4L2 node is
// opened for capture in SGPrepare, once the size is known); deviceBusyErr for a
// node another program holds
OSErr SGNewChannel(SeqGrabComponent s, OSType mediaType, SGChannel* channel);
// Only seqGrabDontMakeMovie: this layer records no movies
OSErr SGSetDataRef(SeqGrabComponent s, Handle dataRef, OSType dataRefType, long flags);
// Only seqGrabPreview
OSErr SGSetChannelUsage(SGChannel c, long usage);
// Frames are scaled to fill bounds, which must lie inside the offscreen; may
// be called while previewing
OSErr SGSetChannelBounds(SGChannel c, const Rect* bounds);
// Asks the device for a rate; notEnoughBandwidthErr when it cannot deliver it,
// deviceBusyErr when another program holds it (its format cannot be set). A
// device's input opened by SGPrepare is opened again at the new mode; a
// registered input that takes a rate is opened again with it, unless it is live
// (a FIFO, a network stream: opened once). An input that does not open again
// leaves the instance unprepared.
OSErr SGSetFrameRate(SGChannel c, Fixed framesPerSecond);
// Opens the device for capture; deviceBusyErr when another program holds it
OSErr SGPrepare(SeqGrabComponent s, bool prepareForPreview, bool prepareForRecord);
// Starts capture on the layer's thread, after SGPrepare when the instance is
// not prepared; SGPrepare's error, and no capture, when that fails
OSErr SGStartPreview(SeqGrabComponent s);
// Draws the newest frame captured since the last SGIdle, if any, into the
// offscreen with every alpha byte 255; older undrawn frames are dropped. Once
// capture has ended because the device or input failed (an error, a stream or
// pipe closed at the far end, qtStreamTimeout without data) and no frame is
// left to draw: deviceLostErr. A file or pattern that reaches its end is not lost.
OSErr SGIdle(SeqGrabComponent s);
OSErr SGGetChannelBounds(SGChannel c, Rect* bounds);
// The picture the device delivers, before scaling
OSErr SGGetVideoRect(SGChannel c, Rect* r);
// 1 pauses capture, 0 resumes
OSErr SGPause(SeqGrabComponent s, unsigned char pause);
// There is no dialog here: prints the device's report to standard output
OSErr SGSettingsDialog(SeqGrabComponent s, SGChannel c, short numPanels,
                       ConstComponentListPtr panelList, long flags,
                       SGModalFilterUPP filter, long refCon);

//--- windows ----------------------------------------------------------------
void BeginUpdate(WindowRef window);
// The window's pending update is taken as done
void EndUpdate(WindowRef window);
