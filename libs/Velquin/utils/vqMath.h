//----------------------------------------------------------------------------
/// \file
/// vqMath - random numbers in the kit's ranges.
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

/// @}
