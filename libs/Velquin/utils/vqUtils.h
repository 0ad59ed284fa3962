//----------------------------------------------------------------------------
/// \file
/// vqUtils - window and clock queries, power-of-two sizes, raw screen capture,
/// and the path of a file shipped beside the program.
/// (Saving the screen as an image file is vqSaveScreen() in vqScreenGrab.h.)
///
/// The window queries and the raw captures need vqSetupOpenGL() first: GLUT ends
/// the program when asked about a window before it is set up.
//----------------------------------------------------------------------------
#pragma once

#include <string>

/// \addtogroup utils
/// @{

/// Window width and height in pixels, as GLUT reports them now (0 when minimised).
void vqGetWindowSize(int* w, int* h);
/// Window width in pixels, as GLUT reports it now.
int vqGetWidth();
/// Window height in pixels, as GLUT reports it now (0 when minimised).
int vqGetHeight();

/// Milliseconds since vqSetupOpenGL() initialised GLUT.
int vqGetElapsedTimeMillis();
/// The same in seconds, single precision (coarser as uptime grows).
float vqGetElapsedTimef();
/// Elapsed milliseconds modulo 1000 (not the wall clock's sub-second part).
int vqGetMillis();

/// Seconds of the local time of day (0-60), read from the clock afresh.
int vqGetSeconds();
/// Minutes of the local time of day (0-59), read from the clock afresh.
int vqGetMinutes();
/// Hours of the local time of day (0-23), read from the clock afresh.
int vqGetHours();

/// Smallest power of two not below a; 1 for every a <= 1. No int power of two
/// lies above 2^30: every a above it gives 2^30, the largest one.
int vqNextPow2(int a);

/// Writes the whole window as top-row-first RGB, 3 bytes a pixel, to
/// `screen_grab__WxH__NNNN.raw` in the working directory (W x H the size written,
/// NNNN the capture's number from 0000). Nothing is written, and the number is kept
/// for the next capture, when the window has no pixels or when the buffers, the
/// read or the file fail; a failed write leaves no file behind.
void vqScreenCapRaw();
/// The same for the rectangle with lower-left corner (x, y), w x h pixels. The
/// rectangle is clipped to the window (a part left of or below it is cut off like
/// a part past its right or top edge); nothing is written when nothing of it is
/// inside.
void vqScreenCapRaw(int x, int y, int w, int h);

/// The path of a file shipped beside the program, wherever it is started from:
/// a relative path is joined, as given, to the folder `data` beside the program
/// file when that folder exists, else to the program's own folder
/// (`vqToDataPath("beat.wav")` gives `/opt/drums/data/beat.wav` for
/// `/opt/drums/drums`, or `/opt/drums/beat.wav` without a data folder). The
/// program file is the real one: a program started through a symbolic link
/// finds the files beside the file the link leads to. An absolute path is
/// returned unchanged; so is every path when the system cannot tell where the
/// program lies (it is then read from the working folder). Needs no window and
/// does not check that the file exists.
std::string vqToDataPath(const std::string& path);

/// @}
