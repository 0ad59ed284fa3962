//----------------------------------------------------------------------------
/// \file
/// vqPath - shapes of any outline: polygons, curves, holes, arcs.
///
/// A shape is built between vqBeginShape() and vqEndShape() from vertices and
/// curves; vqNextContour() starts another outline in the same shape, which cuts a
/// hole or adds an island by the fill rule. Filled (vqFill()) it is cut into
/// triangles by GLU's tessellator, so concave and self-crossing outlines fill as
/// the rule says; outlined (vqNoFill()) each outline is drawn as lines in the
/// current width, join and cap. Curves become straight pieces at the curve
/// resolution.
//----------------------------------------------------------------------------
#pragma once

/// \addtogroup graphics
/// @{

#define VQ_POLY_WINDING_ODD     0   ///< fill where an odd number of outlines wind round (even-odd, the start)
#define VQ_POLY_WINDING_NONZERO 1   ///< fill wherever the outlines wind round at all

/// The fill rule of later shapes: VQ_POLY_WINDING_ODD or VQ_POLY_WINDING_NONZERO;
/// any other value prints a message and keeps the rule.
void vqSetPolyMode(int mode);
/// The rule vqSetPolyMode() set.
int vqGetPolyMode();

/// Straight pieces for each curve of a shape, vqBezier() and vqCurve(), and for
/// each quarter turn of an arc or a rounded corner; above 1000 is 1000. 0, the
/// start, picks for each curve the fewest pieces that stray at most 0.03 window
/// pixel from it under the current transform; below 0 changes nothing.
void vqSetCurveResolution(int res);
/// The resolution vqSetCurveResolution() set.
int vqGetCurveResolution();

/// Starts a shape; a shape begun before and not ended is dropped.
void vqBeginShape();
/// The next corner of the shape's current outline.
void vqVertex(float x, float y);
/// A cubic curve from the last vertex to (x, y), pulled toward (c1x, c1y) and
/// (c2x, c2y). Without a vertex before it prints a message and starts at (x, y).
void vqBezierVertex(float c1x, float c1y, float c2x, float c2y, float x, float y);
/// A quadratic curve from the last vertex to (x, y), pulled toward (cx, cy);
/// without a vertex before it, as vqBezierVertex().
void vqQuadBezierVertex(float cx, float cy, float x, float y);
/// A point of a smooth curve through points (Catmull-Rom): a run of n of them
/// draws the curve from the second to the one before last, the first and last
/// only setting the direction at the ends; a run of fewer than four draws nothing.
void vqCurveVertex(float x, float y);
/// Ends the current outline and starts another in the same shape.
void vqNextContour();
/// Draws the shape. Filled shapes are always closed; an outlined one joins its
/// last vertex back to the first when close is true. Without vqBeginShape() prints
/// a message and draws nothing.
void vqEndShape(bool close = false);

/// A cubic curve from (x1, y1) to (x2, y2) pulled toward the two control points,
/// drawn as a line whatever the fill mode.
void vqBezier(float x1, float y1, float c1x, float c1y, float c2x, float c2y, float x2, float y2);
/// The smooth curve from (x1, y1) to (x2, y2) whose ends head as if it came from
/// (x0, y0) and went on to (x3, y3) (one Catmull-Rom span), drawn as a line.
void vqCurve(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3);
/// Part of the ellipse around (x, y) with half-axes rx, ry, from fromDegrees to
/// toDegrees counter-clockwise (0 along +x); filled, a pie slice with its point at
/// the centre; outlined, the open arc. A span beyond 360 degrees draws the whole
/// ellipse once; an end before the start goes on past 360 (300 to 60 is the 120
/// degrees through 0).
void vqArc(float x, float y, float rx, float ry, float fromDegrees, float toDegrees);
/// A w x h rectangle as vqRect() with corners rounded to radius r (at most half
/// the shorter side; 0 or below gives square corners).
void vqRectRounded(float x, float y, float w, float h, float r);
/// One point: a pixel at line width 1, else a dot as wide as the line (a square
/// with the square cap, round otherwise).
void vqPoint(float x, float y);

/// @}
