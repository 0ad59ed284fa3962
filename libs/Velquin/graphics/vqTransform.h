//----------------------------------------------------------------------------
/// \file
/// vqTransform - moving, turning and scaling what is drawn next.
///
/// Every call works on GL's model-view matrix, the one vqSetupScreen() leaves as
/// the identity at the start of each frame, so raw GL drawing and the kit's shapes
/// move together. The matrix mode the application had selected is kept.
//----------------------------------------------------------------------------
#pragma once

/// \addtogroup graphics
/// @{

/// Saves the current transform; vqPopMatrix() brings it back. With the stack full
/// (GL's model-view depth, at least 32) prints a message and changes nothing.
void vqPushMatrix();
/// Brings back the transform of the matching vqPushMatrix(). Without one prints a
/// message and changes nothing.
void vqPopMatrix();

/// Moves later drawing by (x, y, z) pixels.
void vqTranslate(float x, float y, float z = 0);
/// Turns later drawing by degrees about the screen's z axis, counter-clockwise in
/// the kit's y-up pixels, around the current origin.
void vqRotate(float degrees);
/// Turns later drawing by degrees about the axis (ax, ay, az), counter-clockwise
/// when the axis points at the viewer. A zero axis changes nothing.
void vqRotate(float degrees, float ax, float ay, float az);
/// Scales later drawing by sx, sy, sz about the current origin.
void vqScale(float sx, float sy, float sz = 1);

/// Window pixels one unit spans under the current transform, the larger of the
/// x and y directions in the screen's plane (1 at the frame's start): curves and
/// round joins are cut finer by it, so they stay smooth under vqScale().
float vqPixelsPerUnit();

/// @}
