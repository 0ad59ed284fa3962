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

// Below this a sample is silence (the old tone's first sample after a zero is
// 5e-3; the null sink's silence is 0)
constexpr float kQuiet = 2e-3f;

qtMovieSoundStats statsOf(qtMovieSound sound)
{
    qtMovieSoundStats st;
    qtGetMovieSoundStats(sound, &st);
    return st;
}

// Waits until the device has asked for n more buffers
bool waitBuffers(qtMovieSound sound, long n)
{
    const long until = statsOf(sound).buffers + n;
    return waitUntil([&] { return statsOf(sound).buffers >= until; }, 10000);
}

// The heard time (or the device's clock) read n times, 5 ms apart, each against
// the wall time of the read: the median of clock - wall, and how far the reads
// spread about it (the device asking in bursts, a read held up) plus the
// longest read, the tolerance that this machine gives a relation between them.
struct ClockRead {
    bool ok = true;
    double offset = 0, spread = 0;
};
ClockRead readClock(qtMovieSound sound, bool bDevice, int n = 15)
{
    ClockRead r;
    std::vector<double> offsets;
    double longest = 0;
    for (int i = 0; i < n; i++) {
        double t = 0;
        const double w0 = nowSeconds();
        if (bDevice) t = qtMovieSoundDeviceSeconds(sound);
        else r.ok = r.ok && qtMovieSoundHeardTime(sound, &t);
        const double w1 = nowSeconds();
        longest = std::max(longest, w1 - w0);
        offsets.push_back(t - (w0 + w1) / 2);
        sleepMs(5);
    }
    std::sort(offsets.begin(), offsets.end());
    r.offset = offsets[offsets.size() / 2];
    r.spread = offsets.back() - offsets.front() + longest;
    return r;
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
        clock = std::make_unique<RecordingClock>(*recorder);
        sound = qtNewMovieSound();
        ASSERT_NE(sound, nullptr);
        const qtMovieSoundStats st = statsOf(sound);
        buffer = (double)st.bufferFrames / st.sampleRate;
        queue = (double)st.latencyFrames / st.sampleRate;
        // the sound server takes a while to start playing a new stream, and
        // asks for no sound meanwhile: the tests begin once it has asked for
        // four device queues' worth
        ASSERT_TRUE(waitBuffers(sound, 4L * (st.latencyFrames / st.bufferFrames + 1)))
            << "the stream did not start playing";
    }
    void TearDown() override
    {
        feed.reset();
        qtDisposeMovieSound(sound);
    }

    // Starts the decode thread at movie time `at` once the sink is quiet, and
    // measures how long its first sound takes to reach the recording (the
    // device's queue, the wait for the next buffer, the recorder's least lag)
    bool startFeeding(const Decoded& d, double at)
    {
        feed.reset();
        qtMovieSoundFlush(sound, 0.0);
        size_t quiet = 0;
        if (!waitForSound(*recorder, clock->indexAt(nowSeconds()), kQuiet, &quiet, 10000, sleepMs, true,
                          kRecRate / 10))
            return false;
        startWall = nowSeconds();
        feed = std::make_unique<Feeder>(sound, d, at);
        return waitForSound(*recorder, quiet, kQuiet, &onset, 10000);
    }
    double delay() const { return clock->wallAt((double)onset) - startWall; }
    // What was played over `seconds` once a change made at wall time t is heard:
    // past twice the measured delay and four buffers
    Stereo heardAfter(double t, double seconds) const
    {
        return recordSpan(*recorder, *clock, t + 2 * delay() + 4 * buffer, seconds);
    }
    // The whole recording up to wall time t
    Stereo recordedUntil(double t) const { return recordSpan(*recorder, *clock, 0.0, t); }

    static std::string* dir;
    static Decoded* tones;
    static Decoded* places;
    std::unique_ptr<SinkRecorder> recorder;
    std::unique_ptr<RecordingClock> clock;
    qtMovieSound sound = nullptr;
    std::unique_ptr<Feeder> feed;
    double buffer = 0, queue = 0;   // seconds of one buffer, of the reported queue
    double startWall = 0;           // when the decode thread started
    size_t onset = 0;               // its first sound in the recording
};
std::string* SoundFixture::dir = nullptr;
Decoded* SoundFixture::tones = nullptr;
Decoded* SoundFixture::places = nullptr;

} // namespace

TEST_F(SoundFixture, BothTonesOnTheirChannelsAtEachVolume)
{
    ASSERT_TRUE(startFeeding(*tones, 0.0));
    struct VolumeCase {
        short volume;
        double gain;
    };
    // 0 and -256 silent, 256 restores after the mute, 512 amplifies
    const VolumeCase cases[] = {{256, 1.0}, {128, 0.5}, {0, 0.0}, {-256, 0.0}, {256, 1.0}, {512, 2.0}};
    for (const VolumeCase& c : cases) {
        qtMovieSoundSetVolume(sound, c.volume);
        const Stereo s = heardAfter(nowSeconds(), 0.6);
        ASSERT_GT(s.size(), (size_t)kRecRate / 2) << "the recorder got nothing";
        if (c.gain == 0) {
            const double l = rms(s.left, 0, s.size()), r = rms(s.right, 0, s.size());
            EXPECT_LT(l, 1e-4) << "volume " << c.volume;
            EXPECT_LT(r, 1e-4) << "volume " << c.volume;
            continue;
        }
        const Tone l = measureTone(s.left, kRecRate), r = measureTone(s.right, kRecRate);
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
    EXPECT_EQ(statsOf(sound).underruns, 0);
}

TEST_F(SoundFixture, LoudVolumesStayWithinFullScale)
{
    ASSERT_TRUE(startFeeding(*tones, 0.0));
    // 128 x gain: every sample would be far beyond 1
    qtMovieSoundSetVolume(sound, 32767);
    const Stereo s = heardAfter(nowSeconds(), 0.5);
    ASSERT_GT(s.size(), (size_t)kRecRate / 4);
    float peak = 0;
    for (size_t i = 0; i < s.size(); i++) peak = std::max(peak, std::max(std::fabs(s.left[i]), std::fabs(s.right[i])));
    EXPECT_LE(peak, 1.0f + 1e-4f);
    // held at full scale most of the time: a square wave's level, not silence
    EXPECT_GT(measureTone(s.left, kRecRate).level, 0.9);
    EXPECT_NEAR(measureTone(s.left, kRecRate).hz, kLeftHz, 2);
}

TEST_F(SoundFixture, SilentWhilePausedBackwardsOrTooFastAndPlaysOnAfter)
{
    ASSERT_TRUE(startFeeding(*tones, 0.0));
    for (double rate : {0.0, -1.0, 8.0}) {
        qtMovieSoundSetRate(sound, rate);
        const Stereo quiet = heardAfter(nowSeconds(), 0.4);
        EXPECT_LT(rms(quiet.left, 0, quiet.size()), 1e-4) << "rate " << rate;
        EXPECT_LT(rms(quiet.right, 0, quiet.size()), 1e-4) << "rate " << rate;
        qtMovieSoundSetRate(sound, 1.0);
        const Stereo on = heardAfter(nowSeconds(), 0.4);
        EXPECT_NEAR(measureTone(on.left, kRecRate).level / kToneRms, 1.0, 0.08) << "after rate " << rate;
        EXPECT_NEAR(measureTone(on.right, kRecRate).hz, kRightHz, 2) << "after rate " << rate;
    }
    // a pause holds the place: the clock stands still (once the device has
    // asked for a buffer at rate 0), then runs on from there at the device's pace
    double before = 0, during = 0, after = 0;
    qtMovieSoundSetRate(sound, 0.0);
    ASSERT_TRUE(waitBuffers(sound, 3));
    ASSERT_TRUE(qtMovieSoundHeardTime(sound, &before));
    sleepMs(400);
    ASSERT_TRUE(qtMovieSoundHeardTime(sound, &during));
    EXPECT_NEAR(during, before, 1e-6) << "the clock ran on while paused";
    const double d0 = qtMovieSoundDeviceSeconds(sound);
    qtMovieSoundSetRate(sound, 1.0);
    sleepMs(500);
    const double w0 = nowSeconds();
    ASSERT_TRUE(qtMovieSoundHeardTime(sound, &after));
    const double d1 = qtMovieSoundDeviceSeconds(sound);
    // the device's queue may come off at once; past that it keeps the device's
    // pace, within a buffer each side and the time the two reads took
    const double slack = 2 * buffer + (nowSeconds() - w0);
    EXPECT_LE(after - during, d1 - d0 + slack) << "the clock ran ahead of the device after the pause";
    EXPECT_GE(after - during, d1 - d0 - queue - slack) << "the clock did not run on after the pause";
}

TEST_F(SoundFixture, PitchAndClockFollowTheRate)
{
    ASSERT_TRUE(startFeeding(*tones, 0.0));
    for (double rate : {0.5, 2.0, 1.0, 3.0}) {
        qtMovieSoundSetRate(sound, rate);
        const double changed = nowSeconds();
        ASSERT_TRUE(waitBuffers(sound, 3)) << rate;
        // the heard time against the device's clock, each pair read back to back
        double t0 = 0, t1 = 0;
        double w = nowSeconds();
        ASSERT_TRUE(qtMovieSoundHeardTime(sound, &t0)) << rate;
        const double d0 = qtMovieSoundDeviceSeconds(sound);
        double gaps = nowSeconds() - w;
        const Stereo s = heardAfter(changed, 0.7);
        w = nowSeconds();
        ASSERT_TRUE(qtMovieSoundHeardTime(sound, &t1)) << rate;
        const double d1 = qtMovieSoundDeviceSeconds(sound);
        gaps += nowSeconds() - w;
        // tape style: the pitch is the rate times the recorded one
        EXPECT_NEAR(measureTone(s.left, kRecRate).hz, kLeftHz * rate, 2 * rate) << "rate " << rate;
        EXPECT_NEAR(measureTone(s.right, kRecRate).hz, kRightHz * rate, 2 * rate) << "rate " << rate;
        EXPECT_NEAR(measureTone(s.left, kRecRate).level / kToneRms, 1.0, 0.1) << "rate " << rate;
        // the movie time heard moves at the rate of the device's time: a buffer
        // each end (a read on either side of a callback) and the reads' own time
        ASSERT_GT(d1 - d0, 0.5) << "the device's clock stood still";
        EXPECT_NEAR((t1 - t0) / (d1 - d0), rate, rate * (2 * buffer + gaps) / (d1 - d0) + 1e-3) << "rate " << rate;
    }
    EXPECT_EQ(statsOf(sound).underruns, 0);
}

TEST_F(SoundFixture, FlushLeavesNothingOfTheOldPlace)
{
    const size_t piece = kRecRate / 100;
    // the old tone fills a piece at 8e-3; a break in the new one, when the
    // machine is slow, leaks 1e-5 at most; 2e-4 is a sixth of a piece of it
    const double heardOld = 2e-4, fullNew = kToneRms * kToneRms / 4;
    // for each way of jumping: the decode thread's own flush after its seek,
    // and the caller's flush at once, before the decode thread has got there
    for (bool bCallerFirst : {false, true}) {
        SCOPED_TRACE(bCallerFirst ? "caller first" : "decode thread's flush");
        ASSERT_TRUE(startFeeding(*places, 0.5));
        sleepMs(300);
        const ClockRead before = readClock(sound, false);
        const double jumped0 = nowSeconds();
        if (bCallerFirst) qtMovieSoundFlush(sound, 3.2);
        feed->jumpTo(3.2);
        const double jumped = nowSeconds();   // the flush done by now
        sleepMs(300);
        const ClockRead after = readClock(sound, false);
        const Stereo s = recordedUntil(nowSeconds());
        ASSERT_TRUE(before.ok && after.ok) << "no clock";

        // the first place from its onset; the first piece of the new one
        const size_t start = onset, ends = s.size();
        ASSERT_GT(tonePower(s.left, start, start + 10 * piece, 300, kRecRate), 4 * fullNew * 0.9)
            << "the first place was not heard";
        size_t firstNew = ends;
        for (size_t b = start; b + piece <= ends && firstNew == ends; b += piece) {
            if (tonePower(s.left, b, b + piece, 900, kRecRate) > fullNew) firstNew = b;
        }
        ASSERT_LT(firstNew + 20 * piece, ends) << "the new place was not heard";
        // its first sample: the new tone runs unbroken from the last break before it
        const std::vector<size_t> breaks = toneBreaks(s.left, firstNew - 2 * piece, firstNew + piece, 900,
                                                      kRecRate, 0.125, 0.03);
        ASSERT_FALSE(breaks.empty());
        const size_t newStart = breaks.back();
        // once the new place is heard, nothing of the old one again
        size_t lastOld = start;
        for (size_t b = start; b + piece <= ends; b += piece) {
            const double p = tonePower(s.left, b, b + piece, 300, kRecRate);
            if (b >= newStart) EXPECT_LT(p, heardOld) << "old place heard " << (double)(b - newStart) / kRecRate
                                                      << " s after the new one";
            else if (p > heardOld) lastOld = b + piece;
        }
        // and the old place stopped within what the device holds: the queue the
        // kit reports, or what the first sound took to be recorded if more, and
        // the wait for one buffer, the reads and a piece
        const double stopped = clock->wallAt((double)lastOld) - jumped;
        const double allowed = std::max(queue, delay()) + 2 * buffer + (jumped - jumped0) + (double)piece / kRecRate;
        EXPECT_LT(stopped, allowed) << "the old place went on after the flush (first sound took " << delay() << " s)";
        // the new place sounds whole
        const Tone t = measureTone(std::vector<float>(s.right.begin() + (long)(firstNew + 2 * piece), s.right.end()),
                                   kRecRate);
        EXPECT_NEAR(t.hz, 900, 3);
        EXPECT_NEAR(t.level / kToneRms, 1.0, 0.1);

        // the clock: against the recording, where 0.5 s of the movie was
        // first heard and then 3.2 s, the heard time is off by the same before
        // and after the jump (by the recorder's lag and the device's queue as
        // reported against as measured); the old place would read 2.7 s less
        const double off0 = before.offset - (0.5 - clock->wallAt((double)start));
        const double off1 = after.offset - (3.2 - clock->wallAt((double)newStart));
        EXPECT_NEAR(off1, off0, before.spread + after.spread + buffer) << "the clock did not jump with the sound";
        // and never ahead of the new place heard since the flush
        EXPECT_LE(after.offset, 3.2 - jumped0) << "the clock ran ahead of the new place";
    }
}

TEST_F(SoundFixture, ClockFollowsTheSoundPlayedAndCountsUnderruns)
{
    ASSERT_TRUE(startFeeding(*tones, 1.0));
    const ClockRead a = readClock(sound, false), da = readClock(sound, true);
    // the feeder has just started and may not be ahead yet; from here on it is
    // seconds ahead of the device, so a buffer found short is the kit's
    const long underrunsBefore = statsOf(sound).underruns;
    sleepMs(1500);
    const ClockRead b = readClock(sound, false), db = readClock(sound, true);
    ASSERT_TRUE(a.ok && b.ok);
    // the sound started at 1.0 s of the movie when the decode thread started,
    // and reached the recording at its onset. The heard time against the
    // recording: behind it by no more than the queue the kit takes off exceeds
    // the delay measured (and the wait for a buffer), ahead of it by no more
    // than that delay (the recorder's lag only makes the recording later)
    const double heardOff = a.offset - (1.0 - clock->wallAt((double)onset));
    EXPECT_GE(heardOff, std::min(0.0, delay() - queue) - 2 * buffer - a.spread) << "heard later than recorded";
    EXPECT_LE(heardOff, delay() + a.spread + buffer) << "heard before it reached the device";
    // the heard time keeps pace with the device's clock, and that with the
    // steady clock, within what the reads spread
    EXPECT_NEAR(b.offset - a.offset, db.offset - da.offset, a.spread + b.spread + da.spread + db.spread);
    EXPECT_NEAR(db.offset, da.offset, da.spread + db.spread + 2 * buffer) << "the device's clock keeps no time";
    const qtMovieSoundStats st = statsOf(sound);
    EXPECT_EQ(st.underruns - underrunsBefore, 0);
    EXPECT_EQ(st.sampleRate, 44100);
    EXPECT_GT(st.latencyFrames, 0);
    // every second of the device's clock was handed over in buffers
    EXPECT_GE((double)st.buffers * st.bufferFrames / st.sampleRate, qtMovieSoundDeviceSeconds(sound));
}

TEST_F(SoundFixture, RunningDryIsAnUnderrunUnlessTheSoundEnded)
{
    const qtMovieSoundStats st0 = statsOf(sound);
    const double d0 = qtMovieSoundDeviceSeconds(sound);
    // pushed by hand: half a second of the tones, then nothing more
    double t = 0;
    size_t i = 0;
    while (t < 0.5) {
        ASSERT_GT(qtMovieSoundPushFrame(sound, tones->frames[i], tones->seconds[i], 0, 100), 0);
        t = tones->seconds[++i];
    }
    // until the device's clock has played it all, the queue and ten buffers more
    const double drained = d0 + t + queue + 10 * buffer;
    ASSERT_TRUE(waitUntil([&] { return qtMovieSoundDeviceSeconds(sound) > drained; }, 20000));
    qtMovieSoundStats st = statsOf(sound);
    EXPECT_GT(st.underruns, st0.underruns) << "the ring ran dry while more was to come";
    double heard = 0;
    EXPECT_FALSE(qtMovieSoundHeardTime(sound, &heard)) << "a dry ring gives no clock";

    // the same after the track's end: not an underrun
    qtMovieSoundFlush(sound, 0.0);
    for (size_t k = 0; k < i; k++) qtMovieSoundPushFrame(sound, tones->frames[k], tones->seconds[k], 0, 100);
    qtMovieSoundEnd(sound);
    const double d1 = qtMovieSoundDeviceSeconds(sound) + 2 * buffer;
    ASSERT_TRUE(waitUntil([&] { return qtMovieSoundDeviceSeconds(sound) > d1; }, 20000));
    const long before = statsOf(sound).underruns;
    const double ended = qtMovieSoundDeviceSeconds(sound) + t + queue + 10 * buffer;
    ASSERT_TRUE(waitUntil([&] { return qtMovieSoundDeviceSeconds(sound) > ended; }, 20000));
    EXPECT_EQ(statsOf(sound).underruns, before);
}

TEST(qtMovieSound, NoAudioSystemPrintsTheLibraryMessageOnce)
{
    const std::string dir = makeTempDir("moviesound-none");
    Child c = spawn(VQ_TEST_BIN_DIR "/movieSoundNoServerApp", {}, noAudioServerEnv(dir));
    ASSERT_EQ(waitExit(c, 20000), 0) << c.err();
    EXPECT_EQ(c.out(), "no sound\nplayed on\n");
    EXPECT_EQ(libraryMessages(c.err()).size(), 1u) << c.err();
}
