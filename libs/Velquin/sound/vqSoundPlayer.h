//----------------------------------------------------------------------------
/// \file
/// vqSoundPlayer - sound files played from memory or streamed, many voices at
/// once, all mixed into one output stream of the kit's own; the spectrum of
/// what plays.
///
/// Formats: whatever the kit's decoders take; tested are WAV, AIFF, FLAC, Ogg
/// Vorbis, Opus, MP3 and AAC (M4A). A sound up to 10 s is decoded whole at load,
/// resampled once to the mixer's 44100 Hz; a longer one (or any, asked for)
/// streams from its file on a thread of its own through a buffer of 1.5 s.
///
/// Calls belong to the main thread. The mix opens the default output device at
/// the first play(); with no device or no audio system it prints the audio
/// library's message once and the players stay silent, the program going on.
//----------------------------------------------------------------------------
#pragma once

struct smChannel;

/// \addtogroup sound
/// @{

/// One sound and its way of playing: volume, pan, speed, loop, multi-play.
class vqSoundPlayer {
public:
    /// A player with no sound, volume 1, pan 0, speed 1, no loop, no multi-play.
    vqSoundPlayer();
    /// Stops the sound and lets it go (as unloadSound()).
    ~vqSoundPlayer();
    /// Not copied: a player's voices belong to it alone.
    vqSoundPlayer(const vqSoundPlayer&) = delete;
    /// Not copied: a player's voices belong to it alone.
    vqSoundPlayer& operator=(const vqSoundPlayer&) = delete;

    /// Loads the sound of path in place of the one before (which stops). bStream
    /// reads it from the file while it plays rather than decoding it whole;
    /// anything longer than 10 s streams anyway. A file that is missing, not a
    /// regular file, holds no sound or none that decodes: false, a message on
    /// standard output (`vqSoundPlayer: cannot load "<path>": <why>`),
    /// and the player holds no sound (play() does nothing). The volume, pan,
    /// speed, loop and multi-play settings are kept across loads.
    bool loadSound(const char* path, bool bStream = false);
    /// Stops the sound and lets it go; the player then holds none.
    void unloadSound();

    /// Starts the sound from its beginning (or the place setPosition() gave
    /// while it was stopped). With multi-play on, each call starts one more
    /// voice beside those sounding (up to 128 voices in all players); off, the
    /// sound starts over. A streamed sound has one voice. Undoes a pause.
    void play();
    /// Stops every voice of the sound; the next play() starts from the beginning.
    void stop();
    /// Holds every voice where it is (true) or lets them go on (false).
    void setPaused(bool bPause);
    /// True: the sound starts over at its end with no gap (sample-exact: the
    /// frame after the last is the first).
    void setLoop(bool bLoop);
    /// True: play() starts a new voice each time (a drum pad); false: it
    /// restarts the one voice.
    void setMultiPlay(bool bMultiPlay);
    /// Gain, 1 as recorded, held within 0 .. 100 (below 0 is 0, +infinity is
    /// 100); NaN is refused, the volume staying as it was. The mix is clamped at
    /// full scale: exact below it, held at it above.
    void setVolume(float vol);
    /// -1 left .. 1 right, equal power: the left side gets cos and the right
    /// sin of (pan + 1) x 45 degrees, so a sound is -3 dB on each side in the
    /// middle (0, the default) and at full level on the side it is panned to.
    /// Held within -1 .. 1 (the infinities at the ends); NaN is refused, the
    /// pan staying as it was.
    void setPan(float pan);
    /// Playback rate, 1 as recorded; the pitch follows, as a tape (2: an octave
    /// up, half as long). Held within 0 (the voices hold their place) .. 100,
    /// the infinities at the ends; NaN is refused, the speed staying as it was.
    void setSpeed(float speed);
    /// Moves the sound to a share of its length (0 .. 1, held there, the
    /// infinities at the ends): every voice sounding jumps; while stopped, the
    /// place the next play() starts. NaN is refused: nothing moves.
    void setPosition(float pct);
    /// The same in milliseconds from the beginning, held within 0 .. the length
    /// (when the length is known).
    void setPositionMS(int ms);
    /// The newest voice's place as a share of the length (0 .. 1); 0 when
    /// nothing is loaded or the length is unknown.
    float getPosition() const;
    /// The newest voice's place in milliseconds.
    int getPositionMS() const;
    /// True while a voice of the sound sounds or is paused, from play() on.
    bool isPlaying() const;
    /// The gain setVolume() gave.
    float getVolume() const;
    /// The pan setPan() gave, within -1 .. 1.
    float getPan() const;
    /// The rate setSpeed() gave.
    float getSpeed() const;
    /// True once a sound is loaded, until unloadSound() or a failed load.
    bool isLoaded() const;
    /// Length of the sound in milliseconds (0 when nothing is loaded or, for a
    /// stream, when the file does not tell it).
    int getLengthMS() const;
    /// True when the sound is streamed from its file.
    bool isStreaming() const;

private:
    smChannel* channel = nullptr;
    float volume = 1.f, pan = 0.f, speed = 1.f;
    bool bLoop = false, bMultiPlay = false, bPaused = false;
    double startFrame = 0;        // where the next play() starts
    bool bStarted = false;        // from play() to stop()
};

/// Stops every voice of every sound player.
void vqSoundStopAll();
/// Gain of the whole mix of the sound players (1: as they give it), held within
/// 0 .. 100 (below 0 is 0, +infinity is 100); NaN is refused, the gain staying
/// as it was.
void vqSoundSetVolume(float vol);
/// The magnitudes of what the sound players play now, in nBands equal bands
/// from 0 Hz to 22050 Hz: a Hann-windowed FFT of the last 1024 frames of the
/// mix (left and right averaged). Each band holds the largest amplitude of its
/// bins, scaled so that a sine of amplitude A gives A in its band (a full-scale
/// sine: 1). nBands is held within 1 .. 512. The array belongs to the kit and
/// holds until the next call.
float* vqSoundGetSpectrum(int nBands);

/// @}
