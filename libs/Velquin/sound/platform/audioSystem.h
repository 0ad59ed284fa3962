//----------------------------------------------------------------------------
// audioSystem - picks the audio system the kit's own output streams open on:
// the mixer of the sound players and each movie's sound.
//
// Part of the sound layer: only platform sources include this header.
//----------------------------------------------------------------------------
#pragma once

class RtAudio;

// The first audio system, in the library's own order of preference, that has
// a device; else the first one asked, whose stream will not open. Each is
// asked with its warnings off: the one message a caller prints is its failure
// to open. The caller owns the result. Throws what the library throws.
RtAudio* openAudioSystem();
