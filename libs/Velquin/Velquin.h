//----------------------------------------------------------------------------
/// \file
/// Velquin - the whole kit in one include
//----------------------------------------------------------------------------
#pragma once

/// \defgroup app Application
/// The window, the frame loop, events and the application base class
/// (vqSimpleApp.h, vqAppRunner.h, vqKeys.h).

/// \defgroup graphics Graphics
/// Colour, shapes, bitmap and outline text, textures and images, in pixels with the
/// origin at the window's bottom-left corner (vqGraphics.h, vqTexture.h, vqImage.h,
/// vqTrueTypeFont.h, vqScreenGrab.h); transforms, blend modes, thick lines and
/// paths, the style stack and smoothing (vqTransform.h, vqBlend.h, vqStroke.h,
/// vqPath.h, vqStyle.h); the drawing saved as SVG or PDF (vqVectorSave.h).

/// \defgroup utils Utilities
/// Window and clock queries, powers of two, raw screen capture, the path of a file
/// shipped beside the program, random numbers, the small sums of sketches and noise
/// (vqUtils.h, vqMath.h, vqNoise.h).

/// \defgroup sound Sound
/// One audio stream on the default devices, with every buffer handed to the
/// application (vqAudio.h); sound files played with many voices at once, and the
/// spectrum of what plays (vqSoundPlayer.h).

/// \defgroup video Video
/// Movie playback, live capture into RGB buffers and textures, and recording the
/// window with its sound (vqQtUtils.h, vqQtVideoPlayer.h, vqQtVideoGrabber.h,
/// vqMovieRecorder.h).

/// \defgroup constants Constants
/// The named values shared by every module (vqConstants.h).

#include "vqConstants.h"

#include "vqSimpleApp.h"
#include "vqAppRunner.h"
#include "vqKeys.h"

#include "vqGraphics.h"
#include "vqTexture.h"
#include "vqImage.h"
#include "vqTrueTypeFont.h"
#include "vqScreenGrab.h"
#include "vqTransform.h"
#include "vqBlend.h"
#include "vqStroke.h"
#include "vqPath.h"
#include "vqStyle.h"
#include "vqVectorSave.h"

#include "vqUtils.h"
#include "vqMath.h"
#include "vqNoise.h"

#include "vqAudio.h"
#include "vqSoundPlayer.h"

#include "vqQtUtils.h"
#include "vqQtVideoGrabber.h"
#include "vqQtVideoPlayer.h"
#include "vqMovieRecorder.h"
