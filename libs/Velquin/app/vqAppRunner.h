//----------------------------------------------------------------------------
// vqAppRunner - the one window, the frame loop and event dispatch
//----------------------------------------------------------------------------
#pragma once

#include "vqConstants.h"

class vqSimpleApp;

// Creates the w x h window (VQ_FULLSCREEN goes full screen on the first frame),
// with grey 200 background and white drawing colour. GLUT ends the program if
// no window can be made.
void vqSetupOpenGL(int w, int h, int screenMode);

// Installs the callbacks, calls app->setup() and runs the frame loop; never returns.
void vqRunApp(vqSimpleApp* app);

// Smoothed frames per second; 0 until the second measurement
float vqGetFrameRate();

void vqHideCursor();
void vqShowCursor();

//--- frame pacing -----------------------------------------------------------
// Aims at fps frames a second from now on, sleeping between frames (events still
// arrive at once); 0, the start value, runs frames as fast as they can be drawn.
// A negative or non-finite value prints a message and means 0.
void vqSetFrameRate(float fps);
// Swap interval 1 (on) or 0 (off) through GLX's swap control. Where the driver
// has none, says so once on standard output and changes nothing.
void vqSetVerticalSync(bool bSync);

//--- window control ---------------------------------------------------------
// Each needs the window: called before vqSetupOpenGL it prints a message and does
// nothing. A new size or full-screen state reaches the frame (viewport, pixel
// projection, mouse y) and windowResized() before the next draw().
void vqSetWindowTitle(const char* title);    // null is the empty title
void vqSetWindowShape(int w, int h);         // sizes below 1 print a message
void vqSetWindowPosition(int x, int y);      // top-left corner on the screen
// Before the first frame these decide whether that frame goes full screen, as the
// mode given to vqSetupOpenGL does; later they act at once.
void vqSetFullscreen(bool bFull);
void vqToggleFullscreen();
