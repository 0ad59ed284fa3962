//----------------------------------------------------------------------------
// vqSimpleApp - the application base class: ten operations and two later
// additions, all empty
//----------------------------------------------------------------------------
#pragma once

// An application derives from this class and overrides what it needs. The
// runner calls all but the two audio operations on the main thread; the audio
// stream calls those two on its own thread, so fields shared with them need care.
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

    // Added after the ten (and the destructor) so their slots stay where they were.
    // A key let go: the same values as keyPressed; a held key's repeats give more
    // keyPressed calls but one keyReleased at the end
    virtual void keyReleased(int /*key*/) {}
    // The window's size changed since the last frame (never on the first frame);
    // called before the next update and draw, vqGetWidth()/vqGetHeight() agree
    virtual void windowResized(int /*w*/, int /*h*/) {}
};
