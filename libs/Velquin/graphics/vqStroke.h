//----------------------------------------------------------------------------
/// \file
/// vqStroke - line width, joins and caps for lines, outlines and paths.
///
/// At width 1 lines are GL's one-pixel lines, exactly as vqLine() has always drawn
/// them. At any other width they are built as triangles, with the join at each
/// corner and the cap at each open end set here, so no width limit of the GL
/// driver applies. Widths are in the same units as the points, so they scale with
/// vqScale(). While blending is on, a thick line covers each pixel once, also
/// where it crosses itself.
//----------------------------------------------------------------------------
#pragma once

/// \addtogroup graphics
/// @{

#define VQ_JOIN_MITER 0   ///< corners drawn out to a point, cut to a bevel past the miter limit (the start)
#define VQ_JOIN_ROUND 1   ///< corners rounded with half the width as radius
#define VQ_JOIN_BEVEL 2   ///< corners cut straight across

#define VQ_CAP_BUTT   0   ///< open ends cut square at the end point (the start)
#define VQ_CAP_ROUND  1   ///< open ends rounded with half the width as radius
#define VQ_CAP_SQUARE 2   ///< open ends cut square half the width beyond the end point

/// Width of later lines, outlines and paths, in pixels at the unscaled screen (1
/// at the start). Zero or below, or not a number, prints a message and keeps the
/// width.
void vqSetLineWidth(float width);
/// The width vqSetLineWidth() set.
float vqGetLineWidth();

/// Corners of thick lines: VQ_JOIN_MITER, VQ_JOIN_ROUND or VQ_JOIN_BEVEL; any other
/// value prints a message and keeps the join.
void vqSetLineJoin(int join);
/// The join vqSetLineJoin() set.
int vqGetLineJoin();

/// Open ends of thick lines: VQ_CAP_BUTT, VQ_CAP_ROUND or VQ_CAP_SQUARE; any other
/// value prints a message and keeps the cap.
void vqSetLineCap(int cap);
/// The cap vqSetLineCap() set.
int vqGetLineCap();

/// A miter corner longer than limit times the line width is beveled instead (10 at
/// the start, which bevels corners sharper than about 11.5 degrees). Below 1 prints
/// a message and keeps the limit.
void vqSetMiterLimit(float limit);
/// The limit vqSetMiterLimit() set.
float vqGetMiterLimit();

/// Lines through count points (x, y pairs in xy) in the current colour, width, join
/// and cap; closed joins the last point back to the first. Fewer than two points
/// draw nothing at width 1, and a dot (round or square cap) at other widths.
void vqPolyline(const float* xy, int count, bool closed);

/// @}
