//----------------------------------------------------------------------------
// qtCore - the video layer's shared part: its value types, start-up of the
// movie services, offscreen pictures over a buffer the kit owns, and the small
// helpers (handles, length-prefixed strings, fixed point) the video modules use.
//
// The video modules are written against these operations; the layer carries
// them out on FFmpeg. Only the layer's sources see FFmpeg; this header shows
// none of it, and Velquin.h does not include it.
//----------------------------------------------------------------------------
#pragma once

#include <cstdint>

//--- value types ------------------------------------------------------------
typedef short OSErr;              // 0 is success
typedef int32_t Fixed;            // 16.16 fixed point
typedef int32_t TimeValue;        // a count of movie time units
typedef int32_t TimeScale;        // movie time units per second
typedef uint32_t OSType;          // four characters, first in the high byte
typedef char** Handle;            // a relocatable block: a pointer to its pointer

struct Rect {
    short top;
    short left;
    short bottom;
    short right;
};

// error codes the layer returns
enum : OSErr {
    noErr = 0,
    fnfErr = -43,          // the path leads to nothing
    paramErr = -50,        // a missing or empty argument
    permErr = -54,         // the file cannot be read
    notAFileErr = -1302,   // the path names a folder
    noMovieFound = -2048,  // nothing in the file can be played
    memFullErr = -108,     // out of memory
    movieServicesErr = -2093,   // the movie services are not started
};

// pixel format of the kit's offscreens: alpha, red, green, blue bytes
enum : OSType { k32ARGBPixelFormat = 32 };

// Opaque records of the layer
struct GWorldRecord;               // an offscreen picture
typedef GWorldRecord* GWorldPtr;
typedef GWorldRecord* CGrafPtr;    // the current port is an offscreen too
struct PixMapRecord;               // an offscreen's pixel map
typedef PixMapRecord** PixMapHandle;
typedef void* GDHandle;            // no graphics devices here: always null
typedef void* CTabHandle;          // no colour tables here: always null
typedef uint32_t GWorldFlags;

//--- start-up ---------------------------------------------------------------
// Loads and starts the layer's media libraries; 0 on success, non-zero when the
// libraries found at run time are not the ones the layer was built against.
OSErr InitializeQTML(long flags);
// Makes the movie services ready; 0 on success
OSErr EnterMovies();
// Ends the movie services (movies already made stay usable until disposed)
void ExitMovies();

//--- offscreens -------------------------------------------------------------
// Makes an offscreen that draws straight into buffer (rowBytes apart, top row
// first, in pixelFormat's byte order). Only k32ARGBPixelFormat is drawn; a
// null place, a null buffer, an empty rectangle or rows too short give paramErr.
OSErr QTNewGWorldFromPtr(GWorldPtr* offscreen, OSType pixelFormat, const Rect* bounds,
                         CTabHandle colors, GDHandle device, GWorldFlags flags,
                         void* buffer, long rowBytes);
// Releases an offscreen (never its buffer, which belongs to the caller)
void DisposeGWorld(GWorldPtr offscreen);
// The offscreen's pixel map, null for no offscreen
PixMapHandle GetGWorldPixMap(GWorldPtr offscreen);
// Keeps the pixels where they are while the layer draws; true when they are
bool LockPixels(PixMapHandle pixMap);
void UnlockPixels(PixMapHandle pixMap);
// Makes the offscreen the current port
void SetGWorld(CGrafPtr port, GDHandle device);
// The current port and device
void GetGWorld(CGrafPtr* port, GDHandle* device);

//--- small helpers ----------------------------------------------------------
// A relocatable block of size bytes, zeroed; null when it cannot be made
Handle NewHandle(long size);
void DisposeHandle(Handle h);
// Turns a length-prefixed string into a zero-terminated one in the same storage
char* p2cstr(unsigned char* pascalString);
// Fills r from its four edges (the argument order the video modules use)
void MacSetRect(Rect* r, short left, short top, short right, short bottom);
// A double as 16.16 fixed point, rounded to nearest, saturated at the ends
Fixed X2Fix(double x);
// A 16.16 fixed-point value as a double
double Fix2X(Fixed x);

//--- for the layer's own modules --------------------------------------------
// What an offscreen draws into: the caller's buffer, its rows and its size
struct qtOffscreenInfo {
    unsigned char* base;   // top row first
    long rowBytes;
    int width;
    int height;
    OSType pixelFormat;
};
// Bytes the kit's offscreen buffers hold past their last row: room for reading
// a last pixel's bytes from the next one on, and for trading buffers with a movie
enum : long { qtOffscreenPadBytes = 32 };
// false for no offscreen
bool qtGetOffscreenInfo(GWorldPtr offscreen, qtOffscreenInfo* info);
// Points the offscreen at another buffer of the same layout (the movies' hand-over
// of their pictures); false for no offscreen or a null buffer
bool qtSetOffscreenBase(GWorldPtr offscreen, unsigned char* base);
// true between EnterMovies and ExitMovies
bool qtMoviesEntered();
