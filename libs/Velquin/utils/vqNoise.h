//----------------------------------------------------------------------------
/// \file
/// vqNoise - smooth gradient noise for sketches.
///
/// The same inputs give the same value in every run until vqSeedNoise() picks
/// another lattice. Values change smoothly with the inputs (continuous, with a
/// continuous slope) and stay within 0..1, 0.5 at every whole-number point.
/// Reading takes no lock; seed before other threads read.
//----------------------------------------------------------------------------
#pragma once

/// \addtogroup utils
/// @{

/// Noise along a line, 0..1.
float vqNoise(float x);
/// Noise over a plane, 0..1.
float vqNoise(float x, float y);
/// Noise in space, 0..1; a slice at fixed z is a plane of noise that moves
/// smoothly as z changes (an animation through time).
float vqNoise(float x, float y, float z);

/// Picks the noise lattice from seed: the same seed gives the same noise. The
/// kit starts as if seeded with 0.
void vqSeedNoise(int seed);

/// @}
