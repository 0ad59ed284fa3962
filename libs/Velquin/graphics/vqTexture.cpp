#include "vqTexture.h"

#include "vqVectorSave.h"

#include "vqUtils.h"   // vqNextPow2()

#include <GL/gl.h>
#include <GL/glx.h>    // glXGetCurrentContext()
#include <cstdio>      // printf()

//--- internal helpers -------------------------------------------------------
namespace {

// Runs when the last copy of a texture lets go of the shared name cell.
// NOTE: objects may outlive the window (statics destroyed at process exit);
// without a current context a GL call is undefined, so the name is then left
// to the driver, which frees it with the context.
void releaseName(GLuint* name)
{
    if (*name != 0 && glXGetCurrentContext() != nullptr) glDeleteTextures(1, name);
    delete name;
}

// Whether the GL can hold a w x h texture of this internal format: within
// GL_MAX_TEXTURE_SIZE, and accepted by a proxy texture (which also weighs the
// texel size). NOTE: handed a larger texture, Mesa's software rasteriser may
// abort the process instead of reporting an error.
bool fitsTheGL(int w, int h, int internalFormat)
{
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (w > maxSize || h > maxSize) return false;
    glTexImage2D(GL_PROXY_TEXTURE_2D, 0, internalFormat, w, h, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                 nullptr);
    GLint proxyWidth = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &proxyWidth);
    return proxyWidth != 0;
}

// Bytes a pixel of the formats the kit uploads, one byte a component
size_t bytesPerPixel(int glFormat)
{
    switch (glFormat) {
    case GL_LUMINANCE: case GL_ALPHA: case GL_RED: return 1;
    case GL_LUMINANCE_ALPHA: return 2;
    case GL_RGB: case GL_BGR: return 3;
    default: return 4;
    }
}

// The upload both row orders share: the used part's extents, then the rows with
// no gap between them, whatever their length; bReversed puts the last row at
// texel row 0. A buffer larger than the storage changes nothing.
void upload(vqTexture* t, const unsigned char* data, int w, int h, int glFormat, bool bReversed)
{
    if (t->allocWidth < w || t->allocHeight < h) {
        printf("image data too big - bailing \n");
        return;
    }
    t->extentS = (float)((double)w / (double)t->allocWidth);
    t->extentT = (float)((double)h / (double)t->allocHeight);

    GLint unpackAlign = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlign);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, *t->textureName);
    if (!bReversed) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, glFormat, GL_UNSIGNED_BYTE, data);
    } else if (w > 0 && h > 0) {
        // NOTE: the GL unpacks rows in one order only. A row at a time costs a
        // fifth more than one call at 1920 x 1080 on Mesa, and keeps the texels
        // (and so every drawn size) exactly as loadData() leaves them.
        const size_t rowBytes = (size_t)w * bytesPerPixel(glFormat);
        for (int r = 0; r < h; ++r)
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, h - 1 - r, w, 1, glFormat, GL_UNSIGNED_BYTE,
                            data + (size_t)r * rowBytes);
    }
    glDisable(GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlign);
}

} // namespace

//--- public functions -------------------------------------------------------
vqTexture::vqTexture()
    : extentS(0.f), extentT(0.f), allocWidth(0), allocHeight(0),
      textureName(new GLuint(0), releaseName)
{
}

void vqTexture::clear()
{
    if (*textureName != 0) {
        glDeleteTextures(1, textureName.get());
        *textureName = 0;
    }
}

void vqTexture::allocate(int w, int h, int internalFormat)
{
    allocWidth = vqNextPow2(w);
    allocHeight = vqNextPow2(h);
    extentS = extentT = 1.0f;

    clear();
    if (!fitsTheGL(allocWidth, allocHeight, internalFormat)) {
        // no texture at all: loadData then refuses every buffer with its message
        allocWidth = allocHeight = 0;
        extentS = extentT = 0.f;
        return;
    }
    glGenTextures(1, textureName.get());
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, *textureName);
    // storage only: format and type of the (absent) data do not matter here
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, allocWidth, allocHeight, 0,
                 GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, (float)GL_CLAMP);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, (float)GL_CLAMP);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (float)GL_NEAREST);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (float)GL_NEAREST);
    // unit state, not texture state: texels are multiplied by the current colour
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, (float)GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
}

void vqTexture::loadData(unsigned char* data, int w, int h, int glFormat)
{
    upload(this, data, w, h, glFormat, false);
}

void vqTexture::loadDataReversed(const unsigned char* data, int w, int h, int glFormat)
{
    upload(this, data, w, h, glFormat, true);
}

void vqTexture::draw(float x, float y, float w, float h)
{
    if (vqVectorSaving())
        vqVectorImage(*textureName, allocWidth, allocHeight, (int)(extentS * allocWidth + 0.5f),
                      (int)(extentT * allocHeight + 0.5f), x, y, w, h);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, *textureName);

    float x0 = x, y0 = y, x1 = x + w, y1 = y + h;
    // sample from texel centres, so nothing outside the used part is ever reached
    float ds = 1.0f / (2.0f * allocWidth);
    float dt = 1.0f / (2.0f * allocHeight);
    float s0 = ds, t0 = dt, s1 = extentS - ds, t1 = extentT - dt;

    glBegin(GL_QUADS);
    glTexCoord2f(s0, t0); glVertex3f(x0, y0, 0.f);
    glTexCoord2f(s1, t0); glVertex3f(x1, y0, 0.f);
    glTexCoord2f(s1, t1); glVertex3f(x1, y1, 0.f);
    glTexCoord2f(s0, t1); glVertex3f(x0, y1, 0.f);
    glEnd();
    glDisable(GL_TEXTURE_2D);
}
