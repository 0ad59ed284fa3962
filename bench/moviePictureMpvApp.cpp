// moviePictureBench's reference on Debian's libmpv (a benchmark reference
// only): the player decodes and keeps time on its own threads and draws through
// its render API into the window, 60 frames a second; a frame with a new
// picture is one for which the render context said so. See moviePicture.h for
// what it measures.
#include "moviePicture.h"

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <cstring>

namespace {

void* procAddress(void*, const char* name)
{
    return reinterpret_cast<void*>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE);
    glutInitWindowSize(kPictureWindowW, kPictureWindowH);
    glutCreateWindow("mpv");
    glutDisplayFunc([] {});

    mpv_handle* mpv = mpv_create();
    if (mpv == nullptr) return 1;
    mpv_set_option_string(mpv, "vo", "libmpv");
    mpv_set_option_string(mpv, "hwdec", "no");
    mpv_set_option_string(mpv, "audio", "no");
    if (mpv_initialize(mpv) < 0) return 1;
    mpv_opengl_init_params gl = {procAddress, nullptr};
    int advanced = 0;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
                                 {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                 {MPV_RENDER_PARAM_ADVANCED_CONTROL, &advanced},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    mpv_render_context* ctx = nullptr;
    if (mpv_render_context_create(&ctx, mpv, params) < 0) return 1;
    const char* cmd[] = {"loadfile", argv[1], nullptr};
    mpv_command(mpv, cmd);

    PictureFigures figures;
    bool bEnd = false;
    while (!bEnd) {
        figures.frameStarts();
        const uint64_t flags = mpv_render_context_update(ctx);
        const bool bNew = (flags & MPV_RENDER_UPDATE_FRAME) != 0;
        if (bNew) {
            mpv_opengl_fbo fbo = {0, kPictureWindowW, kPictureWindowH, 0};
            int flipY = 1;
            mpv_render_param r[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                    {MPV_RENDER_PARAM_FLIP_Y, &flipY},
                                    {MPV_RENDER_PARAM_INVALID, nullptr}};
            mpv_render_context_render(ctx, r);
        }
        glFinish();
        figures.frameDrawn(bNew);
        glutSwapBuffers();
        mpv_render_context_report_swap(ctx);
        glutMainLoopEvent();
        while (mpv_event* e = mpv_wait_event(mpv, 0)) {
            if (e->event_id == MPV_EVENT_NONE) break;
            if (e->event_id == MPV_EVENT_END_FILE || e->event_id == MPV_EVENT_SHUTDOWN) bEnd = true;
        }
        figures.pace();
    }
    figures.print();
    mpv_render_context_free(ctx);
    mpv_terminate_destroy(mpv);
    return 0;
}
