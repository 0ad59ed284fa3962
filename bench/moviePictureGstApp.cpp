// moviePictureBench's reference on Debian's GStreamer (a benchmark reference
// only): playbin into an appsink that takes RGB and keeps to the pipeline's
// clock; the main thread pulls the newest sample, uploads it with
// glTexSubImage2D and draws it over the window, 60 frames a second. See
// moviePicture.h for what it measures.
#include "moviePicture.h"

#include <GL/freeglut.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    gst_init(&argc, &argv);
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE);
    glutInitWindowSize(kPictureWindowW, kPictureWindowH);
    glutCreateWindow("gst");
    glutDisplayFunc([] {});

    GstElement* play = gst_element_factory_make("playbin", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (play == nullptr || sink == nullptr) return 1;
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=RGB");
    // With sync on, a sample can be pulled only when its time on the pipeline's clock has come, so
    // this program needs no due-time test of its own. With drop off, a full queue of two holds the
    // pipeline back instead of discarding pictures.
    g_object_set(sink, "caps", caps, "sync", TRUE, "max-buffers", 2, "drop", FALSE, nullptr);
    gst_caps_unref(caps);
    gchar* uri = gst_filename_to_uri(argv[1], nullptr);
    // playbin takes over the new sink's floating reference, so only play is released at the end.
    g_object_set(play, "uri", uri, "video-sink", sink, nullptr);
    g_free(uri);
    // The pipeline starts on its own threads; the loop below may run several times before the
    // first sample arrives.
    gst_element_set_state(play, GST_STATE_PLAYING);

    GLuint tex = 0;
    glGenTextures(1, &tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glMatrixMode(GL_PROJECTION);
    glOrtho(0, kPictureWindowW, kPictureWindowH, 0, -1, 1);
    int width = 0, height = 0, tw = 1, th = 1;

    PictureFigures figures;
    const auto tStart = PictureFigures::Clock::now();
    for (;;) {
        figures.frameStarts();
        // A timeout of 0 makes the pull return at once, with null when nothing is due, so the wait
        // for a picture does not enter the frame's time. Each pulled sample is owned here and has
        // to be unreffed, including those passed over.
        GstSample* sample = nullptr;
        // the newest picture that is due; earlier ones are passed over
        while (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 0)) {
            if (sample != nullptr) gst_sample_unref(sample);
            sample = s;
        }
        if (sample != nullptr) {
            GstVideoInfo info;
            gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
            // The picture's size is known only from the first sample's caps, so the texture's
            // storage is made here, once, inside the first timed frame. 1920 x 1080 gets 2048 x
            // 2048.
            if (width == 0) {
                width = GST_VIDEO_INFO_WIDTH(&info);
                height = GST_VIDEO_INFO_HEIGHT(&info);
                while (tw < width) tw *= 2;
                while (th < height) th *= 2;
                glBindTexture(GL_TEXTURE_2D, tex);
                glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, tw, th, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            }
            GstMapInfo map;
            GstBuffer* buf = gst_sample_get_buffer(sample);
            if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
                glPixelStorei(GL_UNPACK_ROW_LENGTH, GST_VIDEO_INFO_PLANE_STRIDE(&info, 0) / 3);
                glBindTexture(GL_TEXTURE_2D, tex);
                // map.data is valid only until the unmap; glTexSubImage2D() has read the pixels by
                // the time it returns.
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, map.data);
                glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
                gst_buffer_unmap(buf, &map);
            }
            gst_sample_unref(sample);
        }
        glClear(GL_COLOR_BUFFER_BIT);
        // Until the first sample the texture has no storage and the window is only cleared.
        if (width > 0) {
            const float s1 = (float)width / tw, t1 = (float)height / th;
            drawPictureQuad(tex, s1, t1);
        }
        glFinish();
        // The sample is already released; only its pointer is tested, to tell whether this frame
        // brought a picture.
        figures.frameDrawn(sample != nullptr);
        glutSwapBuffers();
        glutMainLoopEvent();
        // True only when the stream has ended and no sample is left to pull, so the last picture
        // has been drawn by then.
        if (gst_app_sink_is_eos(GST_APP_SINK(sink))) break;
        // Ends the run after 60 s, counted from before the first picture, if the end of the stream
        // does not come.
        if (std::chrono::duration<double>(PictureFigures::Clock::now() - tStart).count() > 60) break;
        figures.pace();
    }
    figures.print();
    // An element has to be back in the NULL state before its last reference is dropped; this also
    // stops the pipeline's threads.
    gst_element_set_state(play, GST_STATE_NULL);
    gst_object_unref(play);
    return 0;
}
