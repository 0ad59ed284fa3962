//----------------------------------------------------------------------------
// vqConstants - the kit's named values, shared by every module
//----------------------------------------------------------------------------
#pragma once

// window modes for vqSetupOpenGL(); every value other than VQ_FULLSCREEN is a window
#define VQ_WINDOW     0
#define VQ_FULLSCREEN 1

// fill modes for the shapes
#define VQ_FILLED  1
#define VQ_OUTLINE 2

// image types of vqImage
#define VQ_IMAGE_GRAYSCALE   0
#define VQ_IMAGE_COLOR       1
#define VQ_IMAGE_COLOR_ALPHA 2
#define VQ_IMAGE_UNDEFINED   3

#ifndef PI
#define PI 3.14159265358979323846
#endif
#ifndef TWO_PI
#define TWO_PI 6.28318530717958647693
#endif
