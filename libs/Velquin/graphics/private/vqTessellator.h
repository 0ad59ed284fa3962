//----------------------------------------------------------------------------
/// \file
/// vqTessellator - outlines cut into triangles, and triangles sent to GL.
///
/// The one place where the kit's paths and thick lines become triangles for the
/// window: GLU's tessellator does the cutting, so any outline works, concave,
/// crossing itself, with holes. Not part of Velquin.h: applications draw with
/// vqPath and vqStroke.
//----------------------------------------------------------------------------
#pragma once

#include <vector>

/// \addtogroup graphics
/// @{

/// One closed outline: x, y pairs, the last point joined back to the first.
typedef std::vector<float> vqContour;

/// Triangles (x, y pairs, three points each) covering where the contours' winding
/// numbers pass the rule: nonZero false is the even-odd rule, true the nonzero one.
/// Contours of fewer than three points add nothing; GLU's errors print a message
/// and give the triangles made so far.
std::vector<float> vqTessellate(const std::vector<vqContour>& contours, bool nonZero);

/// Draws triangles (as vqTessellate() gives them) in the current colour from a
/// client vertex array; the client array state is left as it was, and while the
/// application has a vertex buffer bound they go in immediate mode instead. An
/// incomplete last triangle is left out.
void vqDrawTriangles(const std::vector<float>& xy);

/// @}
