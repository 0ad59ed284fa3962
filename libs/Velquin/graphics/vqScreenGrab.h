//----------------------------------------------------------------------------
/// \file
/// vqScreenGrab - saving the window as an image file.
//----------------------------------------------------------------------------
#pragma once

/// \addtogroup graphics
/// @{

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
