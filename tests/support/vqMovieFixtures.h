//----------------------------------------------------------------------------
// vqMovieFixtures - movie files made at test time with the ffmpeg command, and
// the reader of the frame index each of their frames shows
//----------------------------------------------------------------------------
// Every frame of a made movie shows its own index and an orientation mark, as a
// viewer sees the picture (after its rotation and pixel aspect are applied):
//
//   +---+---+---+---+---+---+---+---+   four rows of eight black/white cells:
//   | bits 15..8 of the index       |   row 0  high byte, most significant left
//   | bits 7..0                     |   row 1  low byte
//   | bits 15..8 inverted           |   row 2  the inverse of row 0
//   | bits 7..0 inverted            |   row 3  the inverse of row 1
//   +-------+-----------------------+
//   | green |  red                  |   bottom eighth: the mark, green on the left
//   +-------+-----------------------+
//
// Cells are an eighth of the width wide and about a fifth of the height tall, so
// the pattern survives H.264, Motion-JPEG and VP9 at ordinary quality; a reader
// samples the middle of each cell. A picture upside down or mirrored reads as -1.
//
// Files are made once per folder: the name encodes every parameter, so a second
// call with the same arguments returns the file already there. A made file
// appears under its final name only when complete (written aside, then renamed),
// so test binaries running at once may ask for the same movie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vqtest {

enum class MovieCodec {
    H264Mp4,    // H.264 in MP4, yuv420p, with B-frames
    MjpegMov,   // Motion-JPEG in QuickTime MOV, every frame a keyframe
    Vp9Webm,    // VP9 in WebM
};

struct MovieSpec {
    MovieCodec codec = MovieCodec::H264Mp4;
    int width = 160;          // coded size; H.264 and VP9 need even sizes
    int height = 120;
    int fpsNum = 30;          // frame rate fpsNum / fpsDen frames a second
    int fpsDen = 1;
    int frames = 30;          // frame count; frame i is shown from i / fps seconds
    int gop = 10;             // frames from one keyframe to the next (H.264, VP9)
    int bFrames = 2;          // B-frames between references (H.264 only)
    int noise = 0;            // 0..100: random grain on every pixel, for realistic decoding cost
    int quality = 0;          // 0: the codec's modest default; else H.264/VP9 crf, MJPEG q
    int rotation = 0;         // 0, 90, 180, 270: clockwise turn a viewer applies (phone movies)
    int sarNum = 1;           // sample (pixel) aspect ratio; a viewer stretches the width by it
    int sarDen = 1;
    bool bAudio = false;      // a stereo tone track: 440 Hz left, 660 Hz right, as long as the picture
    bool bIndexFirst = false; // MP4/MOV: the index ahead of the frames (a truncated file keeps it)
};

// The default recipe with another codec, frame count and keyframe spacing
MovieSpec recipe(MovieCodec codec, int frames, int gop = 10);
// ... and another coded size, rotation and pixel aspect
MovieSpec shapedRecipe(MovieCodec codec, int frames, int width, int height, int rotation, int sarNum,
                       int sarDen);

// Frame rate of a recipe in frames a second.
double fps(const MovieSpec& s);

// Size a viewer shows for the recipe: coded size turned by the rotation, the width
// stretched by the pixel aspect (rounded to the nearest pixel).
void displaySize(const MovieSpec& s, int* w, int* h);

// The folder movie fixtures are cached in for this build (made on first use).
std::string movieDir();

// Makes (or finds) the movie of recipe in dir; its path, or "" on failure (the
// reason is printed to standard error).
std::string makeMovie(const std::string& dir, const MovieSpec& recipe);

// A movie whose middle tenth of frame data (of the MP4/MOV 'mdat' box, else of
// the file) is overwritten with pseudo-random bytes: the index stays whole, frames
// in the middle are damaged, and the frames after them decode again.
std::string makeCorruptMovie(const std::string& dir, const MovieSpec& recipe);

// The first keepPercent (1..99) percent of the movie's bytes. Without bIndexFirst
// an MP4/MOV loses its index and is no longer a movie; with it, or for WebM, the
// first frames still play.
std::string makeTruncatedMovie(const std::string& dir, const MovieSpec& recipe, int keepPercent);

// Sound and no picture: the 440 Hz left / 660 Hz right tone for the given time,
// 44100 Hz stereo. ext picks the format: ".m4a" (AAC) or ".wav" (16-bit PCM).
std::string makeAudioOnlyFile(const std::string& dir, double seconds, const std::string& ext = ".m4a");

// A file of no bytes, and a file of plain text with a movie's extension.
std::string makeEmptyFile(const std::string& dir, const std::string& name = "empty.mp4");
std::string makeTextFile(const std::string& dir, const std::string& name = "notamovie.mov");

// The header of picture n (from 0, in the order stored) in the bytes of an
// MPEG-TS file of pictures only: the offset of its PES start code, 0 when there is none.
size_t tsPictureHeader(const std::vector<unsigned char>& ts, int n);

// Moves the presentation time of the PES whose header is at header by ticks
// (90 kHz), its marker bits kept; the PES must carry that time.
void tsMovePictureTime(std::vector<unsigned char>& ts, size_t header, uint64_t ticks);

// Index shown by a w x h RGB picture (rows w * 3 bytes apart, bottom row first
// when bottomRowFirst, else top row first), or -1 when the pattern cannot be read
// or the orientation mark is not at the bottom (upside down, mirrored, blank).
int readFrameIndex(const unsigned char* rgb, int w, int h, bool bottomRowFirst);

// True when the green/red mark lies along the bottom edge, green on the left.
bool hasBottomMark(const unsigned char* rgb, int w, int h, bool bottomRowFirst);

// Draws the pattern of frame index into a w x h RGB picture, top row first.
void drawFramePattern(unsigned char* rgb, int w, int h, int index);

} // namespace vqtest
