//----------------------------------------------------------------------------
/// \file
/// vqQtUtils - start-up of the video services, once per process, and the
/// conversion of a 32-bit offscreen picture into the kit's 24-bit RGB buffer
//----------------------------------------------------------------------------
#pragma once

/// \addtogroup video
/// @{

/// Starts the video services unless they were started before. If they cannot
/// start, prints a line of hyphens and a message and ends the process with
/// exit status 1.
void initializeQuicktime();

/// Converts a width x height offscreen picture (alpha, red, green, blue bytes,
/// top row first, rows width * 4 bytes apart) into an RGB buffer of the same
/// size with the bottom row first (rows width * 3 bytes apart), so a texture
/// shows it upright. Alpha is dropped. A width or height of 0 or less copies
/// nothing. src must hold width * height * 4 bytes, dst width * height * 3.
void convertPixels(unsigned char* src, unsigned char* dst, int width, int height);

/// @}
