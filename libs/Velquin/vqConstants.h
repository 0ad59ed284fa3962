//----------------------------------------------------------------------------
/// \file
/// vqConstants - the kit's named values, shared by every module
//----------------------------------------------------------------------------
#pragma once

/// \addtogroup constants
/// @{

// window modes for vqSetupOpenGL(); every value other than VQ_FULLSCREEN is a window
#define VQ_WINDOW     0   ///< window mode for vqSetupOpenGL(): a window of the size given
#define VQ_FULLSCREEN 1   ///< window mode for vqSetupOpenGL(): full screen from the first frame

// fill modes for the shapes
#define VQ_FILLED  1   ///< shapes filled, as vqFill() sets (the start)
#define VQ_OUTLINE 2   ///< shapes outlined, as vqNoFill() sets

// image types of vqImage
#define VQ_IMAGE_GRAYSCALE   0   ///< vqImage type: 8 bits, one grey byte a pixel
#define VQ_IMAGE_COLOR       1   ///< vqImage type: 24 bits, red, green, blue
#define VQ_IMAGE_COLOR_ALPHA 2   ///< vqImage type: 32 bits, red, green, blue, alpha
#define VQ_IMAGE_UNDEFINED   3   ///< vqImage type of an image that never held a picture

#ifndef PI
#define PI 3.14159265358979323846       ///< half a turn in radians (unless already defined)
#endif
#ifndef TWO_PI
#define TWO_PI 6.28318530717958647693   ///< a whole turn in radians (unless already defined)
#endif

/// @}
