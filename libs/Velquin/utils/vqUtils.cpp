#include "vqUtils.h"

#include <GL/freeglut.h>
#include <cstdio>    // fopen(), fwrite()
#include <cstring>   // memcpy()
#include <ctime>     // time(), localtime()
#include <new>       // std::nothrow

//--- module state -----------------------------------------------------------
static int frameNum = 0;   // number of the next capture file

//--- internal helpers -------------------------------------------------------
namespace {

struct tm localNow()
{
    time_t now = time(nullptr);
    struct tm parts;
    localtime_r(&now, &parts);
    return parts;
}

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

    const int n = frameNum++;
    char fileName[64];
    // the kit's file name format, kept as written ("%0.4i" prints as "%.4i")
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    snprintf(fileName, sizeof fileName, "screen_grab__%ix%i__%0.4i.raw", w, h, n);
#pragma GCC diagnostic pop
    FILE* out = fopen(fileName, "wb");
    if (out) {
        // rows must arrive exactly w * 3 bytes apart; the image grab relies on
        // the default alignment of 4, so put it back right after
        GLint packAlignment = 4;
        glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(x, y, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels);
        glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);

        // OpenGL delivers the bottom row first; the file starts with the top row
        for (int i = 0; i < h; i++) {
            memcpy(rows + rowBytes * i, pixels + rowBytes * (h - 1 - i), rowBytes);
        }
        fwrite(rows, 1, total, out);
        fclose(out);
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
    return glutGet(GLUT_ELAPSED_TIME);
}

float vqGetElapsedTimef()
{
    return glutGet(GLUT_ELAPSED_TIME) / 1000.0f;
}

int vqGetMillis()
{
    return glutGet(GLUT_ELAPSED_TIME) % 1000;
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
