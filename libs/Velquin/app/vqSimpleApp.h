//----------------------------------------------------------------------------
/// \file
/// vqSimpleApp - the application base class: ten operations and the later
/// additions, all empty
//----------------------------------------------------------------------------
#pragma once

#include "vqKeys.h"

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
    /// negative) and GLUT's classic special-key codes share one space: F1-F12 are
    /// 1-12, the arrows 100-103, Page Up, Page Down, Home, End and Insert 104-108.
    /// Keys GLUT has later codes for (Shift, Control, Alt, Super, Num Lock, the
    /// keypad's Delete and Begin) come only as keyPressed(const vqKeyEvent&).
    /// Escape (27) ends the program after this call and the key event's.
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
    /// A button came up (which one and where are not passed: see
    /// mouseReleased(int, int, int), called after this one).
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
    /// keyPressed() calls but one keyReleased() at the end. Only the classic
    /// special-key codes come here, as for keyPressed(int).
    virtual void keyReleased(int /*key*/) {}
    /// The window's size changed since the last frame (never on the first frame);
    /// called before the next update() and draw(), vqGetWidth() and vqGetHeight()
    /// agree. w and h are in pixels.
    virtual void windowResized(int /*w*/, int /*h*/) {}

    /// Every key GLUT reports going down or repeating, right after keyPressed(int)
    /// where that is called too: the key by a name no character shares, the
    /// character typed, the modifiers and whether it is a repeat (see vqKeyEvent).
    virtual void keyPressed(const vqKeyEvent& /*key*/) {}
    /// Every key let go, right after keyReleased(int) where that is called too;
    /// once for a held key, however often it repeated.
    virtual void keyReleased(const vqKeyEvent& /*key*/) {}
    /// A button came up at (x, y), y from the bottom edge: GLUT's button number,
    /// as mousePressed() had it (the wheel's notches give 3 to 6 too). Called
    /// right after mouseReleased().
    virtual void mouseReleased(int /*x*/, int /*y*/, int /*button*/) {}
    /// The wheel turned a notch with the pointer at (x, y): dy 1 away from the
    /// user (up), -1 towards; dx -1 tilted left, 1 right. Called right after the
    /// mousePressed() of GLUT's buttons 3 to 6 that the notch also gives.
    virtual void mouseScrolled(int /*x*/, int /*y*/, int /*dx*/, int /*dy*/) {}
};

/// @}
