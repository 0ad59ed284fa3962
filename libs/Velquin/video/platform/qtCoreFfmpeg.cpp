#include "qtCore.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <cmath>     // lround()
#include <cstdlib>   // calloc(), free()
#include <cstring>   // memmove()
#include <new>       // std::nothrow

//--- layer records ----------------------------------------------------------
struct PixMapRecord {
    GWorldRecord* owner;
    bool bLocked;
};

struct GWorldRecord {
    qtOffscreenInfo info;
    PixMapRecord pixMap;
    PixMapRecord* pixMapPtr;   // what a PixMapHandle points at
};

//--- module state -----------------------------------------------------------
static bool bLibrariesStarted = false;   // InitializeQTML succeeded once
static bool bMoviesEntered = false;      // between EnterMovies and ExitMovies
static CGrafPtr currentPort = nullptr;

//--- internal helpers -------------------------------------------------------
namespace {

// A library found at run time with another major version than the headers the
// layer was built with would lay out its records differently: refuse to start.
bool sameMajor(unsigned runtimeVersion, unsigned builtMajor)
{
    return AV_VERSION_MAJOR(runtimeVersion) == builtMajor;
}

} // namespace

//--- start-up ---------------------------------------------------------------
OSErr InitializeQTML(long /*flags*/)
{
    if (bLibrariesStarted) return noErr;
    if (!sameMajor(avutil_version(), LIBAVUTIL_VERSION_MAJOR) ||
        !sameMajor(avcodec_version(), LIBAVCODEC_VERSION_MAJOR) ||
        !sameMajor(avformat_version(), LIBAVFORMAT_VERSION_MAJOR) ||
        !sameMajor(avdevice_version(), LIBAVDEVICE_VERSION_MAJOR) ||
        !sameMajor(swscale_version(), LIBSWSCALE_VERSION_MAJOR))
        return movieServicesErr;   // the media libraries cannot be used
    // the kit reports failures through its own messages; the libraries' own
    // lines about damaged streams would flood standard error while playing on
    av_log_set_level(AV_LOG_FATAL);
    avdevice_register_all();   // cameras, screen and test-pattern inputs
    bLibrariesStarted = true;
    return noErr;
}

OSErr EnterMovies()
{
    if (!bLibrariesStarted) return movieServicesErr;
    bMoviesEntered = true;
    return noErr;
}

void ExitMovies()
{
    bMoviesEntered = false;
}

bool qtMoviesEntered()
{
    return bMoviesEntered;
}

//--- offscreens -------------------------------------------------------------
OSErr QTNewGWorldFromPtr(GWorldPtr* offscreen, OSType pixelFormat, const Rect* bounds,
                         CTabHandle, GDHandle, GWorldFlags, void* buffer, long rowBytes)
{
    if (offscreen == nullptr) return paramErr;
    *offscreen = nullptr;
    if (bounds == nullptr || buffer == nullptr || pixelFormat != k32ARGBPixelFormat)
        return paramErr;
    const int w = bounds->right - bounds->left;
    const int h = bounds->bottom - bounds->top;
    if (w <= 0 || h <= 0 || rowBytes < (long)w * 4) return paramErr;

    GWorldRecord* g = new (std::nothrow) GWorldRecord();
    if (g == nullptr) return memFullErr;
    g->info.base = static_cast<unsigned char*>(buffer);
    g->info.rowBytes = rowBytes;
    g->info.width = w;
    g->info.height = h;
    g->info.pixelFormat = pixelFormat;
    g->pixMap.owner = g;
    g->pixMap.bLocked = false;
    g->pixMapPtr = &g->pixMap;
    *offscreen = g;
    return noErr;
}

void DisposeGWorld(GWorldPtr offscreen)
{
    if (offscreen == nullptr) return;
    if (currentPort == offscreen) currentPort = nullptr;
    delete offscreen;
}

PixMapHandle GetGWorldPixMap(GWorldPtr offscreen)
{
    return offscreen != nullptr ? &offscreen->pixMapPtr : nullptr;
}

bool LockPixels(PixMapHandle pixMap)
{
    if (pixMap == nullptr || *pixMap == nullptr) return false;
    // the pixels live in the caller's buffer and never move: locking only records it
    (*pixMap)->bLocked = true;
    return true;
}

void UnlockPixels(PixMapHandle pixMap)
{
    if (pixMap != nullptr && *pixMap != nullptr) (*pixMap)->bLocked = false;
}

void SetGWorld(CGrafPtr port, GDHandle)
{
    currentPort = port;
}

void GetGWorld(CGrafPtr* port, GDHandle* device)
{
    if (port != nullptr) *port = currentPort;
    if (device != nullptr) *device = nullptr;
}

bool qtGetOffscreenInfo(GWorldPtr offscreen, qtOffscreenInfo* info)
{
    if (offscreen == nullptr || info == nullptr) return false;
    *info = offscreen->info;
    return true;
}

bool qtSetOffscreenBase(GWorldPtr offscreen, unsigned char* base)
{
    if (offscreen == nullptr || base == nullptr) return false;
    offscreen->info.base = base;
    return true;
}

//--- small helpers ----------------------------------------------------------
Handle NewHandle(long size)
{
    if (size < 0) return nullptr;
    char** h = new (std::nothrow) char*;
    if (h == nullptr) return nullptr;
    *h = static_cast<char*>(calloc(size > 0 ? (size_t)size : 1, 1));
    if (*h == nullptr) {
        delete h;
        return nullptr;
    }
    return h;
}

void DisposeHandle(Handle h)
{
    if (h == nullptr) return;
    free(*h);
    delete h;
}

char* p2cstr(unsigned char* s)
{
    if (s == nullptr) return nullptr;
    const size_t n = s[0];
    memmove(s, s + 1, n);
    s[n] = '\0';
    return reinterpret_cast<char*>(s);
}

void MacSetRect(Rect* r, short left, short top, short right, short bottom)
{
    if (r == nullptr) return;
    r->left = left;
    r->top = top;
    r->right = right;
    r->bottom = bottom;
}

Fixed X2Fix(double x)
{
    const double v = x * 65536.0;
    if (!(v == v)) return 0;   // NaN
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return (Fixed)lround(v);
}

double Fix2X(Fixed x)
{
    return (double)x / 65536.0;
}
