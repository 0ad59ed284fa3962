//----------------------------------------------------------------------------
/// \file
/// vqMath - random numbers in the kit's ranges, and the small sums sketches use.
///
/// The generator gives 15-bit outputs (0-32767); without a seed every run gives
/// the same sequence. It takes no lock and may be used from the audio thread.
//----------------------------------------------------------------------------
#pragma once

/// \addtogroup utils
/// @{

/// Seeds with the calendar time in whole seconds.
void vqSeedRandom();
/// Seeds with seed; the same seed gives the same sequence.
void vqSeedRandom(int seed);

/// Between the smaller and the larger of x and y, the larger excluded; x == y
/// returns x and draws nothing.
float vqRandom(float x, float y);
/// -1 up to, not including, 1.
float vqRandomf();
/// 0 up to, not including, 1.
float vqRandomuf();

/// value's place between inMin and inMax, carried to outMin..outMax (a straight
/// line; values outside the input range land outside the output range unless
/// clamp). An empty input range (inMin == inMax) returns outMin.
float vqMap(float value, float inMin, float inMax, float outMin, float outMax, bool clamp = false);
/// value held within the smaller and the larger of lo and hi.
float vqClamp(float value, float lo, float hi);
/// a + (b - a) * t: a at t = 0, b at t = 1, and beyond for t outside 0..1.
float vqLerp(float a, float b, float t);
/// Distance from (x1, y1) to (x2, y2).
float vqDist(float x1, float y1, float x2, float y2);
/// Degrees as radians.
float vqRadians(float degrees);
/// Radians as degrees.
float vqDegrees(float radians);

/// @}
