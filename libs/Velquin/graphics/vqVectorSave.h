//----------------------------------------------------------------------------
/// \file
/// vqVectorSave - the drawing of the window saved as SVG or PDF at the same time.
///
/// Between a begin and its end, everything the kit draws (shapes, lines with their
/// widths, joins and caps, paths, textures and images, with their colours, blend
/// modes and transforms in the screen's plane) also goes into the file through
/// cairo's SVG or PDF surface, while the window shows the frame as usual. The file starts with the background colour. What a
/// vector file cannot hold, bitmap and TrueType text and raw GL drawing, is left
/// out; the text, and the blend modes an SVG file has not, are said once a file when
/// first met.
//----------------------------------------------------------------------------
#pragma once

#include <vector>

/// \addtogroup graphics
/// @{

/// Starts an SVG file of what is drawn from now until vqEndSaveScreenAsSvg(), the
/// size of the window: begin and end in one draw() for one frame (frames drawn
/// in between all go into the file, one over the other). While another file is being saved, or when the file cannot
/// be made, prints a message and saves nothing.
void vqBeginSaveScreenAsSvg(const char* path);
/// Writes and closes the SVG file; without a begin prints a message.
void vqEndSaveScreenAsSvg();

/// Starts a PDF file, the size of the window, with one page for each frame drawn
/// until vqEndSaveScreenAsPdf(). Failures as for SVG.
void vqBeginSaveScreenAsPdf(const char* path);
/// Writes and closes the PDF file; without a begin prints a message.
void vqEndSaveScreenAsPdf();

/// Called by the frame loop after each frame's draw(): a PDF being saved starts a
/// new page with the next drawing.
void vqEndVectorFrame();

/// For the kit's drawing calls: whether a file is being saved now.
bool vqVectorSaving();
/// For the kit's drawing calls: filled contours (x, y pairs) under the current
/// transform, colour and blend mode, by the even-odd or the nonzero rule.
void vqVectorFill(const std::vector<std::vector<float>>& contours, bool nonZero);
/// For the kit's drawing calls: lines through count points, at the current line
/// width, join and cap (oneWide: GL's one-pixel line whatever the width).
void vqVectorStroke(const float* xy, int count, bool closed, bool oneWide);
/// For the kit's drawing calls: the used used w x used h texels of texture tex
/// (storage allocW x allocH, texel row 0 at y) stretched over the rectangle, as
/// GL modulates them by the current colour.
void vqVectorImage(unsigned int tex, int allocW, int allocH, int usedW, int usedH, float x, float y, float w,
                   float h);
/// For the kit's drawing calls: says once a file, for each what, that the file
/// leaves it out.
void vqVectorLeftOut(const char* what);

/// @}
