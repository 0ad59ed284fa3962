#include "vqUtils.h"

#define GL_GLEXT_PROTOTYPES 1   // glBindBuffer()
#include <GL/freeglut.h>
#include <GL/glext.h>

#include "vqImage.h"       // the grab and the bitmap vqSaveScreen writes

#include <cerrno>
#include <cstdio>    // fopen(), fwrite(), rename()
#include <cstring>   // memcpy(), strerror()
#include <ctime>     // time(), localtime()
#include <fcntl.h>   // open()
#include <new>       // std::nothrow
#include <string>
#include <unistd.h>  // write(), fsync(), getpid()

//--- module state -----------------------------------------------------------
static int frameNum = 0;   // number of the next capture file
static int saveNum = 0;    // makes each temporary name of vqSaveScreen its own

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

// Writes all bytes to a new file at tmpPath and makes sure they reached the disk;
// on failure the file is removed and errno tells why
bool writeWhole(const std::string& tmpPath, const unsigned char* data, size_t size)
{
    const int fd = open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    int err = 0;
    size_t done = 0;
    while (!err && done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n > 0) done += (size_t)n;
        else if (n == 0) err = ENOSPC;
        else if (errno != EINTR) err = errno;
    }
    // a full disk may show only when the data is flushed
    if (!err && fsync(fd) != 0 && errno != EINVAL && errno != EROFS) err = errno;
    if (close(fd) != 0 && !err) err = errno;
    if (err) {
        unlink(tmpPath.c_str());
        errno = err;
    }
    return err == 0;
}

// The bitmap in a depth the format takes: itself when it takes 24 bits, otherwise a
// converted copy (8-bit palette or 32 bits), or null when it takes none of them
FIBITMAP* inWritableDepth(FIBITMAP* bmp, FREE_IMAGE_FORMAT fif, bool* bCopy)
{
    *bCopy = false;
    if (FreeImage_FIFSupportsExportBPP(fif, 24)) return bmp;
    FIBITMAP* out = nullptr;
    if (FreeImage_FIFSupportsExportBPP(fif, 8)) out = FreeImage_ColorQuantize(bmp, FIQ_WUQUANT);
    else if (FreeImage_FIFSupportsExportBPP(fif, 32)) out = FreeImage_ConvertTo32Bits(bmp);
    *bCopy = out != nullptr;
    return out;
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

bool vqSaveScreen(const char* path)
{
    if (!path || !*path) {
        printf("vqSaveScreen: no file name given\n");
        return false;
    }
    const FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(path);
    if (fif == FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(fif)) {
        printf("vqSaveScreen: cannot save \"%s\": no image format that can be written has "
               "that extension\n", path);
        return false;
    }
    // NOTE: GLUT ends the program when asked about a window before it is set up;
    // only its initialisation state may be asked at any time
    if (!glutGet(GLUT_INIT_STATE) || glutGetWindow() == 0) {
        printf("vqSaveScreen: cannot save \"%s\": there is no window yet\n", path);
        return false;
    }
    int w, h;
    vqGetWindowSize(&w, &h);
    if (w <= 0 || h <= 0) {
        printf("vqSaveScreen: cannot save \"%s\": the window has no pixels\n", path);
        return false;
    }

    // NOTE: the back buffer: inside draw() it holds this frame so far, elsewhere
    // the last frame, which the driver keeps there after the swap. Mesa's software
    // driver gives black for the front buffer of a window.
    vqImage shot;
    shot.setUseTexture(false);
    GLint readBuffer = GL_BACK;
    glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    glReadBuffer(GL_BACK);
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; i++) {
    }
    // the image grab reads rows 4-byte aligned, as FreeImage keeps them
    PackState saved = tightPacking();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    shot.grabScreen(0, 0, w, h);
    restorePacking(saved);
    const bool bRead = glGetError() == GL_NO_ERROR;
    glReadBuffer((GLenum)readBuffer);
    FIBITMAP* bmp = shot.bmp->bitmap;
    if (!bRead || !bmp) {
        printf("vqSaveScreen: cannot save \"%s\": the window's pixels could not be read\n", path);
        return false;
    }

    bool bCopy = false;
    FIBITMAP* out = inWritableDepth(bmp, fif, &bCopy);
    FIMEMORY* mem = out ? FreeImage_OpenMemory() : nullptr;
    const bool bEncoded = mem && FreeImage_SaveToMemory(fif, out, mem, 0);
    if (bCopy) FreeImage_Unload(out);
    BYTE* data = nullptr;
    DWORD size = 0;
    if (!bEncoded || !FreeImage_AcquireMemory(mem, &data, &size) || size == 0) {
        if (mem) FreeImage_CloseMemory(mem);
        printf("vqSaveScreen: cannot save \"%s\": FreeImage could not write the window in "
               "that format\n", path);
        return false;
    }

    // a hidden name beside the file, so the rename cannot cross file systems
    const std::string target(path);
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string tmp = dir + "." + base + "." + std::to_string(getpid()) + "-" +
                            std::to_string(saveNum++) + ".part";
    bool bOk = writeWhole(tmp, data, size);
    if (bOk && rename(tmp.c_str(), path) != 0) {
        const int why = errno;
        unlink(tmp.c_str());
        errno = why;
        bOk = false;
    }
    const int why = errno;
    FreeImage_CloseMemory(mem);
    if (!bOk) {
        printf("vqSaveScreen: cannot write \"%s\": %s\n", path, strerror(why));
        return false;
    }
    return true;
}
