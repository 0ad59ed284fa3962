// The audio stream on real devices: the headless rig's PulseAudio null sink as
// the default output and its monitor as the default input.
#include "Velquin.h"
#include "vqSoundAnalysis.h"
#include "vqTestSupport.h"

#include <RtAudio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using vqtest::sleepMs;

constexpr int kRate = 22050;
constexpr double kToneHz = 441;
// How long a thing that must happen may take
constexpr int kEventTimeoutMs = vqtest::kSoundTimeoutMs;

// Waits until pred() holds, up to timeoutMs.
template <class Pred> bool waitFor(Pred pred, int timeoutMs)
{
    for (int t = 0; t < timeoutMs; t += 20) {
        if (pred()) return true;
        sleepMs(20);
    }
    return pred();
}

// Keeps what the stream hands over and checks, inside the callbacks, what the
// table of calls promises. Plays a 441 Hz sine on every output channel.
class Recorder : public vqSimpleApp {
public:
    // room for all a wait for the captured tone may see
    static constexpr size_t kKeep = (size_t)kRate * (kEventTimeoutMs / 1000 + 10);

    explicit Recorder(bool duplex) : duplex(duplex), captured(new std::atomic<float>[kKeep]) {}

    void audioReceived(float* input, int bufferSize, int nChannels) override
    {
        received.fetch_add(1);
        receivedFrames.store(bufferSize);
        receivedChannels.store(nChannels);
        size_t k = kept.load();
        for (int f = 0; f < bufferSize && k < kKeep; f++, k++) {
            captured[k].store(input[f * nChannels]);
        }
        kept.store(k);
        pendingReceive.store(true);
        inputFloats = bufferSize * nChannels;
    }

    void audioRequested(float* output, int bufferSize, int nChannels) override
    {
        requested.fetch_add(1);
        requestedFrames.store(bufferSize);
        requestedChannels.store(nChannels);
        const int floats = bufferSize * nChannels;
        if (duplex) {
            if (!pendingReceive.exchange(false)) outOfOrder.fetch_add(1);
            for (int i = 0; i < inputFloats && i < floats; i++) {
                if (output[i] != 0.f) {
                    inputNotCleared.fetch_add(1);
                    break;
                }
            }
        }
        // the last float lies beyond the captured part: it must still hold
        // what the previous call wrote there
        if (haveLast && floats > inputFloats && output[floats - 1] != lastWritten) {
            outputCleared.fetch_add(1);
        }
        for (int f = 0; f < bufferSize; f++) {
            const float s = (float)(0.3 * std::sin(phase));
            phase += 2 * M_PI * kToneHz / kRate;
            for (int c = 0; c < nChannels; c++) output[f * nChannels + c] = s;
        }
        lastWritten = output[floats - 1];
        haveLast = true;
    }

    // the captured first channel so far
    std::vector<float> capturedSoFar() const
    {
        std::vector<float> out(kept.load());
        for (size_t i = 0; i < out.size(); i++) out[i] = captured[i].load();
        return out;
    }

    const bool duplex;
    std::atomic<int> received{0}, requested{0};
    std::atomic<int> receivedFrames{-1}, receivedChannels{-1};
    std::atomic<int> requestedFrames{-1}, requestedChannels{-1};
    std::atomic<int> inputNotCleared{0}, outputCleared{0}, outOfOrder{0};

private:
    std::atomic<bool> pendingReceive{false};
    std::unique_ptr<std::atomic<float>[]> captured;
    std::atomic<size_t> kept{0};
    // audio thread only
    int inputFloats = 0;
    double phase = 0;
    float lastWritten = 0;
    bool haveLast = false;
};

// The frequency of the tone in the last half second of a recording, or 0 when
// it carries none. The median over short pieces: a duplex stream of this stack
// now and then loses a piece of its capture, which would bias one long count.
double capturedTone(const std::vector<float>& x)
{
    const size_t n = x.size(), piece = 1024;
    if (n < (size_t)kRate / 2) return 0;
    if (vqtest::rms(x, n - kRate / 2, n) < 0.05) return 0;
    std::vector<double> f;
    for (size_t b = n - kRate / 2; b + piece <= n; b += piece) {
        f.push_back(vqtest::toneFrequency(x, b, b + piece, kRate));
    }
    std::sort(f.begin(), f.end());
    return f[f.size() / 2];
}

std::vector<std::string> stderrMessagesOf(void (*op)())
{
    testing::internal::CaptureStderr();
    op();
    return vqtest::libraryMessages(testing::internal::GetCapturedStderr());
}

std::string runCommand(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

int countLines(const std::string& s)
{
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

// A 600 Hz stereo tone as raw floats, played into the sink by pacat.
vqtest::Child playToneIntoSink(const std::string& dir, double seconds)
{
    std::vector<unsigned char> bytes;
    const size_t frames = (size_t)(seconds * kRate);
    bytes.resize(frames * 8);
    for (size_t f = 0; f < frames; f++) {
        const float s = (float)(0.4 * std::sin(2 * M_PI * 600.0 * f / kRate));
        memcpy(&bytes[f * 8], &s, 4);
        memcpy(&bytes[f * 8 + 4], &s, 4);
    }
    const std::string path = dir + "/tone600.raw";
    vqtest::writeFile(path, bytes);
    return vqtest::spawn("/usr/bin/pacat", {"--raw", "--format=float32le",
                                            "--rate=" + std::to_string(kRate), "--channels=2",
                                            path});
}

} // namespace

// Runs first, while the module has no audio object yet.
TEST(vqAudio, WithoutSetupEachStreamOperationReportsOnce)
{
    ASSERT_EQ(audio, nullptr) << "this test must run before any setup in the binary";
    EXPECT_EQ(stderrMessagesOf(vqAudioStartStream).size(), 1u);
    EXPECT_EQ(stderrMessagesOf(vqAudioStopStream).size(), 1u);
    EXPECT_EQ(stderrMessagesOf(vqAudioEndStream).size(), 1u);
}

TEST(vqAudio, CallbackTableOnRealStreams)
{
    ASSERT_NE(getenv("VQ_SINK"), nullptr) << "run under scripts/headless";
    const std::string dir = vqtest::makeTempDir("vqaudio");

    // output only: the sound reaches the sink, the buffer is never cleared
    auto out = std::make_unique<Recorder>(false);
    {
        vqtest::SinkRecorder sink;
        vqAudioSetup(2, 0, out.get(), kRate, 256, 4);
        ASSERT_NE(audio, nullptr);
        double heard = 0;
        waitFor([&] { return (heard = capturedTone(sink.take().left)) > 0; }, kEventTimeoutMs);
        EXPECT_NEAR(heard, kToneHz, kToneHz * 0.005) << "the sink did not play the tone";
    }
    EXPECT_EQ(out->received.load(), 0);
    EXPECT_GT(out->requested.load(), 10);
    EXPECT_EQ(out->requestedFrames.load(), 256);
    EXPECT_EQ(out->requestedChannels.load(), 2);
    EXPECT_EQ(out->outputCleared.load(), 0);

    // stop pauses the callbacks, start resumes them. A call already under way
    // when the stop returns may still end after it, no further one begins: over
    // 300 ms a running stream makes about 25.
    vqAudioStopStream();
    const int paused = out->requested.load();
    sleepMs(300);
    const int afterPause = out->requested.load();
    EXPECT_LE(afterPause - paused, 1);
    sleepMs(300);
    EXPECT_EQ(out->requested.load(), afterPause);
    vqAudioStartStream();
    EXPECT_TRUE(waitFor([&] { return out->requested.load() > afterPause + 5; }, kEventTimeoutMs));

    // input only: the captured tone arrives, nothing is asked to be played
    auto in = std::make_unique<Recorder>(false);
    // long enough to outlast the wait for its capture
    vqtest::Child player = playToneIntoSink(dir, kEventTimeoutMs / 1000 + 10);
    vqAudioSetup(0, 2, in.get(), kRate, 256, 4);
    const int outCalls = out->requested.load();
    double heard = 0;
    EXPECT_TRUE(waitFor([&] { return (heard = capturedTone(in->capturedSoFar())) > 0; },
                        kEventTimeoutMs));
    EXPECT_NEAR(heard, 600, 3);
    vqtest::kill(player);
    EXPECT_EQ(out->requested.load(), outCalls) << "the earlier stream is still running";
    EXPECT_EQ(in->requested.load(), 0);
    EXPECT_EQ(in->receivedFrames.load(), 256);
    EXPECT_EQ(in->receivedChannels.load(), 2);
    vqAudioEndStream();
    // after audioReceived the captured samples are cleared, and only they
    const int calls = in->received.load();
    std::vector<float> buf(16 * 2 + 4, 0.25f);
    EXPECT_EQ(receiveAudioBufferAndCallSimpleApp(reinterpret_cast<char*>(buf.data()), 16, nullptr), 0);
    EXPECT_EQ(in->received.load(), calls + 1);
    EXPECT_EQ(in->requested.load(), 0);
    for (int i = 0; i < 32; i++) ASSERT_EQ(buf[i], 0.f) << i;
    for (int i = 32; i < 36; i++) ASSERT_EQ(buf[i], 0.25f) << i;

    // both: our own tone comes back through the monitor, yet audioRequested
    // only ever finds the captured part cleared
    auto both = std::make_unique<Recorder>(true);
    vqAudioSetup(2, 1, both.get(), kRate, 256, 4);
    EXPECT_TRUE(waitFor([&] { return (heard = capturedTone(both->capturedSoFar())) > 0; },
                        kEventTimeoutMs));
    EXPECT_NEAR(heard, kToneHz, kToneHz * 0.005);
    vqAudioEndStream();
    EXPECT_GT(both->requested.load(), 10);
    EXPECT_EQ(both->received.load(), both->requested.load());
    EXPECT_EQ(both->outOfOrder.load(), 0);
    EXPECT_EQ(both->inputNotCleared.load(), 0);
    EXPECT_EQ(both->outputCleared.load(), 0);
    EXPECT_EQ(both->receivedChannels.load(), 1);
    EXPECT_EQ(both->requestedChannels.load(), 2);
}

TEST(vqAudio, NoChannelsGivesTwoMessagesAndNoCallback)
{
    Recorder none(false);
    testing::internal::CaptureStderr();
    vqAudioSetup(0, 0, &none, kRate, 256, 4);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::vector<std::string> messages = vqtest::libraryMessages(err);
    EXPECT_EQ(messages.size(), 2u) << err;
    // each in the library's form: a line end, the message, two line ends
    std::string joined;
    for (const std::string& m : messages) joined += "\n" + m + "\n\n";
    EXPECT_EQ(err, joined);
    sleepMs(300);
    EXPECT_EQ(none.received.load() + none.requested.load(), 0);

    // a stream that was never opened: the stop fails once, no close is tried
    EXPECT_EQ(stderrMessagesOf(vqAudioEndStream).size(), 1u);
    EXPECT_EQ(stderrMessagesOf(vqAudioStartStream).size(), 1u);
}

TEST(vqAudio, DeviceListingLines)
{
    ASSERT_NE(getenv("VQ_SINK"), nullptr) << "run under scripts/headless";
    // a second sink: it and its monitor are nobody's default
    const std::string module = runCommand(
        "pactl load-module module-null-sink sink_name=vq_extra "
        "sink_properties=device.description=VqExtra 2>/dev/null");
    ASSERT_FALSE(module.empty());
    const int devices = countLines(runCommand("pactl list short sinks")) +
                        countLines(runCommand("pactl list short sources"));

    testing::internal::CaptureStdout();
    vqAudioEnumerateDevices();
    const std::string out = testing::internal::GetCapturedStdout();
    runCommand("pactl unload-module " + module);

    const std::string rule = std::string(41, '-') + "\n";
    const std::regex block("device = (\\d+) \\(([^\n]*)\\)\n(\\*\\*\\*\\*\\* default \\*\\*\\*\\*\\* \n)?"
                           "maximum output channels = (\\d+)\nmaximum input channels = (\\d+)\n" +
                           rule);
    std::vector<std::string> blocks;
    int number = 0;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), block); it != std::sregex_iterator();
         ++it) {
        EXPECT_EQ(std::stoi((*it)[1]), ++number) << "devices are numbered from 1";
        blocks.push_back((*it)[0]);
    }
    std::string joined;
    for (const std::string& b : blocks) joined += b;
    EXPECT_EQ(joined, out) << "nothing but device blocks";
    EXPECT_EQ(number, devices);

    auto find = [&](const std::string& name) -> std::string {
        for (const std::string& b : blocks) {
            if (b.find("(" + name + ")\n") != std::string::npos) return b;
        }
        return "";
    };
    auto numberOf = [](const std::string& b) { return b.substr(9, b.find(' ', 9) - 9); };
    const std::string extra = find("VqExtra");
    ASSERT_FALSE(extra.empty()) << out;
    EXPECT_EQ(extra, "device = " + numberOf(extra) + " (VqExtra)\n"
                     "maximum output channels = 2\nmaximum input channels = 0\n" + rule);
    const std::string extraMonitor = find("Monitor of VqExtra");
    ASSERT_FALSE(extraMonitor.empty()) << out;
    EXPECT_EQ(extraMonitor, "device = " + numberOf(extraMonitor) + " (Monitor of VqExtra)\n"
                            "maximum output channels = 0\nmaximum input channels = 2\n" + rule);
    const std::string sink = find("Null Output");
    ASSERT_FALSE(sink.empty()) << out;
    EXPECT_EQ(sink, "device = " + numberOf(sink) + " (Null Output)\n***** default ***** \n"
                    "maximum output channels = 2\nmaximum input channels = 0\n" + rule);
}

TEST(vqAudio, DeviceListingIsEmptyWithoutAnyAudioSystem)
{
    const std::string dir = vqtest::makeTempDir("vqaudio-none");
    vqtest::Child c = vqtest::spawn(VQ_TEST_BIN_DIR "/deviceListApp", {},
                                    vqtest::noAudioServerEnv(dir));
    EXPECT_EQ(vqtest::waitExit(c, kEventTimeoutMs), 0);
    EXPECT_EQ(c.out(), "");
}
