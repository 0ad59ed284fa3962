#include "vqImage.h"

#include <GL/gl.h>
#include <GL/glext.h>   // GL_BGR_EXT, GL_BGRA_EXT
#include <cstddef>
#include <cstdio>       // fopen(), fread()
#include <cstring>      // memset()
#include <new>          // std::nothrow
#include <utility>      // std::swap

//--- module state -----------------------------------------------------------
static bool bFreeImageInited = false;   // FreeImage_Initialise() done for this process

//--- internal helpers -------------------------------------------------------
namespace {

// bytes of the raw buffer of a w x h image of the given depth
size_t rawSize(int w, int h, int bpp)
{
    if (w <= 0 || h <= 0 || bpp <= 0) return 0;
    return (size_t)w * (size_t)h * (size_t)(bpp / 8);
}

// Reads for FreeImage's readers. NOTE: some readers do not check for the end
// of the file and go on with whatever their variables held before the failed
// read; one of them then loops for ever on a short file. Whatever lies past the
// end reads as zero bytes here, so every reader sees the same, finite data.
unsigned DLL_CALLCONV readZeroPastEnd(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    size_t got = fread(buffer, size, count, (FILE*)handle);
    size_t want = (size_t)size * count, have = got * size;
    if (have < want) memset((unsigned char*)buffer + have, 0, want - have);
    return (unsigned)got;
}

unsigned DLL_CALLCONV writeFile(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    return (unsigned)fwrite(buffer, size, count, (FILE*)handle);
}

int DLL_CALLCONV seekFile(fi_handle handle, long offset, int origin)
{
    return fseek((FILE*)handle, offset, origin);
}

long DLL_CALLCONV tellFile(fi_handle handle)
{
    return ftell((FILE*)handle);
}

// FreeImage_Load(fif, fileName, flags), read through readZeroPastEnd()
FIBITMAP* loadFile(FREE_IMAGE_FORMAT fif, const char* fileName, int flags)
{
    FILE* f = fopen(fileName, "rb");
    if (!f) return nullptr;
    FreeImageIO io = {readZeroPastEnd, writeFile, seekFile, tellFile};
    FIBITMAP* b = FreeImage_LoadFromHandle(fif, &io, (fi_handle)f, flags);
    fclose(f);
    return b;
}

// NOTE: several FreeImage readers allocate (and clear) the whole bitmap that a
// header declares before they find out that the file holds far less, so a file
// of a few bytes can ask for gigabytes. Pictures whose declared pixels need more
// than this are refused before decoding.
const unsigned long long kMaxPixelBytes = 1ull << 30;   // a 16384 x 16384 RGBA picture

// False when the file's header, read by FreeImage without the pixels, declares
// more than kMaxPixelBytes. Formats whose reader cannot stop at the header pass.
bool declaredSizeFits(FREE_IMAGE_FORMAT fif, const char* fileName)
{
    if (!FreeImage_FIFSupportsNoPixels(fif)) return true;
    FIBITMAP* head = loadFile(fif, fileName, FIF_LOAD_NOPIXELS);
    if (!head) return true;   // the full load will fail the same way
    unsigned long long bytes = (unsigned long long)FreeImage_GetWidth(head) *
                               FreeImage_GetHeight(head) * ((FreeImage_GetBPP(head) + 7) / 8);
    FreeImage_Unload(head);
    return bytes <= kMaxPixelBytes;
}

// Lets the held bitmap go, if any; the holder then holds none.
void releaseBitmap(freeImageBitmap& holder)
{
    if (holder.bitmap) FreeImage_Unload(holder.bitmap);
    holder.bitmap = nullptr;
}

int glFormatOf(int type)
{
    if (type == VQ_IMAGE_GRAYSCALE) return GL_LUMINANCE;
    if (type == VQ_IMAGE_COLOR_ALPHA) return GL_RGBA;
    return GL_RGB;
}

} // namespace

//--- freeImageBitmap --------------------------------------------------------
freeImageBitmap::freeImageBitmap() : bitmap(nullptr), pixels(nullptr) {}

freeImageBitmap::~freeImageBitmap()
{
    if (bitmap) FreeImage_Unload(bitmap);
    delete[] pixels;
}

bool freeImageBitmap::isValid()
{
    return bitmap != nullptr;
}

void freeImageBitmap::swap(FIBITMAP* b)
{
    if (!b) return;
    if (bitmap) FreeImage_Unload(bitmap);
    bitmap = b;
}

void freeImageBitmap::setSize(FREE_IMAGE_TYPE type, unsigned short width, unsigned short height,
                              unsigned short bpp)
{
    if (bitmap) FreeImage_Unload(bitmap);
    bitmap = FreeImage_AllocateT(type, width, height, bpp, 0, 0, 0);
}

//--- vqImage ----------------------------------------------------------------
vqImage::vqImage()
    : type(VQ_IMAGE_UNDEFINED), width(0), height(0), bpp(0),
      bmp(std::make_shared<freeImageBitmap>()), bUseTexture(true)
{
    if (!bFreeImageInited) {
        FreeImage_Initialise(FALSE);   // external plug-ins allowed
        bFreeImageInited = true;
    }
}

void vqImage::allocate(int w, int h, int t)
{
    unsigned short depth = 24;
    if (t == VQ_IMAGE_GRAYSCALE) depth = 8;
    else if (t == VQ_IMAGE_COLOR_ALPHA) depth = 32;
    bmp->setSize(FIT_BITMAP, (unsigned short)w, (unsigned short)h, depth);
}

void vqImage::loadImage(const char* fileName)
{
    bool bLoaded = false;
    if (fileName) {
        // the content decides; the extension only when the content says nothing
        FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(fileName, 0);
        if (fif == FIF_UNKNOWN) fif = FreeImage_GetFIFFromFilename(fileName);
        if (fif != FIF_UNKNOWN && FreeImage_FIFSupportsReading(fif)) {
            releaseBitmap(*bmp);
            if (declaredSizeFits(fif, fileName)) bmp->bitmap = loadFile(fif, fileName, 0);
            bLoaded = bmp->isValid();
        }
    }
    if (bLoaded) {
        update();
    } else {
        width = height = bpp = 0;
    }
}

void vqImage::saveImage(const char* fileName)
{
    if (!bmp->isValid() || !fileName) return;
    // an existing file keeps its format, whatever its name says
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(fileName, 0);
    if (fif == FIF_UNKNOWN) fif = FreeImage_GetFIFFromFilename(fileName);
    if (fif == FIF_UNKNOWN) return;
    // FreeImage itself declines formats it can read but not write
    if (FreeImage_FIFSupportsReading(fif)) FreeImage_Save(fif, bmp->bitmap, fileName, 0);
}

unsigned char* vqImage::getPixels()
{
    return bmp->isValid() ? bmp->pixels : nullptr;
}

void vqImage::grabScreen(int x, int y, int w, int h)
{
    int readFormat = 0;
    if (bmp->isValid()) {
        if (width != w || height != h) resize(w, h);
        // a failed rescale leaves a bitmap of another size: reading into it would overrun it
        if (!bmp->isValid() || (int)FreeImage_GetWidth(bmp->bitmap) != w ||
            (int)FreeImage_GetHeight(bmp->bitmap) != h) return;
        if (bpp == 8) readFormat = GL_LUMINANCE;
        else if (bpp == 24) readFormat = GL_BGR_EXT;
        else if (bpp == 32) readFormat = GL_BGRA_EXT;
    } else {
        bmp->setSize(FIT_BITMAP, (unsigned short)w, (unsigned short)h, 24);
        if (!bmp->isValid()) return;
        // sizes outside 0..65535 give a bitmap of another size than the rectangle
        if ((int)FreeImage_GetWidth(bmp->bitmap) != w || (int)FreeImage_GetHeight(bmp->bitmap) != h) {
            releaseBitmap(*bmp);
            return;
        }
        readFormat = GL_BGR_EXT;
    }
    if (readFormat != 0) {
        // NOTE: glReadPixels pads rows to the pack alignment; FreeImage's rows are
        // padded to 4 bytes, so the read must be done at 4 whatever the caller set
        GLint packAlign = 4;
        glGetIntegerv(GL_PACK_ALIGNMENT, &packAlign);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(x, y, w, h, readFormat, GL_UNSIGNED_BYTE, FreeImage_GetBits(bmp->bitmap));
        glPixelStorei(GL_PACK_ALIGNMENT, packAlign);
    }
    update();
}

void vqImage::resize(int w, int h)
{
    if (!bmp->isValid()) return;
    bmp->swap(FreeImage_Rescale(bmp->bitmap, w, h, FILTER_BICUBIC));
    update();
}

void vqImage::setImageType(int t)
{
    if (!bmp->isValid()) return;
    if (type != t) {
        FIBITMAP* converted = nullptr;
        if (t == VQ_IMAGE_GRAYSCALE) converted = FreeImage_ConvertToGreyscale(bmp->bitmap);
        else if (t == VQ_IMAGE_COLOR) converted = FreeImage_ConvertTo24Bits(bmp->bitmap);
        else if (t == VQ_IMAGE_COLOR_ALPHA) converted = FreeImage_ConvertTo32Bits(bmp->bitmap);
        if (converted) {
            bmp->swap(converted);
            type = t;
        }
    }
    update();
}

void vqImage::swapChannels(bool fourBytes)
{
    if (!bmp->isValid() || !bmp->pixels) return;
    const size_t stride = fourBytes ? 4 : 3;
    // a stride that does not match the pixels still never leaves the buffer
    const size_t size = rawSize(width, height, bpp);
    unsigned char* p = bmp->pixels;
    for (size_t i = 0; i + 2 < size; i += stride) std::swap(p[i], p[i + 2]);
}

void vqImage::setUseTexture(bool b)
{
    bUseTexture = b;
}

void vqImage::draw(float x, float y, float w, float h)
{
    if (bUseTexture) tex.draw(x, y, w, h);
}

void vqImage::draw(float x, float y)
{
    draw(x, y, (float)width, (float)height);
}

void vqImage::update()
{
    if (!bmp->isValid()) return;

    bool bConverted = false;
    for (;;) {
        FIBITMAP* b = bmp->bitmap;
        width = (int)FreeImage_GetWidth(b);
        height = (int)FreeImage_GetHeight(b);
        bpp = (int)FreeImage_GetBPP(b);
        // only plain bitmaps have bytes that mean grey, BGR or BGRA; 16-bit grey,
        // float and other sample types of the same depth do not
        bool bPlain = FreeImage_GetImageType(b) == FIT_BITMAP;
        if (bPlain && bpp == 8) { type = VQ_IMAGE_GRAYSCALE; break; }
        if (bPlain && bpp == 24) { type = VQ_IMAGE_COLOR; break; }
        if (bPlain && bpp == 32) { type = VQ_IMAGE_COLOR_ALPHA; break; }

        // one conversion at most: its result is always a plain 8- or 24-bit bitmap
        FIBITMAP* c = bConverted ? nullptr : FreeImage_ConvertTo24Bits(b);
        if (!c && !bConverted && !bPlain) c = FreeImage_ConvertToStandardType(b, TRUE);
        if (!c) {
            // nothing to show: left as after a failed load
            releaseBitmap(*bmp);
            width = height = bpp = 0;
            return;
        }
        bmp->swap(c);
        type = VQ_IMAGE_COLOR;
        bConverted = true;
    }

    // the new buffer first, so a failed allocation leaves the old one in place
    const size_t size = rawSize(width, height, bpp);
    unsigned char* raw = new (std::nothrow) unsigned char[size > 0 ? size : 1];
    if (!raw) {
        releaseBitmap(*bmp);
        width = height = bpp = 0;
        return;
    }
    delete[] bmp->pixels;
    bmp->pixels = raw;

    // top row first, at the bitmap's own depth: rows are copied, not converted
    FreeImage_ConvertToRawBits(raw, bmp->bitmap, width * bpp / 8, bpp,
                               0xFF0000, 0x00FF00, 0x0000FF, TRUE);
    if (type == VQ_IMAGE_COLOR) swapChannels(false);
    else if (type == VQ_IMAGE_COLOR_ALPHA) swapChannels(true);

    if (bUseTexture) {
        int format = glFormatOf(type);
        tex.allocate(width, height, format);
        tex.loadData(raw, width, height, format);
    }
}
