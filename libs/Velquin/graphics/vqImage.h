//----------------------------------------------------------------------------
// vqImage - pictures loaded, saved, grabbed, rescaled and converted through
// FreeImage, with a top-row-first red-first raw buffer and a texture to draw
//----------------------------------------------------------------------------
#pragma once

#include "vqConstants.h"
#include "vqTexture.h"

#include <FreeImage.h>
#include <memory>

// loadImage reads PNG, JPEG, BMP, GIF, TIFF, TGA, WebP, PBM/PGM/PPM and WBMP only;
// a file of any other format is treated as an unknown format. true opens every
// format FreeImage reads, for applications that trust their files; false (the
// start value) closes them again. Saving is never restricted.
void vqImageAllowAllFormats(bool b);

// The FreeImage bitmap of an image and its raw pixel buffer. Both are freed
// when the last image sharing this holder goes away.
class freeImageBitmap {
public:
    freeImageBitmap();
    ~freeImageBitmap();
    freeImageBitmap(const freeImageBitmap&) = delete;
    freeImageBitmap& operator=(const freeImageBitmap&) = delete;

    // True while a bitmap is held
    bool isValid();
    // Holds b instead of the current bitmap (which is unloaded); null changes nothing,
    // so a failed conversion keeps the old bitmap
    void swap(FIBITMAP* b);
    // Unloads the held bitmap and holds a new blank one; sizes are taken modulo 65536.
    // No bitmap is held if FreeImage cannot make it.
    void setSize(FREE_IMAGE_TYPE type, unsigned short width, unsigned short height,
                 unsigned short bpp);

    FIBITMAP* bitmap;        // null when none is held
    unsigned char* pixels;   // raw buffer made by vqImage::update(), null until then
};

class vqImage {
public:
    // An empty image (VQ_IMAGE_UNDEFINED, size 0); the first one initialises FreeImage
    vqImage();

    // A new blank bitmap of w x h of the given type (other values give colour).
    // Size, type, raw buffer and texture still describe the old content until update().
    void allocate(int w, int h, int type);

    // Loads by the file's content, else by its extension. On failure width, height
    // and bpp are 0; a readable format whose load failed also drops the old bitmap,
    // while an unknown format (or one not allowed, see vqImageAllowAllFormats) keeps it.
    // A header declaring more than 1 GiB of pixels, at the depth the image will hold
    // them, counts as a failed load. A picture too large for a GL texture keeps its
    // pixels but gets no texture: "image data too big - bailing \n", and draw() draws nothing.
    void loadImage(const char* fileName);
    // Saves the bitmap in the format of the existing file, else by the extension;
    // silent on failure
    void saveImage(const char* fileName);

    // The raw buffer (width * height * bpp / 8 bytes, top row first, red first),
    // or null without a bitmap; replaced by the next update()
    unsigned char* getPixels();

    // Reads the w x h rectangle with lower-left corner (x, y) of the current read
    // buffer into the bitmap, rescaling the bitmap first if its size differs
    void grabScreen(int x, int y, int w, int h);
    // Rescales the bitmap (bicubic); a failed rescale keeps the old one
    void resize(int w, int h);
    // Converts to VQ_IMAGE_GRAYSCALE, VQ_IMAGE_COLOR or VQ_IMAGE_COLOR_ALPHA, then update()
    void setImageType(int type);
    // Exchanges the first and third byte of every 3-byte (or 4-byte) pixel of the
    // raw buffer; never goes past its width * height * bpp / 8 bytes
    void swapChannels(bool fourBytes);

    // Whether update() makes a texture and draw() draws it
    void setUseTexture(bool b);
    // Draws the texture over the rectangle; the picture's top row lies along the edge at y.
    // Without a texture nothing is drawn.
    void draw(float x, float y, float w, float h);
    void draw(float x, float y);

    // Size, depth, type, raw buffer and texture from the bitmap. A bitmap that
    // cannot be brought to 8, 24 or 32 bits is dropped: the image is then left
    // as after a failed load.
    void update();

    int type;        // VQ_IMAGE_* from the depth
    int width;       // pixels
    int height;      // pixels
    int bpp;         // bits per pixel of the bitmap as update() last saw it
    std::shared_ptr<freeImageBitmap> bmp;   // shared by every copy of the image
    vqTexture tex;
    bool bUseTexture;
};
