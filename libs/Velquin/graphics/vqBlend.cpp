/*
 * Turns mode numbers into GL blend state and back through one table, which setting a mode searches
 * by number and reading it back searches by equation and factors. The mode is not stored here, so
 * GL's state is the only record.
 */
#include "vqBlend.h"

#include <GL/gl.h>
#include <cstdio>

//--- internal helpers -------------------------------------------------------
namespace {

struct BlendSetting { int mode; GLenum equation, src, dst; };
// Each row's equation and factors must stay a unique trio, or the read-back reports the earlier
// row. Screen computes s * (1 - d) + d: 0.5 over 0.5 gives 0.25 + 0.5 = 0.75.
const BlendSetting kSettings[] = {
    {VQ_BLENDMODE_ALPHA,    GL_FUNC_ADD,              GL_SRC_ALPHA,           GL_ONE_MINUS_SRC_ALPHA},
    {VQ_BLENDMODE_ADD,      GL_FUNC_ADD,              GL_SRC_ALPHA,           GL_ONE},
    // reverse: the destination minus the source
    {VQ_BLENDMODE_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_SRC_ALPHA,           GL_ONE},
    {VQ_BLENDMODE_MULTIPLY, GL_FUNC_ADD,              GL_ZERO,                GL_SRC_COLOR},
    {VQ_BLENDMODE_SCREEN,   GL_FUNC_ADD,              GL_ONE_MINUS_DST_COLOR, GL_ONE},
};

const BlendSetting* settingOf(int mode)
{
    for (const BlendSetting& s : kSettings)
        if (s.mode == mode) return &s;
    return nullptr;
}

} // namespace

//--- public functions -------------------------------------------------------
void vqEnableBlendMode(int mode)
{
    if (mode == VQ_BLENDMODE_DISABLED) {
        vqDisableBlendMode();
        return;
    }
    const BlendSetting* s = settingOf(mode);
    // Tested before the first GL call, so an unknown mode leaves even the enable flag alone.
    if (!s) {
        printf("vqEnableBlendMode: %d is no blend mode; blending stays as it is\n", mode);
        return;
    }
    glEnable(GL_BLEND);
    glBlendEquation(s->equation);
    glBlendFunc(s->src, s->dst);
}

void vqDisableBlendMode()
{
    glDisable(GL_BLEND);
    // The factors stay, but a leftover subtraction would otherwise act on a later bare
    // glEnable(GL_BLEND).
    glBlendEquation(GL_FUNC_ADD);
}

int vqGetBlendMode()
{
    // read back, not kept: the alpha calls of vqGraphics and raw GL change the
    // blend state too, and GL's state is what draws
    if (!glIsEnabled(GL_BLEND)) return VQ_BLENDMODE_DISABLED;
    GLint equation = GL_FUNC_ADD, src = GL_ONE, dst = GL_ZERO;
    glGetIntegerv(GL_BLEND_EQUATION, &equation);
    glGetIntegerv(GL_BLEND_SRC, &src);
    glGetIntegerv(GL_BLEND_DST, &dst);
    for (const BlendSetting& s : kSettings)
        if ((GLint)s.equation == equation && (GLint)s.src == src && (GLint)s.dst == dst) return s.mode;
    return -1;
}
