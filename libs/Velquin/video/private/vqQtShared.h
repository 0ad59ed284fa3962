//----------------------------------------------------------------------------
// vqQtShared - the offscreen and texture set-up the video player and grabber
// share. Kit-internal: not installed, not part of Velquin.h.
//----------------------------------------------------------------------------
#pragma once

// NOTE: the layer's picture types stay out of every installed header: an
// application may have a Rect of its own.
struct Rect;
struct GWorldRecord;
class vqTexture;

// Makes the buffers of a width x height picture and the offscreen over the
// first: *offscreenPixels (width * height * 4 + 32 bytes from calloc, zeroed,
// so nothing shows before a picture came), *pixels (width * height * 3 bytes) and
// *gworld, an ARGB offscreen on *offscreenPixels that is made the current one.
// bounds is the offscreen's box (0, 0, height, width). False when a buffer
// cannot be had: *gworld is then left null, the buffers that were had are set.
bool vqQtNewOffscreen(const Rect* bounds, int width, int height, GWorldRecord** gworld,
                      unsigned char** offscreenPixels, unsigned char** pixels);

// Allocates tex for a width x height RGB picture and fills it black from
// pixels (width * height * 3 bytes, cleared here).
void vqQtStartTexture(vqTexture& tex, unsigned char* pixels, int width, int height);
