//----------------------------------------------------------------------------
// movieExport - the video layer's movie writer: pictures and sound in, one
// movie file out, its container and codecs chosen by the file's extension.
//
//   .mp4 .mov   H.264 + AAC, fragmented: a fragment a second reaches the disk
//   .mkv        H.264 + FLAC, in clusters of a second
//   .webm       VP9 + Opus (resampled to 48 kHz), in clusters of a second
//   .gif        each picture its own palette, at most 50 a second, no sound
//
// So a writer killed midway leaves a file that plays up to its last fragment.
// The file is a regular one or a new one, named as a file (never a protocol).
// Sizes are rounded up to even ones by repeating the last column and row.
// Not for use from two threads at once; the recorder calls it from its writer
// thread only. Every failure is told in *why, in the kit's words.
//----------------------------------------------------------------------------
#pragma once

#include <cstdint>
#include <string>

struct MovieExportSettings {
    int width = 0, height = 0;   // the picture's size; pictures of other sizes are scaled
    double fps = 60;             // pictures a second; a picture's index counts in them
    int sampleRate = 0;          // frames a second of the sound; 0: no sound
    int channels = 0;            // interleaved channels of the sound; 0: no sound
    int quality = -1;            // H.264 / VP9 constant-quality factor; -1: the default
    bool bLossless = false;      // pictures decode to exactly the pixels given (H.264 only)
    bool bFullChroma = false;    // colour at every pixel (4:4:4) rather than every 2 x 2 (4:2:0)
    bool bFast = true;           // the encoder's quick setting, for recording live
};

struct MovieExportRecord;
typedef MovieExportRecord* MovieExport;

// The containers known by extension, or "" when the path has none of them.
const char* MovieExportFormatName(const char* path);

// Opens path for writing and writes the file's header; null, with *why saying
// so, for an unknown extension, a missing encoder, a path that is there but no
// regular file (a pipe, a device, a folder), a folder that cannot be written or
// a failing header. Nothing new is left on disk when it fails.
MovieExport MovieExportOpen(const char* path, const MovieExportSettings& settings, std::string* why);

// Encodes a w x h picture of blue, green, red, alpha bytes, bottom row first,
// rows w * 4 bytes apart, shown from picture index (which must grow) until the
// next. A gap of indices is filled by encoding the picture before again, so
// the movie has a steady rate. A GIF shows MovieExportFps() pictures a second:
// above 50 a second the pictures its rate has no room for are left out evenly
// (counted). False with *why when the encoding or the file fails.
bool MovieExportAddPicture(MovieExport movie, const unsigned char* bgra, int w, int h,
                           int64_t index, std::string* why);

// The pictures encoded again to fill gaps of indices, so far.
int64_t MovieExportRepeated(MovieExport movie);
// The pictures given that are in the movie, and those left out (a GIF's rate), so far.
int64_t MovieExportPictures(MovieExport movie);
int64_t MovieExportLeftOut(MovieExport movie);
// The pictures a second the file shows: the rate asked, a GIF's held to 1/600 to 50.
double MovieExportFps(MovieExport movie);

// Adds frames of interleaved float sound, following what came before.
bool MovieExportAddSound(MovieExport movie, const float* samples, int frames, std::string* why);

// Encodes what is held back, writes the file's end and closes it; the movie is
// gone after the call. False with *why when the file could not be finished
// (what reached the disk stays).
bool MovieExportFinish(MovieExport movie, std::string* why);

// Closes the movie and removes its file (a movie of no pictures is none); the
// movie is gone after the call.
void MovieExportDiscard(MovieExport movie);

// The codecs of the open movie, as "libx264 yuv444p + aac".
std::string MovieExportCodecs(MovieExport movie);
