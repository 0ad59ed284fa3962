//----------------------------------------------------------------------------
// vqUtils - window and clock queries, power-of-two sizes, raw screen capture
//----------------------------------------------------------------------------
#pragma once

// Window width and height in pixels, as GLUT reports them now (0 when minimised)
void vqGetWindowSize(int* w, int* h);
int vqGetWidth();
int vqGetHeight();

// Milliseconds since vqSetupOpenGL initialised GLUT
int vqGetElapsedTimeMillis();
// The same in seconds, single precision (coarser as uptime grows)
float vqGetElapsedTimef();
// Elapsed milliseconds modulo 1000 (not the wall clock's sub-second part)
int vqGetMillis();

// Local time of day, each read from the clock afresh
int vqGetSeconds();
int vqGetMinutes();
int vqGetHours();

// Smallest power of two not below a; 1 for every a <= 1; 2^30 for every a above 2^30
int vqNextPow2(int a);

// Writes the window, or the rectangle with lower-left corner (x, y), as top-row-first
// RGB to "screen_grab__WxH__NNNN.raw" in the working directory. The rectangle is
// clipped to the window; nothing is written when nothing of it is inside, or when
// the buffers or the file cannot be had.
void vqScreenCapRaw();
void vqScreenCapRaw(int x, int y, int w, int h);
