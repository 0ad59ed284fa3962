//----------------------------------------------------------------------------
/// \file
/// vqImage - pictures loaded, saved, grabbed, rescaled and converted through
/// FreeImage, with a top-row-first red-first raw buffer and a texture to draw
//----------------------------------------------------------------------------
#pragma once

#include "vqConstants.h"
#include "vqTexture.h"

#include <FreeImage.h>
#include <memory>

/// \addtogroup graphics
/// @{

/// loadImage reads PNG, JPEG, BMP, GIF, TIFF, TGA, WebP, PBM/PGM/PPM and WBMP only;
/// a file of any other format is treated as an unknown format. true opens every
/// format FreeImage reads, for applications that trust their files; false (the
/// start value) closes them again. Saving is never restricted.
void vqImageAllowAllFormats(bool b);

/// The FreeImage bitmap of an image and its raw pixel buffer. Both are freed
/// when the last image sharing this holder goes away.
class freeImageBitmap {
public:
    /// Holds no bitmap and no raw buffer.
    freeImageBitmap();
    /// Unloads the bitmap and frees the raw buffer.
    ~freeImageBitmap();
    /// Not copyable: images share one holder instead, through vqImage::bmp.
    freeImageBitmap(const freeImageBitmap&) = delete;
    /// Not copyable, as above.
    freeImageBitmap& operator=(const freeImageBitmap&) = delete;

    /// True while a bitmap is held.
    bool isValid();
    /// Holds b instead of the current bitmap (which is unloaded); null changes nothing,
    /// so a failed conversion keeps the old bitmap.
    void swap(FIBITMAP* b);
    /// Unloads the held bitmap and holds a new blank one; sizes are taken modulo 65536.
    /// No bitmap is held if FreeImage cannot make it.
    void setSize(FREE_IMAGE_TYPE type, unsigned short width, unsigned short height,
                 unsigned short bpp);

    FIBITMAP* bitmap;        ///< null when none is held
    unsigned char* pixels;   ///< raw buffer made by vqImage::update(), null until then
};

/// A picture: a FreeImage bitmap, the raw buffer update() makes of it (top row
/// first, red first, one byte a component) and a texture to draw it with. Copies
/// share the bitmap, the raw buffer and the texture.
class vqImage {
public:
    /// An empty image (VQ_IMAGE_UNDEFINED, size 0); the first one initialises FreeImage.
    vqImage();

    /// A new blank bitmap of w x h pixels of the given type, VQ_IMAGE_GRAYSCALE (8 bits),
    /// VQ_IMAGE_COLOR_ALPHA (32 bits), anything else colour (24 bits); sizes modulo 65536.
    /// Size, type, raw buffer and texture still describe the old content until update().
    void allocate(int w, int h, int type);

    /// Loads by the file's content, else by its extension. On failure width, height
    /// and bpp are 0; a readable format whose load failed also drops the old bitmap,
    /// while an unknown format (or one not allowed, see vqImageAllowAllFormats()) or
    /// a null name keeps it. A header declaring more than 1 GiB of pixels, at the
    /// depth the image will hold them, counts as a failed load, as does a BMP, TGA,
    /// WBMP or PNM file holding less than half the pixel data it declares. A picture
    /// too large for a GL texture keeps its pixels but gets no texture: it prints
    /// `image data too big - bailing \n`, and draw() draws nothing. Every failure
    /// prints `vqImage: cannot load "<file>": <why>` (no such file, a folder, not a
    /// regular file, not a picture this build reads, it does not decode as its format,
    /// refused as hostile and why); a pipe or a device is never opened and counts
    /// as an unknown format.
    void loadImage(const char* fileName);
    /// Saves the bitmap in the format of the existing file, else by the extension;
    /// silent on failure, and nothing without a bitmap or with a null name.
    void saveImage(const char* fileName);

    /// The raw buffer (width * height * bpp / 8 bytes, top row first, red first),
    /// or null without a bitmap or before the first update(); replaced by the next update().
    unsigned char* getPixels();

    /// Reads the w x h rectangle with lower-left corner (x, y), in window pixels, of
    /// the current read buffer into the bitmap, rescaling the bitmap first if its size
    /// differs (an image without one gets a 24-bit bitmap), then update(). A rescale
    /// that fails, or sizes outside 0-65535 for a new bitmap, read nothing.
    void grabScreen(int x, int y, int w, int h);
    /// Rescales the bitmap to w x h pixels (bicubic), then update(); a failed rescale
    /// keeps the old bitmap. Without a bitmap does nothing.
    void resize(int w, int h);
    /// Converts to VQ_IMAGE_GRAYSCALE, VQ_IMAGE_COLOR or VQ_IMAGE_COLOR_ALPHA, then
    /// update(); another value or a failed conversion keeps the bitmap as it is.
    /// Without a bitmap does nothing.
    void setImageType(int type);
    /// Exchanges the first and third byte of every 3-byte (or 4-byte) pixel of the
    /// raw buffer; never goes past its width * height * bpp / 8 bytes. Nothing without
    /// a raw buffer.
    void swapChannels(bool fourBytes);

    /// Whether update() makes a texture and draw() draws it (true at the start).
    void setUseTexture(bool b);
    /// Draws the texture over the rectangle, in pixels; the picture's top row lies
    /// along the edge at y. Without a texture nothing is drawn.
    void draw(float x, float y, float w, float h);
    /// The same at the picture's own size, width x height pixels.
    void draw(float x, float y);

    /// Size, depth, type, raw buffer and texture from the bitmap. A bitmap that
    /// cannot be brought to 8, 24 or 32 bits is dropped: the image is then left
    /// as after a failed load, as it is when the raw buffer cannot be allocated.
    /// Without a bitmap does nothing.
    void update();

    int type;        ///< VQ_IMAGE_* from the depth
    int width;       ///< pixels
    int height;      ///< pixels
    int bpp;         ///< bits per pixel of the bitmap as update() last saw it
    std::shared_ptr<freeImageBitmap> bmp;   ///< shared by every copy of the image
    vqTexture tex;   ///< the picture as update() last loaded it
    bool bUseTexture;   ///< update() makes a texture and draw() draws it
};

/// @}
