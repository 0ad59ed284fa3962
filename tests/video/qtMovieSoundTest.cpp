// The movie's sound stream on its own, below the movie layer: real sound decoded
// from files made with the ffmpeg command, fed by a decode thread of the test's
// and recorded from the headless rig's null sink. Channels and levels at each
// volume, silence while paused and muted, the pitch following the rate, a flush
// leaving nothing of the old place, the clock, and no audio system at all.
#include "qtMovieSound.h"
#include "vqSoundAnalysis.h"
#include "vqTestSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace vqtest;

namespace {

constexpr int kRecRate = 44100;
constexpr double kLeftHz = 440, kRightHz = 660;
// ffmpeg's sine source has an amplitude of 1/8
constexpr double kToneRms = 0.125 / M_SQRT2;


std::string quote(const std::string& s) { return "'" + s + "'"; }

// Makes a sound file with ffmpeg from a lavfi graph; "" on failure.
std::string makeSound(const std::string& dir, const std::string& name, const std::string& inputs)
{
    const std::string path = dir + "/" + name;
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y " + inputs + " " + quote(path);
    if (system(cmd.c_str()) != 0) return "";
    return path;
}

// 440 Hz left, 660 Hz right, 48000 Hz AAC: planar floats at another rate than the stream's
std::string makeStereoTones(const std::string& dir, double seconds)
{
    const std::string d = std::to_string(seconds);
    return makeSound(dir, "tones.m4a",
                     "-f lavfi -i sine=f=440:r=48000:d=" + d + " -f lavfi -i sine=f=660:r=48000:d=" + d +
                         " -filter_complex '[0][1]join=inputs=2:channel_layout=stereo' -c:a aac -b:a 192k");
}

// Two places told apart by their pitch: 300 Hz for the first 3 s, 900 Hz after,
// mono 16-bit PCM at 22050 Hz (interleaved integers, one channel)
std::string makeTwoPlaces(const std::string& dir)
{
    return makeSound(dir, "places.wav",
                     "-f lavfi -i sine=f=300:r=22050:d=3 -f lavfi -i sine=f=900:r=22050:d=3 "
                     "-filter_complex '[0][1]concat=n=2:v=0:a=1' -c:a pcm_s16le");
}

// Every decoded frame of a file's first sound stream, with its movie time
struct Decoded {
    std::vector<AVFrame*> frames;
    std::vector<double> seconds;
    ~Decoded()
    {
        for (AVFrame* f : frames) av_frame_free(&f);
    }
    // the first frame that holds time t
    size_t frameAt(double t) const
    {
        size_t i = 0;
        while (i + 1 < frames.size() && seconds[i + 1] <= t) i++;
        return i;
    }
};

std::unique_ptr<Decoded> decodeFile(const std::string& path)
{
    auto d = std::make_unique<Decoded>();
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return d;
    avformat_find_stream_info(fmt, nullptr);
    const int si = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (si >= 0) {
        const AVStream* st = fmt->streams[si];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(ctx, st->codecpar);
        if (avcodec_open2(ctx, codec, nullptr) == 0) {
            AVPacket* pkt = av_packet_alloc();
            AVFrame* f = av_frame_alloc();
            auto drain = [&] {
                while (avcodec_receive_frame(ctx, f) == 0) {
                    const int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
                    d->seconds.push_back(ts == AV_NOPTS_VALUE ? 0.0 : ts * av_q2d(st->time_base));
                    d->frames.push_back(av_frame_clone(f));
                    av_frame_unref(f);
                }
            };
            while (av_read_frame(fmt, pkt) >= 0) {
                if (pkt->stream_index == si) {
                    avcodec_send_packet(ctx, pkt);
                    drain();
                }
                av_packet_unref(pkt);
            }
            avcodec_send_packet(ctx, nullptr);
            drain();
            av_frame_free(&f);
            av_packet_free(&pkt);
        }
        avcodec_free_context(&ctx);
    }
    avformat_close_input(&fmt);
    return d;
}

// The decode thread of a movie: pushes the decoded frames in order, looping,
// waiting for room like a decoder running ahead would. jumpTo() makes it flush
// and carry on from another time, as the layer does after a seek.
class Feeder {
public:
    Feeder(qtMovieSound sound, const Decoded& d, double start) : sound_(sound), d_(d)
    {
        jump_.store(start);
        thread_ = std::thread([this] { run(); });
    }
    ~Feeder()
    {
        quit_.store(true);
        thread_.join();
    }
    void jumpTo(double t)
    {
        jump_.store(t);
        // waits until the decode thread has made the jump
        while (jump_.load() >= 0 && !quit_.load()) sleepMs(1);
    }

private:
    void run()
    {
        size_t i = 0;
        double lapOffset = 0;
        const double length = d_.seconds.back() + (double)d_.frames.back()->nb_samples / d_.frames.back()->sample_rate;
        while (!quit_.load()) {
            const double j = jump_.load();
            if (j >= 0) {
                qtMovieSoundFlush(sound_, j);
                i = d_.frameAt(j);
                lapOffset = 0;
                jump_.store(-1);
            }
            if (i >= d_.frames.size()) {
                i = 0;
                lapOffset += length;   // looping: the movie time runs on
            }
            if (qtMovieSoundPushFrame(sound_, d_.frames[i], d_.seconds[i] + lapOffset, 0, 20) != 0) i++;
        }
    }

    qtMovieSound sound_;
    const Decoded& d_;
    std::atomic<double> jump_{-1};
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

// A stretch of what the sink played, starting a little after now (what is
// queued at the device and in the recorder has arrived by then). The recorder
// writes in bursts on a loaded machine: waits until the stretch is all there.
Stereo recordFor(SinkRecorder& rec, int settleMs, int ms)
{
    sleepMs(settleMs);
    const size_t begin = rec.take().size();
    sleepMs(ms);
    const size_t want = begin + (size_t)ms * kRecRate / 1000;
    Stereo all = rec.take();
    for (int t = 0; t < 3000 && all.size() < want; t += 20) {
        sleepMs(20);
        all = rec.take();
    }
    const size_t b = std::min(begin, all.size()), e = std::min(want, all.size());
    Stereo s;
    s.left.assign(all.left.begin() + (long)b, all.left.begin() + (long)e);
    s.right.assign(all.right.begin() + (long)b, all.right.begin() + (long)e);
    return s;
}

// Level and pitch of a tone, as the medians over 1024-sample pieces: the
// headless sound server, on a loaded machine, now and then drops a piece of
// what it plays or records, which would bias one measure over the whole.
// dropped: the share of pieces below the median level (a piece lost in part).
struct Tone {
    double level = 0, hz = 0, dropped = 0;
};
Tone measureTone(const std::vector<float>& x)
{
    const size_t piece = 1024;
    std::vector<double> levels, pitches;
    for (size_t b = 0; b + piece <= x.size(); b += piece) {
        levels.push_back(rms(x, b, b + piece));
        pitches.push_back(toneFrequency(x, b, b + piece, kRecRate));
    }
    Tone t;
    if (levels.empty()) return t;
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    t.level = sorted[sorted.size() / 2];
    std::sort(pitches.begin(), pitches.end());
    t.hz = pitches[pitches.size() / 2];
    for (double l : levels) t.dropped += l < 0.85 * t.level;
    t.dropped /= (double)levels.size();
    return t;
}

// Power of one frequency in a stretch (Goertzel over a Hann window, so that a
// strong tone elsewhere, or a break in it, does not leak into the one asked
// for), as the mean square of that tone
double tonePower(const std::vector<float>& x, size_t begin, size_t end, double hz, int rate)
{
    end = std::min(end, x.size());
    if (end <= begin + 1) return 0;
    const double n = (double)(end - begin);
    const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = begin; i < end; i++) {
        const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * (double)(i - begin) / (n - 1));
        const double s0 = x[i] * hann + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double p = s1 * s1 + s2 * s2 - c * s1 * s2;
    // the window keeps a quarter of a tone's power at its own frequency
    return 2 * p / (n * n) * 4;
}

long buffersPlayed(qtMovieSound sound)
{
    qtMovieSoundStats st;
    qtGetMovieSoundStats(sound, &st);
    return st.buffers;
}

// True once the device asks for buffers at its pace (about 17 in 100 ms)
bool waitUntilPlaying(qtMovieSound sound)
{
    for (int t = 0; t < 8000; t += 100) {
        const long before = buffersPlayed(sound);
        sleepMs(100);
        if (buffersPlayed(sound) - before >= 12) return true;
    }
    return false;
}

struct SoundFixture : ::testing::Test {
    static void SetUpTestSuite()
    {
        dir = new std::string(makeTempDir("moviesound"));
        tones = decodeFile(makeStereoTones(*dir, 6.0)).release();
        places = decodeFile(makeTwoPlaces(*dir)).release();
    }
    static void TearDownTestSuite()
    {
        delete tones;
        delete places;
        delete dir;
    }
    void SetUp() override
    {
        ASSERT_NE(getenv("VQ_SINK"), nullptr) << "run under scripts/headless";
        ASSERT_FALSE(tones->frames.empty()) << "the ffmpeg command made no tone file";
        ASSERT_FALSE(places->frames.empty()) << "the ffmpeg command made no place file";
        recorder = std::make_unique<SinkRecorder>(kRecRate);
        sound = qtNewMovieSound();
        ASSERT_NE(sound, nullptr);
        // the sound server takes a while to start playing a new stream, and
        // asks for no sound meanwhile: the tests begin once it plays
        ASSERT_TRUE(waitUntilPlaying(sound)) << "the stream did not start playing";
    }
    void TearDown() override { qtDisposeMovieSound(sound); }

    static std::string* dir;
    static Decoded* tones;
    static Decoded* places;
    qtMovieSound sound = nullptr;
    std::unique_ptr<SinkRecorder> recorder;
};
std::string* SoundFixture::dir = nullptr;
Decoded* SoundFixture::tones = nullptr;
Decoded* SoundFixture::places = nullptr;

} // namespace

TEST_F(SoundFixture, BothTonesOnTheirChannelsAtEachVolume)
{
    SinkRecorder& rec = *recorder;
    Feeder feed(sound, *tones, 0.0);
    struct VolumeCase {
        short volume;
        double gain;
    };
    // 0 and -256 silent, 256 restores after the mute, 512 amplifies
    const VolumeCase cases[] = {{256, 1.0}, {128, 0.5}, {0, 0.0}, {-256, 0.0}, {256, 1.0}, {512, 2.0}};
    for (const VolumeCase& c : cases) {
        qtMovieSoundSetVolume(sound, c.volume);
        const Stereo s = recordFor(rec, 150, 600);
        ASSERT_GT(s.size(), (size_t)kRecRate / 2) << "the recorder got nothing";
        if (c.gain == 0) {
            const double l = rms(s.left, 0, s.size()), r = rms(s.right, 0, s.size());
            EXPECT_LT(l, 1e-4) << "volume " << c.volume;
            EXPECT_LT(r, 1e-4) << "volume " << c.volume;
            continue;
        }
        const Tone l = measureTone(s.left), r = measureTone(s.right);
        EXPECT_NEAR(l.level / kToneRms, c.gain, 0.08 * c.gain) << "left level at volume " << c.volume;
        EXPECT_NEAR(r.level / kToneRms, c.gain, 0.08 * c.gain) << "right level at volume " << c.volume;
        EXPECT_NEAR(l.hz, kLeftHz, 2) << c.volume;
        EXPECT_NEAR(r.hz, kRightHz, 2) << c.volume;
        // each tone on its own side only
        EXPECT_LT(tonePower(s.left, 0, s.size(), kRightHz, kRecRate), 1e-3 * l.level * l.level) << c.volume;
        EXPECT_LT(tonePower(s.right, 0, s.size(), kLeftHz, kRecRate), 1e-3 * r.level * r.level) << c.volume;
        // the sound arrives whole: a lost or repeated piece would show here
        // (a busy machine's sound server loses a piece now and then; a fault of
        // the ring's loses most of them)
        EXPECT_LT(l.dropped, 0.25) << "pieces lost at volume " << c.volume;
        EXPECT_LT(r.dropped, 0.25) << "pieces lost at volume " << c.volume;
    }
    qtMovieSoundStats st;
    qtGetMovieSoundStats(sound, &st);
    EXPECT_EQ(st.underruns, 0);
}

TEST_F(SoundFixture, LoudVolumesStayWithinFullScale)
{
    SinkRecorder& rec = *recorder;
    Feeder feed(sound, *tones, 0.0);
    // 128 x gain: every sample would be far beyond 1
    qtMovieSoundSetVolume(sound, 32767);
    const Stereo s = recordFor(rec, 150, 500);
    ASSERT_GT(s.size(), (size_t)kRecRate / 4);
    float peak = 0;
    for (size_t i = 0; i < s.size(); i++) peak = std::max(peak, std::max(std::fabs(s.left[i]), std::fabs(s.right[i])));
    EXPECT_LE(peak, 1.0f + 1e-4f);
    // held at full scale most of the time: a square wave's level, not silence
    EXPECT_GT(measureTone(s.left).level, 0.9);
    EXPECT_NEAR(measureTone(s.left).hz, kLeftHz, 2);
}

TEST_F(SoundFixture, SilentWhilePausedBackwardsOrTooFastAndPlaysOnAfter)
{
    SinkRecorder& rec = *recorder;
    Feeder feed(sound, *tones, 0.0);
    sleepMs(300);
    for (double rate : {0.0, -1.0, 8.0}) {
        qtMovieSoundSetRate(sound, rate);
        const Stereo quiet = recordFor(rec, 100, 400);
        EXPECT_LT(rms(quiet.left, 0, quiet.size()), 1e-4) << "rate " << rate;
        EXPECT_LT(rms(quiet.right, 0, quiet.size()), 1e-4) << "rate " << rate;
        qtMovieSoundSetRate(sound, 1.0);
        const Stereo on = recordFor(rec, 100, 400);
        EXPECT_NEAR(measureTone(on.left).level / kToneRms, 1.0, 0.08) << "after rate " << rate;
        EXPECT_NEAR(measureTone(on.right).hz, kRightHz, 2) << "after rate " << rate;
    }
    // a pause holds the place: the clock stands still, then runs on from there
    double before = 0, during = 0, after = 0;
    qtMovieSoundSetRate(sound, 0.0);
    sleepMs(100);
    ASSERT_TRUE(qtMovieSoundHeardTime(sound, &before));
    sleepMs(400);
    ASSERT_TRUE(qtMovieSoundHeardTime(sound, &during));
    EXPECT_NEAR(during, before, 0.002);
    qtMovieSoundSetRate(sound, 1.0);
    sleepMs(500);
    ASSERT_TRUE(qtMovieSoundHeardTime(sound, &after));
    EXPECT_NEAR(after - during, 0.5, 0.06);
}

TEST_F(SoundFixture, PitchAndClockFollowTheRate)
{
    SinkRecorder& rec = *recorder;
    Feeder feed(sound, *tones, 0.0);
    for (double rate : {0.5, 2.0, 1.0, 3.0}) {
        qtMovieSoundSetRate(sound, rate);
        double t0 = 0, t1 = 0;
        sleepMs(150);
        ASSERT_TRUE(qtMovieSoundHeardTime(sound, &t0)) << rate;
        const Clock::time_point w0 = Clock::now();
        const Stereo s = recordFor(rec, 0, 700);
        ASSERT_TRUE(qtMovieSoundHeardTime(sound, &t1)) << rate;
        const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
        // tape style: the pitch is the rate times the recorded one
        EXPECT_NEAR(measureTone(s.left).hz, kLeftHz * rate, 2 * rate) << "rate " << rate;
        EXPECT_NEAR(measureTone(s.right).hz, kRightHz * rate, 2 * rate) << "rate " << rate;
        EXPECT_NEAR(measureTone(s.left).level / kToneRms, 1.0, 0.1) << "rate " << rate;
        // the movie time heard moves at the rate
        EXPECT_NEAR((t1 - t0) / wall, rate, 0.05 * rate + 0.03) << "rate " << rate;
    }
    qtMovieSoundStats st;
    qtGetMovieSoundStats(sound, &st);
    EXPECT_EQ(st.underruns, 0);
}

TEST_F(SoundFixture, FlushLeavesNothingOfTheOldPlace)
{
    SinkRecorder& rec = *recorder;
    // for each way of jumping: the decode thread's own flush after its seek,
    // and the caller's flush at once, before the decode thread has got there
    for (bool bCallerFirst : {false, true}) {
        Feeder feed(sound, *places, 0.5);
        sleepMs(600);
        const Stereo early = rec.take();
        ASSERT_GT(tonePower(early.left, early.size() - kRecRate / 4, early.size(), 300, kRecRate), 1e-3)
            << "the first place was not heard";
        const size_t jumpAt = rec.take().size();
        if (bCallerFirst) qtMovieSoundFlush(sound, 3.2);
        feed.jumpTo(3.2);
        double heard = 0;
        sleepMs(400);
        ASSERT_TRUE(qtMovieSoundHeardTime(sound, &heard));
        // the device's queue (46 ms) and the feeder's restart come off the 0.4 s; the old
        // place would read about 1.1 s
        EXPECT_NEAR(heard, 3.2 + 0.4, 0.1) << "the clock did not jump with the sound";
        const Stereo s = rec.take();
        // the device holds under 50 ms and the recorder lags by its own 20: past
        // that, in 10 ms pieces, no 300 Hz and soon the 900 Hz of the new place
        const size_t clean = jumpAt + (size_t)(0.08 * kRecRate);
        const size_t piece = kRecRate / 100;
        ASSERT_GT(s.size(), clean + 20 * piece);
        // (the old tone fills a piece at 8e-3; a break in the new one, when the
        // machine is slow, leaks 1e-5 at most; 2e-4 is a sixth of a piece of it)
        for (size_t b = clean; b + piece <= s.size(); b += piece) {
            EXPECT_LT(tonePower(s.left, b, b + piece, 300, kRecRate), 2e-4) << "old place heard at "
                                                                             << (double)(b - jumpAt) / kRecRate << " s";
        }
        std::vector<float> after(s.right.begin() + (long)(clean + 10 * piece), s.right.end());
        const Tone t = measureTone(after);
        EXPECT_NEAR(t.hz, 900, 3) << "the new place was not heard (caller first: " << bCallerFirst << ")";
        EXPECT_NEAR(t.level / kToneRms, 1.0, 0.1) << "caller first: " << bCallerFirst;
    }
}

TEST_F(SoundFixture, ClockFollowsTheSoundPlayedAndCountsUnderruns)
{
    Feeder feed(sound, *tones, 1.0);
    sleepMs(200);
    double a = 0, b = 0;
    ASSERT_TRUE(qtMovieSoundHeardTime(sound, &a));
    const double da = qtMovieSoundDeviceSeconds(sound);
    const Clock::time_point w0 = Clock::now();
    sleepMs(2000);
    ASSERT_TRUE(qtMovieSoundHeardTime(sound, &b));
    const double db = qtMovieSoundDeviceSeconds(sound);
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    // the sound started at 1.0 s of the movie, and is heard a latency later
    EXPECT_GT(a, 1.0);
    EXPECT_LT(a, 1.0 + 0.2 + 0.05);
    EXPECT_NEAR(b - a, wall, 0.03);
    EXPECT_NEAR(db - da, wall, 0.03);
    qtMovieSoundStats st;
    qtGetMovieSoundStats(sound, &st);
    EXPECT_EQ(st.underruns, 0);
    EXPECT_EQ(st.sampleRate, 44100);
    // what is queued toward the device stays under 50 ms
    EXPECT_LT((double)st.latencyFrames / st.sampleRate, 0.05);
    EXPECT_GT(st.buffers, 50);
}

TEST_F(SoundFixture, RunningDryIsAnUnderrunUnlessTheSoundEnded)
{
    // pushed by hand: half a second of the tones, then nothing more
    double t = 0;
    size_t i = 0;
    while (t < 0.5) {
        ASSERT_GT(qtMovieSoundPushFrame(sound, tones->frames[i], tones->seconds[i], 0, 100), 0);
        t = tones->seconds[++i];
    }
    sleepMs(900);
    qtMovieSoundStats st;
    qtGetMovieSoundStats(sound, &st);
    EXPECT_GT(st.underruns, 0) << "the ring ran dry while more was to come";
    double heard = 0;
    EXPECT_FALSE(qtMovieSoundHeardTime(sound, &heard)) << "a dry ring gives no clock";

    // the same after the track's end: not an underrun
    qtMovieSoundFlush(sound, 0.0);
    for (size_t k = 0; k < i; k++) qtMovieSoundPushFrame(sound, tones->frames[k], tones->seconds[k], 0, 100);
    qtMovieSoundEnd(sound);
    sleepMs(200);
    qtGetMovieSoundStats(sound, &st);
    const long before = st.underruns;
    sleepMs(800);
    qtGetMovieSoundStats(sound, &st);
    EXPECT_EQ(st.underruns, before);
}

TEST(qtMovieSound, NoAudioSystemPrintsTheLibraryMessageOnce)
{
    const std::string dir = makeTempDir("moviesound-none");
    Child c = spawn(VQ_TEST_BIN_DIR "/movieSoundNoServerApp", {}, noAudioServerEnv(dir));
    ASSERT_EQ(waitExit(c, 20000), 0) << c.err();
    EXPECT_EQ(c.out(), "no sound\nplayed on\n");
    EXPECT_EQ(libraryMessages(c.err()).size(), 1u) << c.err();
}
