//----------------------------------------------------------------------------
/// \file
/// vqScreenGrab - the one read-back of the window's pixels, and saving the
/// window as an image file.
///
/// vqSaveScreen() and the movie recorder read the window through
/// vqReadScreenBgra(): the same buffer, the same pixel layout, the same care
/// for the application's own pack state.
//----------------------------------------------------------------------------
#pragma once

/// \addtogroup graphics
/// @{

/// Reads the bottom-left w x h pixels of the back buffer (inside draw() what this
/// frame has drawn so far, elsewhere the last frame) as blue, green, red, alpha
/// bytes, bottom row first, rows exactly w * 4 bytes apart. With packBuffer 0 they
/// go to dst (w * h * 4 bytes) and are there on return; otherwise into the start of
/// that OpenGL pixel pack buffer, where the read may finish later (dst is not used).
/// The application's pack state, pack buffer and read buffer are left as they were.
/// \return false, with nothing promised about the pixels, when there is no window,
///         the size is not positive or OpenGL reports an error for the read.
bool vqReadScreenBgra(int w, int h, unsigned int packBuffer, unsigned char* dst);

/// Writes the window's pixels, upright, to an image file whose format follows the
/// extension (png, jpg, bmp, tif, gif, ... whatever FreeImage writes), from the back
/// buffer: inside draw() what this frame has drawn so far, elsewhere the last frame.
/// The file appears whole or not at all: it is written under a temporary name in
/// the same folder and renamed. An existing file of that name is left as it was on
/// failure.
/// \return true when the file was written; false, after a line on standard output
///         starting "vqSaveScreen:" that says why, for a null or empty path, an
///         extension of no format FreeImage writes, no window yet, a window of no
///         pixels, a failed read or encoding, or a folder that cannot be written or
///         a full disk (with the system's reason).
bool vqSaveScreen(const char* path);

/// @}
