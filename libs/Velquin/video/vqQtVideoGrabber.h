//----------------------------------------------------------------------------
// vqQtVideoGrabber - live camera video in an RGB buffer and a texture:
// initGrabber once, grabFrame once a frame, ask isFrameNew, read getPixels
// (bottom row first) or draw. Cameras are the V4L2 capture devices; any FFmpeg
// input registered with vqAddVideoSource counts as one more.
//----------------------------------------------------------------------------
#pragma once

#include "vqTexture.h"

struct QtGrabberData;   // the capture layer's side of a grabber, defined in its source
struct GrafPort;        // a window of the capture layer
struct EventRecord;     // an event as a modal dialog's filter sees it

class vqQtVideoGrabber {
public:
    // Starts the video services (ends the process if they cannot start);
    // not ready, 0 x 0, texture made but not allocated
    vqQtVideoGrabber();
    // Stops capture and releases the device, buffers and offscreen; the texture
    // only while a GL context is current
    ~vqQtVideoGrabber();
    vqQtVideoGrabber(const vqQtVideoGrabber&) = delete;
    vqQtVideoGrabber& operator=(const vqQtVideoGrabber&) = delete;

    // Print the set-up report in initGrabber
    void setVerbose(bool bTalkToMe);
    // Sets up capture from the last device found at w x h and starts it; a
    // second call releases the first set-up and starts again. When there is
    // nothing to capture from, prints the SGInitialize message and stays not ready.
    void initGrabber(int w, int h);
    // Picks up the newest captured frame, if one arrived: converts it into the
    // RGB buffer and loads the texture
    void grabFrame();
    // True once for each frame grabFrame picked up; false while not ready
    bool isFrameNew();
    // The RGB buffer, w x h x 3 bytes, bottom row first; null before a set-up got that far
    unsigned char* getPixels();
    // Stops capture and releases the device; buffers and texture stay
    void close();
    // Prints the device's sizes, rates and controls (there is no dialog here)
    void videoSettings();

    // Keep the texture up to date and draw it (true at the start)
    void setUseTexture(bool bUse);
    // Draws the texture over the rectangle; nothing without textures
    void draw(float x, float y, float w, float h);
    // The same at the size given to initGrabber
    void draw(float x, float y);

    int width;              // capture width, as given to initGrabber (0 before)
    int height;             // capture height
    bool bGrabberReady;     // initGrabber completed
    QtGrabberData* qtData;  // the layer-side state, owned by the grabber
    bool bVerbose;          // print the set-up report
    vqTexture tex;          // holds the latest frame
    bool bUseTexture;       // keep tex up to date and draw it

private:
    void release();         // everything a set-up made, and a fresh record
};

// Adds any FFmpeg input as one more capture device, found after the cameras in
// the order added: a test pattern ("testsrc2=size=640x480:rate=30", "lavfi"),
// a movie file played as a live source, the X11 screen (":0.0", "x11grab"), a
// network stream. name is what the device walk reports; a null format lets
// FFmpeg probe the input. False, and nothing added, when FFmpeg has no input
// format of that name or the input is empty.
bool vqAddVideoSource(const char* name, const char* input, const char* format);

// A filter for a modal dialog: an update event for the window refCon names is
// taken as handled (BeginUpdate, EndUpdate) and true returned; false otherwise
bool SeqGrabberModalFilterUPP(GrafPort* dialog, const EventRecord* event, short* item, long refCon);
