// The movie player's sound, through the kit's player on real movie files made
// at test time, recorded from the headless rig's null sink: levels and sides at
// each volume, pause, close and a second load, sound without picture, a sound
// track that cannot be decoded or is damaged, and picture and sound in step.
#include "Velquin.h"
#include "vqMovieFixtures.h"
#include "vqSoundAnalysis.h"
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace vqtest;

namespace {

constexpr int kRecRate = 44100;
// the fixtures' tone: 0.5 sin, 440 Hz left and 660 Hz right
constexpr double kToneRms = 0.5 / M_SQRT2;



std::string quote(const std::string& s) { return "'" + s + "'"; }

// Serves the player for ms milliseconds as an application's update would (about 200 Hz)
void serve(vqQtVideoPlayer& p, int ms)
{
    const double end = nowSeconds() + ms / 1000.0;
    while (nowSeconds() < end) {
        p.idleMovie();
        p.isFrameNew();
        sleepMs(5);
    }
}

Waiter serving(vqQtVideoPlayer& p)
{
    return [&p](int ms) { serve(p, ms); };
}

double level(const std::vector<float>& x) { return rms(x, 0, x.size()); }
// Power of one frequency as the median over 2048-sample pieces: a piece that a
// stream, or the sound server, loses on a busy machine does not bias it
double tonePower(const std::vector<float>& x, double hz)
{
    std::vector<double> p;
    for (size_t b = 0; b + 2048 <= x.size(); b += 2048) p.push_back(vqtest::tonePower(x, b, b + 2048, hz, kRecRate));
    if (p.empty()) return 0;
    std::sort(p.begin(), p.end());
    return p[p.size() / 2];
}
Tone measureTone(const std::vector<float>& x) { return vqtest::measureTone(x, kRecRate); }

// The recorder and its mapping onto the steady clock, with what the test
// measured of the machine: how long a change the player makes takes to be
// recorded (the device's queue, the next buffer, the recorder's least lag)
struct Heard {
    SinkRecorder rec{kRecRate};
    RecordingClock clock{rec};
    double delay = 0;

    // Serves until the player's sound is heard: the sound server takes a
    // moment to start a new stream
    bool started(vqQtVideoPlayer& p, size_t from = 0)
    {
        size_t at = 0;
        return waitForSound(rec, from, 1e-2f, &at, 20000, serving(p));
    }
    // Pauses until the sink is quiet, then measures the delay from the
    // player's going on to its sound in the recording
    bool measureDelay(vqQtVideoPlayer& p)
    {
        p.setPaused(true);
        size_t quiet = 0, onset = 0;
        if (!waitForSound(rec, clock.indexAt(nowSeconds()), 1e-2f, &quiet, 10000, serving(p), true, kRecRate / 10))
            return false;
        const double w = nowSeconds();
        p.setPaused(false);
        if (!waitForSound(rec, quiet, 1e-2f, &onset, 10000, serving(p))) return false;
        delay = clock.wallAt((double)onset) - w;
        return true;
    }
    // What the sink played over `seconds` once a change made at wall time t is
    // heard (past three times the measured delay), serving the player
    Stereo after(vqQtVideoPlayer& p, double t, double seconds)
    {
        return recordSpan(rec, clock, t + 3 * delay, seconds, serving(p));
    }
};

// An application's own stream: a 1000 Hz sine of amplitude 0.2 on both sides
class ToneApp : public vqSimpleApp {
public:
    void audioRequested(float* out, int frames, int channels) override
    {
        for (int f = 0; f < frames; f++) {
            const float v = (float)(0.2 * std::sin(phase));
            phase += 2 * M_PI * 1000.0 / 44100.0;
            for (int c = 0; c < channels; c++) out[f * channels + c] = v;
        }
    }

private:
    double phase = 0;
};

MovieSpec tonesMovie(int frames)
{
    MovieSpec s;
    s.codec = MovieCodec::H264Mp4;
    s.frames = frames;
    s.bAudio = true;
    return s;
}

// The player with its window's GL context current, loading without textures
// (the sound is what is looked at here)
bool load(vqQtVideoPlayer& p, const std::string& path)
{
    p.setUseTexture(false);
    return p.loadMovie(path.c_str());
}

// A movie whose sound track no decoder knows: a Matroska file with 16-bit PCM
// whose codec name is overwritten by one of the same length.
std::string makeUndecodableSound(const std::string& dir)
{
    const std::string path = dir + "/unknowncodec.mkv";
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=s=160x120:r=30:d=2 "
                            "-f lavfi -i sine=f=440:r=44100:d=2 -c:v mjpeg -c:a pcm_s16le " + quote(path);
    if (system(cmd.c_str()) != 0) return "";
    std::vector<unsigned char> bytes = readFile(path);
    const std::string from = "A_PCM/INT/LIT", to = "A_VQX/INT/LIT";
    auto it = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    if (it == bytes.end()) return "";
    std::copy(to.begin(), to.end(), it);
    return writeFile(path, bytes) ? path : "";
}

// A movie that flashes white on its first frame of every second, on which its
// sound clicks (5 ms of 1 kHz); black and silent in between
std::string makeFlashMovie(const std::string& dir, int seconds)
{
    const std::string path = dir + "/flash" + std::to_string(seconds) + ".mp4";
    const std::string d = std::to_string(seconds);
    const std::string cmd =
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=black:s=160x120:r=30:d=" + d +
        " -f lavfi -i \"aevalsrc=exprs='if(lt(mod(t,1),0.005),0.8*sin(2*PI*1000*t),0)':s=48000:d=" + d +
        "\" -vf \"geq=lum='if(lt(mod(N,30),1),235,16)':cb=128:cr=128\" -c:v libx264 -g 30 -bf 2 "
        "-pix_fmt yuv420p -c:a aac -b:a 128k " + quote(path);
    return system(cmd.c_str()) == 0 ? path : "";
}

} // namespace

TEST(vqQtVideoPlayerSound, BothTonesOnTheirSidesAtEachVolumePauseAndClose)
{
    ASSERT_NE(getenv("VQ_SINK"), nullptr) << "run under scripts/headless";
    const std::string path = makeMovie(movieDir(), tonesMovie(600));
    ASSERT_FALSE(path.empty());
    Heard heard;
    vqQtVideoPlayer p;
    ASSERT_TRUE(load(p, path));
    ASSERT_TRUE(heard.started(p)) << "no sound";
    ASSERT_TRUE(heard.measureDelay(p));

    struct VolumeCase {
        int volume;
        double gain;
    };
    const VolumeCase cases[] = {{256, 1.0}, {128, 0.5}, {0, 0.0}, {-256, 0.0}, {256, 1.0}};
    for (const VolumeCase& c : cases) {
        p.setVolume(c.volume);
        const Stereo s = heard.after(p, nowSeconds(), 0.5);
        ASSERT_GT(s.size(), (size_t)kRecRate / 4);
        if (c.gain == 0) {
            EXPECT_LT(level(s.left), 1e-4) << "volume " << c.volume;
            EXPECT_LT(level(s.right), 1e-4) << "volume " << c.volume;
            continue;
        }
        const Tone l = measureTone(s.left), r = measureTone(s.right);
        EXPECT_NEAR(l.level / kToneRms, c.gain, 0.08 * c.gain) << "left at volume " << c.volume;
        EXPECT_NEAR(r.level / kToneRms, c.gain, 0.08 * c.gain) << "right at volume " << c.volume;
        EXPECT_NEAR(l.hz, 440, 2) << "volume " << c.volume;
        EXPECT_NEAR(r.hz, 660, 2) << "volume " << c.volume;
    }

    p.setPaused(true);
    const Stereo paused = heard.after(p, nowSeconds(), 0.4);
    EXPECT_LT(level(paused.left), 1e-4);
    p.setPaused(false);
    const Stereo resumed = heard.after(p, nowSeconds(), 0.4);
    EXPECT_NEAR(measureTone(resumed.left).level / kToneRms, 1.0, 0.08);

    p.closeMovie();
    const Stereo closed = recordSpan(heard.rec, heard.clock, nowSeconds() + 3 * heard.delay, 0.4);
    ASSERT_GT(closed.size(), (size_t)kRecRate / 5);
    EXPECT_LT(level(closed.left), 1e-4) << "the sound went on after closeMovie";
}

TEST(vqQtVideoPlayerSound, PlaysAlongsideTheApplicationsOwnStream)
{
    const std::string path = makeMovie(movieDir(), tonesMovie(300));
    ASSERT_FALSE(path.empty());
    Heard heard;
    ToneApp app;
    vqAudioSetup(2, 0, &app, 44100, 256, 4);
    vqQtVideoPlayer p;
    ASSERT_TRUE(load(p, path));
    // both streams playing steadily: the movie's tone in every piece of the
    // last second (the player may start its sound again once, to meet the picture)
    const bool bBoth = waitUntil([&] {
        const Stereo s = slice(heard.rec.take(), heard.clock.indexAt(nowSeconds() - 1.0), heard.rec.frames());
        if (s.size() < (size_t)kRecRate / 2) return false;
        for (size_t b = 0; b + 1024 <= s.size(); b += 1024) {
            if (vqtest::tonePower(s.right, b, b + 1024, 660, kRecRate) < 0.5 * kToneRms * kToneRms) return false;
        }
        return tonePower(s.left, 1000) > 0.5 * 0.02;
    }, 20000, serving(p));
    ASSERT_TRUE(bBoth) << "the two streams were not heard together";
    const Stereo s = recordSpan(heard.rec, heard.clock, nowSeconds(), 0.6, serving(p));
    vqAudioEndStream();
    p.closeMovie();
    ASSERT_GT(s.size(), (size_t)kRecRate / 4);
    // the movie's tone on its side, the application's on both, each at its level
    const double movie = kToneRms * kToneRms, own = 0.2 * 0.2 / 2;
    EXPECT_NEAR(tonePower(s.left, 440) / movie, 1.0, 0.25);
    EXPECT_NEAR(tonePower(s.right, 660) / movie, 1.0, 0.25);
    EXPECT_NEAR(tonePower(s.left, 1000) / own, 1.0, 0.25);
    EXPECT_NEAR(tonePower(s.right, 1000) / own, 1.0, 0.25);
    EXPECT_LT(tonePower(s.left, 660), 1e-3 * movie);
}

TEST(vqQtVideoPlayerSound, SoundWithoutPictureAndASecondLoad)
{
    const std::string dir = makeTempDir("playersound");
    const std::string audioOnly = makeAudioOnlyFile(movieDir(), 6.0, ".m4a");
    ASSERT_FALSE(audioOnly.empty());
    // a second movie told apart by its pitch: 300 Hz on both sides
    const std::string other = dir + "/other.m4a";
    ASSERT_EQ(system(("ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=f=300:r=44100:d=6 "
                      "-c:a aac " + quote(other)).c_str()),
              0);
    Heard heard;
    vqQtVideoPlayer p;
    ASSERT_TRUE(load(p, audioOnly));
    ASSERT_TRUE(heard.started(p)) << "no sound";
    ASSERT_TRUE(heard.measureDelay(p));
    const Stereo s = heard.after(p, nowSeconds(), 0.6);
    EXPECT_NEAR(measureTone(s.left).hz, 440, 2);
    EXPECT_NEAR(measureTone(s.right).hz, 660, 2);
    EXPECT_NEAR(measureTone(s.left).level / kToneRms, 1.0, 0.08);
    EXPECT_GT(p.getPosition(), 0.0f);
    // looping (the mode after loading): the sound starts again after its end
    p.setPosition(0.9f);
    ASSERT_TRUE(waitUntil([&] { return p.getPosition() < 0.5f; }, 20000, serving(p))) << "did not wrap";
    const Stereo wrapped = heard.after(p, nowSeconds(), 0.5);
    EXPECT_NEAR(measureTone(wrapped.left).level / kToneRms, 1.0, 0.1) << "silent after the wrap";
    EXPECT_LT(p.getPosition(), 0.5f);

    // the first movie's stream is closed: only the second one's sound is heard
    const size_t loadedAt = heard.rec.frames();
    ASSERT_TRUE(load(p, other));
    ASSERT_TRUE(waitUntil([&] {
        const Stereo s = slice(heard.rec.take(), std::max(loadedAt, heard.clock.indexAt(nowSeconds() - 0.1)),
                               heard.rec.frames());
        return s.size() > 2048 && std::fabs(measureTone(s.left).hz - 300) < 5;
    }, 20000, serving(p))) << "the second movie was not heard";
    const Stereo t = heard.after(p, nowSeconds(), 0.6);
    EXPECT_NEAR(measureTone(t.left).hz, 300, 2);
    EXPECT_NEAR(measureTone(t.right).hz, 300, 2);
    p.closeMovie();
}

TEST(vqQtVideoPlayerSound, UndecodableSoundPlaysThePictureSilently)
{
    const std::string dir = makeTempDir("playersound-codec");
    const std::string path = makeUndecodableSound(dir);
    ASSERT_FALSE(path.empty()) << "could not make the movie";
    SinkRecorder rec(kRecRate);
    vqQtVideoPlayer p;
    ASSERT_TRUE(load(p, path));
    int newFrames = 0;
    const bool bPlayed = waitUntil([&] {
        p.idleMovie();
        newFrames += p.isFrameNew();
        return newFrames > 20;
    }, 20000);
    EXPECT_TRUE(bPlayed) << "the picture did not play";
    const Stereo s = rec.take();
    EXPECT_LT(level(s.left), 1e-4);
    p.closeMovie();
}

TEST(vqQtVideoPlayerSound, DamagedSoundInTheMiddlePlaysOn)
{
    const std::string path = makeCorruptMovie(movieDir(), tonesMovie(300));
    ASSERT_FALSE(path.empty());
    SinkRecorder rec(kRecRate);
    vqQtVideoPlayer p;
    ASSERT_TRUE(load(p, path));
    p.setLoopState(VQ_LOOP_NONE);
    RecordingClock clock(rec);
    size_t at = 0;
    ASSERT_TRUE(waitForSound(rec, 0, 1e-2f, &at, 20000, serving(p))) << "no sound";
    // played through the damage (the middle tenth of the 10 s movie): past it,
    // picture and sound go on. Stopped: the position stands for two seconds.
    p.setPosition(0.35f);
    float last = p.getPosition();
    double moved = nowSeconds();
    waitUntil([&] {
        if (p.getPosition() != last) moved = nowSeconds();
        last = p.getPosition();
        return last > 0.6f || nowSeconds() - moved > 2.0;
    }, 30000, serving(p));
    ASSERT_GT(p.getPosition(), 0.6f) << "the movie stopped in the damage";
    const double past = nowSeconds();
    int newFrames = 0;
    waitUntil([&] {
        p.idleMovie();
        newFrames += p.isFrameNew();
        return newFrames > 10;
    }, 20000);
    EXPECT_GT(newFrames, 10);
    const Stereo after = recordSpan(rec, clock, past + 0.1, 0.6, serving(p));
    EXPECT_NEAR(measureTone(after.left).hz, 440, 2) << "no sound after the damage";
    EXPECT_GT(p.getPosition(), 0.65f);
}

// Each flash drawn and each click reaching the sink, on one timeline: the
// steady clock, the recording mapped onto it by a RecordingClock (which lies
// after the true beginning by the recorder's least lag, the same for every
// click). Flash times are those at which the player drew them (no display lag
// under Xvfb). What the run measured of the machine: the usual interval between
// new pictures, how much later than that the late ones came (the 95th
// percentile's excess: a busy machine decodes late now and then), and the
// longest wait between two looks at the player. A flash is seen at the first
// look after its click is heard, give or take half a picture's interval (a
// picture shown on the frame loop's pace rather than at its time) and the
// lateness of a late picture. The first picture after the jump is decoded from
// its keyframe and then held until its sound is heard, a quarter of a second at
// most: its flash is allowed that on top.
struct SyncRun {
    std::vector<double> flashes, clicks;
    double frameInterval = 0, frameLateness = 0, longestLook = 0, jumpedAt = 0;
    double tolerance() const { return frameInterval / 2 + frameLateness + longestLook; }
    double afterJump() const { return tolerance() + 0.25; }
    // the allowance for a flash: the first one after the jump has its own
    double allowed(double flash) const
    {
        if (jumpedAt <= 0) return tolerance();
        for (double f : flashes) {
            if (f >= jumpedAt) return f == flash ? afterJump() : tolerance();
        }
        return tolerance();
    }
};

SyncRun playFlashes(vqQtVideoPlayer& p, SinkRecorder& rec, double seconds, double jumpAt, float jumpTo)
{
    SyncRun run;
    RecordingClock clock(rec);
    std::vector<double> newFrames;
    const double t0 = nowSeconds();
    double looked = t0;
    bool bWasBright = false, bJumped = false;
    while (nowSeconds() - t0 < seconds) {
        p.idleMovie();
        run.longestLook = std::max(run.longestLook, nowSeconds() - looked);
        looked = nowSeconds();
        if (p.isFrameNew()) {
            newFrames.push_back(nowSeconds());
            const unsigned char* px = p.getPixels();
            const bool bBright = px != nullptr && px[(p.height / 2 * p.width + p.width / 2) * 3] > 128;
            if (bBright && !bWasBright) run.flashes.push_back(nowSeconds());
            bWasBright = bBright;
        }
        if (!bJumped && nowSeconds() - t0 > jumpAt) {
            p.setPosition(jumpTo);
            run.jumpedAt = nowSeconds();
            bJumped = true;
        }
        sleepMs(3);
    }
    std::vector<double> gaps;
    for (size_t i = 1; i < newFrames.size(); i++) gaps.push_back(newFrames[i] - newFrames[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    if (!gaps.empty()) {
        run.frameInterval = gaps[gaps.size() / 2];
        run.frameLateness = gaps[gaps.size() * 95 / 100] - run.frameInterval;
    }
    const Stereo s = recordSpan(rec, clock, 0.0, nowSeconds());
    // a click: a sample above 0.2 after at least 100 ms of quiet
    size_t quiet = 0;
    for (size_t i = 0; i < s.size(); i++) {
        if (std::fabs(s.left[i]) > 0.2f) {
            if (quiet > (size_t)kRecRate / 10) run.clicks.push_back(clock.wallAt((double)i));
            quiet = 0;
        } else {
            quiet++;
        }
    }
    return run;
}

TEST(vqQtVideoPlayerSound, FlashesAndClicksStayTogether)
{
    const std::string dir = makeTempDir("playersound-sync");
    const std::string path = makeFlashMovie(dir, 12);
    ASSERT_FALSE(path.empty());
    struct RateCase {
        float speed;
        double seconds;
    };
    // 24 s at speed 1 wraps the 12 s movie once and jumps once; the other speeds
    // are heard at another pitch and flash at another pace
    const RateCase cases[] = {{1.0f, 24}, {0.5f, 12}, {2.0f, 12}};
    for (const RateCase& c : cases) {
        SinkRecorder rec(kRecRate);
        vqQtVideoPlayer p;
        ASSERT_TRUE(load(p, path));
        // the stream plays once the first click is heard
        size_t at = 0;
        ASSERT_TRUE(waitForSound(rec, 0, 0.2f, &at, 20000, serving(p))) << "no click";
        p.setPaused(true);
        p.setPosition(0);
        p.setSpeed(c.speed);
        const SyncRun run = playFlashes(p, rec, c.seconds, c.seconds / 3, 0.25f);
        p.closeMovie();
        ASSERT_GE(run.flashes.size(), 5u) << "speed " << c.speed;
        ASSERT_GE(run.clicks.size(), 5u) << "speed " << c.speed;
        // each flash against the click nearest to it
        double worst = 0, worstAt = 0, worstAllowed = run.tolerance();
        int paired = 0;
        std::vector<double> offsets;
        for (double f : run.flashes) {
            double best = 1e9;
            for (double k : run.clicks) {
                if (std::fabs(k - f) < std::fabs(best)) best = k - f;
            }
            if (std::fabs(best) > 0.3) continue;   // a flash whose click was cut by the jump
            offsets.push_back(best);
            // the flash farthest beyond its allowance is the one judged
            if (std::fabs(best) / run.allowed(f) > worst / worstAllowed) {
                worst = std::fabs(best);
                worstAllowed = run.allowed(f);
                worstAt = f - run.flashes.front();
            }
            paired++;
        }
        std::sort(offsets.begin(), offsets.end());
        printf("speed %.1f: %zu flashes, %zu clicks, %d paired; click minus flash: median %.1f ms, "
               "from %.1f to %.1f ms, the farthest %.1f s into the run; allowed %.1f ms (%.1f ms for the "
               "flash after the jump)\n",
               c.speed, run.flashes.size(), run.clicks.size(), paired,
               1000 * offsets[offsets.size() / 2], 1000 * offsets.front(), 1000 * offsets.back(), worstAt,
               1000 * run.tolerance(), 1000 * run.afterJump());
        EXPECT_GE(paired, (int)run.flashes.size() - 2) << "speed " << c.speed;
        // and every click heard while the flashes were drawn has its flash
        int clicks = 0, flashed = 0;
        for (double k : run.clicks) {
            if (k < run.flashes.front() - 0.3 || k > run.flashes.back() + 0.3) continue;
            clicks++;
            for (double f : run.flashes) {
                if (std::fabs(k - f) <= 0.3) {
                    flashed++;
                    break;
                }
            }
        }
        EXPECT_GE(flashed, clicks - 2) << "clicks without their flash at speed " << c.speed;
        // each flash seen within a look at the player and half a picture of its click
        EXPECT_LT(worst, worstAllowed) << "speed " << c.speed << ", " << worstAt << " s into the run";
    }
}

TEST(vqQtVideoPlayerSound, NoAudioSystemPlaysSilentlyOnTheSystemClock)
{
    const std::string path = makeMovie(movieDir(), tonesMovie(120));
    ASSERT_FALSE(path.empty());
    const std::string dir = makeTempDir("playersound-none");
    Child c = spawn(VQ_TEST_BIN_DIR "/moviePlayNoServerApp", {path}, noAudioServerEnv(dir));
    ASSERT_EQ(waitExit(c, 30000), 0) << c.err();
    EXPECT_EQ(c.out(), "loaded\nplayed\n");
    // the audio library's message, once for the movie
    EXPECT_EQ(libraryMessages(c.err()).size(), 1u) << c.err();
}

// Played at once after loading, while the sound server is still starting the
// movie's stream (with nothing else connected it asks for nothing for a second
// or so): the picture runs on ahead, then the two are brought together and stay
// so. The recorder starts after the load, or the server would be awake already.
TEST(vqQtVideoPlayerSound, SoundThatStartsLateIsBroughtInStep)
{
    const std::string dir = makeTempDir("playersound-late");
    const std::string path = makeFlashMovie(dir, 12);
    ASSERT_FALSE(path.empty());
    vqQtVideoPlayer p;
    ASSERT_TRUE(load(p, path));
    SinkRecorder rec(kRecRate);
    const SyncRun run = playFlashes(p, rec, 9.0, 100.0, 0.f);
    p.closeMovie();
    ASSERT_FALSE(run.clicks.empty()) << "no sound";
    int paired = 0, late = 0;
    double worst = 0;
    for (double f : run.flashes) {
        // until the sound is heard, and for the half second the player gives
        // sound heard away from the picture before it starts it again there
        // and a half second for that to be heard, the two may be apart
        if (f < run.clicks.front() + 1.0) continue;
        late++;
        double best = 1e9;
        for (double k : run.clicks) {
            if (std::fabs(k - f) < std::fabs(best)) best = k - f;
        }
        paired += std::fabs(best) < 0.3;
        worst = std::max(worst, std::fabs(best));
    }
    printf("sound first heard %.2f s after the first flash; %d flashes after, %d with their click, the "
           "farthest %.1f ms (allowed %.1f)\n",
           run.clicks.front() - run.flashes.front(), late, paired, 1000 * worst, 1000 * run.tolerance());
    ASSERT_GE(late, 3);
    EXPECT_EQ(paired, late);
    EXPECT_LT(worst, run.tolerance());
}
