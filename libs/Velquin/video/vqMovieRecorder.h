//----------------------------------------------------------------------------
/// \file
/// vqMovieRecorder - records what the window shows, and the sound the
/// application's audioRequested() makes, to a movie file.
//----------------------------------------------------------------------------
#pragma once

/// \addtogroup video
/// @{

/// Records the window at the end of each frame's draw() (before the swap) and,
/// when the application has an audio stream (vqAudioSetup()), the samples its
/// audioRequested() produced, in step, to a movie file. The extension picks the
/// format: .mp4 and .mov (H.264 + AAC), .mkv (H.264 + FLAC), .webm (VP9 + Opus),
/// .gif (each picture its own palette, at most 50 frames a second, no sound).
/// One recorder records at a time.
///
/// Live (the default): the application runs at its own pace; frames are stamped
/// with the time they were drawn and placed at the movie's rate: at the movie
/// time nearest their own, or the next free one while that is less than a frame
/// later; a frame with no such time is dropped, a gap repeats the frame before
/// (a movie frame of its own, counted), so the movie has a steady frame rate.
/// The read-back is asynchronous and the encoding runs on the recorder's own
/// threads, at a lower priority than the application's; when the encoder falls
/// behind, up to kQueueFrames frames wait, then frames are dropped and counted.
/// The application is never held up. The sound is placed by the times its first
/// buffers came, and kept within about a frame of where later buffers belong
/// (silence inserted or samples cut at a quiet point, counted); a new audio
/// stream of the movie's format is placed afresh.
///
/// Frame by frame (setRealTime(false) before start()): every drawn frame becomes
/// one movie frame, and while recording the kit's time is the movie's: frame n
/// sees vqGetElapsedTimef() = n / fps, vqGetFrameRate() gives fps, the frame
/// loop runs as fast as it can, and the kit calls audioRequested() itself for
/// exactly the samples of each frame, right after its draw(), while the sound
/// device plays silence. The same program records the same movie every time.
/// After stop() the kit's clock goes on from the movie time reached.
///
/// A vqAudioSetup() while recording: the movie keeps the sound format it started
/// with. A new stream of that rate and channel count goes on feeding it; another
/// format, or no stream, leaves the rest of the movie silent, said once.
///
/// Must be used on the main thread (the one that draws).
class vqMovieRecorder {
public:
    /// Frames that may wait for the encoder in live mode before frames are dropped.
    static constexpr int kQueueFrames = 8;
    /// The lowest frame rate start() takes: one frame an hour.
    static constexpr float kMinFps = 1.f / 3600;
    /// The highest frame rate start() takes: a thousand frames a second.
    static constexpr float kMaxFps = 1000;

    /// Not recording; live, colour at every 2 x 2 pixels, the format's quality.
    vqMovieRecorder();
    /// Stops a recording still running, finishing its file.
    ~vqMovieRecorder();
    /// Not copyable: a recording belongs to one recorder.
    vqMovieRecorder(const vqMovieRecorder&) = delete;
    /// Not copyable, as above.
    vqMovieRecorder& operator=(const vqMovieRecorder&) = delete;

    /// Starts recording the window to path at fps frames a second (needs the window).
    /// The path names a file (a colon in it names no protocol): a new one, or a
    /// regular file, which is replaced. The file is written as it goes (fragments,
    /// clusters), so a program killed midway leaves a movie that plays up to its
    /// last second or so. A GIF shows at most 50 frames a second: above that the
    /// frames between are left out evenly and counted as dropped (said at start()).
    /// \return false, after a line on standard output starting "vqMovieRecorder:"
    ///         that names the cause, for a null or empty path, an extension of no
    ///         format, a frame rate that is not positive or outside kMinFps to
    ///         kMaxFps, no window, a missing encoder, a path that is there but no
    ///         regular file (a pipe, a device, a folder), a folder that cannot be
    ///         written, or while any recorder records; nothing new is left on disk then.
    bool start(const char* path, float fps = 60);
    /// Finishes the file: frames still waiting are encoded first. A recording of
    /// no frames leaves no file, and says so. Harmless when not recording.
    void stop();
    /// True from a successful start() until stop(), or until a failing write
    /// (a full disk) ended the recording with a message, keeping what was written.
    bool isRecording() const;

    /// Drawn frames that made it into the movie (so far).
    int getFramesRecorded() const;
    /// Drawn frames that did not (live mode: a time already filled, or the queue
    /// full); frames recorded + dropped = frames drawn while recording.
    int getFramesDropped() const;
    /// Movie frames that repeat the picture before, filling movie times no drawn
    /// frame took (live mode: a sketch slower than the movie's rate, or a frame
    /// dropped); the movie holds recorded + repeated frames.
    int getFramesRepeated() const;
    /// Live: frames of silence put into the sound to keep it in step with the
    /// picture after its first placement (a device slower than the clock, a
    /// stall, the gap before a new audio stream of the movie's format), so far.
    long long getSoundFramesInserted() const;
    /// Live: frames of the sound left out to keep it in step (a device faster
    /// than the clock, a new stream that came early), so far.
    long long getSoundFramesCut() const;

    /// Live (true, the default) or frame by frame (false); for the next start().
    void setRealTime(bool bRealTime);
    /// The mode the next start() uses.
    bool isRealTime() const;
    /// Constant-quality factor of the H.264 or VP9 encoder (lower is better: 0 to 51
    /// for H.264, 0 to 63 for VP9); -1, the default, gives 14 for H.264 and 20 for VP9.
    void setQuality(int quality);
    /// H.264 that decodes to exactly the window's pixels (RGB, lossless); off by default.
    void setLossless(bool bLossless);
    /// Colour at every pixel (4:4:4: thin coloured lines stay sharp, but browsers
    /// and phones do not play it) or at every 2 x 2 pixels (4:2:0, the default,
    /// which every player takes); for the next start().
    void setFullChroma(bool bFull);

    /// The recording's state, defined in the source alone.
    struct Data;

private:
    Data* d;
};

/// @}
