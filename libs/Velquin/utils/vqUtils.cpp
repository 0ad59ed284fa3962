#include "vqUtils.h"
#include "vqKitHooks.h"

#define GL_GLEXT_PROTOTYPES 1   // glBindBuffer()
#include <GL/freeglut.h>
#include <GL/glext.h>

#include <cmath>     // std::floor()
#include <cstdio>    // fopen(), fwrite()
#include <cstring>   // memcpy()
#include <ctime>     // time(), localtime()
#include <new>       // std::nothrow
#include <string>
#include <sys/stat.h>   // stat()
#include <unistd.h>     // readlink()

//--- module state -----------------------------------------------------------
static int frameNum = 0;   // number of the next capture file
// the movie clock of a frame-by-frame recording: while on, the kit's time is the movie's
static bool bMovieClock = false;
static double movieSeconds = 0;
static float movieFps = 0;
// added to the wall clock once a frame-by-frame recording ends, so the kit's
// time goes on from the movie time reached instead of leaping to the wall's
static double wallOffsetMs = 0;

//--- internal helpers -------------------------------------------------------
namespace {

struct tm localNow()
{
    time_t now = time(nullptr);
    struct tm parts;
    localtime_r(&now, &parts);
    return parts;
}

// Pack state the read depends on; an application may have changed any of it
// (a row length or skips set for its own reads would make OpenGL write past
// our buffer, a bound pack buffer would take the pixels instead of it).
struct PackState {
    GLint alignment = 4, rowLength = 0, skipPixels = 0, skipRows = 0, packBuffer = 0;
};

PackState tightPacking()
{
    PackState saved;
    glGetIntegerv(GL_PACK_ALIGNMENT, &saved.alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &saved.rowLength);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &saved.skipPixels);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &saved.skipRows);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &saved.packBuffer);
    // rows must arrive exactly w * 3 bytes apart
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    if (saved.packBuffer != 0) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    return saved;
}

void restorePacking(const PackState& saved)
{
    // the image grab reads with the default alignment of 4: put back what was there
    glPixelStorei(GL_PACK_ALIGNMENT, saved.alignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, saved.rowLength);
    glPixelStorei(GL_PACK_SKIP_PIXELS, saved.skipPixels);
    glPixelStorei(GL_PACK_SKIP_ROWS, saved.skipRows);
    if (saved.packBuffer != 0) glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)saved.packBuffer);
}

// The folder of the program file, links followed, without its last slash ("" for
// a program in /); false when the system does not say where the program lies.
bool programFolder(std::string* dir)
{
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe));
    // NOTE: readlink() does not end the name; a name that fills the buffer may be cut
    if (n <= 0 || n == (ssize_t)sizeof(exe)) return false;
    const std::string path(exe, (size_t)n);
    *dir = path.substr(0, path.rfind('/'));
    return true;
}

bool isFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads the w x h rectangle at (x, y), which lies inside the window, and writes
// it top row first to the next capture file. Nothing is left on disk and the
// number is not used up when the buffers, the read or the file fail.
void captureRect(int x, int y, int w, int h)
{
    const size_t rowBytes = (size_t)w * 3;
    const size_t total = rowBytes * (size_t)h;
    unsigned char* pixels = new (std::nothrow) unsigned char[total];
    unsigned char* rows = new (std::nothrow) unsigned char[total];
    if (!pixels || !rows) {
        delete[] pixels;
        delete[] rows;
        return;
    }

    // NOTE: errors pending from the application are cleared here, so that a
    // failed read is told apart and never written out as stale memory
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; i++) {
    }
    const PackState saved = tightPacking();
    glReadPixels(x, y, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    restorePacking(saved);
    const bool bRead = glGetError() == GL_NO_ERROR;

    if (bRead) {
        // OpenGL delivers the bottom row first; the file starts with the top row
        for (int i = 0; i < h; i++) {
            memcpy(rows + rowBytes * i, pixels + rowBytes * (h - 1 - i), rowBytes);
        }
        char fileName[64];
        // the kit's file name format, kept as written ("%0.4i" prints as "%.4i")
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
        snprintf(fileName, sizeof fileName, "screen_grab__%ix%i__%0.4i.raw", w, h, frameNum);
#pragma GCC diagnostic pop
        FILE* out = fopen(fileName, "wb");
        if (out) {
            const bool bWritten = fwrite(rows, 1, total, out) == total;
            if (fclose(out) == 0 && bWritten) {
                frameNum++;
            } else {
                remove(fileName);   // a short file would be read back as garbage
            }
        }
    }
    delete[] pixels;
    delete[] rows;
}

} // namespace

//--- public functions -------------------------------------------------------
void vqGetWindowSize(int* w, int* h)
{
    *w = glutGet(GLUT_WINDOW_WIDTH);
    *h = glutGet(GLUT_WINDOW_HEIGHT);
}

int vqGetWidth()
{
    return glutGet(GLUT_WINDOW_WIDTH);
}

int vqGetHeight()
{
    return glutGet(GLUT_WINDOW_HEIGHT);
}

int vqGetElapsedTimeMillis()
{
    if (bMovieClock) return (int)(movieSeconds * 1000.0 + 0.5);
    return (int)std::floor(glutGet(GLUT_ELAPSED_TIME) + wallOffsetMs + 0.5);
}

float vqGetElapsedTimef()
{
    if (bMovieClock) return (float)movieSeconds;
    return (float)((glutGet(GLUT_ELAPSED_TIME) + wallOffsetMs) / 1000.0);
}

int vqGetMillis()
{
    return vqGetElapsedTimeMillis() % 1000;
}

void vqSetMovieClock(bool bOn, double seconds, float fps)
{
    if (bMovieClock && !bOn) wallOffsetMs = movieSeconds * 1000.0 - glutGet(GLUT_ELAPSED_TIME);
    bMovieClock = bOn;
    movieSeconds = bOn ? seconds : 0;
    movieFps = bOn ? fps : 0;
}

bool vqMovieClockOn()
{
    return bMovieClock;
}

float vqMovieClockFps()
{
    return movieFps;
}

int vqGetSeconds()
{
    return localNow().tm_sec;
}

int vqGetMinutes()
{
    return localNow().tm_min;
}

int vqGetHours()
{
    return localNow().tm_hour;
}

int vqNextPow2(int a)
{
    // doubling past 2^30 would overflow an int
    if (a > (1 << 30)) return 1 << 30;
    int p = 1;
    while (p < a) p *= 2;
    return p;
}

void vqScreenCapRaw()
{
    int w, h;
    vqGetWindowSize(&w, &h);
    if (w <= 0 || h <= 0) return;
    captureRect(0, 0, w, h);
}

void vqScreenCapRaw(int x, int y, int w, int h)
{
    int W, H;
    vqGetWindowSize(&W, &H);
    // the part left of or below the window is cut off, as is what lies past its
    // right or top edge; in 64 bits so that huge sizes cannot overflow
    long long x0 = x, y0 = y, x1 = (long long)x + w, y1 = (long long)y + h;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > W) x1 = W;
    if (y1 > H) y1 = H;
    if (x1 - x0 <= 0 || y1 - y0 <= 0) return;
    captureRect((int)x0, (int)y0, (int)(x1 - x0), (int)(y1 - y0));
}

std::string vqToDataPath(const std::string& path)
{
    std::string dir;
    if ((!path.empty() && path[0] == '/') || !programFolder(&dir)) return path;
    const std::string data = dir + "/data";
    return (isFolder(data) ? data : dir) + "/" + path;
}
