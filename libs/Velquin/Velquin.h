//----------------------------------------------------------------------------
// Velquin - the whole kit in one include
//----------------------------------------------------------------------------
#pragma once

#include "vqConstants.h"

#include "vqSimpleApp.h"
#include "vqAppRunner.h"

#include "vqGraphics.h"
#include "vqTexture.h"
#include "vqImage.h"
#include "vqTrueTypeFont.h"

#include "vqUtils.h"
#include "vqMath.h"

#include "vqAudio.h"

#include "vqQtUtils.h"
#include "vqQtVideoPlayer.h"
