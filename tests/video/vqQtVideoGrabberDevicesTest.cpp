// vqQtVideoGrabber's choice of device, a device lost while capturing, a busy
// camera, and inputs that cannot be reached or go silent: registered lavfi
// patterns, movie files, FIFOs fed by ffmpeg or by the test itself, a local TCP
// listener that accepts and never sends, and emulated USB webcams
// (vqFakeCamera.h) in a child, cameraChoiceApp. Timed checks relate to the
// limit the layer sets (qtStreamTimeout) and to what this machine measured of
// a quick failure.
#include "vqTestSupport.h"
#include "Velquin.h"

#include "qtSequenceGrabber.h"   // qtStreamTimeout

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>   // mkfifo()
#include <unistd.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using vqtest::Clock;

std::string solid(const char* colour)
{
    return std::string("color=c=") + colour + ":s=64x48:r=30";
}

std::string pattern(int w, int h, int rate)
{
    return "testsrc2=size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=" + std::to_string(rate);
}

// grabFrame until a frame is picked up; false after timeoutMs
bool waitForFrame(vqQtVideoGrabber& g, int timeoutMs = 15000)
{
    return vqtest::waitUntil([&] {
        g.grabFrame();
        return g.isFrameNew();
    }, timeoutMs, 2);
}

// The colour in the middle of the buffer: 'r', 'g', 'b' when strongly one, else '?'
char middleColour(vqQtVideoGrabber& g)
{
    const unsigned char* p = g.getPixels() + ((size_t)(g.height / 2) * g.width + g.width / 2) * 3;
    if (p[0] > 200 && p[1] < 60 && p[2] < 60) return 'r';
    if (p[1] > 200 && p[0] < 60 && p[2] < 60) return 'g';
    if (p[2] > 200 && p[0] < 60 && p[1] < 60) return 'b';
    return '?';
}

std::string ffmpegMake(const std::string& args)
{
    return "ffmpeg -nostdin -loglevel error -y " + args;
}

// Runs call on a thread of its own. If it has not returned after limitSeconds,
// unblock is called (it must make the call return: the fault the caller checks
// for is then a time, not a hung test). Seconds the call took.
double timedCall(const std::function<void()>& call, double limitSeconds,
                 const std::function<void()>& unblock)
{
    std::atomic<bool> bDone{false};
    const auto t0 = Clock::now();
    double took = 0;
    std::thread t([&] {
        call();
        took = vqtest::secondsSince(t0);
        bDone = true;
    });
    if (!vqtest::waitUntil([&] { return bDone.load(); }, (int)(limitSeconds * 1000), 5)) unblock();
    t.join();
    return took;
}

// A TCP listener on the loopback that accepts every connection and never sends
struct SilentServer {
    int listenFd = -1;
    int port = 0;
    std::vector<int> accepted;   // the accepting thread's until stop()
    std::atomic<bool> bStop{false};
    std::thread thread;

    SilentServer()
    {
        listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listenFd, (sockaddr*)&a, sizeof a) != 0 || listen(listenFd, 8) != 0 ||
            getsockname(listenFd, (sockaddr*)&a, &len) != 0)
            return;
        port = ntohs(a.sin_port);
        thread = std::thread([this] {
            while (!bStop) {
                pollfd p = {listenFd, POLLIN, 0};
                if (poll(&p, 1, 20) == 1) {
                    const int fd = accept(listenFd, nullptr, nullptr);
                    if (fd >= 0) accepted.push_back(fd);
                }
            }
            for (int fd : accepted) close(fd);   // the client's read sees the end
            accepted.clear();
        });
    }
    // closes what it accepted, and refuses from then on
    void stop()
    {
        bStop = true;
        if (thread.joinable()) thread.join();
        if (listenFd >= 0) close(listenFd);
        listenFd = -1;
    }
    ~SilentServer() { stop(); }
};

// A loopback port with nothing listening: connecting is refused at once
int closedPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, (sockaddr*)&a, sizeof a);
    getsockname(fd, (sockaddr*)&a, &len);
    close(fd);
    return ntohs(a.sin_port);
}

// How far past the layer's limit a failure may come on this machine: a failure
// that needs no waiting, as measured here, a few times over, with how late
// this machine wakes sleepers, and the steps in which the waits look at the
// clock (FFmpeg's socket waits poll every 100 ms, the FIFO reader every 20),
// each of which may be missed once
double measuredSlack()
{
    const std::string refused = "tcp://127.0.0.1:" + std::to_string(closedPort());
    EXPECT_TRUE(vqAddVideoSource("refused", refused.c_str(), "nut"));
    vqQtVideoGrabber g;
    g.setUseTexture(false);
    testing::internal::CaptureStdout();
    const auto t0 = Clock::now();
    g.initGrabber(64, 48);
    const double quickFailure = vqtest::secondsSince(t0);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(g.bGrabberReady) << "nothing listens there";
    EXPECT_LT(quickFailure, qtStreamTimeout / 2) << "a refused connection waited for the limit";
    return 2 * (0.1 + 0.02) + 4 * (quickFailure + vqtest::sleepLateness(300, 20));
}

} // namespace

TEST(vqQtVideoGrabber, ListsTheRegisteredInputsInTheOrderAdded)
{
    vqQtVideoGrabber g;
    const size_t before = g.listDevices().size();
    ASSERT_TRUE(vqAddVideoSource("list one", solid("red").c_str(), "lavfi"));
    ASSERT_TRUE(vqAddVideoSource(nullptr, "/tmp/velquin list two.mp4", nullptr));
    testing::internal::CaptureStdout();
    const std::vector<vqVideoDevice> list = g.listDevices();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(list.size(), before + 2);
    EXPECT_EQ(list[before].name, "list one");
    EXPECT_EQ(list[before].input, solid("red"));
    EXPECT_FALSE(list[before].bCamera);
    EXPECT_EQ(list[before + 1].name, "/tmp/velquin list two.mp4") << "unnamed: named by its input";
    EXPECT_EQ(list[before + 1].input, "/tmp/velquin list two.mp4");
    EXPECT_FALSE(list[before + 1].bCamera);
    // the cameras of this machine, if any, come first
    bool bSourceSeen = false;
    for (const vqVideoDevice& d : list) {
        EXPECT_FALSE(d.bCamera && bSourceSeen) << d.name << " comes after a registered input";
        bSourceSeen = bSourceSeen || !d.bCamera;
        if (d.bCamera) EXPECT_EQ(d.input.rfind("/dev/video", 0), 0u) << d.input;
    }
}

// Three devices, red pattern, green movie file, blue pattern: each id captures
// its own; no choice, or an id the walk does not have, the last one.
TEST(vqQtVideoGrabber, SetDeviceIDChoosesAmongTheDevices)
{
    const std::string dir = vqtest::makeTempDir("devices");
    const std::string movie = dir + "/green.avi";
    const std::string cmd = ffmpegMake("-f lavfi -i " + solid("lime") + " -t 3 -c:v mpeg4 -q:v 2 " + movie);
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;

    vqQtVideoGrabber probe;
    const int base = (int)probe.listDevices().size();
    ASSERT_TRUE(vqAddVideoSource("red pattern", solid("red").c_str(), "lavfi"));
    ASSERT_TRUE(vqAddVideoSource("green movie", movie.c_str(), nullptr));
    ASSERT_TRUE(vqAddVideoSource("blue pattern", solid("blue").c_str(), "lavfi"));
    const int count = base + 3;

    struct ChoiceCase { bool bChoose; int id; char want; std::string message; };
    const std::string lastOne = " found), capturing from the last one\n";
    const ChoiceCase cases[] = {
        {true, base, 'r', ""},
        {true, base + 1, 'g', ""},
        {true, base + 2, 'b', ""},
        {false, 0, 'b', ""},   // no choice: the walk ends on the last one
        {true, count, 'b', "no video device " + std::to_string(count) + " (" + std::to_string(count) + lastOne},
        {true, -1, 'b', "no video device -1 (" + std::to_string(count) + lastOne},
        {true, 1000, 'b', "no video device 1000 (" + std::to_string(count) + lastOne},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.bChoose ? "id " + std::to_string(c.id) : std::string("no choice"));
        vqQtVideoGrabber g;
        if (c.bChoose) g.setDeviceID(c.id);
        testing::internal::CaptureStdout();
        g.initGrabber(64, 48);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        ASSERT_TRUE(g.bGrabberReady);
        ASSERT_TRUE(waitForFrame(g));
        EXPECT_EQ(middleColour(g), c.want);
    }

    // the choice holds for a second initGrabber of the same grabber, which
    // also reports which one it took
    vqQtVideoGrabber g;
    g.setDeviceID(base);
    g.initGrabber(64, 48);
    ASSERT_TRUE(waitForFrame(g));
    EXPECT_EQ(middleColour(g), 'r');
    g.setVerbose(true);
    testing::internal::CaptureStdout();
    g.initGrabber(32, 24);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("chosen: device " + std::to_string(base) + ", red pattern\n"), std::string::npos) << out;
    ASSERT_TRUE(waitForFrame(g));
    EXPECT_EQ(middleColour(g), 'r');
}

// A pipe whose writer exits is a lost device: the frames before it are picked
// up, then one message, isDeviceLost, no frames; a new writer and initGrabber
// bring it back. A movie file that ends is not lost.
TEST(vqQtVideoGrabber, ADeviceLostIsToldOnceAndInitGrabberBringsItBack)
{
    const std::string dir = vqtest::makeTempDir("lost");
    const std::string fifo = dir + "/camera.nut";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto startWriter = [&] {
        return vqtest::spawn("/usr/bin/ffmpeg",
            {"-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i", pattern(160, 120, 30),
             "-t", "60", "-c:v", "rawvideo", "-f", "nut", "-y", fifo});
    };
    vqtest::Child writer = startWriter();
    ASSERT_TRUE(vqAddVideoSource("fifo camera", fifo.c_str(), "nut"));
    vqQtVideoGrabber g;
    g.initGrabber(160, 120);
    ASSERT_TRUE(g.bGrabberReady);
    int frames = 0;
    ASSERT_TRUE(vqtest::waitUntil([&] {
        g.grabFrame();
        frames += g.isFrameNew();
        return frames >= 10;
    }, 20000, 3));
    EXPECT_FALSE(g.isDeviceLost()) << "lost while frames come";

    vqtest::kill(writer);
    testing::internal::CaptureStdout();
    int framesAfterLoss = 0;
    const bool bLost = vqtest::waitUntil([&] {
        g.grabFrame();
        if (g.isFrameNew() && g.isDeviceLost()) framesAfterLoss++;
        return g.isDeviceLost();
    }, 20000, 3);
    for (int i = 0; i < 50; i++) {   // more grabFrames: no second message, no frame
        g.grabFrame();
        framesAfterLoss += g.isFrameNew();
        vqtest::sleepMs(2);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "***** video device lost: fifo camera *****\n");
    ASSERT_TRUE(bLost) << "the writer's end was not taken as a loss";
    EXPECT_EQ(framesAfterLoss, 0);
    EXPECT_TRUE(g.isDeviceLost()) << "the getter or grabFrame cleared it";
    EXPECT_TRUE(g.bGrabberReady);

    writer = startWriter();
    g.initGrabber(160, 120);
    ASSERT_TRUE(g.bGrabberReady);
    EXPECT_FALSE(g.isDeviceLost()) << "a new set-up starts afresh";
    EXPECT_TRUE(waitForFrame(g)) << "the device came back but no frame";
    EXPECT_FALSE(g.isDeviceLost());
    g.close();
    vqtest::kill(writer);

    // a short movie: frames, then its end, which loses nothing
    const std::string movie = dir + "/short.avi";
    const std::string cmd = ffmpegMake("-f lavfi -i " + pattern(64, 48, 30) + " -t 0.5 -c:v mpeg4 " + movie);
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    ASSERT_TRUE(vqAddVideoSource("short movie", movie.c_str(), nullptr));
    vqQtVideoGrabber m;
    m.initGrabber(64, 48);
    ASSERT_TRUE(waitForFrame(m));
    testing::internal::CaptureStdout();
    // until no frame came for a second (15 frames' time), at most 20 s
    auto lastFrame = Clock::now();
    vqtest::waitUntil([&] {
        m.grabFrame();
        if (m.isFrameNew()) lastFrame = Clock::now();
        return vqtest::secondsSince(lastFrame) > 1.0;
    }, 20000, 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(m.isDeviceLost()) << "the end of a file is no loss";
}

// Inputs that never deliver: initGrabber gives up at the layer's limit, not
// sooner (nothing else failed) and not much later.
TEST(vqQtVideoGrabber, AnInputThatCannotBeReachedFailsAtTheLimit)
{
    const double slack = measuredSlack();
    SilentServer server;
    ASSERT_GT(server.port, 0);
    const std::string tcp = "tcp://127.0.0.1:" + std::to_string(server.port);
    const std::string dir = vqtest::makeTempDir("unreachable");
    const std::string fifo = dir + "/nobody.nut";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct UnreachableCase { const char* what; std::string input; const char* format; };
    const UnreachableCase cases[] = {
        {"a listener that sends nothing, probed", tcp, nullptr},
        {"a listener that sends nothing, as nut", tcp, "nut"},
        {"a FIFO that no writer opens", fifo, "nut"},
    };
    for (const UnreachableCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(vqAddVideoSource(c.what, c.input.c_str(), c.format));
        vqQtVideoGrabber g;
        g.setUseTexture(false);
        testing::internal::CaptureStdout();
        // past twice the limit, the far end gives up instead, so a fault shows
        // as a time rather than a hung test
        const double took = timedCall([&] { g.initGrabber(64, 48); }, 2 * qtStreamTimeout + slack, [&] {
            server.stop();
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
        });
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(g.bGrabberReady);
        EXPECT_GE(took, qtStreamTimeout * 0.999) << "gave up before the limit";
        EXPECT_LE(took, qtStreamTimeout + slack) << "the limit did not hold, slack " << slack << " s";
        g.grabFrame();
        EXPECT_FALSE(g.isFrameNew());
    }
}

// A FIFO whose writer stays open and stops writing: close() returns at once,
// and left alone the capture takes the silence as a loss after the limit.
TEST(vqQtVideoGrabber, AWriterThatGoesSilentHoldsNothingUp)
{
    const double slack = measuredSlack();
    const std::string dir = vqtest::makeTempDir("silent");
    const std::string stream = dir + "/stream.nut";
    const std::string cmd = ffmpegMake("-f lavfi -i " + pattern(64, 48, 30) +
                                       " -frames:v 60 -c:v rawvideo -f nut " + stream);
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    const std::vector<unsigned char> bytes = vqtest::readFile(stream);
    ASSERT_FALSE(bytes.empty());

    for (const bool bClose : {true, false}) {
        SCOPED_TRACE(bClose ? "closed while silent" : "left silent");
        const std::string fifo = dir + (bClose ? "/closed.nut" : "/left.nut");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // O_RDWR opens a FIFO without waiting for a reader; this end stays open
        int writeFd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writeFd, 0);
        std::atomic<bool> bWritten{false};
        Clock::time_point lastWrite;
        std::thread writer([&] {
            // stamped before each write: the last byte cannot be read before its stamp
            for (size_t at = 0; at < bytes.size();) {
                lastWrite = Clock::now();
                const ssize_t n = write(writeFd, bytes.data() + at, bytes.size() - at);
                if (n <= 0) break;
                at += (size_t)n;
            }
            bWritten = true;
        });
        ASSERT_TRUE(vqAddVideoSource("silent writer", fifo.c_str(), "nut"));
        vqQtVideoGrabber g;
        g.initGrabber(64, 48);
        ASSERT_TRUE(g.bGrabberReady);
        ASSERT_TRUE(waitForFrame(g));
        // every byte is in the pipe or read: from here on the writer is silent
        ASSERT_TRUE(vqtest::waitUntil([&] {
            g.grabFrame();
            return bWritten.load();
        }, 20000, 3));
        writer.join();

        if (bClose) {
            // what the pipe still held comes at 30 fps; once none has come for
            // half a second (15 frames' time) capture waits on the silent pipe
            auto lastFrame = Clock::now();
            ASSERT_TRUE(vqtest::waitUntil([&] {
                g.grabFrame();
                if (g.isFrameNew()) lastFrame = Clock::now();
                return vqtest::secondsSince(lastFrame) > 0.5;
            }, 20000, 3));
            // past the limit the writer's end closes, which ends any read
            const double took = timedCall([&] { g.close(); }, 2 * qtStreamTimeout + slack, [&] {
                close(writeFd);
                writeFd = -1;
            });
            EXPECT_LT(took, qtStreamTimeout / 2) << "close waited for the silent writer";
            EXPECT_FALSE(g.isDeviceLost()) << "closing is no loss";
        } else {
            Clock::time_point lastFrame = Clock::now(), lostAt;
            testing::internal::CaptureStdout();
            const bool bLost = vqtest::waitUntil([&] {
                g.grabFrame();
                const auto now = Clock::now();
                if (g.isFrameNew()) lastFrame = now;
                if (g.isDeviceLost()) lostAt = now;
                return g.isDeviceLost();
            }, (int)((3 * qtStreamTimeout + slack) * 1000), 3);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "***** video device lost: silent writer *****\n");
            ASSERT_TRUE(bLost) << "the silence was never taken as a loss";
            const double afterWrite = std::chrono::duration<double>(lostAt - lastWrite).count();
            const double afterFrame = std::chrono::duration<double>(lostAt - lastFrame).count();
            EXPECT_GE(afterWrite, qtStreamTimeout) << "lost before the limit of silence";
            EXPECT_LE(afterFrame, qtStreamTimeout + slack) << "slack " << slack << " s";
        }
        if (writeFd >= 0) close(writeFd);
    }
}

// Raw streams fed through a FIFO in real time by ffmpeg, at 25 fps: formats
// whose probe reads until it has seen a stretch of the stream, and which take
// a rate (they declare 25, below the 30 initGrabber asks for). Each is opened
// once and within the limit: the writer is never cut off, the stream's first
// second (red) comes first, every frame written comes (but what late polls
// let go by), and the writer's end is the one loss.
TEST(vqQtVideoGrabber, ARawStreamFedInRealTimeIsOpenedOnceAndPlaysToItsEnd)
{
    const std::string dir = vqtest::makeTempDir("rawfifo");
    const int rate = 25;
    // longer than the opening limit: a probed backlog alone would not reach the end
    const int frames = (int)(rate * (qtStreamTimeout + 3));
    const std::string source = "color=c=blue:s=160x120:r=" + std::to_string(rate) +
                               ",drawbox=c=red:t=fill:enable=lt(n\\," + std::to_string(rate) + ")";
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                                           "-g", std::to_string(rate), "-f", "h264"};
    struct RawCase { const char* what; const char* file; std::vector<std::string> codec; const char* format; };
    const RawCase cases[] = {
        {"H.264, named", "named.h264", h264, "h264"},
        {"H.264, probed", "probed.h264", h264, nullptr},
        {"HEVC, named", "named.hevc",
         {"-c:v", "libx265", "-preset", "ultrafast", "-tune", "zerolatency", "-g", std::to_string(rate),
          "-x265-params", "log-level=error", "-f", "hevc"}, "hevc"},
        {"Motion-JPEG, named", "named.mjpeg", {"-c:v", "mjpeg", "-q:v", "5", "-f", "mjpeg"}, "mjpeg"},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fifo = dir + "/" + c.file;
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::vector<std::string> args = {"-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                         "-i", source, "-frames:v", std::to_string(frames)};
        args.insert(args.end(), c.codec.begin(), c.codec.end());
        args.push_back("-y");
        args.push_back(fifo);
        vqtest::Child writer = vqtest::spawn("/usr/bin/ffmpeg", args);
        ASSERT_TRUE(vqAddVideoSource(c.what, fifo.c_str(), c.format));
        vqQtVideoGrabber g;
        g.setUseTexture(false);
        testing::internal::CaptureStdout();
        const auto t0 = Clock::now();
        g.initGrabber(160, 120);
        const double took = vqtest::secondsSince(t0);
        const std::string setUp = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(g.bGrabberReady) << setUp;
        // it declares 25; a live input is not opened again to be asked for 30
        EXPECT_EQ(setUp, "error setting 30 fps \n");
        EXPECT_LT(took, qtStreamTimeout) << "the probe ran into the opening limit, or the input was opened twice";
        EXPECT_EQ(vqtest::waitExit(writer, 0), -1) << "the writer was cut off while the input was set up";

        testing::internal::CaptureStdout();
        std::string colours;   // of each frame picked up
        const bool bLost = vqtest::waitUntil([&] {
            g.grabFrame();
            if (g.isFrameNew()) colours += middleColour(g);
            return g.isDeviceLost();
        }, (int)(1000 * (4 * qtStreamTimeout + 2.0 * frames / rate)), 2);
        const std::string during = testing::internal::GetCapturedStdout();
        // a writer whose reader went away fails (a broken pipe) or waits on a full pipe
        EXPECT_EQ(vqtest::waitExit(writer, 20000), 0) << "the writer could not write all it had";
        vqtest::kill(writer);
        ASSERT_TRUE(bLost) << "the writer's end was not taken as a loss";
        EXPECT_EQ(during, std::string("***** video device lost: ") + c.what + " *****\n");
        ASSERT_FALSE(colours.empty());
        EXPECT_EQ(colours[0], 'r') << "the stream's start was lost";
        const size_t red = colours.find_first_not_of('r');
        EXPECT_GE(red, (size_t)rate * 8 / 10) << "of the first " << rate << " frames, red";
        EXPECT_EQ(colours.find_first_not_of('b', red), std::string::npos) << colours;
        EXPECT_GE(colours.size(), (size_t)frames * 8 / 10) << "of " << frames << " frames written";
        EXPECT_LE(colours.size(), (size_t)frames);
    }
}

// Raw H.264 fed at a third of its pace: the look at the stream is still going
// when the opening limit cuts it short. FFmpeg takes what it read as enough,
// but the input is spent: initGrabber fails at the limit rather than report a
// grabber that plays what was read and is then lost.
TEST(vqQtVideoGrabber, AStreamTooSlowToLookAtInTimeFailsAtTheLimit)
{
    const double slack = measuredSlack();
    const std::string dir = vqtest::makeTempDir("slowfifo");
    const std::string fifo = dir + "/slow.h264";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    vqtest::Child writer = vqtest::spawn("/usr/bin/ffmpeg",
        {"-nostdin", "-loglevel", "error", "-readrate", "0.3", "-f", "lavfi", "-i", pattern(160, 120, 25),
         "-t", "60", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "25",
         "-f", "h264", "-y", fifo});
    ASSERT_TRUE(vqAddVideoSource("slow stream", fifo.c_str(), "h264"));
    vqQtVideoGrabber g;
    g.setUseTexture(false);
    testing::internal::CaptureStdout();
    const auto t0 = Clock::now();
    g.initGrabber(160, 120);
    const double took = vqtest::secondsSince(t0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(g.bGrabberReady) << "an input the limit cut short was taken as open";
    EXPECT_GE(took, qtStreamTimeout * 0.999) << "gave up before the limit";
    EXPECT_LE(took, qtStreamTimeout + slack) << "slack " << slack << " s";
    g.grabFrame();
    EXPECT_FALSE(g.isFrameNew());
    EXPECT_FALSE(g.isDeviceLost()) << "what never opened cannot be lost";
    vqtest::kill(writer);
}

//--- the emulated cameras -----------------------------------------------------
namespace {

struct ChoiceRun {
    int status = -1;
    std::string out, err;
    std::vector<std::string> devices;      // "CAMERA BUSY INPUT|NAME"
    std::vector<int> ready;                // by phase
    std::vector<int> cameras[2];           // the camera of each frame, by phase
    int framesWhileLost[2] = {0, 0};
    bool bLost[2] = {false, false};
    int bad = 0;
};

// Children run side by side: each has cameras of its own
vqtest::Child startChoice(std::vector<std::string> env, const std::vector<std::string>& args)
{
    env.push_back(vqtest::fakeCameraPreload());
    return vqtest::spawn(std::string(VQ_TEST_BIN_DIR) + "/cameraChoiceApp", args, env);
}

ChoiceRun finishChoice(vqtest::Child& child)
{
    ChoiceRun r;
    r.status = vqtest::waitExit(child, 120000);   // a hang shows as a time-out here
    if (r.status == -1) vqtest::kill(child);
    r.out = child.out();
    r.err = child.err();
    std::istringstream in(r.err);
    for (std::string line; std::getline(in, line);) {
        std::istringstream l(line);
        std::string word;
        int phase = 0;
        l >> word >> phase;
        if (word == "device") {
            std::string rest;
            std::getline(l, rest);
            r.devices.push_back(rest.substr(rest.find_first_not_of(' ')));
        } else if (word == "ready") {
            int v = 0;
            l >> v;
            r.ready.push_back(v);
        } else if (word == "frame" && phase >= 0 && phase < 2) {
            int cam = -1, lost = 0;
            unsigned seq = 0;
            l >> cam >> seq >> lost;
            r.cameras[phase].push_back(cam);
            r.framesWhileLost[phase] += lost;
        } else if (word == "lost" && phase >= 0 && phase < 2) {
            r.bLost[phase] = true;
        } else if (word == "bad") {
            r.bad++;
        }
    }
    return r;
}

const std::string kBusy = "camera busy (another program is using it): ";

// Every frame of a phase from one camera, and enough of them to tell
void expectFramesFrom(const ChoiceRun& r, int phase, int camera)
{
    ASSERT_GE(r.cameras[phase].size(), 5u) << r.err;
    for (int c : r.cameras[phase]) EXPECT_EQ(c, camera);
}

} // namespace

// Two cameras, each with its metadata node: the list holds the two capture
// nodes by name, and each id, or none, or one out of range, captures from the
// camera it should.
TEST(vqQtVideoGrabberCamera, SetDeviceIDChoosesAmongTheCameras)
{
    const std::vector<std::string> env = {"VQ_FAKECAM_COUNT=2", "VQ_FAKECAM_0_NAME=Desk",
                                          "VQ_FAKECAM_1_NAME=Door"};
    struct CameraChoice { const char* id; int camera; std::string out; };
    const CameraChoice cases[] = {
        {"0", 0, ""},
        {"1", 1, ""},
        {"none", 1, ""},
        {"2", 1, "no video device 2 (2 found), capturing from the last one\n"},
    };
    std::vector<vqtest::Child> children;
    for (const CameraChoice& c : cases) children.push_back(startChoice(env, {c.id, "800"}));
    for (size_t i = 0; i < children.size(); i++) {
        const CameraChoice& c = cases[i];
        SCOPED_TRACE(std::string("id ") + c.id);
        const ChoiceRun r = finishChoice(children[i]);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.devices, (std::vector<std::string>{"1 0 /dev/video0|Desk", "1 0 /dev/video2|Door"}));
        EXPECT_EQ(r.out, c.out);
        ASSERT_EQ(r.ready, std::vector<int>{1});
        expectFramesFrom(r, 0, c.camera);
        EXPECT_EQ(r.bad, 0) << r.err;
    }
}

// A camera another program holds stays in the list and is named busy when it
// is the one set up; with no choice one held at opening is passed over for a
// free one.
TEST(vqQtVideoGrabberCamera, ABusyCameraIsListedAndSaidBusy)
{
    const std::string kCam0 = "1 0 /dev/video0|Velquin Camera 0";
    struct BusyCase {
        std::vector<std::string> env;
        const char* id;
        std::string device0;   // the list's first entry
        std::string device1;   // its second, "" for no check
        std::string out;
        int camera;            // captured from, -1 for none
    };
    const BusyCase cases[] = {
        // one camera, held at opening: busy, not "check cam drivers"
        {{"VQ_FAKECAM_0_BUSY=open"}, "0", "1 1 /dev/video0|/dev/video0", "", kBusy + "/dev/video0\n", -1},
        // opens, but another program streams: its mode cannot be set
        {{"VQ_FAKECAM_0_BUSY=setup"}, "none", kCam0, "", kBusy + "Velquin Camera 0\n", -1},
        {{"VQ_FAKECAM_COUNT=2", "VQ_FAKECAM_1_BUSY=setup"}, "1", kCam0, "1 0 /dev/video2|Velquin Camera 1",
         kBusy + "Velquin Camera 1\n", -1},
        {{"VQ_FAKECAM_COUNT=2", "VQ_FAKECAM_1_BUSY=setup"}, "0", kCam0, "1 0 /dev/video2|Velquin Camera 1", "", 0},
        // the second held at opening: listed busy, passed over without a choice
        {{"VQ_FAKECAM_COUNT=2", "VQ_FAKECAM_1_BUSY=open"}, "none", kCam0, "1 1 /dev/video2|/dev/video2", "", 0},
        {{"VQ_FAKECAM_COUNT=2", "VQ_FAKECAM_1_BUSY=open"}, "1", kCam0, "1 1 /dev/video2|/dev/video2",
         kBusy + "/dev/video2\n", -1},
    };
    std::vector<vqtest::Child> children;
    for (const BusyCase& c : cases) children.push_back(startChoice(c.env, {c.id, "600"}));
    for (size_t i = 0; i < children.size(); i++) {
        const BusyCase& c = cases[i];
        SCOPED_TRACE(c.env.back() + ", id " + c.id);
        const ChoiceRun r = finishChoice(children[i]);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_FALSE(r.devices.empty()) << "a busy camera left the list";
        EXPECT_EQ(r.devices[0], c.device0);
        if (!c.device1.empty()) {
            ASSERT_GE(r.devices.size(), 2u);
            EXPECT_EQ(r.devices[1], c.device1);
        }
        EXPECT_EQ(r.out, c.out);
        ASSERT_EQ(r.ready, std::vector<int>{c.camera >= 0 ? 1 : 0});
        if (c.camera >= 0) expectFramesFrom(r, 0, c.camera);
        else EXPECT_TRUE(r.cameras[0].empty());
    }
}

// A camera unplugged after 20 frames: the frames before it, then one message
// and isDeviceLost, no frame after; a second initGrabber captures from the
// camera plugged in again, or, of two, from the one still there.
TEST(vqQtVideoGrabberCamera, AnUnpluggedCameraIsLostAndASecondInitGrabberRecovers)
{
    struct UnplugCase { std::vector<std::string> env; std::string lostName; int cameraAfter; };
    const UnplugCase cases[] = {
        {{"VQ_FAKECAM_0_UNPLUG_AFTER=20", "VQ_FAKECAM_0_REPLUG_MS=300"}, "Velquin Camera 0", 0},
        {{"VQ_FAKECAM_COUNT=2", "VQ_FAKECAM_1_NAME=Flaky", "VQ_FAKECAM_1_UNPLUG_AFTER=20"}, "Flaky", 0},
    };
    std::vector<vqtest::Child> children;
    // 20 frames at 30 fps, then time for the loss and, on the first, the replug
    for (const UnplugCase& c : cases) children.push_back(startChoice(c.env, {"none", "2000", "again"}));
    for (size_t i = 0; i < children.size(); i++) {
        const UnplugCase& c = cases[i];
        SCOPED_TRACE(c.env.back());
        const ChoiceRun r = finishChoice(children[i]);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.ready, (std::vector<int>{1, 1})) << r.out;
        ASSERT_FALSE(r.cameras[0].empty()) << r.err;
        EXPECT_LE(r.cameras[0].size(), 20u);
        EXPECT_TRUE(r.bLost[0]) << "the unplugged camera was not taken as lost";
        EXPECT_EQ(r.framesWhileLost[0], 0) << "a frame after the loss";
        EXPECT_EQ(r.out, "***** video device lost: " + c.lostName + " *****\n");
        EXPECT_FALSE(r.bLost[1]) << "lost again after a fresh set-up";
        expectFramesFrom(r, 1, c.cameraAfter);
    }
}
