//----------------------------------------------------------------------------
/// \file
/// vqQtUtils - start-up of the video services, once per process, the
/// offscreen and texture set-up the video player and grabber share, and the
/// conversion of a 32-bit offscreen picture into the kit's 24-bit RGB buffer
//----------------------------------------------------------------------------
#pragma once

struct Rect;
struct GWorldRecord;
class vqTexture;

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

/// Makes the buffers of a width x height picture and the offscreen over the
/// first: *offscreenPixels (width * height * 4 + 32 bytes from calloc, zeroed,
/// so nothing shows before a picture came), *pixels (width * height * 3 bytes) and
/// *gworld, an ARGB offscreen on *offscreenPixels that is made the current one.
/// bounds is the offscreen's box (0, 0, height, width). False when a buffer
/// cannot be had: *gworld is then left null, the buffers that were had are set.
bool vqQtNewOffscreen(const Rect* bounds, int width, int height, GWorldRecord** gworld,
                      unsigned char** offscreenPixels, unsigned char** pixels);

/// Allocates tex for a width x height RGB picture and fills it black from
/// pixels (width * height * 3 bytes, cleared here).
void vqQtStartTexture(vqTexture& tex, unsigned char* pixels, int width, int height);

/// @}
