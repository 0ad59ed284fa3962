//----------------------------------------------------------------------------
/// \file
/// vqAppRunner - the one window, the frame loop and event dispatch.
///
/// The window-control functions and vqSetVerticalSync() each need the window:
/// called before vqSetupOpenGL() they print their name and ": there is no window
/// yet; call vqSetupOpenGL first" and do nothing.
//----------------------------------------------------------------------------
#pragma once

#include "vqConstants.h"

class vqSimpleApp;

/// \addtogroup app
/// @{

/// Creates the w x h window (VQ_FULLSCREEN goes full screen on the first frame),
/// with grey 200 background and white drawing colour. GLUT ends the program if
/// no window can be made.
/// \param w, h        the window's size in pixels
/// \param screenMode  VQ_WINDOW or VQ_FULLSCREEN; every other value is a window
void vqSetupOpenGL(int w, int h, int screenMode);

/// Installs the callbacks, calls app->setup() and runs the frame loop; never returns.
/// Each frame calls update() then draw() with the window cleared to the background
/// colour and set up by vqSetupScreen(). The Escape key (27) ends the program with
/// exit status 0, after its keyPressed(int) and key event.
void vqRunApp(vqSimpleApp* app);

/// Smoothed frames per second; 0 until the second measurement.
/// Measured over spans of at least 50 ms and smoothed (nine tenths of the old
/// value, one tenth of the new), so it climbs to the real rate over a second or so.
float vqGetFrameRate();

/// Hides the mouse pointer over the window. Needs the window (GLUT ends the
/// program without one).
void vqHideCursor();
/// Shows the mouse pointer again, as the arrow. Needs the window.
void vqShowCursor();

//--- frame pacing -----------------------------------------------------------

/// Aims at fps frames a second from now on, sleeping between frames (events still
/// arrive at once); 0, the start value, runs frames as fast as they can be drawn.
/// A late frame does not bring a burst of frames to catch up. A negative or
/// non-finite value prints "vqSetFrameRate: -5 is not a frame rate; frames run
/// as fast as they can" (with the value given) and means 0.
void vqSetFrameRate(float fps);
/// Swap interval 1 (on) or 0 (off) through GLX's swap control. Where the driver
/// has none, prints "vqSetVerticalSync: the display has no swap control; vertical
/// sync stays as the driver sets it" once on standard output and changes nothing.
void vqSetVerticalSync(bool bSync);

//--- window control ---------------------------------------------------------
// A new size or full-screen state reaches the frame (viewport, pixel projection,
// mouse y) and windowResized() before the next draw().

/// The window's title; null is the empty title.
void vqSetWindowTitle(const char* title);
/// Asks for a w x h window in pixels. Sizes below 1 print "vqSetWindowShape: 0 x 10
/// is no window size; the window keeps its size" (with the sizes given) and change
/// nothing.
void vqSetWindowShape(int w, int h);
/// Moves the window's top-left corner to (x, y) on the screen, in pixels from the
/// screen's top-left corner.
void vqSetWindowPosition(int x, int y);
/// Full screen (true) or back to the window. Before the first frame this decides
/// whether that frame goes full screen, as the mode given to vqSetupOpenGL() does;
/// later it acts at once, and without a window manager the kit moves the window to
/// the screen's corner and back itself.
void vqSetFullscreen(bool bFull);
/// Full screen if the window is not, the window if it is; before the first frame
/// it flips the mode the first frame will take.
void vqToggleFullscreen();

/// @}
