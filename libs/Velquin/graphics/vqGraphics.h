//----------------------------------------------------------------------------
// vqGraphics - colour state, screen set-up, shapes and bitmap text
//----------------------------------------------------------------------------
#pragma once

#include "vqConstants.h"

//--- colour and frame set-up ------------------------------------------------

// The background colour (r, g, b, a), valid for the life of the process
float* vqBgColorPtr();

// Background for the next frame's clear: each value / 255, not clamped, alpha 1
void vqBackground(int r, int g, int b);

// Drawing colour; components 0-255, clamped; the 3-value forms set alpha 1
void vqSetColor(int r, int g, int b);
void vqSetColor(int r, int g, int b, int a);
// 0xRRGGBB; bits above 23 are ignored
void vqSetColor(int hexColor);

// GL_BLEND with source alpha / one minus source alpha
void vqEnableAlphaBlending();
// GL_BLEND off; the blend function is left as it is
void vqDisableAlphaBlending();

// Pixel coordinates for the current window: origin bottom-left, y up, z = 0
void vqSetupScreen();
// The same for a w x h area (the size as GLUT reported it; a height of 0 gives a
// degenerate projection, as for a minimised window)
void vqSetupScreen(int w, int h);

//--- shapes and bitmap text -------------------------------------------------

void vqFill();     // later shapes filled
void vqNoFill();   // later shapes outlined (lines are never affected)

// Rebuilds the shared circle of res points; below 2 does nothing
void vqSetCircleResolution(int res);

void vqTriangle(float x1, float y1, float x2, float y2, float x3, float y3);
void vqCircle(float x, float y, float radius);
// w and h are the half-axes: the ellipse spans x - w .. x + w and y - h .. y + h
void vqEllipse(float x, float y, float w, float h);
void vqLine(float x1, float y1, float x2, float y2);
// (x, y) is the bottom-left corner for positive w and h
void vqRect(float x, float y, float w, float h);

// 8 x 13 GLUT font, first baseline at (x, y); bytes 32-127 are drawn,
// newline starts the next line, every other byte is skipped
void vqDrawBitmapString(const char* text, float x, float y);
