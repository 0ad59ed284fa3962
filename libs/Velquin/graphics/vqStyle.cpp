/*
 * Saves and restores drawing style on a stack, and draws frames into a multisampled framebuffer
 * that is resolved into the window. Pushing gathers the style from the getters of the path, stroke
 * and graphics modules and from GL's own state; popping hands it back through the matching
 * setters. The sample count has to be chosen before the window exists. After that,
 * vqBeginSmoothFrame() redirects drawing and vqEndSmoothFrame() copies the result out, and both
 * fall back to plain drawing when no samples can be had.
 */
#include "vqStyle.h"

#include "vqBlend.h"
#include "vqGraphics.h"
#include "vqPath.h"
#include "vqStroke.h"

#define GL_GLEXT_PROTOTYPES   // the framebuffer calls, core since GL 3.0
#include <GL/freeglut.h>
#include <GL/glext.h>
#include <cstdio>
#include <vector>

//--- module state -----------------------------------------------------------
struct Style {
    float color[4];
    int fillMode;
    float lineWidth, miterLimit;
    int lineJoin, lineCap;
    int circleResolution, curveResolution, polyMode;
    // the blend state as GL holds it: raw GL blending comes back as it was too
    bool bBlend;
    GLint blendEquation, blendSrc, blendDst;
    bool bSmooth;
};
static std::vector<Style> styleStack;
static const size_t kMaxStyleDepth = 32;
static int windowSamples = 0;
static bool bToldNoSamples = false;
// the sampled buffer each frame is drawn into while samples are asked for
static GLuint smoothFbo = 0;
static GLuint smoothColor = 0, smoothDepth = 0;
// Size of the last buffer the driver accepted; makeSmoothBuffer() reuses the buffer while it
// matches, and vqEndSmoothFrame() copies exactly this area.
static int smoothW = 0, smoothH = 0;
// Nothing clears this again, so one refusal turns sampling off for the rest of the run, while
// vqGetWindowSamples() still returns the number asked for.
static bool bSmoothFailed = false;    // the driver refused: frames go on without samples
static bool bSmoothStarted = false;   // smoothing turned on with the first frame
static bool bInSmoothFrame = false;

//--- internal helpers -------------------------------------------------------
namespace {

bool windowMade()
{
    // The order matters: GLUT may be asked for the current window only once it is initialised.
    return glutGet(GLUT_INIT_STATE) && glutGetWindow() != 0;
}

bool windowHasSamples()
{
    return windowSamples > 0 && !bSmoothFailed;
}

// (Re)makes the sampled buffer for a w x h frame; false when the driver refuses.
bool makeSmoothBuffer(int w, int h)
{
    if (smoothFbo && w == smoothW && h == smoothH) return true;
    // The names are made once; a new size only replaces the storage behind them.
    if (!smoothFbo) {
        glGenFramebuffers(1, &smoothFbo);
        glGenRenderbuffers(1, &smoothColor);
        glGenRenderbuffers(1, &smoothDepth);
    }
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    // Asking for more than the driver offers is an error in GL, so 16 asked with a maximum of 8
    // gives 8. Colour and depth must have the same count for the framebuffer to be complete.
    const int samples = windowSamples < maxSamples ? windowSamples : maxSamples;
    glBindRenderbuffer(GL_RENDERBUFFER, smoothColor);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, smoothDepth);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, smoothFbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, smoothColor);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, smoothDepth);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        printf("vqSetWindowSamples: the driver gives no %d-sample buffer of %d x %d (status 0x%x); "
               "frames are drawn without samples\n", samples, w, h, status);
        bSmoothFailed = true;
        return false;
    }
    smoothW = w;
    smoothH = h;
    return true;
}

} // namespace

//--- public functions -------------------------------------------------------
void vqPushStyle()
{
    // A refused push leaves no entry, so its matching pop takes an outer one: after 33 pushes the
    // first pop restores the 32nd style, and the 33rd pop finds the stack empty.
    if (styleStack.size() >= kMaxStyleDepth) {
        printf("vqPushStyle: the style stack is full (%d deep); nothing pushed\n", (int)kMaxStyleDepth);
        return;
    }
    Style s;
    // GL allows no state queries between glBegin() and glEnd(), so a push belongs outside such a
    // pair.
    glGetFloatv(GL_CURRENT_COLOR, s.color);
    s.fillMode = vqGetFillMode();
    s.lineWidth = vqGetLineWidth();
    s.miterLimit = vqGetMiterLimit();
    s.lineJoin = vqGetLineJoin();
    s.lineCap = vqGetLineCap();
    s.circleResolution = vqGetCircleResolution();
    s.curveResolution = vqGetCurveResolution();
    s.polyMode = vqGetPolyMode();
    s.bBlend = glIsEnabled(GL_BLEND);
    glGetIntegerv(GL_BLEND_EQUATION, &s.blendEquation);
    glGetIntegerv(GL_BLEND_SRC, &s.blendSrc);
    glGetIntegerv(GL_BLEND_DST, &s.blendDst);
    s.bSmooth = vqGetAntiAliasing();
    styleStack.push_back(s);
}

void vqPopStyle()
{
    if (styleStack.empty()) {
        printf("vqPopStyle: no vqPushStyle() to match; the style stays as it is\n");
        return;
    }
    const Style s = styleStack.back();
    styleStack.pop_back();
    glColor4fv(s.color);
    if (s.fillMode == VQ_FILLED) {
        vqFill();
    } else {
        vqNoFill();
    }
    vqSetLineWidth(s.lineWidth);
    vqSetMiterLimit(s.miterLimit);
    vqSetLineJoin(s.lineJoin);
    vqSetLineCap(s.lineCap);
    if (s.circleResolution != vqGetCircleResolution()) vqSetCircleResolution(s.circleResolution);
    vqSetCurveResolution(s.curveResolution);
    vqSetPolyMode(s.polyMode);
    if (s.bBlend) {
        glEnable(GL_BLEND);
    } else {
        glDisable(GL_BLEND);
    }
    glBlendEquation((GLenum)s.blendEquation);
    glBlendFunc((GLenum)s.blendSrc, (GLenum)s.blendDst);
    if (s.bSmooth) {
        glEnable(GL_MULTISAMPLE);
    } else if (windowHasSamples()) {
        glDisable(GL_MULTISAMPLE);
    }
}

void vqSetWindowSamples(int samples)
{
    if (windowMade()) {
        printf("vqSetWindowSamples: the window is made already; call it before vqSetupOpenGL()\n");
        return;
    }
    windowSamples = samples < 0 ? 0 : samples;
}

int vqGetWindowSamples()
{
    return windowSamples;
}

void vqBeginSmoothFrame(int w, int h)
{
    // a minimised window has nothing to draw into: that frame goes without
    if (!windowHasSamples() || w < 1 || h < 1) return;
    if (!makeSmoothBuffer(w, h)) return;
    glBindFramebuffer(GL_FRAMEBUFFER, smoothFbo);
    // Only the first sampled frame turns smoothing on, so a later vqDisableAntiAliasing() holds
    // over the frames that follow.
    if (!bSmoothStarted) {
        glEnable(GL_MULTISAMPLE);
        bSmoothStarted = true;
    }
    bInSmoothFrame = true;
}

void vqEndSmoothFrame()
{
    // A frame that vqBeginSmoothFrame() let through without samples was drawn straight to the
    // window and needs no copy.
    if (!bInSmoothFrame) return;
    bInSmoothFrame = false;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, smoothFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Copying from a sampled buffer to one without samples merges each pixel's samples; the two
    // rectangles are the same size because GL does not scale such a copy. Depth is not carried
    // over.
    glBlitFramebuffer(0, 0, smoothW, smoothH, 0, 0, smoothW, smoothH, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void vqEnableAntiAliasing()
{
    if (!windowHasSamples()) {
        if (!bToldNoSamples)
            printf("vqEnableAntiAliasing: the frames have no samples to smooth with; call "
                   "vqSetWindowSamples(4) before vqSetupOpenGL()\n");
        bToldNoSamples = true;
        return;
    }
    glEnable(GL_MULTISAMPLE);
}

void vqDisableAntiAliasing()
{
    // without samples GL's own state is left as it always was
    if (windowHasSamples()) glDisable(GL_MULTISAMPLE);
}

bool vqGetAntiAliasing()
{
    // GL starts with GL_MULTISAMPLE enabled, so the flag alone would report smoothing even where
    // there are no samples.
    return windowHasSamples() && glIsEnabled(GL_MULTISAMPLE);
}
