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
