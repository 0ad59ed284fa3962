//----------------------------------------------------------------------------
/// \file
/// vqSimpleApp - the application base class: ten operations and two later
/// additions, all empty
//----------------------------------------------------------------------------
#pragma once

/// \addtogroup app
/// @{

/// The application: a program derives from this class and overrides what it needs.
/// The runner calls all but the two audio operations on the main thread; the audio
/// stream calls those two on its own thread, so fields shared with them need care.
/// Mouse positions are in pixels with the origin at the window's bottom-left corner.
class vqSimpleApp {
public:
    /// Nothing to set up: the window and the kit's state belong to the runner.
    vqSimpleApp() {}

    /// Once, from vqRunApp(), before the first frame; the window exists.
    virtual void setup() {}
    /// Each frame before draw(): the place for the frame's work that draws nothing.
    virtual void update() {}
    /// Each frame, into the window cleared to the background colour, in pixel
    /// coordinates with the origin at the bottom-left corner.
    virtual void draw() {}

    /// A key pressed, and each repeat of a held key. Characters 0-255 (never
    /// negative) and GLUT special-key codes share one space. Escape (27) ends the
    /// program after this call.
    virtual void keyPressed(int /*key*/) {}
    /// The mouse moved with no button held; y is measured from the bottom edge of
    /// the window.
    virtual void mouseMoved(int /*x*/, int /*y*/) {}
    /// The mouse moved with a button held; button is that of the most recent press
    /// or release, not necessarily held.
    virtual void mouseDragged(int /*x*/, int /*y*/, int /*button*/) {}
    /// A button went down at (x, y): GLUT's button number (0 left, 1 middle,
    /// 2 right; the wheel gives 3 and 4).
    virtual void mousePressed(int /*x*/, int /*y*/, int /*button*/) {}
    /// A button came up (which one and where are not passed).
    virtual void mouseReleased() {}

    /// Audio thread, called only when the stream has input: captured samples,
    /// bufferSize frames x nChannels, interleaved, full scale -1 to 1. The samples
    /// are cleared after this call, so they never reach audioRequested().
    virtual void audioReceived(float* /*input*/, int /*bufferSize*/, int /*nChannels*/) {}
    /// Audio thread, called only when the stream has output: fill bufferSize frames x
    /// nChannels, interleaved, full scale -1 to 1. Write every sample: without input
    /// the buffer still holds what the previous call wrote.
    virtual void audioRequested(float* /*output*/, int /*bufferSize*/, int /*nChannels*/) {}

    /// The runner never deletes the application; this only makes deleting a
    /// derived object through a base pointer safe for programs that do.
    virtual ~vqSimpleApp() {}

    // Added after the ten (and the destructor) so their slots stay where they were.

    /// A key let go: the same values as keyPressed(); a held key's repeats give more
    /// keyPressed() calls but one keyReleased() at the end.
    virtual void keyReleased(int /*key*/) {}
    /// The window's size changed since the last frame (never on the first frame);
    /// called before the next update() and draw(), vqGetWidth() and vqGetHeight()
    /// agree. w and h are in pixels.
    virtual void windowResized(int /*w*/, int /*h*/) {}
};

/// @}
