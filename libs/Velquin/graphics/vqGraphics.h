//----------------------------------------------------------------------------
/// \file
/// vqGraphics - colour state, screen set-up, shapes and bitmap text.
///
/// Coordinates are pixels with the origin at the window's bottom-left corner and
/// y up, as vqSetupScreen() makes them each frame. Everything here draws through
/// the window's GL context, so it needs the window.
//----------------------------------------------------------------------------
#pragma once

#include "vqConstants.h"

/// \addtogroup graphics
/// @{

//--- colour and frame set-up ------------------------------------------------

/// The background colour (r, g, b, a) as vqBackground() set it, 1.0 for 255; valid for
/// the life of the process.
float* vqBgColorPtr();

/// Background for the next frame's clear: each value / 255, not clamped, alpha 1.
void vqBackground(int r, int g, int b);

/// Drawing colour; components 0-255, clamped; alpha 1.
void vqSetColor(int r, int g, int b);
/// Drawing colour with alpha; components 0-255, clamped. Alpha shows only with
/// vqEnableAlphaBlending().
void vqSetColor(int r, int g, int b, int a);
/// Drawing colour 0xRRGGBB, alpha 1; bits above 23 are ignored.
void vqSetColor(int hexColor);

/// GL_BLEND with source alpha / one minus source alpha.
void vqEnableAlphaBlending();
/// GL_BLEND off; the blend function is left as it is.
void vqDisableAlphaBlending();

/// Pixel coordinates for the current window: origin bottom-left, y up, z = 0.
/// The frame loop does the same before each draw(). Both matrices are replaced, and
/// the model-view matrix is left current.
void vqSetupScreen();
/// The same for a w x h area (the size as GLUT reported it; a height of 0 gives a
/// degenerate projection, as for a minimised window).
void vqSetupScreen(int w, int h);

//--- shapes and bitmap text -------------------------------------------------

/// Later shapes filled (the start).
void vqFill();
/// Later shapes outlined (lines are never affected).
void vqNoFill();
/// VQ_FILLED or VQ_OUTLINE, as vqFill() or vqNoFill() last set it.
int vqGetFillMode();

/// Makes circles and ellipses from res points (22 at the start, at most 65536).
/// Below 2 does nothing. Each resolution's display list is built once and kept;
/// while the application compiles a display list of its own, a resolution not
/// built before is not built and the circle stays as it was.
void vqSetCircleResolution(int res);
/// The points of the circles drawn now (22 at the start).
int vqGetCircleResolution();

/// A triangle through three points, filled or outlined.
void vqTriangle(float x1, float y1, float x2, float y2, float x3, float y3);
/// A circle around (x, y), filled or outlined, from the circle resolution's points.
void vqCircle(float x, float y, float radius);
/// An ellipse around (x, y); w and h are the half-axes: the ellipse spans
/// x - w .. x + w and y - h .. y + h.
void vqEllipse(float x, float y, float w, float h);
/// A line from (x1, y1) to (x2, y2), one pixel wide, or as wide as
/// vqSetLineWidth() says with its cap (outlines of the shapes above too).
void vqLine(float x1, float y1, float x2, float y2);
/// A w x h rectangle, filled or outlined; (x, y) is the bottom-left corner for
/// positive w and h.
void vqRect(float x, float y, float w, float h);

/// 8 x 13 GLUT font in the current colour, first baseline at (x, y); bytes 32-127
/// are drawn, newline starts the next line 13.6 pixels lower (rounded towards the
/// first line), every other byte is skipped. Null draws nothing.
void vqDrawBitmapString(const char* text, float x, float y);

/// @}
