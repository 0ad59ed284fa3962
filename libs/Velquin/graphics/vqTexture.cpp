#include "vqTexture.h"

#include "vqUtils.h"   // vqNextPow2()

#include <GL/gl.h>
#include <GL/glx.h>    // glXGetCurrentContext()
#include <cstdio>      // printf()
#include <utility>     // std::swap()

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

// The upload both row orders share: the used part's extents, then the rows with
// no gap between them, whatever their length. False when the buffer is too big.
bool upload(vqTexture* t, const unsigned char* data, int w, int h, int glFormat)
{
    if (t->allocWidth < w || t->allocHeight < h) {
        printf("image data too big - bailing \n");
        return false;
    }
    t->extentS = (float)((double)w / (double)t->allocWidth);
    t->extentT = (float)((double)h / (double)t->allocHeight);

    GLint unpackAlign = 4;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpackAlign);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, *t->textureName);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, glFormat, GL_UNSIGNED_BYTE, data);
    glDisable(GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpackAlign);
    return true;
}

} // namespace

//--- public functions -------------------------------------------------------
vqTexture::vqTexture()
    : extentS(0.f), extentT(0.f), allocWidth(0), allocHeight(0), bRowsReversed(false),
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
    bRowsReversed = false;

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
    if (upload(this, data, w, h, glFormat)) bRowsReversed = false;
}

void vqTexture::loadDataReversed(const unsigned char* data, int w, int h, int glFormat)
{
    if (upload(this, data, w, h, glFormat)) bRowsReversed = true;
}

void vqTexture::draw(float x, float y, float w, float h)
{
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, *textureName);

    float x0 = x, y0 = y, x1 = x + w, y1 = y + h;
    // sample from texel centres, so nothing outside the used part is ever reached
    float ds = 1.0f / (2.0f * allocWidth);
    float dt = 1.0f / (2.0f * allocHeight);
    float s0 = ds, t0 = dt, s1 = extentS - ds, t1 = extentT - dt;
    // rows stored the other way round: the same texel centres, met in reverse
    if (bRowsReversed) std::swap(t0, t1);

    glBegin(GL_QUADS);
    glTexCoord2f(s0, t0); glVertex3f(x0, y0, 0.f);
    glTexCoord2f(s1, t0); glVertex3f(x1, y0, 0.f);
    glTexCoord2f(s1, t1); glVertex3f(x1, y1, 0.f);
    glTexCoord2f(s0, t1); glVertex3f(x0, y1, 0.f);
    glEnd();
    glDisable(GL_TEXTURE_2D);
}
