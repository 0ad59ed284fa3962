#include "vqScreenGrab.h"
#include "vqScreenRead.h"

#define GL_GLEXT_PROTOTYPES 1   // glBindBuffer()
#include <GL/freeglut.h>
#include <GL/glext.h>

#include <FreeImage.h>

#include <cerrno>
#include <cstdio>    // printf(), rename()
#include <cstring>   // strerror()
#include <fcntl.h>   // open()
#include <string>
#include <unistd.h>  // write(), fsync(), getpid()
#include <vector>

//--- module state -----------------------------------------------------------
static int saveNum = 0;    // makes each temporary name of vqSaveScreen its own

//--- internal helpers -------------------------------------------------------
namespace {

// Pack state the read depends on; an application may have changed any of it
// (a row length or skips set for its own reads would make OpenGL write past
// our buffer, a bound pack buffer would take the pixels instead of it).
struct PackState {
    GLint alignment = 4, rowLength = 0, skipPixels = 0, skipRows = 0, packBuffer = 0;
    GLint readBuffer = GL_BACK;
};

PackState takePacking(GLuint packBuffer)
{
    PackState saved;
    glGetIntegerv(GL_PACK_ALIGNMENT, &saved.alignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &saved.rowLength);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &saved.skipPixels);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &saved.skipRows);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &saved.packBuffer);
    glGetIntegerv(GL_READ_BUFFER, &saved.readBuffer);
    // rows must arrive exactly w * 4 bytes apart
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    if ((GLuint)saved.packBuffer != packBuffer) glBindBuffer(GL_PIXEL_PACK_BUFFER, packBuffer);
    // NOTE: the back buffer: inside draw() it holds this frame so far, elsewhere
    // the last frame, which the driver keeps there after the swap. Mesa's software
    // driver gives black for the front buffer of a window.
    glReadBuffer(GL_BACK);
    return saved;
}

void restorePacking(const PackState& saved, GLuint packBuffer)
{
    glPixelStorei(GL_PACK_ALIGNMENT, saved.alignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, saved.rowLength);
    glPixelStorei(GL_PACK_SKIP_PIXELS, saved.skipPixels);
    glPixelStorei(GL_PACK_SKIP_ROWS, saved.skipRows);
    if ((GLuint)saved.packBuffer != packBuffer) glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)saved.packBuffer);
    glReadBuffer((GLenum)saved.readBuffer);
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

bool haveWindow()
{
    // NOTE: GLUT ends the program when asked about a window before it is set up;
    // only its initialisation state may be asked at any time
    return glutGet(GLUT_INIT_STATE) && glutGetWindow() != 0;
}

} // namespace

//--- public functions -------------------------------------------------------
bool vqReadScreenBgra(int w, int h, unsigned int packBuffer, unsigned char* dst)
{
    if (w <= 0 || h <= 0 || !haveWindow() || (packBuffer == 0 && !dst)) return false;
    // NOTE: errors pending from the application are cleared here, so that a
    // failed read is told apart and never passed on as stale memory
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; i++) {
    }
    const PackState saved = takePacking(packBuffer);
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, packBuffer ? nullptr : dst);
    const bool bRead = glGetError() == GL_NO_ERROR;
    restorePacking(saved, packBuffer);
    return bRead;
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
    if (!haveWindow()) {
        printf("vqSaveScreen: cannot save \"%s\": there is no window yet\n", path);
        return false;
    }
    const int w = glutGet(GLUT_WINDOW_WIDTH);
    const int h = glutGet(GLUT_WINDOW_HEIGHT);
    if (w <= 0 || h <= 0) {
        printf("vqSaveScreen: cannot save \"%s\": the window has no pixels\n", path);
        return false;
    }

    std::vector<unsigned char> pixels;
    bool bRead = false;
    try {
        pixels.resize((size_t)w * h * 4);
        bRead = vqReadScreenBgra(w, h, 0, pixels.data());
    } catch (const std::bad_alloc&) {
    }
    // the read's bytes are FreeImage's own order on a little-endian machine;
    // written at 24 bits as before
    FIBITMAP* raw = bRead ? FreeImage_ConvertFromRawBits(pixels.data(), w, h, w * 4, 32,
                                                         FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                                         FI_RGBA_BLUE_MASK, FALSE)
                          : nullptr;
    FIBITMAP* bmp = raw ? FreeImage_ConvertTo24Bits(raw) : nullptr;
    if (raw) FreeImage_Unload(raw);
    if (!bmp) {
        printf("vqSaveScreen: cannot save \"%s\": the window's pixels could not be read\n", path);
        return false;
    }

    bool bCopy = false;
    FIBITMAP* out = inWritableDepth(bmp, fif, &bCopy);
    FIMEMORY* mem = out ? FreeImage_OpenMemory() : nullptr;
    const bool bEncoded = mem && FreeImage_SaveToMemory(fif, out, mem, 0);
    if (bCopy) FreeImage_Unload(out);
    FreeImage_Unload(bmp);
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
