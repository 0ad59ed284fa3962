// grabberBench [SECONDS]: the video grabber's cost on the main thread and what
// it delivers, on FFmpeg test patterns registered as capture devices. Run under
// scripts/headless (it needs the GL window).
//
// 1. grabFrame's cost per new frame at 640 x 480 and 1280 x 720 (median and
//    99th percentile), against a bare upload of the same captured picture
//    (glTexSubImage2D of the 32-bit frame as it is) and against the same work
//    done bare (copy, convertPixels, RGB upload), and the cost of a call that
//    finds no new frame.
// 2. Frames delivered against frames the source produced, at 30 fps over
//    SECONDS (30), with the application drawing at about 100 frames a second.
//    Each frame carries its number in its grey levels, so every lost frame shows.
#include "Velquin.h"

#include <GL/freeglut.h>
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_UNSIGNED_INT_8_8_8_8
#define GL_UNSIGNED_INT_8_8_8_8 0x8035
#endif

namespace {

using Clock = std::chrono::steady_clock;

double usSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = (size_t)(p * (v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void costAt(int w, int h, int frames)
{
    std::string src = "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=30";
    vqAddVideoSource("bench pattern", src.c_str(), "lavfi");
    vqQtVideoGrabber g;
    g.initGrabber(w, h);
    if (!g.bGrabberReady) {
        printf("%d x %d: the grabber did not start\n", w, h);
        return;
    }
    std::vector<double> withFrame, without;
    auto tEnd = Clock::now() + std::chrono::seconds(frames / 30 + 5);
    while ((int)withFrame.size() < frames && Clock::now() < tEnd) {
        auto t0 = Clock::now();
        g.grabFrame();
        double us = usSince(t0);
        if (g.isFrameNew()) withFrame.push_back(us);
        else without.push_back(us);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }

    // the bare library: the same picture uploaded as it comes, into storage of the same size
    std::vector<unsigned char> argb((size_t)w * h * 4, 0x80);
    for (size_t i = 0; i < argb.size(); i += 4) argb[i] = 255;
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, g.tex.allocWidth, g.tex.allocHeight, 0, GL_RGB,
                 GL_UNSIGNED_BYTE, nullptr);
    std::vector<double> bare;
    for (int i = 0; i < frames; i++) {
        argb[(size_t)i % argb.size()] ^= 1;   // a changed picture each time
        auto t0 = Clock::now();
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8, argb.data());
        glFinish();
        bare.push_back(usSince(t0));
    }
    // and the same work as grabFrame's, done bare: copy the frame in, convert, upload as RGB
    std::vector<unsigned char> offscreen(argb.size()), rgb((size_t)w * h * 3);
    std::vector<double> sameWork;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < frames; i++) {
        argb[(size_t)i % argb.size()] ^= 1;
        auto t0 = Clock::now();
        memcpy(offscreen.data(), argb.data(), argb.size());
        convertPixels(offscreen.data(), rgb.data(), w, h);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        glFinish();
        sameWork.push_back(usSince(t0));
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glDeleteTextures(1, &name);

    const double med = percentile(withFrame, 0.5), p99 = percentile(withFrame, 0.99);
    const double bareMed = percentile(bare, 0.5), bareP99 = percentile(bare, 0.99);
    const double sameMed = percentile(sameWork, 0.5), sameP99 = percentile(sameWork, 0.99);
    printf("%d x %d, grabFrame with a new frame (%zu frames): median %.0f us, p99 %.0f us; "
           "no new frame: median %.2f us\n",
           w, h, withFrame.size(), med, p99, percentile(without, 0.5));
    printf("  bare upload of the 32-bit frame: median %.0f us, p99 %.0f us (kit / bare: %.2f, %.2f)\n",
           bareMed, bareP99, med / bareMed, p99 / bareP99);
    printf("  bare copy + convertPixels + RGB upload: median %.0f us, p99 %.0f us (kit / bare: %.2f, %.2f)\n",
           sameMed, sameP99, med / sameMed, p99 / sameP99);
}

// the frame number from a picture whose left half shows N mod 64 and right
// half N / 64, each as grey 16 + 3 k
int frameNumber(const unsigned char* px, int w)
{
    auto digit = [](int v) { return (int)((v - 16) / 3.0 + 0.5); };
    const int low = digit(px[(w / 4) * 3]), high = digit(px[(3 * w / 4) * 3]);
    return high * 64 + low;
}

void delivery(int seconds)
{
    const int w = 640, h = 480;
    vqAddVideoSource("numbered frames",
                     "nullsrc=s=16x16:r=30,format=gray,"
                     "geq=lum='16+3*if(lt(X\\,8)\\,mod(N\\,64)\\,mod(floor(N/64)\\,64))',"
                     "scale=640:480:flags=neighbor",
                     "lavfi");
    vqQtVideoGrabber g;
    g.initGrabber(w, h);
    if (!g.bGrabberReady) {
        printf("delivery: the grabber did not start\n");
        return;
    }
    long delivered = 0, lost = 0, repeated = 0, appFrames = 0;
    int first = -1, last = -1;
    auto t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
        auto tFrame = Clock::now();
        g.grabFrame();
        if (g.isFrameNew()) {
            int n = frameNumber(g.getPixels(), w);
            if (first < 0) first = n;
            else if (n <= last) repeated++;
            else lost += n - last - 1;
            last = n;
            delivered++;
        }
        // the application's frame: clear, draw the texture, swap
        glViewport(0, 0, vqGetWidth(), vqGetHeight());
        glClear(GL_COLOR_BUFFER_BIT);
        vqSetupScreen();
        g.draw(0, 0);
        glutSwapBuffers();
        glutMainLoopEvent();
        appFrames++;
        std::this_thread::sleep_until(tFrame + std::chrono::milliseconds(10));
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const long produced = first >= 0 ? last - first + 1 : 0;
    printf("delivery over %.1f s: the application drew %ld frames (%.0f fps); the source "
           "produced %ld frames (%.1f fps) from the first picked up to the last, %ld delivered, "
           "%ld lost, %ld repeated\n",
           secs, appFrames, appFrames / secs, produced, produced / secs, delivered, lost, repeated);
}

void noDisplay() {}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    vqSetupOpenGL(1280, 720, VQ_WINDOW);
    glutDisplayFunc(noDisplay);   // freeglut handles window events only with one
    glutMainLoopEvent();
    costAt(640, 480, 300);
    costAt(1280, 720, 300);
    delivery(seconds);
    return 0;
}
