#include "vqImage.h"

#include "vqLoadMessage.h"           // vqFileProblem(), vqPrintLoadFailure()

#include <GL/gl.h>
#include <GL/glext.h>   // GL_BGR_EXT, GL_BGRA_EXT
#include <cstddef>
#include <cstdint>      // int32_t
#include <cstdio>       // fopen(), fread()
#include <cstring>      // memset(), memcmp()
#include <new>          // std::nothrow
#include <string>
#include <sys/stat.h>   // fstat()
#include <utility>      // std::swap

//--- module state -----------------------------------------------------------
static bool bFreeImageInited = false;   // FreeImage_Initialise() done for this process
static bool bAllowAllFormats = false;   // every FreeImage reader, not only the trusted ones

//--- internal helpers -------------------------------------------------------
namespace {

// bytes of the raw buffer of a w x h image of the given depth
size_t rawSize(int w, int h, int bpp)
{
    if (w <= 0 || h <= 0 || bpp <= 0) return 0;
    return (size_t)w * (size_t)h * (size_t)(bpp / 8);
}

// A file opened for FreeImage's readers, with its length
struct ReadFile {
    FILE* f;
    long size;
};

// Reads for FreeImage's readers. NOTE: some readers do not check for the end
// of the file and go on with whatever their variables held before the failed
// read; one of them then loops for ever on a short file. Whatever lies past the
// end reads as zero bytes here, so every reader sees the same, finite data.
unsigned DLL_CALLCONV readZeroPastEnd(void* buffer, unsigned size, unsigned count, fi_handle handle)
{
    size_t got = fread(buffer, size, count, ((ReadFile*)handle)->f);
    size_t want = (size_t)size * count, have = got * size;
    if (have < want) memset((unsigned char*)buffer + have, 0, want - have);
    return (unsigned)got;
}

unsigned DLL_CALLCONV writeNothing(void*, unsigned, unsigned, fi_handle)
{
    return 0;   // the handle is only ever read
}

// NOTE: a place past the file's end is taken as the end. Readers work out what is
// left of a file as its end less the place a header's field sent them to;
// FreeImage's Targa reader asked for a negative size there, got nothing and went on
// with a bitmap pointer into the zero page. The bytes there read as zeros either way.
int DLL_CALLCONV seekFile(fi_handle handle, long offset, int origin)
{
    ReadFile* rf = (ReadFile*)handle;
    long base = origin == SEEK_SET ? 0 : origin == SEEK_END ? rf->size : ftell(rf->f);
    if (base < 0) return -1;
    long to = offset > rf->size - base ? rf->size : base + offset;   // no overflow either
    if (to < 0) return -1;
    return fseek(rf->f, to, SEEK_SET);
}

long DLL_CALLCONV tellFile(fi_handle handle)
{
    return ftell(((ReadFile*)handle)->f);
}

// FreeImage_Load(fif, fileName, flags), read through readZeroPastEnd() and seekFile()
FIBITMAP* loadFile(FREE_IMAGE_FORMAT fif, const char* fileName, int flags)
{
    FILE* f = fopen(fileName, "rb");
    if (!f) return nullptr;
    struct stat st;
    ReadFile rf = {f, fstat(fileno(f), &st) == 0 ? (long)st.st_size : 0};
    FreeImageIO io = {readZeroPastEnd, writeNothing, seekFile, tellFile};
    FIBITMAP* b = FreeImage_LoadFromHandle(fif, &io, (fi_handle)&rf, flags);
    fclose(f);
    return b;
}

// NOTE: several FreeImage readers allocate (and clear) the whole bitmap that a
// header declares before they find out that the file holds far less, so a file
// of a few bytes can ask for gigabytes. Pictures whose declared pixels need more
// than this, at the depth the kit will hold them, are refused before decoding.
const unsigned long long kMaxPixelBytes = 1ull << 30;   // a 16384 x 16384 RGBA picture

// Formats whose readers hold up against hostile files: the common ones, decoded
// by maintained libraries or by simple readers, and fuzzed with the kit. NOTE:
// FreeImage's own readers of other formats (PSD, DDS and more) corrupt memory or
// ask for gigabytes on a few crafted bytes; vqImageAllowAllFormats(true) opens them.
const FREE_IMAGE_FORMAT kReadableFormats[] = {
    FIF_PNG, FIF_JPEG, FIF_BMP, FIF_GIF, FIF_TIFF, FIF_TARGA, FIF_WEBP,
    FIF_PBM, FIF_PBMRAW, FIF_PGM, FIF_PGMRAW, FIF_PPM, FIF_PPMRAW, FIF_WBMP};

bool isReadable(FREE_IMAGE_FORMAT fif)
{
    if (bAllowAllFormats) return true;
    for (FREE_IMAGE_FORMAT f : kReadableFormats)
        if (f == fif) return true;
    return false;
}

// Bytes the kit holds per pixel of a bitmap of this depth: update() keeps 8, 24
// and 32 bits and brings every other depth to 24; the bitmap itself may be larger.
unsigned long long bytesPerPixel(unsigned bpp)
{
    unsigned long long kit = bpp == 8 ? 1 : bpp == 32 ? 4 : 3;
    unsigned long long own = (bpp + 7) / 8;
    return kit > own ? kit : own;
}

bool sizeFits(unsigned long long w, unsigned long long h, unsigned bpp)
{
    // each side is below 2^32 here, so the products cannot wrap before the test
    if (w > 0xFFFFFFFFull || h > 0xFFFFFFFFull) return false;
    if (w * h > kMaxPixelBytes) return false;
    // bitmap rows are padded to 4 bytes: a picture 1 pixel wide takes 4 a row
    unsigned long long row = (w * bytesPerPixel(bpp) + 3) & ~3ull;
    return row * h <= kMaxPixelBytes;
}

unsigned le16(const unsigned char* p)
{
    return p[0] | (p[1] << 8);
}

// Skips GIF data sub-blocks (a length byte, then that many bytes) up to the
// empty one; false at the end of the file
bool skipGifSubBlocks(FILE* f)
{
    for (;;) {
        int n = getc(f);
        if (n == EOF) return false;
        if (n == 0) return true;
        if (fseek(f, n, SEEK_CUR) != 0) return false;
    }
}

// GIF: the logical screen and the first frame, which the reader allocates, both
// at one byte per pixel. Walks the blocks before the first image descriptor.
bool gifSizeFits(FILE* f)
{
    unsigned char head[13];
    if (fread(head, 1, sizeof head, f) != sizeof head || memcmp(head, "GIF", 3) != 0) return false;
    if (!sizeFits(le16(head + 6), le16(head + 8), 8)) return false;
    if (head[10] & 0x80) fseek(f, 3L << ((head[10] & 7) + 1), SEEK_CUR);   // global colour table
    for (;;) {
        int block = getc(f);
        if (block == 0x2C) {   // image descriptor: left, top, width, height, flags
            unsigned char d[9];
            if (fread(d, 1, sizeof d, f) != sizeof d) return true;   // the reader fails on it
            return sizeFits(le16(d + 4), le16(d + 6), 8);
        }
        if (block != 0x21) return true;   // trailer, end of file or garbage: no frame follows
        if (getc(f) == EOF || !skipGifSubBlocks(f)) return true;   // extension label, data
    }
}

// A WBMP multi-byte number: 7 bits a byte, most significant first, while the top
// bit is set. Saturates instead of wrapping, so an absurd number stays absurd.
unsigned long long wbmpNumber(FILE* f, bool* ok)
{
    unsigned long long v = 0;
    for (int c = 0x80; c & 0x80;) {
        c = getc(f);
        if (c == EOF) { *ok = false; return 0; }
        v = (v << 7) | (c & 0x7F);
        if (v > 0xFFFFFFFFull) v = 0x100000000ull;
    }
    return v;
}

// NOTE: readers of uncompressed pixels fill whatever a short file lacks with
// zeros, so 70 bytes make a 600 MB picture. A file that holds less than half of
// the uncompressed pixel data it declares is refused (writers that leave out the
// padding of the last row, or a few bytes more, still load).
bool holdsPixelData(unsigned long long present, unsigned long long declared)
{
    return present >= declared / 2;
}

unsigned long long rowBytes(unsigned long long w, unsigned bits)
{
    return (w * bits + 7) / 8;
}

// WBMP: type 0 (the only one there is), a fixed header byte without extension
// headers, then width and height; uncompressed 1-bit rows the kit holds at 24 bits
bool wbmpSizeFits(FILE* f, unsigned long long fileSize)
{
    bool ok = true;
    unsigned long long type = wbmpNumber(f, &ok);
    int fixHeader = getc(f);
    if (!ok || type != 0 || fixHeader != 0) return false;
    unsigned long long w = wbmpNumber(f, &ok);
    unsigned long long h = wbmpNumber(f, &ok);
    return ok && sizeFits(w, h, 1) && holdsPixelData(fileSize, rowBytes(w, 1) * h);
}

unsigned long long le32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((unsigned long long)p[3] << 24);
}

// BMP without compression (or with bit fields): rows padded to 4 bytes after the
// 14-byte file header. RLE and embedded JPEG or PNG data may be far smaller.
bool bmpDataPresent(FILE* f, unsigned long long fileSize)
{
    unsigned char h[34];
    if (fread(h, 1, sizeof h, f) != sizeof h) return true;   // the reader decides
    unsigned long long headerSize = le32(h + 14), w, height, bits, compression = 0;
    if (headerSize == 12) {   // the old core header: 16-bit sizes
        w = h[18] | (h[19] << 8);
        height = h[20] | (h[21] << 8);
        bits = h[24] | (h[25] << 8);
    } else {
        long long sw = (int32_t)le32(h + 18), sh = (int32_t)le32(h + 22);
        w = (unsigned long long)(sw < 0 ? -sw : sw);
        height = (unsigned long long)(sh < 0 ? -sh : sh);
        bits = h[28] | (h[29] << 8);
        compression = le32(h + 30);
        if (headerSize == 64 && compression == 3) return true;   // an old 1-D Huffman variant
    }
    if (w > 0xFFFFFFFFull || height > 0xFFFFFFFFull) return false;
    const unsigned long long present = fileSize > 14 ? fileSize - 14 : 0;
    if (compression == 1 || compression == 2) {
        // NOTE: FreeImage's run-length readers take the bitmap for one of 8 bits
        // (RLE8) or 4 bits (RLE4) a pixel; declared with another depth, they write
        // past its rows (a 24-bit RLE8 picture 117 million pixels wide crashed it)
        if (bits != (compression == 1 ? 8u : 4u)) return false;
        // RLE: past the file's end the reader decodes zeros, one "end of line" for
        // every two, so a short file costs a step per declared row. An encoder needs
        // 4 bytes for a jump of at most 255 rows, or 2 to end a row.
        return holdsPixelData(present, height * 4 / 255);
    }
    if (compression != 0 && compression != 3 && compression != 6) return true;
    unsigned long long pitch = (rowBytes(w, (unsigned)bits) + 3) & ~3ull;
    return holdsPixelData(present, pitch * height);
}

// TGA image types 1, 2 and 3 hold uncompressed pixels after an 18-byte header, the
// picture's ID and its colour map; types 9, 10 and 11 runs of at most 128 pixels,
// each a count byte and one pixel (past the file's end the reader would decode
// zeros pixel by pixel). A picture whose ID and colour map alone reach the file's
// end holds no pixels at all. NOTE: FreeImage's Targa reader took the size of the
// run-length pixels as the file's end less where they start: a start past the end
// asked for a negative size, and the load crashed (see also seekFile()).
bool tgaDataPresent(FILE* f, unsigned long long fileSize)
{
    unsigned char h[18];
    if (fread(h, 1, sizeof h, f) != sizeof h) return true;
    unsigned long long w = le16(h + 12), height = le16(h + 14);
    unsigned long long pixelBytes = (h[16] + 7) / 8;
    const bool rle = h[2] == 9 || h[2] == 10 || h[2] == 11;
    if (!rle && h[2] != 1 && h[2] != 2 && h[2] != 3) return true;
    unsigned long long mapBytes = h[1] != 0 ? le16(h + 5) * ((h[7] + 7ull) / 8) : 0;
    unsigned long long start = 18 + h[0] + mapBytes;
    if (start >= fileSize) return false;
    if (!rle) return holdsPixelData(fileSize - start, rowBytes(w, h[16]) * height);
    return holdsPixelData(fileSize - start, (w * height + 127) / 128 * (1 + pixelBytes));
}

// A TIFF number of n bytes in the file's byte order
unsigned long long tiffNumber(const unsigned char* p, int n, bool bigEndian)
{
    unsigned long long v = 0;
    for (int i = 0; i < n; i++) v |= (unsigned long long)p[bigEndian ? n - 1 - i : i] << (8 * i);
    return v;
}

// NOTE: FreeImage's TIFF reader copies separately stored planes sample by
// sample and stops the process with an assertion when a sample is not a whole
// number of bytes. Such files (planar configuration 2 with bits per sample other
// than 8, 16 or 32, which is also the case when the tag is missing) are refused.
// Reads the first directory only, as the reader does; what cannot be read passes.
bool tiffPlanesReadable(FILE* f)
{
    unsigned char h[16];
    if (fread(h, 1, 8, f) != 8) return true;
    bool big = h[0] == 'M';
    bool bigTiff = tiffNumber(h + 2, 2, big) == 43;
    if (bigTiff && fread(h + 8, 1, 8, f) != 8) return true;
    unsigned long long ifd = bigTiff ? tiffNumber(h + 8, 8, big) : tiffNumber(h + 4, 4, big);
    const int countSize = bigTiff ? 8 : 2, entrySize = bigTiff ? 20 : 12, valueSize = bigTiff ? 8 : 4;
    if (ifd > 0x7FFFFFFFull || fseek(f, (long)ifd, SEEK_SET) != 0) return true;
    unsigned char c[8];
    if (fread(c, 1, countSize, f) != (size_t)countSize) return true;
    unsigned long long entries = tiffNumber(c, countSize, big);
    if (entries > 4096) entries = 4096;   // a directory is far smaller; the reader decides
    unsigned long long bitsPerSample = 1, planar = 1;
    for (unsigned long long i = 0; i < entries; i++) {
        unsigned char e[20];
        if (fread(e, 1, entrySize, f) != (size_t)entrySize) break;
        unsigned tag = (unsigned)tiffNumber(e, 2, big), type = (unsigned)tiffNumber(e + 2, 2, big);
        if (tag != 258 && tag != 284) continue;
        const unsigned char* value = e + 4 + (bigTiff ? 8 : 4);
        unsigned long long count = tiffNumber(e + 4, bigTiff ? 8 : 4, big);
        int size = type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0;
        if (size == 0 || count == 0) return true;   // a type the reader refuses itself
        unsigned long long v;
        if (count * size <= (unsigned long long)valueSize) {
            v = tiffNumber(value, size, big);
        } else {
            // the values lie elsewhere: the first one is the one that counts
            long here = ftell(f);
            unsigned long long at = tiffNumber(value, valueSize, big);
            unsigned char first[8];
            if (at > 0x7FFFFFFFull || fseek(f, (long)at, SEEK_SET) != 0 ||
                fread(first, 1, size, f) != (size_t)size) return true;
            v = tiffNumber(first, size, big);
            fseek(f, here, SEEK_SET);
        }
        if (tag == 258) bitsPerSample = v;
        else planar = v;
    }
    return planar != 2 || bitsPerSample == 8 || bitsPerSample == 16 || bitsPerSample == 32;
}

// NOTE: FreeImage's PNM reader takes whatever it finds for the header's numbers:
// it skips bytes that are neither digits nor blanks, and lets a long run of digits
// wrap; a raw PBM whose header held such bytes made it read rows past the buffer
// it had made for them. A header is "P1" to "P6", then the width, the height and
// (but for PBM) the largest sample, in decimal, apart by blanks and "#" comments.
bool pnmHeaderSane(FILE* f)
{
    int c0 = getc(f), c1 = getc(f);
    if (c0 != 'P' || c1 < '1' || c1 > '6') return false;
    const int numbers = c1 == '1' || c1 == '4' ? 2 : 3;
    int c = getc(f);
    for (int n = 0; n < numbers; n++) {
        bool bBlank = false;
        for (;;) {
            if (c == '#') {
                while (c != '\n' && c != '\r' && c != EOF) c = getc(f);
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                c = getc(f);
            } else {
                break;
            }
            bBlank = true;
        }
        int digits = 0;
        while (c >= '0' && c <= '9') {
            digits++;
            c = getc(f);
        }
        // 9 digits never wrap an int
        if (!bBlank || digits == 0 || digits > 9) return false;
    }
    // one blank ends the header (a plain file's samples may follow any blank)
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == '#';
}

// PNM: raw pixels, or at least one character a sample in the plain variants
bool pnmDataPresent(FREE_IMAGE_FORMAT fif, FIBITMAP* head, unsigned long long fileSize)
{
    unsigned long long w = FreeImage_GetWidth(head), h = FreeImage_GetHeight(head);
    unsigned bits = FreeImage_GetBPP(head);
    unsigned long long declared;
    if (fif == FIF_PBMRAW) declared = rowBytes(w, 1) * h;
    else if (fif == FIF_PGMRAW || fif == FIF_PPMRAW) declared = rowBytes(w, bits) * h;
    else if (fif == FIF_PBM) declared = w * h;
    else declared = w * h * (fif == FIF_PPM ? 3 : 1);
    return holdsPixelData(fileSize, declared);
}

// Why the file's header is refused, or null when it passes: it declares more
// than kMaxPixelBytes, or more uncompressed pixels than the file holds, or
// pixels the reader would mishandle (TIFF planes it cannot copy, run-length BMP
// data of another depth, a PNM header of other than numbers). Formats whose
// FreeImage reader can stop at the header are asked for it; GIF, WBMP, BMP, TGA,
// TIFF and PNM headers are read here. Formats without either pass (only when
// all formats are allowed).
const char* declaredSizeRefusal(FREE_IMAGE_FORMAT fif, const char* fileName)
{
    const bool pnm = fif == FIF_PBM || fif == FIF_PBMRAW || fif == FIF_PGM || fif == FIF_PGMRAW ||
                     fif == FIF_PPM || fif == FIF_PPMRAW;
    FILE* f = fopen(fileName, "rb");
    if (!f) return nullptr;   // the load fails the same way
    struct stat st;
    unsigned long long fileSize = fstat(fileno(f), &st) == 0 ? (unsigned long long)st.st_size : 0;
    const char* why = nullptr;
    if (fif == FIF_GIF && !gifSizeFits(f)) why = "its first frame or screen declares more than 1 GiB of pixels";
    else if (fif == FIF_WBMP && !wbmpSizeFits(f, fileSize)) why = "it declares more pixels than it holds or than 1 GiB";
    else if (fif == FIF_BMP && !bmpDataPresent(f, fileSize)) why = "its pixels are far fewer than it declares, or not of its depth";
    else if (fif == FIF_TARGA && !tgaDataPresent(f, fileSize)) why = "its pixels are far fewer than it declares";
    else if (fif == FIF_TIFF && !tiffPlanesReadable(f)) why = "its planes hold samples the reader cannot copy";
    else if (pnm && !pnmHeaderSane(f)) why = "its header is not one of numbers";
    fclose(f);
    if (why || fif == FIF_GIF || fif == FIF_WBMP) return why;

    if (!FreeImage_FIFSupportsNoPixels(fif)) return nullptr;
    FIBITMAP* head = loadFile(fif, fileName, FIF_LOAD_NOPIXELS);
    if (!head) return nullptr;   // the full load will fail the same way
    if (!sizeFits(FreeImage_GetWidth(head), FreeImage_GetHeight(head), FreeImage_GetBPP(head)))
        why = "it declares more than 1 GiB of pixels";
    else if (pnm && !pnmDataPresent(fif, head, fileSize))
        why = "its pixels are far fewer than it declares";
    FreeImage_Unload(head);
    return why;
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

//--- public functions -------------------------------------------------------
void vqImageAllowAllFormats(bool b)
{
    bAllowAllFormats = b;
}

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
    std::string why = vqFileProblem(fileName);
    // NOTE: a pipe or a device is never opened: the format's sniffing would wait on
    // it for ever. It is treated as an unknown format, as a null name is.
    const bool bOpenable = fileName && why != "not a regular file";
    if (bOpenable) {
        // the content decides; the extension only when the content says nothing
        FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(fileName, 0);
        if (fif == FIF_UNKNOWN) fif = FreeImage_GetFIFFromFilename(fileName);
        // a format off the list is treated as one FreeImage does not know
        if (fif != FIF_UNKNOWN && FreeImage_FIFSupportsReading(fif) && isReadable(fif)) {
            releaseBitmap(*bmp);
            const char* refusal = declaredSizeRefusal(fif, fileName);
            if (!refusal) bmp->bitmap = loadFile(fif, fileName, 0);
            bLoaded = bmp->isValid();
            if (why.empty() && refusal) why = std::string("refused as hostile: ") + refusal;
            if (why.empty()) why = std::string("it does not decode as ") + FreeImage_GetFormatFromFIF(fif);
        } else if (why.empty()) {
            why = "not a picture this build reads";
        }
    }
    if (bLoaded) {
        update();
    } else {
        width = height = bpp = 0;
        vqPrintLoadFailure("vqImage", fileName, why);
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
    // no texture (a picture larger than the GL takes, or none made yet): nothing to show
    if (bUseTexture && *tex.textureName != 0) tex.draw(x, y, w, h);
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
