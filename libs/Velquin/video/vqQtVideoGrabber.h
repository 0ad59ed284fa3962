//----------------------------------------------------------------------------
/// \file
/// vqQtVideoGrabber - live camera video in an RGB buffer and a texture:
/// initGrabber once, grabFrame once a frame, ask isFrameNew, read getPixels
/// (bottom row first) or draw. Cameras are the V4L2 capture devices; any FFmpeg
/// input registered with vqAddVideoSource counts as one more.
//----------------------------------------------------------------------------
#pragma once

#include "vqTexture.h"

#include <string>
#include <vector>

struct QtGrabberData;   // the capture layer's side of a grabber, defined in its source
struct GrafPort;        // a window of the capture layer
struct EventRecord;     // an event as a modal dialog's filter sees it

/// \addtogroup video
/// @{

/// One device a grabber can capture from, as vqQtVideoGrabber::listDevices() reports it.
struct vqVideoDevice {
    std::string name;   ///< the camera's name as its driver gives it, or the name a source was registered with
    std::string input;  ///< the camera's node ("/dev/video0") or the source's FFmpeg input
    bool bCamera;       ///< a V4L2 camera; false for an input added with vqAddVideoSource()
    bool bBusy;         ///< a camera another program held so that it could not be opened when listed
                        ///< (one that opens but refuses to be set up shows as busy only in initGrabber())
};

/// Live video from a capture device into an RGB buffer and a texture: initGrabber()
/// once, grabFrame() once a frame, ask isFrameNew(), read getPixels() (bottom row
/// first) or draw(). The last device found is used: the V4L2 cameras, then the
/// inputs added with vqAddVideoSource() in the order added (a camera another
/// program holds is passed over unless there is no other), unless setDeviceID()
/// chose one of listDevices().
class vqQtVideoGrabber {
public:
    /// Starts the video services (ends the process if they cannot start);
    /// not ready, 0 x 0, texture made but not allocated.
    vqQtVideoGrabber();
    /// Stops capture and releases the device, buffers and offscreen; the texture
    /// only while a GL context is current.
    ~vqQtVideoGrabber();
    /// Not copyable: the grabber owns its device and buffers.
    vqQtVideoGrabber(const vqQtVideoGrabber&) = delete;
    /// Not copyable, as above.
    vqQtVideoGrabber& operator=(const vqQtVideoGrabber&) = delete;

    /// Print the set-up report in initGrabber() (off at the start).
    void setVerbose(bool bTalkToMe);
    /// The devices there are now, in the order initGrabber() walks them: the V4L2
    /// cameras by node number (one that another program holds among them), then
    /// the registered inputs in the order added. Prints nothing.
    std::vector<vqVideoDevice> listDevices();
    /// Chooses the device the next initGrabber() captures from: an index into
    /// listDevices() as it is then. An index out of range there prints
    /// "no video device N (M found), capturing from the last one" and the last
    /// one is used, as without a choice.
    void setDeviceID(int id);
    /// True once capture has ended because the device or input failed: a camera
    /// unplugged, a stream or pipe closed at the far end, or nothing delivered for
    /// a few seconds. Set by the grabFrame() that finds it (which prints
    /// "***** video device lost: NAME *****" once) after the frames captured
    /// before it were picked up; a file or pattern that ends is not lost. Stays
    /// set until the next initGrabber(), which walks the devices again and works
    /// if the device is back.
    bool isDeviceLost() const;
    /// Sets up capture from the last device found at w x h pixels, 30 frames a
    /// second, and starts it; with textures it also allocates the texture (needs the
    /// window) and loads it black. A second call releases the first set-up and
    /// starts again. When there is nothing to capture from, prints
    /// "***** Error in SGInitialize (check cam drivers, vdig or winvidg)*****" and
    /// stays not ready, width and height unchanged. A camera that another program
    /// holds prints "camera busy (another program is using it): NAME" and leaves it
    /// not ready. A registered input that cannot be opened within a few seconds (a
    /// stream that cannot be reached) fails in that time. A later step that fails (a size
    /// outside 1-32767, a device that does not start) leaves it not ready, with
    /// "***** vqQtVideoGrabber error *****" when verbose; a device that refuses
    /// 30 frames a second prints "error setting 30 fps" and capture goes on.
    void initGrabber(int w, int h);
    /// Picks up the newest captured frame, if one arrived: converts it into the
    /// RGB buffer and loads the texture. Nothing while not ready or after close().
    void grabFrame();
    /// True once for each frame grabFrame() picked up; false while not ready.
    bool isFrameNew();
    /// The RGB buffer, w x h x 3 bytes, bottom row first; null before a set-up got that far.
    unsigned char* getPixels();
    /// Stops capture and releases the device; buffers and texture stay.
    void close();
    /// Prints the device's sizes, rates and controls (there is no dialog here).
    /// Nothing while not ready or after close().
    void videoSettings();

    /// Keep the texture up to date and draw it (true at the start).
    void setUseTexture(bool bUse);
    /// Draws the texture over the rectangle, in pixels; nothing without textures.
    void draw(float x, float y, float w, float h);
    /// The same at the size given to initGrabber().
    void draw(float x, float y);

    int width;              ///< capture width in pixels, as given to initGrabber (0 before)
    int height;             ///< capture height in pixels
    bool bGrabberReady;     ///< initGrabber completed
    QtGrabberData* qtData;  ///< the layer-side state, owned by the grabber
    bool bVerbose;          ///< print the set-up report
    vqTexture tex;          ///< holds the latest frame
    bool bUseTexture;       ///< keep tex up to date and draw it

private:
    void release();         // everything a set-up made, and a fresh record
    int deviceID = 0;       // chosen with setDeviceID
    bool bDeviceChosen = false;   // else the walk's last device
};

/// Adds any FFmpeg input as one more capture device, found after the cameras in
/// the order added: a test pattern ("testsrc2=size=640x480:rate=30", "lavfi"),
/// a movie file played as a live source, the X11 screen (":0.0", "x11grab"), a
/// network stream. name is what the device walk reports (the input when null or
/// empty); a null format lets FFmpeg probe the input. Starts the video services
/// first, as the grabber does.
/// \return false, and nothing added, when FFmpeg has no input format of that name
///         or the input is null or empty
bool vqAddVideoSource(const char* name, const char* input, const char* format);

/// A filter for a modal dialog: an update event for the window refCon names is
/// taken as handled (BeginUpdate, EndUpdate) and true returned; false otherwise,
/// also for a null event.
bool SeqGrabberModalFilterUPP(GrafPort* dialog, const EventRecord* event, short* item, long refCon);

/// @}
