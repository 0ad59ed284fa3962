//----------------------------------------------------------------------------
// vqScreenRead - the one read-back of the window's pixels, defined in
// vqScreenGrab.cpp. Kit-internal: not installed, not part of Velquin.h.
//
// vqSaveScreen() and the movie recorder read the window through
// vqReadScreenBgra(): the same buffer, the same pixel layout, the same care
// for the application's own pack state.
//----------------------------------------------------------------------------
#pragma once

// Reads the bottom-left w x h pixels of the back buffer (inside draw() what this
// frame has drawn so far, elsewhere the last frame) as blue, green, red, alpha
// bytes, bottom row first, rows exactly w * 4 bytes apart. With packBuffer 0 they
// go to dst (w * h * 4 bytes) and are there on return; otherwise into the start of
// that OpenGL pixel pack buffer, where the read may finish later (dst is not used).
// The application's pack state, pack buffer and read buffer are left as they were.
// Returns false, with nothing promised about the pixels, when there is no window,
// the size is not positive or OpenGL reports an error for the read.
bool vqReadScreenBgra(int w, int h, unsigned int packBuffer, unsigned char* dst);
