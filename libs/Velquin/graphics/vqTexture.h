//----------------------------------------------------------------------------
/// \file
/// vqTexture - one OpenGL 2D texture with power-of-two storage; pixel buffers
/// of any smaller size go into its corner and only that used part is drawn
//----------------------------------------------------------------------------
#pragma once

#include <GL/gl.h>
#include <memory>

/// \addtogroup graphics
/// @{

/// One OpenGL 2D texture with power-of-two storage: pixel buffers of any smaller
/// size go into its corner and only that used part is drawn. Every member but the
/// constructor needs the window's GL context.
class vqTexture {
public:
    /// Makes the name cell (name 0); calls no OpenGL, so it works before the window exists.
    vqTexture();

    /// Deletes the GL texture, if there is one, and sets the shared name to 0.
    /// Sizes and extents stay as they were.
    void clear();

    /// Replaces any earlier texture by a new one of vqNextPow2(w) x vqNextPow2(h)
    /// texels with the given internal format (GL_LUMINANCE, GL_RGB, GL_RGBA);
    /// clamped, nearest filtering, modulated by the current colour. Extents 1.0.
    /// A size the GL cannot take (beyond GL_MAX_TEXTURE_SIZE, or refused by a proxy
    /// texture) leaves the texture empty: name 0, sizes and extents 0.
    void allocate(int w, int h, int internalFormat);

    /// Uploads a w x h buffer (rows with no gap, pixel format glFormat, one byte a
    /// component) into the texture's corner; first row becomes texel row 0, and the
    /// extents become the used part. A buffer larger than the storage prints
    /// `image data too big - bailing \n` and changes nothing.
    void loadData(unsigned char* data, int w, int h, int glFormat);

    /// Uploads as loadData() does a buffer whose rows run the other way: its last
    /// row becomes texel row 0, so the texture holds what loadData() makes of the
    /// rows in reverse order, without the buffer being reordered first.
    void loadDataReversed(const unsigned char* data, int w, int h, int glFormat);

    /// Draws the used part stretched over the rectangle, in pixels, modulated by the
    /// current colour; texel row 0 along the edge at y.
    void draw(float x, float y, float w, float h);

    float extentS;    ///< right edge of the used part in s (used width / allocWidth)
    float extentT;    ///< far edge of the used part in t (used height / allocHeight)
    int allocWidth;   ///< storage width in texels, a power of two (0 while empty)
    int allocHeight;  ///< storage height in texels, a power of two (0 while empty)

    /// The GL name, 0 while no texture exists. Copies share this cell, so allocate()
    /// or clear() through one copy changes what every copy draws. When the last copy
    /// goes away the texture is deleted, but only while a GL context is current.
    std::shared_ptr<GLuint> textureName;
};

/// @}
