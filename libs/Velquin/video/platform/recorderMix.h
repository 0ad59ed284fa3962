//----------------------------------------------------------------------------
// recorderMix - where all of the kit's sound meets for the movie recorder: the
// application's audio stream, the sound players' mix and each movie's sound,
// each placed on the movie's timeline by its own stamps (recorderSound),
// summed into one sound.
//
// Live, every source is a device stream of its own with its own pace, so each
// is an input of its own, placed by its own buffers' times. The writer adds
// what each has placed into one mix and hands the mix on as far as every
// source that is sounding has reached, never past the movie time now nor the
// end of the pictures recorded; a source that falls silent (its stream ended,
// stalled, changed format) holds the mix no longer, so the sound track keeps
// pace with the pictures whatever the sources do. At the end the sound is
// made exactly as long as the pictures.
//
// Frame by frame the main thread mixes each frame's sound itself (the
// application's samples and the players' rendered for that frame) and pushes
// it into input 0; it goes on as it comes.
//
// Threads: as recorderSound's. The inputs' taps run on their audio threads,
// begin(), setOpen() and setPictureEnd() on the main thread, write() on the
// writer thread.
//----------------------------------------------------------------------------
#pragma once

#include "recorderSound.h"

#include <atomic>
#include <vector>

class RecorderMix {
public:
    // the inputs: the application's stream, the players' mix, then the
    // movies' sounds in the order they first give a buffer
    static constexpr int kApp = 0, kPlayers = 1, kMovie0 = 2, kMovies = 4, kInputs = kMovie0 + kMovies;

    // Main thread, before any tap or push: as RecorderSound::begin, for every
    // input. bAppOpen: the application's stream feeds the recording from the start
    void begin(int rate, int channels, double fps, bool bLive, long long t0Ns, bool bAppOpen);
    // Main thread, before any tap or push: movie time 0 is at t0Ns after all
    // (begin() makes the memory, which takes a while: the recording starts after)
    void setOrigin(long long t0Ns);
    void end();

    RecorderSound& input(int i) { return inputs[i]; }
    // Audio threads: the input of the movie sound `id`, taken by its first
    // buffer; -1 once kMovies movies have one (that one is not recorded)
    int movieInput(const void* id);
    // Main thread: the input's stream feeds the recording now (or no longer)
    void setOpen(int i, bool bOpen) { open[i].store(bOpen, std::memory_order_release); }
    // Main thread, live: the movie's pictures end at this sound frame so far
    void setPictureEnd(long long frame) { pictureEnd.store(frame, std::memory_order_release); }

    // Writer thread: hands the mix on as far as it is known at nowNs; bFinal
    // takes everything the inputs hold and makes the sound endFrame frames
    // long (live), padded with silence or cut
    bool write(bool bFinal, long long endFrame, long long nowNs, RecorderSound::Sink sink, void* user,
               std::string* why);

    long long framesInserted() const;
    long long framesCut() const;

    // A source sounding holds the mix this long past its latest buffer, and
    // before its first one for this long after the start when it is open then
    static constexpr double kQuietSeconds = 1.0;
    // nor further behind the movie time than this (a stalled device)
    static constexpr double kStallSeconds = 1.5;
    // frames of the mix held at once: the inputs' lead over what went out
    static constexpr int kMixSeconds = 8;

private:
    struct Feed {
        RecorderMix* mix;
        int input;
    };
    RecorderSound inputs[kInputs];
    std::atomic<bool> open[kInputs] = {};
    std::atomic<long long> pictureEnd{0};
    std::atomic<const void*> movieIds[kMovies] = {};

    // fixed from begin() to end()
    int rate = 0, channels = 0;
    bool bLive = true;
    long long t0Ns = 0;
    std::vector<float> acc;   // the mix of movie frames [mixed, mixed + accFrames)
    long long accFrames = 0;

    // writer thread
    long long mixed = 0;      // frames of the mix handed on
    long long at[kInputs] = {};   // the next movie frame each input gives
    Feed feeds[kInputs];

    static bool add(void* feed, const float* samples, int frames, std::string* why);
    bool holds(int i, long long nowNs) const;
    bool emit(long long to, RecorderSound::Sink sink, void* user, std::string* why);
};
