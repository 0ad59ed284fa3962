// Movie playback through vqQtVideoPlayer against bare FFmpeg, in one run. The
// movies are made with the ffmpeg command (H.264 with B-frames, 30 fps, 10 s,
// grain on every pixel so decoding costs what a camera's movie costs); every
// frame shows its index, so the frames that reach the buffer are known exactly.
//   1. decode throughput: frames a second the player delivers at the fastest
//      speed at which it still shows 98 % of them (without textures, idleMovie in
//      a tight loop), against a bare libavformat + libavcodec + libswscale loop
//      (decode every frame, convert to ARGB) on the same file;
//   2. reverse play at 640 x 480: distinct frames a second at speed -1;
//   3. inside a running application (vqRunApp, a texture drawn every frame):
//      speed 1 at 640 x 480 and 1920 x 1080, the main thread's time per
//      idleMovie call and per call that brought a new frame (median, 99th
//      percentile), and the frames never shown.
// Run: scripts/headless build/bench/moviePlaybackBench
#include "Velquin.h"
#include "vqMovieFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Movie { int w, h; std::string path; };
std::vector<Movie> movies;   // 640 x 480, then 1920 x 1080
const int kFrames = 300;     // 10 s at 30 fps

vqtest::MovieSpec specFor(int w, int h)
{
    vqtest::MovieSpec s;
    s.width = w;
    s.height = h;
    s.frames = kFrames;
    s.gop = 30;
    s.noise = 16;
    return s;
}

// The bare loop: every frame decoded and converted to ARGB, as fast as it goes,
// with the same decoder threads the player's layer asks for.
double bareDecodeFps(const std::string& path, int* frames)
{
    const auto t0 = Clock::now();
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return 0;
    avformat_find_stream_info(fmt, nullptr);
    const AVCodec* codec = nullptr;
    const int si = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, fmt->streams[si]->codecpar);
    const unsigned hw = std::thread::hardware_concurrency();
    c->thread_count = (int)std::min(4u, hw == 0 ? 1u : hw);
    c->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    avcodec_open2(c, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    SwsContext* sws = nullptr;
    std::vector<uint8_t> argb((size_t)c->width * c->height * 4 + 32);
    int n = 0;
    auto take = [&]() {
        while (avcodec_receive_frame(c, f) == 0) {
            sws = sws_getCachedContext(sws, f->width, f->height, (AVPixelFormat)f->format, f->width,
                                       f->height, AV_PIX_FMT_ARGB, SWS_POINT, nullptr, nullptr, nullptr);
            uint8_t* dst[4] = {argb.data(), nullptr, nullptr, nullptr};
            int stride[4] = {f->width * 4, 0, 0, 0};
            sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
            n++;
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == si) {
            avcodec_send_packet(c, pkt);
            take();
        }
        av_packet_unref(pkt);
    }
    avcodec_send_packet(c, nullptr);
    take();
    const double s = secondsSince(t0);
    sws_freeContext(sws);
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&c);
    avformat_close_input(&fmt);
    *frames = n;
    return n / s;
}

// Plays without textures in a tight loop at speed until frame stopAt shows;
// distinct frames shown a second from the load (for reverse play: from the
// turn) to the last new one, and the count of distinct frames. The frame the
// load drew is left out. VQ_BENCH_VERBOSE=1 lists every run and its lost frames.
double playerFps(const Movie& m, float speed, int* distinct, int stopAt)
{
    const auto t0 = Clock::now();
    vqQtVideoPlayer p;
    p.setUseTexture(false);
    if (!p.loadMovie(m.path.c_str())) return 0;
    p.setLoopState(VQ_LOOP_NONE);
    if (speed < 0) p.setPosition(0.9999f);
    p.setSpeed(speed);
    p.isFrameNew();   // the frame drawn by the load is not one of this run's
    const auto tStart = speed < 0 ? Clock::now() : t0;
    std::set<int> seen;
    double tLast = 0;
    const double limit = (double)kFrames / 30 / std::abs(speed) + 5;
    while (secondsSince(tStart) < limit) {
        p.idleMovie();
        if (p.isFrameNew()) {
            const int i = vqtest::readFrameIndex(p.getPixels(), p.width, p.height, true);
            if (i > 0 || (i == 0 && speed < 0)) {
                if (seen.insert(i).second) tLast = secondsSince(tStart);
            }
            if (i == stopAt) break;
        }
    }
    p.closeMovie();
    if (getenv("VQ_BENCH_VERBOSE")) {
        printf("    missing:");
        for (int i = 1; i < kFrames; i++)
            if (!seen.count(i)) printf(" %d", i);
        printf("\n");
    }
    *distinct = (int)seen.size();
    return tLast > 0 ? seen.size() / tLast : 0;
}

double percentile(std::vector<double> v, double q)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(q * (double)(v.size() - 1) + 0.5))];
}

// What a new frame must cost at least: the conversion and a bare texture
// upload of the same size (median of 30).
double bareFrameCost(int w, int h)
{
    std::vector<unsigned char> argb((size_t)w * h * 4 + 32, 90), rgb((size_t)w * h * 3);
    vqTexture t;
    t.allocate(w, h, GL_RGB);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, *t.textureName);
    std::vector<double> us;
    for (int i = 0; i < 31; i++) {
        const auto t0 = Clock::now();
        convertPixels(argb.data(), rgb.data(), w, h);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        glFinish();
        if (i > 0) us.push_back(secondsSince(t0) * 1e6);
    }
    glDisable(GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    t.clear();
    return percentile(us, 0.5);
}

// Speed 1 inside the runner: each movie in turn, played once to its end.
class PlaybackApp : public vqSimpleApp {
public:
    void setup() override { start(0); }

    void update() override
    {
        const auto t0 = Clock::now();
        player->idleMovie();
        const bool bNew = player->isFrameNew();
        const double us = secondsSince(t0) * 1e6;
        callUs.push_back(us);
        if (bNew) {
            frameUs.push_back(us);
            const int i = vqtest::readFrameIndex(player->getPixels(), player->width, player->height, true);
            if (i >= 0) shown.insert(i);
            if (i == kFrames - 1) finish();
        }
        if (secondsSince(tLoad) > kFrames / 30.0 + 5) finish();
    }

    void draw() override
    {
        player->draw(0, 0, (float)vqGetWidth(), (float)vqGetHeight());
        draws++;
    }

private:
    void start(size_t i)
    {
        current = i;
        callUs.clear();
        frameUs.clear();
        shown.clear();
        bareUploadUs = bareFrameCost(movies[i].w, movies[i].h);
        delete player;   // while the context is current: its texture goes too
        player = new vqQtVideoPlayer;
        tLoad = Clock::now();
        if (!player->loadMovie(movies[i].path.c_str())) {
            printf("could not load %s\n", movies[i].path.c_str());
            exit(1);
        }
        player->setLoopState(VQ_LOOP_NONE);
        draws = 0;
    }

    void finish()
    {
        const Movie& m = movies[current];
        // frame 0 is drawn during the load and then cleared to black, so it is not counted
        int missing = 0;
        for (int i = 1; i < kFrames; i++) missing += shown.count(i) == 0;
        if (getenv("VQ_BENCH_VERBOSE"))
            for (int i = 1; i < kFrames; i++)
                if (!shown.count(i)) printf("    missing %d\n", i);
        const double secs = secondsSince(tLoad);
        printf("  %4dx%-4d idleMovie per call: median %6.1f us, p99 %7.1f us (%zu calls, %.0f app frames/s)\n",
               m.w, m.h, percentile(callUs, 0.5), percentile(callUs, 0.99), callUs.size(),
               draws / secs);
        const double perFrame = percentile(frameUs, 0.5);
        printf("            per new frame:      median %6.1f us, p99 %7.1f us (%zu new frames); bare "
               "convertPixels + glTexSubImage2D %.1f us, ratio bare/kit %.2f\n",
               perFrame, percentile(frameUs, 0.99), frameUs.size(), bareUploadUs,
               perFrame > 0 ? bareUploadUs / perFrame : 0);
        printf("            frames never shown: %d of %d\n", missing, kFrames - 1);
        fflush(stdout);
        player->closeMovie();
        if (current + 1 < movies.size()) start(current + 1);
        else exit(0);
    }

    vqQtVideoPlayer* player = nullptr;
    size_t current = 0;
    double bareUploadUs = 0;
    Clock::time_point tLoad;
    int draws = 0;   // frames the runner drew since the load
    std::vector<double> callUs, frameUs;
    std::set<int> shown;
};

} // namespace

int main()
{
    vqSetupOpenGL(1024, 768, VQ_WINDOW);
    av_log_set_level(AV_LOG_ERROR);
    setvbuf(stdout, nullptr, _IOLBF, 0);   // figures as they come, also into a pipe
    const std::string dir = vqtest::movieDir();
    for (const auto& size : {std::pair<int, int>{640, 480}, {1920, 1080}}) {
        const std::string path = vqtest::makeMovie(dir, specFor(size.first, size.second));
        if (path.empty()) return 1;
        movies.push_back({size.first, size.second, path});
    }

    printf("decode throughput, player vs bare libavcodec + libswscale (same file, same decoder threads):\n");
    for (const Movie& m : movies) {
        int bareFrames = 0;
        const double bare = bareDecodeFps(m.path, &bareFrames);
        // the fastest speed at which the player still shows 98 % of the frames:
        // its sustained rate, with a frame or two lost to a decoder that starts
        // late after the load or a busy machine; from a third of the bare rate up
        // by a tenth at a time
        double best = 0;
        float bestSpeed = 0;
        const float from = getenv("VQ_BENCH_VERBOSE") ? 1.f : std::max(1.f, (float)(bare / 90));
        for (float speed = from; speed <= 100; speed *= 1.1f) {
            int distinct = 0;
            const double fps = playerFps(m, speed, &distinct, kFrames - 1);
            if (getenv("VQ_BENCH_VERBOSE")) printf("    speed %.2f: %d distinct, %.0f frames/s\n", speed, distinct, fps);
            if (distinct < (kFrames - 1) * 98 / 100) break;
            best = fps;
            bestSpeed = speed;
        }
        printf("  %4dx%-4d bare %6.0f frames/s (%d frames); player %6.0f frames/s (98 %% of the frames "
               "shown up to speed %.1f); ratio player/bare %.2f\n",
               m.w, m.h, bare, bareFrames, best, bestSpeed, bare > 0 ? best / bare : 0);
    }

    printf("reverse play at speed -1:\n");
    {
        const Movie& m = movies[0];
        int distinct = 0;
        const double fps = playerFps(m, -1.f, &distinct, 0);
        printf("  %4dx%-4d %.1f distinct frames/s (movie 30), %d of %d frames shown\n", m.w, m.h, fps,
               distinct, kFrames);
    }

    printf("speed 1 inside a running application (texture drawn every frame):\n");
    fflush(stdout);
    PlaybackApp app;
    vqRunApp(&app);
    return 0;
}
