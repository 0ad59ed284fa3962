//----------------------------------------------------------------------------
/// \file
/// vqBlend - how a colour drawn combines with what the window already shows.
///
/// The modes are the colour arithmetic of the layer modes of that name in image
/// editors, with s the colour drawn, d the colour already there, a the alpha drawn.
/// vqEnableAlphaBlending() and vqDisableAlphaBlending() keep working as before.
//----------------------------------------------------------------------------
#pragma once

/// \addtogroup graphics
/// @{

#define VQ_BLENDMODE_DISABLED 0   ///< no blending: each colour drawn replaces d (the start)
#define VQ_BLENDMODE_ALPHA    1   ///< s * a + d * (1 - a), as vqEnableAlphaBlending()
#define VQ_BLENDMODE_ADD      2   ///< d + s * a, clamped to 1
#define VQ_BLENDMODE_SUBTRACT 3   ///< d - s * a, clamped to 0
#define VQ_BLENDMODE_MULTIPLY 4   ///< d * s (alpha not used)
#define VQ_BLENDMODE_SCREEN   5   ///< 1 - (1 - d) * (1 - s) (alpha not used)

/// Turns blending on in one of the VQ_BLENDMODE_ modes; VQ_BLENDMODE_DISABLED is
/// vqDisableBlendMode(). Any other value prints a message and changes nothing.
void vqEnableBlendMode(int mode);
/// Blending off, and GL's blend equation back to addition.
void vqDisableBlendMode();
/// The mode GL's blend state is in now, whether set here or by
/// vqEnableAlphaBlending() / vqDisableAlphaBlending(); -1 for a state set by raw
/// GL that is none of the modes.
int vqGetBlendMode();

/// @}
