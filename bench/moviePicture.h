// What every program moviePictureBench runs shares: the window, the 60 Hz pace
// and the figures. Each plays the movie given as argument 1 once, drawing its
// picture over the whole 1280 x 720 window every frame, and times on its main
// thread the frames that brought a new picture: from the frame's start (before
// it asks for a picture) to the end of its drawing, glFinish() included, so the
// upload and the drawing are done. It ends with one line:
//   new N median M p99 P cpu C seconds S
// N frames with a new picture, M and P their median and 99th percentile in ms,
// C the process's CPU seconds (every thread: decoders, Mesa) per second of S,
// the seconds from the first picture to the last.
#pragma once

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <thread>
#include <vector>

constexpr int kPictureWindowW = 1280;
constexpr int kPictureWindowH = 720;
constexpr double kPictureFps = 60;

// The texture's used corner (s1, t1 of its texel coordinates) over the whole
// window, in the window's pixel coordinates
inline void drawPictureQuad(GLuint tex, float s1, float t1)
{
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, tex);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0); glVertex2f(0, 0);
    glTexCoord2f(s1, 0); glVertex2f(kPictureWindowW, 0);
    glTexCoord2f(s1, t1); glVertex2f(kPictureWindowW, kPictureWindowH);
    glTexCoord2f(0, t1); glVertex2f(0, kPictureWindowH);
    glEnd();
    glDisable(GL_TEXTURE_2D);
}

class PictureFigures {
public:
    using Clock = std::chrono::steady_clock;

    PictureFigures() { frameMs.reserve(4096); }

    // at the start of every frame
    void frameStarts() { t0 = Clock::now(); }

    // at the end of every frame's drawing (after glFinish); bNew: it brought a picture
    void frameDrawn(bool bNew)
    {
        if (!bNew) return;
        const auto now = Clock::now();
        if (frameMs.empty()) {
            first = now;
            cpuFirst = processCpuSeconds();
        }
        last = now;
        cpuLast = processCpuSeconds();
        frameMs.push_back(std::chrono::duration<double, std::milli>(now - t0).count());
    }

    // Sleeps until the next 1/60 s tick after the previous one
    void pace()
    {
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / kPictureFps));
        next = next == Clock::time_point() ? Clock::now() + period : next + period;
        const auto now = Clock::now();
        if (next < now) next = now;   // late: no burst of frames to catch up
        std::this_thread::sleep_until(next);
    }

    void print()
    {
        std::vector<double> v = frameMs;
        std::sort(v.begin(), v.end());
        const double secs = std::chrono::duration<double>(last - first).count();
        const double median = v.empty() ? 0 : v[v.size() / 2];
        const double p99 = v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
        printf("new %zu median %.3f p99 %.3f cpu %.3f seconds %.3f\n", v.size(), median, p99,
               secs > 0 ? (cpuLast - cpuFirst) / secs : 0, secs);
        fflush(stdout);
    }

private:
    static double processCpuSeconds()
    {
        rusage u;
        getrusage(RUSAGE_SELF, &u);
        return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    }

    std::vector<double> frameMs;
    Clock::time_point t0, first, last, next;
    double cpuFirst = 0, cpuLast = 0;
};
