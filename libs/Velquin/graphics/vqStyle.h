//----------------------------------------------------------------------------
/// \file
/// vqStyle - a stack of drawing styles, and smoothing.
///
/// A style is everything that says how later drawing looks: colour (with alpha),
/// fill mode, line width, join, cap and miter limit, circle and curve resolution,
/// fill rule, blend mode and smoothing. vqPushStyle() saves it, vqPopStyle() brings
/// it back, so a part of draw() can change the look without undoing by hand.
//----------------------------------------------------------------------------
#pragma once

/// \addtogroup graphics
/// @{

/// Saves the current style (up to 32 deep); past that prints a message and
/// saves nothing.
void vqPushStyle();
/// Brings back the style of the matching vqPushStyle(); without one prints a
/// message and changes nothing.
void vqPopStyle();

/// Samples per pixel the frame loop draws with (0, the start: one, as always; 4
/// is what most drivers do, Mesa's llvmpipe too, and at most the driver's
/// GL_MAX_SAMPLES). Only before vqSetupOpenGL(); later prints a message and changes
/// nothing. With samples each frame is drawn into a multisampled buffer of the
/// kit's and resolved into the window before the swap, with smoothing on from the
/// start. NOTE: inside draw() the screen then cannot be read back (glReadPixels,
/// vqScreenGrab, texture grabs); the movie recorder, which reads after draw(),
/// records the smoothed frame.
void vqSetWindowSamples(int samples);
/// The samples asked for with vqSetWindowSamples().
int vqGetWindowSamples();

/// Smooth edges for everything drawn later (shapes, lines, paths, text quads).
/// Needs samples (vqSetWindowSamples()): without, prints a message once and
/// changes nothing.
void vqEnableAntiAliasing();
/// Hard edges again: every pixel is in or out, as without samples.
void vqDisableAntiAliasing();
/// Whether later drawing is smoothed.
bool vqGetAntiAliasing();

/// Called by the frame loop before the clear: with samples, makes the sampled
/// buffer w x h and draws into it. Without samples does nothing; a buffer the
/// driver refuses prints a message once and the frames go on without samples.
void vqBeginSmoothFrame(int w, int h);
/// Called by the frame loop after draw(): resolves the sampled buffer into the
/// window's back buffer and draws into the window again.
void vqEndSmoothFrame();

/// @}
