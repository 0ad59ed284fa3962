//----------------------------------------------------------------------------
// vqUtils - window and clock queries, power-of-two sizes, raw screen capture,
// saving the screen as an image file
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

// Smallest power of two not below a; 1 for every a <= 1. No int power of two
// lies above 2^30: every a above it gives 2^30, the largest one.
int vqNextPow2(int a);

// Writes the window, or the rectangle with lower-left corner (x, y), as top-row-first
// RGB to "screen_grab__WxH__NNNN.raw" in the working directory; W x H is the size
// written. The rectangle is clipped to the window (a part left of or below it is cut
// off like a part past its right or top edge). Nothing is written, and the number
// is kept for the next capture, when nothing of it is inside or when the buffers,
// the read or the file fail; a failed write leaves no file behind.
void vqScreenCapRaw();
void vqScreenCapRaw(int x, int y, int w, int h);

// Writes the window's pixels, upright, to an image file whose format follows the
// extension (png, jpg, bmp, tif, gif, ... whatever FreeImage writes), from the back
// buffer: inside draw() what this frame has drawn so far, elsewhere the last frame.
// The file appears whole or not at all: it is written under a temporary name in
// the same folder and renamed. Returns true when the file was written; no window yet,
// an unknown extension, a folder that cannot be written or a full disk give false
// and a message (an existing file of that name is then left as it was).
bool vqSaveScreen(const char* path);
