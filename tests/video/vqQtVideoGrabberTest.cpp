// vqQtVideoGrabber on real capture: FFmpeg test patterns and movie files
// registered as capture devices, frames read back from the RGB buffer and from
// the window. Each test registers its own source right before initGrabber:
// the grabber captures from the last device the walk finds. What needs a
// device walk of its own (nothing to capture from, the exact report) runs in a
// fresh child process.
#include "vqTestSupport.h"
#include "Velquin.h"

#include "qtSequenceGrabber.h"   // the layer's walk and counters, to look behind the kit

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>   // mkfifo()

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using vqtest::Clock;
using vqtest::sleepMs;


// lavfi graphs: top left red, top right green, bottom half blue
std::string quadrants(int w, int h, int rate)
{
    // The divider is w / 2 and the right part gets w - w / 2, so odd sizes leave no gap: a width
    // of 5 splits into 2 and 3. Lime is FFmpeg's full green (0, 255, 0); its plain green has only
    // 128 and would fail the test above 200 in isColor.
    char b[256];
    snprintf(b, sizeof b,
             "color=c=red:s=%dx%d:r=%d,drawbox=x=%d:y=0:w=%d:h=%d:c=lime:t=fill,"
             "drawbox=x=0:y=%d:w=%d:h=%d:c=blue:t=fill",
             w, h, rate, w / 2, w - w / 2, h / 2, h / 2, w, h - h / 2);
    return b;
}

// A moving test picture, for tests that count or time frames; tests that look at colours or at the
// orientation use quadrants instead.
std::string pattern(int w, int h, int rate)
{
    return "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) +
           ":rate=" + std::to_string(rate);
}

// grabFrame until a frame is picked up; false after timeoutMs
bool waitForFrame(vqQtVideoGrabber& g, int timeoutMs = 15000)
{
    auto t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::milliseconds(timeoutMs)) {
        // Each check of isFrameNew belongs to the grabFrame just before it. The frame found here
        // is used up by the check, so callers that count frames add one for it.
        g.grabFrame();
        if (g.isFrameNew()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// frames picked up while polling every few milliseconds for ms
int countFrames(vqQtVideoGrabber& g, int ms)
{
    // Callers expect zero from this, after a close or the end of a stream. At 30 fps a frame
    // period is 33 ms, so polls about 3 ms apart would see a capture that still runs.
    int n = 0;
    auto t0 = Clock::now();
    while (Clock::now() - t0 < std::chrono::milliseconds(ms)) {
        g.grabFrame();
        if (g.isFrameNew()) n++;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    return n;
}

// Polls until want frames were picked up (at most timeoutMs, a loaded machine
// being slow to deliver); true if they were
bool framesCome(vqQtVideoGrabber& g, int want, int timeoutMs = 20000)
{
    // The count lives outside the lambda, which refers to it, so that it carries on from one poll
    // to the next. isFrameNew is read once per grabFrame; its bool adds 0 or 1.
    int n = 0;
    return vqtest::waitUntil([&] {
        g.grabFrame();
        n += g.isFrameNew();
        return n >= want;
    }, timeoutMs, 3);
}

// What polling saw: frames picked up, and how many a source of the given rate
// could have put past it in the polls that came late (the capture keeps a frame
// waiting for half a period at most before the next replaces it)
struct Polled {
    int frames = 0;
    int mayHaveMissed = 0;
    bool bQuiet = false;   // stopped because no frame came for quietMs
};
// Polls for ms (or, with quietMs, until no frame came for that long, at most ms)
Polled pollFrames(vqQtVideoGrabber& g, double rate, int ms, int quietMs = 0)
{
    Polled r;
    const double period = 1.0 / rate;
    const auto t0 = Clock::now();
    // lastFrame starts at the beginning of the polling, so a source that sends nothing at all also
    // ends in bQuiet after quietMs.
    auto last = t0, lastFrame = t0;
    while (Clock::now() - t0 < std::chrono::milliseconds(ms)) {
        g.grabFrame();
        const auto now = Clock::now();
        const double gap = std::chrono::duration<double>(now - last).count();
        // Rounded up to give the source the benefit of the doubt. At 30 fps the period is 33.3 ms:
        // a gap of 10 ms adds nothing, 20 ms adds 1 and 40 ms adds 2. Tests add this to the frames
        // seen before they compare with a lower bound, never with an upper one.
        if (gap > period / 2) r.mayHaveMissed += (int)std::ceil(gap / period);
        last = now;
        if (g.isFrameNew()) {
            r.frames++;
            // Reading the flag must also clear it: a second isFrameNew without a grabFrame in
            // between has to answer false.
            if (g.isFrameNew()) ADD_FAILURE() << "one frame was reported twice";
            lastFrame = now;
        }
        // With quietMs at 0 this check is off and the loop runs for the full ms.
        if (quietMs > 0 && now - lastFrame > std::chrono::milliseconds(quietMs)) {
            r.bQuiet = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return r;
}

struct Rgb { int r, g, b; };
// The buffer is tightly packed, three bytes to a pixel with no padding at the end of a row. Row 0
// is the first in memory, which is the bottom of the picture. For w = 320, x = 10 and row = 10 the
// offset is (10 * 320 + 10) * 3 = 9630. Nothing checks the range; callers stay inside the picture.
Rgb pixelAt(const unsigned char* px, int w, int x, int row)
{
    const unsigned char* p = px + ((size_t)row * w + x) * 3;
    return {p[0], p[1], p[2]};
}

// strong red, green or blue within the tolerance of a YUV round trip
bool isColor(Rgb p, char c)
{
    // The main channel must exceed 200 and the other two stay under 60, so the grey 200 background
    // passes for none of the three. An unknown letter gives false.
    switch (c) {
    case 'r': return p.r > 200 && p.g < 60 && p.b < 60;
    case 'g': return p.g > 200 && p.r < 60 && p.b < 60;
    case 'b': return p.b > 200 && p.r < 60 && p.g < 60;
    }
    return false;
}

std::string describe(Rgb p)
{
    return "(" + std::to_string(p.r) + ", " + std::to_string(p.g) + ", " + std::to_string(p.b) + ")";
}

// capture-node components the layer's walk finds on this machine
int captureDevicesHere()
{
    // Zero in a component description matches anything. Here the subtype is set, so only capture
    // devices are counted; componentsHere leaves it at zero and counts the registered sources too.
    ComponentDescription d = {SeqGrabComponentType, qtDeviceSubType, 0, 0, 0};
    int n = 0;
    for (Component c = FindNextComponent(nullptr, &d); c; c = FindNextComponent(c, &d)) n++;
    return n;
}

int componentsHere()
{
    ComponentDescription d = {SeqGrabComponentType, 0, 0, 0, 0};
    int n = 0;
    for (Component c = FindNextComponent(nullptr, &d); c; c = FindNextComponent(c, &d)) n++;
    return n;
}

int threadsHere()
{
    // Linux lists the process's thread count in this file. Tests compare two readings to see
    // whether a capture thread has gone. The label "Threads:" is 8 characters long, and atoi skips
    // the white space after it.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0) return atoi(line.c_str() + 8);
    return -1;
}

std::string childPath()
{
    return std::string(VQ_TEST_BIN_DIR) + "/grabberChildApp";
}

// The newline is part of the string, so kHyphens + "\n" in the expected texts stands for the rule
// and an empty line below it.
const std::string kHyphens = "-------------------------------------\n";

} // namespace

TEST(vqQtVideoGrabber, BeforeInitGrabberNothingIsThere)
{
    vqQtVideoGrabber g;
    EXPECT_EQ(g.width, 0);
    EXPECT_EQ(g.height, 0);
    EXPECT_FALSE(g.bGrabberReady);
    EXPECT_EQ(g.getPixels(), nullptr);
    // Capturing starts before the three calls: with no capture set up they must do nothing and say
    // nothing, not even an error.
    testing::internal::CaptureStdout();
    g.grabFrame();
    g.videoSettings();
    g.close();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(g.isFrameNew());
    // Zero is OpenGL's name for no texture, so nothing has been allocated yet.
    EXPECT_EQ(*g.tex.textureName, 0u);
}

TEST(vqAddVideoSource, RefusesWhatFfmpegCannotRead)
{
    // Compared as a difference, since sources from other tests and real devices may already be in
    // the walk.
    const int before = componentsHere();
    EXPECT_FALSE(vqAddVideoSource("bad", "testsrc2", "no-such-format"));
    EXPECT_FALSE(vqAddVideoSource("empty", "", "lavfi"));
    EXPECT_FALSE(vqAddVideoSource("none", nullptr, "lavfi"));
    EXPECT_EQ(componentsHere(), before) << "a refused source was added";
    // Registering succeeds though the path does not exist, because nothing is opened yet. The
    // failure shows up later in initGrabber, which AMissingFileTakesTheFailurePath relies on.
    EXPECT_TRUE(vqAddVideoSource("probe me", "/nonexistent/file.mp4", nullptr))
        << "with no format FFmpeg probes the input when capture opens";
    EXPECT_EQ(componentsHere(), before + 1);
}

TEST(vqQtVideoGrabber, FramesArriveAtTheSourceRateEachReportedOnce)
{
    ASSERT_TRUE(vqAddVideoSource("rate", pattern(320, 240, 30).c_str(), "lavfi"));
    vqQtVideoGrabber g;
    // Taken before initGrabber because the source's clock starts somewhere inside it. A later
    // start would leave out frames already given and make the upper bound too tight.
    const auto init = Clock::now();
    testing::internal::CaptureStdout();
    g.initGrabber(320, 240);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(g.bGrabberReady);
    EXPECT_EQ(out, "") << "a quiet set-up at a rate the source delivers prints nothing";
    EXPECT_EQ(g.width, 320);
    EXPECT_EQ(g.height, 240);
    ASSERT_TRUE(waitForFrame(g));

    const auto t0 = Clock::now();
    const Polled r = pollFrames(g, 30, 2000);
    // Two spans for two bounds: window covers the polling alone and serves the lower one,
    // sinceInit reaches back to the set-up and serves the upper one.
    const double window = vqtest::secondsSince(t0), sinceInit = vqtest::secondsSince(init);
    // a paced 30 fps source: never more frames than its clock has given since
    // capture began (read as fast as it decodes, it would give hundreds) ...
    EXPECT_LE(1 + r.frames, 30 * sinceInit + 2) << "faster than the source's rate";
    // ... and not starved: most of the window's frames, less what late polls of a
    // busy machine may have let go by
    EXPECT_GE(r.frames + r.mayHaveMissed, 30 * window * 2 / 3) << r.frames << " frames in " << window << " s";
}

// The source's picture arrives bottom row first in the buffer and upright on
// screen, scaled to the size asked for, whatever size the source has.
struct OrientationCase { int srcW, srcH, w, h; };
// In the last case a row takes 321 * 3 = 963 bytes, no multiple of four. Row padding, or a texture
// upload with OpenGL's default alignment of four, would shear the picture there.
const OrientationCase kOrientation[] = {
    {320, 240, 320, 240},   // as it comes
    {640, 480, 320, 240},   // scaled down
    {160, 100, 320, 240},   // scaled up, another aspect
    {320, 240, 321, 241},   // odd sizes
};

TEST(vqQtVideoGrabber, PictureArrivesBottomRowFirstAndDrawsUpright)
{
    for (const OrientationCase& c : kOrientation) {
        SCOPED_TRACE(std::to_string(c.srcW) + "x" + std::to_string(c.srcH) + " into " +
                     std::to_string(c.w) + "x" + std::to_string(c.h));
        ASSERT_TRUE(vqAddVideoSource("quadrants", quadrants(c.srcW, c.srcH, 30).c_str(), "lavfi"));
        vqQtVideoGrabber g;
        g.initGrabber(c.w, c.h);
        ASSERT_TRUE(g.bGrabberReady);
        ASSERT_TRUE(waitForFrame(g));
        const unsigned char* px = g.getPixels();
        ASSERT_NE(px, nullptr);
        // rows near the edges and the middle of each half, away from scaled seams
        const int lowRow = c.h / 8, highRow = c.h - 1 - c.h / 8;
        // For 320 x 240 the sample points are x = 40 and 279, rows 30 and 209. That is well inside
        // the quadrants, whose seams lie at 160 and 120, so blending from the scaler cannot reach
        // them.
        const int leftX = c.w / 8, rightX = c.w - 1 - c.w / 8;
        EXPECT_TRUE(isColor(pixelAt(px, c.w, leftX, lowRow), 'b')) << describe(pixelAt(px, c.w, leftX, lowRow));
        // The very first and last rows are read as well, so a picture shifted by a row or with an
        // unfilled edge is noticed.
        EXPECT_TRUE(isColor(pixelAt(px, c.w, rightX, 0), 'b')) << describe(pixelAt(px, c.w, rightX, 0));
        EXPECT_TRUE(isColor(pixelAt(px, c.w, leftX, highRow), 'r')) << describe(pixelAt(px, c.w, leftX, highRow));
        EXPECT_TRUE(isColor(pixelAt(px, c.w, rightX, c.h - 1), 'g')) << describe(pixelAt(px, c.w, rightX, c.h - 1));

        vqtest::beginFrame();
        // White, so that the drawing colour cannot tint what is read back.
        vqSetColor(255, 255, 255);
        g.draw(0, 0);
        // The same numbers serve for buffer and window, because y counts from the bottom in both.
        // Red at highRow therefore means that the top of the source is at the top of the screen.
        auto rgb = [](vqtest::Rgba p) { return Rgb{p.r, p.g, p.b}; };
        EXPECT_TRUE(isColor(rgb(vqtest::readPixel(leftX, lowRow)), 'b'));
        EXPECT_TRUE(isColor(rgb(vqtest::readPixel(leftX, highRow)), 'r')) << "the top is not up";
        EXPECT_TRUE(isColor(rgb(vqtest::readPixel(rightX, highRow)), 'g')) << "the picture is mirrored";
    }
}

TEST(vqQtVideoGrabber, GrabFrameWithoutANewFrameConvertsNothing)
{
    ASSERT_TRUE(vqAddVideoSource("slow", pattern(160, 120, 2).c_str(), "lavfi"));
    vqQtVideoGrabber g;
    testing::internal::CaptureStdout();
    g.initGrabber(160, 120);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "error setting 30 fps \n")
        << "a 2 fps source refuses 30 fps, and that is said even without verbose";
    ASSERT_TRUE(g.bGrabberReady);
    ASSERT_TRUE(waitForFrame(g));
    // a mark in the buffer: only a conversion would overwrite it
    unsigned char* px = g.getPixels();
    // Filled with one value, which no converted test pattern would reproduce across the whole
    // buffer. px is fetched once and used throughout, so the test also counts on frames being
    // converted into the same memory.
    std::vector<unsigned char> mark(160 * 120 * 3, 0x77);
    // 500 ms between frames: neither call sees a new one, unless this thread was
    // held up for much of that (then again after the next frame)
    for (int attempt = 0;; attempt++) {
        const auto got = Clock::now();
        std::copy(mark.begin(), mark.end(), px);
        g.grabFrame();
        g.grabFrame();
        // Within 0.2 s of the last frame the next one, due after about 0.5 s, cannot have come, so
        // the checks are fair. The sixth attempt is checked whatever its timing, which keeps the
        // loop from going on forever.
        if (vqtest::secondsSince(got) < 0.2 || attempt == 5) {
            EXPECT_FALSE(g.isFrameNew());
            EXPECT_TRUE(std::equal(mark.begin(), mark.end(), px)) << "the buffer was converted again";
            break;
        }
        // This frame overwrites the mark, and the next round writes it again right after the
        // frame, when the most time is left before another is due.
        ASSERT_TRUE(waitForFrame(g, 10000));
    }
    ASSERT_TRUE(waitForFrame(g, 10000));
    // The counterpart of the check in the loop: it shows that a conversion does write into px,
    // without which an untouched mark would prove nothing.
    EXPECT_FALSE(std::equal(mark.begin(), mark.end(), px)) << "the next frame did not arrive";
}

TEST(vqQtVideoGrabber, WithoutTextureOnlyTheBufferIsFilled)
{
    ASSERT_TRUE(vqAddVideoSource("untextured", quadrants(320, 240, 30).c_str(), "lavfi"));
    vqQtVideoGrabber g;
    // Has to come before initGrabber, which is where the texture would be allocated.
    g.setUseTexture(false);
    g.initGrabber(320, 240);
    ASSERT_TRUE(g.bGrabberReady);
    EXPECT_EQ(*g.tex.textureName, 0u) << "a texture was allocated";
    ASSERT_TRUE(waitForFrame(g));
    EXPECT_TRUE(isColor(pixelAt(g.getPixels(), 320, 10, 10), 'b'));
    EXPECT_EQ(*g.tex.textureName, 0u);
    vqtest::beginFrame();
    g.draw(0, 0);
    vqtest::Rgba bg = vqtest::readPixel(10, 10);
    // The buffer is blue at this spot, so a draw that put anything on screen would change the
    // grey.
    EXPECT_EQ(bg.r, 200);   // the background, grey 200
    EXPECT_EQ(bg.b, 200);
}

TEST(vqQtVideoGrabber, DrawWithoutSizeUsesTheInitGrabberSize)
{
    ASSERT_TRUE(vqAddVideoSource("sized", quadrants(640, 480, 30).c_str(), "lavfi"));
    vqQtVideoGrabber g;
    g.initGrabber(200, 150);
    ASSERT_TRUE(g.bGrabberReady);
    ASSERT_TRUE(waitForFrame(g));
    vqtest::beginFrame();
    vqSetColor(255, 255, 255);
    // The picture should cover x from 100 to 299 and y from 50 to 199. The first two reads lie
    // just inside opposite corners, the other four just outside the sides. Red alone tells them
    // apart: it is near 0 in blue and green, near 255 in red and 200 in the background.
    g.draw(100, 50);
    EXPECT_NE(vqtest::readPixel(101, 51).r, 200);
    EXPECT_NE(vqtest::readPixel(298, 198).r, 200);
    EXPECT_EQ(vqtest::readPixel(301, 100).r, 200) << "drawn wider than 200";
    EXPECT_EQ(vqtest::readPixel(150, 201).r, 200) << "drawn taller than 150";
    EXPECT_EQ(vqtest::readPixel(99, 100).r, 200);
    EXPECT_EQ(vqtest::readPixel(150, 49).r, 200);
}

// Sizes no picture can have fail at SGSetGWorld (no buffers are made for
// them); a size larger than the source's is scaled up.
struct SizeCase { int w, h; bool bReady; };
// The pair -4, -4 has a positive product, so a check of the area alone would let it through. 40000
// is above 32767, the largest value a Rect's 16-bit coordinates can hold. 1280 x 960 is four times
// the source in both directions, and 7 x 5 is tiny and odd.
const SizeCase kSizes[] = {
    {0, 240, false}, {320, 0, false}, {-4, -4, false}, {-320, 240, false},
    {40000, 10, false}, {1280, 960, true}, {7, 5, true},
};

TEST(vqQtVideoGrabber, SizesGiveADefinedResult)
{
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        ASSERT_TRUE(vqAddVideoSource("sizes", quadrants(320, 240, 30).c_str(), "lavfi"));
        vqQtVideoGrabber g;
        g.setVerbose(true);
        testing::internal::CaptureStdout();
        g.initGrabber(c.w, c.h);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g.bGrabberReady, c.bReady);
        if (!c.bReady) {
            // With a refused size there is no buffer. This differs from a source that fails to
            // open at a good size, where the buffer has already been made; the "missing" case of
            // FreshProcessReports expects it to be set.
            EXPECT_EQ(g.getPixels(), nullptr);
            const std::string banner = "***** vqQtVideoGrabber error *****\n" + kHyphens + "\n";
            // The length is capped at what was printed, so a text shorter than the banner fails
            // the comparison instead of making substr throw.
            EXPECT_EQ(out.substr(out.size() - std::min(out.size(), banner.size())), banner);
            g.grabFrame();
            EXPECT_FALSE(g.isFrameNew());
            continue;
        }
        ASSERT_TRUE(waitForFrame(g));
        const unsigned char* px = g.getPixels();
        EXPECT_TRUE(isColor(pixelAt(px, c.w, 0, 0), 'b')) << describe(pixelAt(px, c.w, 0, 0));
        EXPECT_TRUE(isColor(pixelAt(px, c.w, c.w - 1, c.h - 1), 'g'))
            << describe(pixelAt(px, c.w, c.w - 1, c.h - 1));
    }
}

TEST(vqQtVideoGrabber, AMissingFileTakesTheFailurePath)
{
    ASSERT_TRUE(vqAddVideoSource("lost", "/nonexistent/velquin/lost.mp4", nullptr));
    vqQtVideoGrabber g;
    g.setVerbose(true);
    testing::internal::CaptureStdout();
    g.initGrabber(320, 240);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(g.bGrabberReady);
    // Only the end of the output is compared, because verbose mode lists the other devices of the
    // walk first, and these depend on the tests that ran before. The two Name lines are the name
    // and the input given at registration.
    const std::string tail = "Name: lost\nName: /nonexistent/velquin/lost.mp4\n"
                             "***** vqQtVideoGrabber error *****\n" + kHyphens + "\n";
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    g.grabFrame();
    EXPECT_FALSE(g.isFrameNew());
}

TEST(vqQtVideoGrabber, InputsWithoutPicturesTakeTheFailurePath)
{
    const std::string dir = vqtest::makeTempDir("grabber");
    std::vector<unsigned char> noise(4096);
    // Fixed bytes instead of random ones, so each run feeds FFmpeg the same file. The series
    // starts 7, 138, 13 (269 wraps round to 13).
    for (size_t i = 0; i < noise.size(); i++) noise[i] = (unsigned char)(i * 131 + 7);
    ASSERT_TRUE(vqtest::writeFile(dir + "/noise.mp4", noise));
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=0.5 " + dir + "/tone.wav";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    // Three ways to have no picture: bytes in no known format, a sound file that opens but has no
    // video stream, and a directory.
    const std::string inputs[] = {dir + "/noise.mp4", dir + "/tone.wav", dir};
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        ASSERT_TRUE(vqAddVideoSource("no picture", input.c_str(), nullptr));
        vqQtVideoGrabber g;
        g.setVerbose(true);
        testing::internal::CaptureStdout();
        g.initGrabber(160, 120);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(g.bGrabberReady);
        const std::string banner = "***** vqQtVideoGrabber error *****\n" + kHyphens + "\n";
        ASSERT_GE(out.size(), banner.size());
        EXPECT_EQ(out.substr(out.size() - banner.size()), banner);
    }
}

TEST(vqQtVideoGrabber, ASourceThatEndsStopsDelivering)
{
    const std::string dir = vqtest::makeTempDir("grabber");
    const std::string movie = dir + "/short.avi";
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i " + pattern(160, 120, 10) +
                            " -t 1 -c:v mpeg4 " + movie;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    ASSERT_TRUE(vqAddVideoSource("short movie", movie.c_str(), nullptr));
    vqQtVideoGrabber g;
    // What initGrabber says about the rate of a 10 fps source is kept off the test's output and
    // not examined here.
    testing::internal::CaptureStdout();
    g.initGrabber(160, 120);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(g.bGrabberReady);
    ASSERT_TRUE(waitForFrame(g));
    // ten frames played at 10 fps, each picked up once; then nothing, for as long
    // as ten of its frames would take
    const Polled r = pollFrames(g, 10, 20000, 1000);
    // False would mean that frames were still coming when the 20 s ran out.
    EXPECT_TRUE(r.bQuiet) << "frames went on after the end";
    const int frames = 1 + r.frames;
    // One second at 10 fps makes ten frames. Two may be lost around the start and the end, but an
    // eleventh would mean that the movie was looped or a frame counted twice.
    EXPECT_GE(frames + r.mayHaveMissed, 8);
    EXPECT_LE(frames, 10);
    EXPECT_EQ(countFrames(g, 300), 0);
    // The flag tells that the set-up worked, not that frames are still coming; it stays true after
    // the end and also after close.
    EXPECT_TRUE(g.bGrabberReady);
}

TEST(vqQtVideoGrabber, AStreamCutOffMidwayEndsCapture)
{
    // a live stream through a pipe whose writer dies, as a camera that is unplugged
    const std::string dir = vqtest::makeTempDir("grabber");
    const std::string fifo = dir + "/stream.nut";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The writer is started first because opening a pipe waits for the other end: ffmpeg blocks
    // until initGrabber opens it for reading. -re paces the stream like a live one, -y is needed
    // as the pipe already exists, and 60 s is far more than the test takes, so the stream ends by
    // the kill and not by itself.
    vqtest::Child writer = vqtest::spawn("/usr/bin/ffmpeg",
        {"-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i", pattern(160, 120, 30),
         "-t", "60", "-c:v", "rawvideo", "-f", "nut", "-y", fifo});
    ASSERT_TRUE(vqAddVideoSource("pipe", fifo.c_str(), "nut"));
    vqQtVideoGrabber g;
    g.initGrabber(160, 120);
    ASSERT_TRUE(g.bGrabberReady);
    // Half a second of frames shows that the stream was running before it is cut.
    EXPECT_TRUE(framesCome(g, 15));
    vqtest::kill(writer);
    // what was already in the pipe, until none has come for half a second
    EXPECT_TRUE(pollFrames(g, 30, 20000, 500).bQuiet) << "frames went on after the stream was cut";
    EXPECT_EQ(countFrames(g, 500), 0) << "frames after the stream was cut";
    g.close();
    g.grabFrame();
    EXPECT_FALSE(g.isFrameNew());
}

TEST(vqQtVideoGrabber, ASecondInitGrabberStartsAgain)
{
    ASSERT_TRUE(vqAddVideoSource("again", quadrants(320, 240, 30).c_str(), "lavfi"));
    vqQtVideoGrabber g;
    g.initGrabber(320, 240);
    ASSERT_TRUE(waitForFrame(g));
    // Read while the first capture runs. After the second initGrabber the number must be the same:
    // one more would be a capture left behind.
    const int threadsOne = threadsHere();
    g.initGrabber(64, 48);
    ASSERT_TRUE(g.bGrabberReady);
    EXPECT_EQ(g.width, 64);
    EXPECT_EQ(threadsHere(), threadsOne) << "the first capture is still running";
    ASSERT_TRUE(waitForFrame(g));
    EXPECT_TRUE(isColor(pixelAt(g.getPixels(), 64, 60, 47), 'g'));
    vqtest::beginFrame();
    vqSetColor(255, 255, 255);
    g.draw(0, 0);
    // x = 65 lies just past the new width of 64, where a picture still drawn 320 wide would cover
    // the background.
    EXPECT_EQ(vqtest::readPixel(65, 10).r, 200) << "the texture kept the first size";
}

TEST(vqQtVideoGrabber, CloseStopsCaptureAndKeepsTheBuffer)
{
    ASSERT_TRUE(vqAddVideoSource("closing", pattern(160, 120, 30).c_str(), "lavfi"));
    vqQtVideoGrabber g;
    g.initGrabber(160, 120);
    ASSERT_TRUE(waitForFrame(g));
    g.close();
    // close ends the capture but not the grabber's state: the last picture stays readable, and the
    // later calls, a second close among them, are silent and do nothing.
    EXPECT_TRUE(g.bGrabberReady);
    EXPECT_NE(g.getPixels(), nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(countFrames(g, 200), 0);
    g.videoSettings();
    g.close();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(vqQtVideoGrabber, ADestroyedGrabberStopsItsCapture)
{
    const int before = threadsHere();
    {
        ASSERT_TRUE(vqAddVideoSource("destroyed", pattern(160, 120, 30).c_str(), "lavfi"));
        vqQtVideoGrabber g;
        g.initGrabber(160, 120);
        ASSERT_TRUE(waitForFrame(g));
        // Makes sure that capturing does add a thread; otherwise the equal counts below would say
        // nothing.
        EXPECT_GT(threadsHere(), before);
    }
    // Read right after the destructor, so it must have waited for its thread to finish and not
    // merely told it to stop.
    EXPECT_EQ(threadsHere(), before);
}

TEST(vqQtVideoGrabber, VideoSettingsReportsAndCaptureGoesOn)
{
    ASSERT_TRUE(vqAddVideoSource("settings", pattern(640, 480, 30).c_str(), "lavfi"));
    vqQtVideoGrabber g;
    g.initGrabber(320, 240);
    ASSERT_TRUE(waitForFrame(g));
    testing::internal::CaptureStdout();
    g.videoSettings();
    const std::string out = testing::internal::GetCapturedStdout();
    // The report says paused because videoSettings holds the capture while it runs. The
    // waitForFrame and framesCome that follow check that it is released again.
    EXPECT_EQ(out, "video settings: settings\n"
                   "  input: testsrc2=size=640x480:rate=30\n"
                   "  format: lavfi\n"
                   "  capture: 320 x 240, from 640 x 480 yuv420p at 30 fps, paused\n"
                   "  controls: none\n");
    ASSERT_TRUE(waitForFrame(g)) << "capture did not resume";
    EXPECT_TRUE(framesCome(g, 8));
}

TEST(SeqGrabberModalFilterUPP, TakesOnlyTheUpdateOfItsWindow)
{
    GrafPort mine = {true, false}, other = {true, false};
    struct FilterCase { short what; GrafPort* target; bool bTaken; };
    const FilterCase cases[] = {
        {updateEvt, &mine, true},
        {updateEvt, &other, false},   // another window's update
        {mouseDown, &mine, false},
        {keyDown, &mine, false},
        {nullEvent, &mine, false},
    };
    for (const FilterCase& c : cases) {
        // Set again for each case, since a taken update clears the flag of its window.
        mine.bUpdatePending = other.bUpdatePending = true;
        // The event carries its window as a number in the message field, and the filter gets its
        // own window the same way through the last argument. An update is taken when the two are
        // equal.
        EventRecord e = {c.what, (long)c.target, 0, 0};
        short item = 0;
        EXPECT_EQ(SeqGrabberModalFilterUPP(nullptr, &e, &item, (long)&mine), c.bTaken) << c.what;
        EXPECT_EQ(mine.bUpdatePending, !c.bTaken);
        EXPECT_TRUE(other.bUpdatePending);
        // Shows that an update which was begun has also been ended.
        EXPECT_FALSE(mine.bInUpdate);
    }
}

TEST(vqQtVideoGrabber, ATransparentSourceStillShowsEveryFrame)
{
    // a source whose every pixel has alpha 0: the layer must still mark its frames
    ASSERT_TRUE(vqAddVideoSource("transparent", "color=c=red@0.0:s=64x48:r=30,format=rgba", "lavfi"));
    vqQtVideoGrabber g;
    testing::internal::CaptureStdout();
    g.initGrabber(64, 48);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(g.bGrabberReady);
    ASSERT_TRUE(waitForFrame(g)) << "frames with alpha 0 were not picked up";
    EXPECT_TRUE(isColor(pixelAt(g.getPixels(), 64, 32, 24), 'r'));
    EXPECT_TRUE(framesCome(g, 8));
}

TEST(vqQtVideoGrabber, AnInputThatTakesARateIsOpenedAt30)
{
    // the X11 screen grab delivers 29.97 fps unless asked: it is opened again at 30
    const char* display = getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(vqAddVideoSource("screen", display, "x11grab"));
    vqQtVideoGrabber g;
    testing::internal::CaptureStdout();
    g.initGrabber(320, 256);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(g.bGrabberReady);
    ASSERT_TRUE(waitForFrame(g));
    testing::internal::CaptureStdout();
    g.videoSettings();
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("  format: x11grab\n"), std::string::npos) << report;
    // The text before the number matters: a grab left at its own rate would report 29.97 here.
    EXPECT_NE(report.find(" at 30 fps, paused\n"), std::string::npos) << report;
}

// The layer on its own: an offscreen and a sequence grabber made by hand.
struct LayerRig {
    // The offscreen draws straight into this memory, so it must outlive gworld. It does: the
    // destructor's body disposes of gworld before the members are destroyed.
    std::vector<unsigned char> buffer;
    GWorldPtr gworld = nullptr;
    SeqGrabComponent sg = nullptr;
    SGChannel channel = nullptr;
    Rect bounds = {0, 0, 0, 0};

    // the last component of the walk: the source registered just before
    bool open(int w, int h)
    {
        return prepare(w, h) && SGStartPreview(sg) == noErr;
    }
    // as open, up to SGPrepare
    bool prepare(int w, int h)
    {
        buffer.assign((size_t)w * h * 4, 0);
        MacSetRect(&bounds, 0, 0, (short)w, (short)h);
        if (QTNewGWorldFromPtr(&gworld, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0,
                               buffer.data(), (long)w * 4) != noErr)
            return false;
        Component c = nullptr, last = nullptr;
        ComponentDescription d = {SeqGrabComponentType, 0, 0, 0, 0};
        while ((c = FindNextComponent(c, &d)) != nullptr) last = c;
        sg = OpenComponent(last);
        return SGInitialize(sg) == noErr && SGSetGWorld(sg, gworld, nullptr) == noErr &&
               SGNewChannel(sg, VideoMediaType, &channel) == noErr &&
               SGSetChannelUsage(channel, seqGrabPreview) == noErr &&
               SGSetChannelBounds(channel, &bounds) == noErr && SGPrepare(sg, false, true) == noErr;
    }
    // SGIdle until the top-left alpha byte is set; clears it again
    bool frameWithin(int ms)
    {
        auto t0 = Clock::now();
        while (Clock::now() - t0 < std::chrono::milliseconds(ms)) {
            SGIdle(sg);
            if (buffer[0] != 0) {
                buffer[0] = 0;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    ~LayerRig()
    {
        if (sg) CloseComponent(sg);
        DisposeGWorld(gworld);
    }
};

TEST(qtSequenceGrabber, SourcesAreWalkedInOrderWithTheirInformation)
{
    ASSERT_TRUE(vqAddVideoSource("walk one", "testsrc=size=32x32:rate=5", "lavfi"));
    ASSERT_TRUE(vqAddVideoSource("walk two", "/tmp/some movie.mp4", nullptr));
    ComponentDescription d = {SeqGrabComponentType, qtSourceSubType, 0, 0, 0};
    std::vector<std::pair<std::string, std::string>> seen;
    // 256 bytes hold the longest string of this kind: one length byte and up to 255 characters.
    Handle name = NewHandle(256), info = NewHandle(256);
    for (Component c = FindNextComponent(nullptr, &d); c; c = FindNextComponent(c, &d)) {
        ComponentDescription got = {0, 0, 0, 0, 0};
        ASSERT_EQ(GetComponentInfo(c, &got, name, info, nullptr), noErr);
        EXPECT_EQ(got.componentType, SeqGrabComponentType);
        EXPECT_EQ(got.componentManufacturer, qtVelquinManufacturer);
        // length-prefixed: the first byte counts the characters after it
        const unsigned char* n = reinterpret_cast<unsigned char*>(*name);
        const unsigned char* i = reinterpret_cast<unsigned char*>(*info);
        // Copied into std::string at once, because the next round writes into the same two handles
        // and they are disposed of after the loop.
        seen.push_back({std::string((const char*)n + 1, n[0]), std::string((const char*)i + 1, i[0])});
    }
    DisposeHandle(name);
    DisposeHandle(info);
    // Stops the test before seen.size() - 2, which is unsigned and would wrap round to a huge
    // index. The checks look at the end of the list because earlier tests may have registered
    // sources as well.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[seen.size() - 2], std::make_pair(std::string("walk one"), std::string("testsrc=size=32x32:rate=5")));
    EXPECT_EQ(seen.back(), std::make_pair(std::string("walk two"), std::string("/tmp/some movie.mp4")));
    EXPECT_EQ(FindNextComponent(reinterpret_cast<Component>(&seen), &d), nullptr) << "an unknown component";
    EXPECT_EQ(OpenComponent(nullptr), nullptr);
    EXPECT_NE(SGInitialize(nullptr), noErr);
}

TEST(qtSequenceGrabber, PauseStopsDrawingAndResumeGoesOn)
{
    ASSERT_TRUE(vqAddVideoSource("pausing", pattern(64, 48, 30).c_str(), "lavfi"));
    LayerRig rig;
    ASSERT_TRUE(rig.open(64, 48));
    ASSERT_TRUE(rig.frameWithin(10000));
    // Starts at the second pixel, as frameWithin has just cleared the alpha of the first.
    for (size_t i = 4; i < rig.buffer.size(); i += 4) ASSERT_NE(rig.buffer[i], 0) << "a transparent pixel";
    ASSERT_EQ(SGPause(rig.sg, 1), noErr);
    // 300 ms is about nine frame periods at 30 fps, ample time for a frame to be drawn if the
    // pause did not hold.
    EXPECT_FALSE(rig.frameWithin(300)) << "drawn while paused";
    ASSERT_EQ(SGPause(rig.sg, 0), noErr);
    EXPECT_TRUE(rig.frameWithin(10000)) << "not resumed";
}

TEST(qtSequenceGrabber, BoundsMustLieInsideTheOffscreen)
{
    ASSERT_TRUE(vqAddVideoSource("bounded", pattern(64, 48, 30).c_str(), "lavfi"));
    LayerRig rig;
    ASSERT_TRUE(rig.open(64, 48));
    struct BoundsCase { short left, top, right, bottom; OSErr want; };
    // right and bottom are exclusive, so 64 x 48 just fits and 65 or 49 is one too many. The
    // fourth case has no width. The full size comes last on purpose: it is what SGGetChannelBounds
    // must give back below.
    const BoundsCase cases[] = {
        {0, 0, 65, 48, paramErr}, {0, 0, 64, 49, paramErr}, {-1, 0, 10, 10, paramErr},
        {10, 10, 10, 20, paramErr}, {0, 0, 32, 24, noErr}, {0, 0, 64, 48, noErr},
    };
    for (const BoundsCase& c : cases) {
        Rect r;
        MacSetRect(&r, c.left, c.top, c.right, c.bottom);
        EXPECT_EQ(SGSetChannelBounds(rig.channel, &r), c.want)
            << c.left << " " << c.top << " " << c.right << " " << c.bottom;
    }
    Rect got = {0, 0, 0, 0}, video = {0, 0, 0, 0};
    EXPECT_EQ(SGGetChannelBounds(rig.channel, &got), noErr);
    EXPECT_EQ(got.right, 64);
    // This is the size of the source's picture, which the changed bounds do not affect.
    EXPECT_EQ(SGGetVideoRect(rig.channel, &video), noErr);
    EXPECT_EQ(video.right, 64);
    EXPECT_EQ(video.bottom, 48);
    // a channel of a closed grabber is no channel
    CloseComponent(rig.sg);
    SGChannel stale = rig.channel;
    // Set to null so that the destructor does not close the grabber a second time. The old channel
    // value is kept in stale to be tried after the close.
    rig.sg = nullptr;
    EXPECT_EQ(SGGetChannelBounds(stale, &got), invalidComponentID);
    EXPECT_EQ(SGIdle(nullptr), invalidComponentID);
}

// A raw Motion-JPEG file declares 25 fps and takes a rate: asked for 30 after
// SGPrepare it is opened again at 30. When that fails (the file is gone), the
// instance is no longer prepared: SGStartPreview tries afresh and refuses,
// and nothing is captured from an input that is not there.
TEST(qtSequenceGrabber, ARateWhoseReopenFailsLeavesNothingToStart)
{
    const std::string dir = vqtest::makeTempDir("reopen");
    struct ReopenCase { bool bRemove; OSErr rate; bool bStarts; };
    const ReopenCase cases[] = {
        {false, noErr, true},
        {true, noDeviceForChannel, false},
    };
    for (const ReopenCase& c : cases) {
        SCOPED_TRACE(c.bRemove ? "removed before the rate" : "kept");
        const std::string file = dir + (c.bRemove ? "/removed.mjpeg" : "/kept.mjpeg");
        const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i " + pattern(64, 48, 25) +
                                " -t 2 -c:v mjpeg -f mjpeg " + file;
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        ASSERT_TRUE(vqAddVideoSource("raw file", file.c_str(), "mjpeg"));
        LayerRig rig;
        ASSERT_TRUE(rig.prepare(64, 48));
        if (c.bRemove) ASSERT_EQ(remove(file.c_str()), 0);
        EXPECT_EQ(SGSetFrameRate(rig.channel, 30 << 16), c.rate);
        const OSErr started = SGStartPreview(rig.sg);
        if (c.bStarts) {
            EXPECT_EQ(started, noErr);
            EXPECT_TRUE(rig.frameWithin(10000));
        } else {
            EXPECT_EQ(started, noDeviceForChannel);
            EXPECT_FALSE(rig.frameWithin(300));
            EXPECT_EQ(SGIdle(rig.sg), noErr) << "what never started is not lost";
        }
    }
}

//--- in a fresh process -----------------------------------------------------
struct ChildCase { const char* mode; std::string out; std::string state; };

TEST(vqQtVideoGrabber, FreshProcessReports)
{
    const std::string sgMessage = "***** Error in SGInitialize (check cam drivers, vdig or winvidg)*****\n";
    const std::string block = "found a device to capture with \nType: barg\nManufacturer: vqln\n";
    // out is compared with the child's standard output and state with its standard error. An empty
    // state marks the case that captures, whose number of frames varies from run to run and is
    // therefore parsed further down.
    std::vector<ChildCase> cases = {
        {"none", sgMessage, "ready 0 pixels null frames 0\n"},
        {"verbose", "\n" + kHyphens + "attempting to set up vqQtVideoGrabber\n" + sgMessage,
         "ready 0 pixels null frames 0\n"},
        {"two", "\n" + kHyphens + "attempting to set up vqQtVideoGrabber\n" +
                    block + "Name: first pattern\nName: testsrc2=size=320x240:rate=30\n" +
                    block + "Name: second pattern\nName: testsrc=size=160x120:rate=30\n" +
                    "set to capture at 30 fps \nend setup vqQtVideoGrabber\n" + kHyphens + "\n",
         ""},
        {"missing", "\n" + kHyphens + "attempting to set up vqQtVideoGrabber\n" + block +
                        "Name: lost movie\nName: /nonexistent/velquin/movie.mp4\n"
                        "***** vqQtVideoGrabber error *****\n" + kHyphens + "\n",
         "ready 0 pixels set frames 0\n"},
    };
    const bool bCameras = captureDevicesHere() > 0;
    for (const ChildCase& c : cases) {
        SCOPED_TRACE(c.mode);
        // A state starting with "ready 0 pixels null" expects an empty walk, which a machine with
        // a camera cannot offer.
        if (bCameras && c.state.find("ready 0 pixels null") == 0) continue;   // a camera would be found
        vqtest::Child child = vqtest::spawn(childPath(), {c.mode});
        ASSERT_EQ(vqtest::waitExit(child, 60000), 0) << child.err();
        // Real devices would add their own blocks to the report, so the exact text is compared
        // only where there are none.
        if (!bCameras) EXPECT_EQ(child.out(), c.out);
        if (!c.state.empty()) {
            EXPECT_EQ(child.err(), c.state);
        } else {
            // the two patterns: the second, found last, is captured
            int ready = 0, frames = 0;
            char px[8] = {0};
            // %7s leaves room in px for the closing zero. Three values read means that the whole
            // line had the expected form.
            ASSERT_EQ(sscanf(child.err().c_str(), "ready %d pixels %7s frames %d", &ready, px, &frames), 3);
            EXPECT_EQ(ready, 1);
            EXPECT_GE(frames, 8);
        }
    }
    // Comes after the loop, so the cases that can run with a camera have been checked before the
    // test is marked as skipped.
    if (bCameras) GTEST_SKIP() << "this machine has capture devices: no walk here is empty";
}
