//----------------------------------------------------------------------------
// qtMovies - the video layer's movies: files opened by path, a movie with its
// box, time scale, rate, loop flags and play hints, served once per frame by
// MoviesTask into an offscreen of the kit's.
//
// A movie decodes ahead on a thread of its own into a small queue of pictures
// already in the offscreen's layout (alpha, red, green, blue, top row first);
// MoviesTask, on the caller's thread, copies the picture that is due into the
// offscreen (or, under the hand-over, gives the offscreen the picture's buffer)
// and calls the drawing-complete procedure. Every other operation
// runs on the caller's thread too and never waits on the decoder, except
// PrerollMovie and the first MoviesTask of a movie, which wait (at most a few
// seconds) for the picture they are to show. A movie whose container lists no
// picture (Matroska/WebM, MPEG-TS, raw streams) has its pictures listed by a
// scanner thread while it plays; until it is through, GetMovieDuration and a
// jump wait for it (at most 10 s) where they need what it has not listed yet.
//
// Every operation taking a movie does nothing (and returns 0) for a null movie.
// Files and movies are not for use from two threads at once.
//----------------------------------------------------------------------------
#pragma once

#include "qtCore.h"

#include <cstdint>
#include <vector>

//--- value types ------------------------------------------------------------
struct MovieRecord;                 // a movie of the layer
typedef MovieRecord* Movie;
struct TimeBaseRecord;              // a movie's clock
typedef TimeBaseRecord* TimeBase;
struct TimeRecord;                  // never filled here: callers pass null

// A file named by its path. NativePathNameToFSSpec fills it.
struct FSSpec {
    char path[4096];
};

// Called by MoviesTask each time it drew a changed picture into the offscreen
typedef OSErr (*MovieDrawingCompleteProcPtr)(Movie theMovie, long refCon);
typedef void* MoviePrePrerollCompleteUPP;   // completion procedures are not called

// time base flags
enum : long {
    loopTimeBase = 1,             // at an end the movie jumps to the other end
    palindromeLoopTimeBase = 2,   // with loopTimeBase: at an end the movie turns back
};
// play hints (stored; the time base flags decide how the movie plays)
enum : long {
    hintsLoop = 2,
    hintsPalindrome = 0x200,
};
// SetMovieDrawingCompleteProc: call the procedure each time a changed picture was drawn
enum : long { movieDrawingCallWhenChanged = 0 };

// Every movie of the layer counts 600 time units a second
enum : TimeScale { kMovieTimeScale = 600 };

//--- files ------------------------------------------------------------------
// Fills fileSpec from a path: paramErr for a null or empty path (or one longer than
// FSSpec holds), fnfErr when the path leads to nothing, permErr when a folder on
// the way cannot be searched.
OSErr NativePathNameToFSSpec(const char* path, FSSpec* fileSpec, long flags);
// Opens the file for reading into *refNum (left as it was on failure):
// notAFileErr for a folder, permErr for a file that cannot be read, fnfErr for
// one that has gone, paramErr for null arguments or too many open files.
OSErr OpenMovieFile(const FSSpec* fileSpec, short* refNum, signed char permission);
// Makes a movie of the open file: noMovieFound when no container is found in it,
// or no picture or sound stream that can be decoded; movieServicesErr while the
// movie services are not entered; paramErr for a bad file reference or place.
// The movie starts stopped at time 0, rate 0, no loop flags, not active.
OSErr NewMovieFromFile(Movie* theMovie, short resRefNum, short* resId, unsigned char* resName,
                       short newMovieFlags, bool* dataRefWasChanged);
// Closes the file; movies made from it stay usable
OSErr CloseMovieFile(short resRefNum);
// Stops the movie's decoding and releases everything it holds
void DisposeMovie(Movie theMovie);

//--- picture ----------------------------------------------------------------
// The box the picture is shown in: top 0, left 0, bottom the display height and
// right the display width (sample aspect ratio and rotation applied); all 0 for
// a movie without pictures
void GetMovieBox(Movie theMovie, Rect* box);
// The offscreen MoviesTask draws into (null: none; nothing is drawn). A picture
// is drawn into the part of the offscreen that the box and the offscreen share.
void SetMovieGWorld(Movie theMovie, CGrafPtr port, GDHandle device);
// The procedure MoviesTask calls after drawing a changed picture; flags other
// than movieDrawingCallWhenChanged are taken as it
void SetMovieDrawingCompleteProc(Movie theMovie, long flags, MovieDrawingCompleteProcPtr proc,
                                 long refCon);
// Brings the picture of the current movie time into the offscreen and, when it
// is another picture than the one drawn last, calls the drawing-complete
// procedure (flags 0). The first call after a movie was made waits for its
// picture; later calls draw what the decoder has ready and never wait.
void MoviesTask(Movie theMovie, long maxMilliSecToUse);

//--- time -------------------------------------------------------------------
void GoToBeginningOfMovie(Movie theMovie);
// Segments other than the whole movie (-1, -1) are not supported: the whole movie plays
void SetMovieActiveSegment(Movie theMovie, TimeValue startTime, TimeValue duration);
void SetMovieActive(Movie theMovie, bool active);
bool GetMovieActive(Movie theMovie);
// Sets the rate to the preferred rate
void StartMovie(Movie theMovie);
void StopMovie(Movie theMovie);
// The current movie time: the clock at the rate, wrapped, turned back or stopped at the
// ends. It reads the clock and changes nothing (MoviesTask advances it).
TimeValue GetMovieTime(Movie theMovie, TimeRecord* currentTime);
Fixed GetMoviePreferredRate(Movie theMovie);
// The decoder always works from the movie's current time in its direction of
// play, so it is under way already: nothing more to do (time and rate unused)
OSErr PrePrerollMovie(Movie theMovie, TimeValue time, Fixed rate, MoviePrePrerollCompleteUPP proc,
                      void* refCon);
// Waits (at most a few seconds) until the picture at the current time is
// decoded; the movie's clock does not run meanwhile
OSErr PrerollMovie(Movie theMovie, TimeValue time, Fixed rate);
// 16.16 fixed point: 1.0 normal speed, 0 stopped, negative backwards
void SetMovieRate(Movie theMovie, Fixed rate);
Fixed GetMovieRate(Movie theMovie);
TimeBase GetMovieTimeBase(Movie theMovie);
long GetTimeBaseFlags(TimeBase tb);
void SetTimeBaseFlags(TimeBase tb, long timeBaseFlags);
void SetMoviePlayHints(Movie theMovie, long flags, long flagsMask);
long GetMoviePlayHints(Movie theMovie);
// Length in movie time units (the longest stream); while the scanner still
// lists the pictures it is waited for (at most 10 s, then the container's own length)
TimeValue GetMovieDuration(Movie theMovie);
TimeScale GetMovieTimeScale(Movie theMovie);
// Jumps to time, held within 0 ... duration; waits (at most 10 s) for the
// scanner to list a picture past the time when it has not yet
void SetMovieTimeValue(Movie theMovie, TimeValue newTime);

//--- sound ------------------------------------------------------------------
// 8.8 fixed point, 256 full volume; negative values mute and keep the level
void SetMovieVolume(Movie theMovie, short volume);
short GetMovieVolume(Movie theMovie);

//--- for the layer's own modules --------------------------------------------
// Where no index of the container lists every picture (Matroska/WebM,
// MPEG-TS, raw streams), the pictures of a file of at least this many bytes
// are listed by a thread of its own while the movie plays; a smaller file is
// read through inside NewMovieFromFile (faster than the thread's own probe)
enum : long long { kMovieScanFromBytes = 256 << 10 };
// The size from which movies made after are scanned while they play (tests,
// benchmarks and the fuzzer compare): 0 every such file, a size no file has
// none (all read through at open), kMovieScanFromBytes as at start
void qtSetMovieScanFrom(long long bytes);
// One picture of a movie's table, in presentation order
struct qtMoviePicture {
    int64_t pts;    // in the video stream's time base, on the movie's time line (where the
                    // file's times jump back, each part follows the one before)
    double time;    // movie time units from the first picture
    bool bKey;
};
// The movie's picture table once complete, waiting up to waitSeconds for it:
// false (pictures untouched) when it is not complete by then
bool qtGetMoviePictures(Movie theMovie, double waitSeconds, std::vector<qtMoviePicture>* pictures);
// The movie's sound stream as its sink receives it: interleaved 32-bit floats
struct qtMovieSoundFormat {
    int sampleRate;
    int channels;
};
// false when the movie has no sound stream that can be decoded
bool qtGetMovieSoundFormat(Movie theMovie, qtMovieSoundFormat* format);
// Receives decoded sound on the movie's decode thread: frames frames of interleaved
// samples, the first of them at movieSeconds. samples null: what was handed over
// before no longer plays (the movie jumped, turned or stopped); drop it.
typedef void (*qtMovieSoundSinkProc)(void* ctx, const float* samples, int frames, double movieSeconds);
// Starts (proc non-null) or stops handing decoded sound of forward play to proc.
// Call it while no sound is being handed over elsewhere; it waits for the decode
// thread to take the change.
void qtSetMovieSoundSink(Movie theMovie, qtMovieSoundSinkProc proc, void* ctx);
// The hand-over (on: true): from then on MoviesTask gives the offscreen the
// decoder's buffer of the picture in place of copying it, and the decoder gets
// the offscreen's buffer in exchange, while the offscreen has the box's size and
// rows the box's width * 4 bytes apart (else it copies). The caller's part: every
// offscreen given to the movie meanwhile draws into a block from malloc or calloc
// of the box's width * height * 4 + qtOffscreenPadBytes (qtCore.h) bytes; after each
// MoviesTask the offscreen's buffer (qtGetOffscreenInfo) is the one the caller
// frees, and the blocks it handed over are freed with the movie.
void qtSetMovieHandOver(Movie theMovie, bool on);
// How a movie served its pictures so far (for measuring playback)
struct qtMovieStats {
    long framesDecoded;   // pictures the decoder made (converted or not)
    long framesQueued;    // pictures put into the queue
    long framesDrawn;     // pictures MoviesTask drew
    long framesDropped;   // pictures decoded but passed over: late, or from before a jump
};
void qtGetMovieStats(Movie theMovie, qtMovieStats* stats);
// The movie's own sound output (qtMovieSound.h): false when it plays none (no
// sound track that decodes, or no audio device)
struct qtMovieSoundStats;
bool qtGetMovieSoundOutput(Movie theMovie, qtMovieSoundStats* stats);
