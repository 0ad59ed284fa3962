//----------------------------------------------------------------------------
// vqSimpleApp - the application base class: ten operations, all empty
//----------------------------------------------------------------------------
#pragma once

// An application derives from this class and overrides what it needs. The
// runner calls the first eight on the main thread; the audio stream calls the
// last two on its own thread, so fields shared with them need care.
class vqSimpleApp {
public:
    vqSimpleApp() {}

    virtual void setup() {}
    virtual void update() {}
    virtual void draw() {}

    // characters 0-255 (never negative) and GLUT special-key codes share one space
    virtual void keyPressed(int /*key*/) {}
    // y is measured from the bottom edge of the window
    virtual void mouseMoved(int /*x*/, int /*y*/) {}
    // button is that of the most recent press or release, not necessarily held
    virtual void mouseDragged(int /*x*/, int /*y*/, int /*button*/) {}
    virtual void mousePressed(int /*x*/, int /*y*/, int /*button*/) {}
    virtual void mouseReleased() {}

    // audio thread: captured samples, bufferSize frames x nChannels, interleaved
    virtual void audioReceived(float* /*input*/, int /*bufferSize*/, int /*nChannels*/) {}
    // audio thread: fill bufferSize frames x nChannels, interleaved
    virtual void audioRequested(float* /*output*/, int /*bufferSize*/, int /*nChannels*/) {}

    // the runner never deletes the application; this only makes deleting a
    // derived object through a base pointer safe for programs that do
    virtual ~vqSimpleApp() {}
};
