// moviePictureBench's bare FFmpeg player: a decode thread (libavformat,
// libavcodec with the decoder threads the kit's layer uses, sws_scale to RGB24)
// filling a queue of four pictures; the main thread takes the picture that is
// due on the movie's clock, uploads it with glTexSubImage2D and draws it over
// the window, 60 frames a second. See moviePicture.h for what it measures.
#include "moviePicture.h"

#include <GL/freeglut.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// main allocates kQueue of these once; from then on only pointers move between spare and queued,
// so playing allocates no picture memory.
struct Picture {
    std::vector<uint8_t> rgb;
    double seconds = 0;
};

constexpr size_t kQueue = 4;

std::mutex lock;
std::condition_variable room;
// Both deques are guarded by lock. A picture in neither belongs to the thread that popped it,
// which fills or uploads it without holding the lock.
std::deque<Picture*> queued, spare;
std::atomic<bool> bDecoded{false};
// Set by main before the decode thread starts and constant afterwards, so both threads read them
// without the lock.
int width = 0, height = 0;

void decode(AVFormatContext* fmt, int si, AVCodecContext* c)
{
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    SwsContext* sws = nullptr;
    const AVRational tb = fmt->streams[si]->time_base;
    // Drains the decoder after each packet, since a packet may yield no picture or several
    // (B-frames, frame threads). Draining until it has no more also leaves it ready for the next
    // avcodec_send_packet().
    auto take = [&]() {
        while (avcodec_receive_frame(c, f) == 0) {
            Picture* p;
            {
                std::unique_lock<std::mutex> l(lock);
                // With all four pictures queued or in use the decoder stops here until main
                // returns one, which bounds how far it runs ahead.
                room.wait(l, [] { return !spare.empty(); });
                p = spare.front();
                spare.pop_front();
            }
            // The context is kept while the frame's size and format stay the same and rebuilt when
            // they change; the output stays width x height, so it fits rgb.
            sws = sws_getCachedContext(sws, f->width, f->height, (AVPixelFormat)f->format, width, height,
                                       AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
            uint8_t* dst[4] = {p->rgb.data(), nullptr, nullptr, nullptr};
            int stride[4] = {width * 3, 0, 0, 0};
            sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
            // Stream ticks to seconds: with a time base of 1/15360, timestamp 512 becomes 0.033 s.
            p->seconds = f->best_effort_timestamp * av_q2d(tb);
            std::lock_guard<std::mutex> g(lock);
            queued.push_back(p);
        }
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == si) {
            avcodec_send_packet(c, pkt);
            take();
        }
        av_packet_unref(pkt);
    }
    // A null packet starts the flush: without it the last pictures, still held back for reordering
    // or in the decoder's threads, would not come out.
    avcodec_send_packet(c, nullptr);
    take();
    sws_freeContext(sws);
    av_frame_free(&f);
    av_packet_free(&pkt);
    // Set after the last push, so once main sees it true, an empty queue means that no picture is
    // still to come.
    bDecoded = true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE);
    glutInitWindowSize(kPictureWindowW, kPictureWindowH);
    glutCreateWindow("bare");
    glutDisplayFunc([] {});

    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, argv[1], nullptr, nullptr) < 0) return 1;
    avformat_find_stream_info(fmt, nullptr);
    const AVCodec* codec = nullptr;
    const int si = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (si < 0) return 1;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(c, fmt->streams[si]->codecpar);
    const unsigned hw = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 for unknown, which counts as one: 8 cores give 4
    // threads, 2 give 2.
    c->thread_count = (int)std::min(4u, hw == 0 ? 1u : hw);
    c->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(c, codec, nullptr) < 0) return 1;
    width = c->width;
    height = c->height;
    // Sized once and not resized afterwards, because spare and queued hold pointers to its
    // elements.
    std::vector<Picture> pictures(kQueue);
    for (Picture& p : pictures) {
        p.rgb.resize((size_t)width * height * 3);
        spare.push_back(&p);
    }

    // Texture sides are rounded up to powers of two: 1920 x 1080 gets 2048 x 2048, of which s1 =
    // 0.9375 and t1 = 0.527 are used.
    int tw = 1, th = 1;
    while (tw < width) tw *= 2;
    while (th < height) th *= 2;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, tw, th, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Rows are packed at width * 3 bytes, which need not be a multiple of GL's default alignment
    // of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glMatrixMode(GL_PROJECTION);
    glOrtho(0, kPictureWindowW, kPictureWindowH, 0, -1, 1);
    const float s1 = (float)width / tw, t1 = (float)height / th;

    std::thread decoder(decode, fmt, si, c);
    PictureFigures figures;
    PictureFigures::Clock::time_point start;
    double firstSeconds = 0;   // the first picture's time: the clock starts with it
    bool bStarted = false;
    for (;;) {
        figures.frameStarts();
        Picture* due = nullptr;
        bool bEnd = false;
        {
            std::lock_guard<std::mutex> g(lock);
            // The clock starts when the first picture is ready, so the decoder's start-up does not
            // make the first pictures late.
            if (!bStarted && !queued.empty()) {
                bStarted = true;
                start = PictureFigures::Clock::now();
                firstSeconds = queued.front()->seconds;
            }
            // The 1 ms of slack below keeps a picture from slipping a whole tick through rounding:
            // one at 0.0333 s is taken when now is 0.0325.
            const double now = bStarted ? std::chrono::duration<double>(PictureFigures::Clock::now() - start).count() : 0;
            // the latest picture that is due; earlier ones are passed over
            while (!queued.empty() && queued.front()->seconds - firstSeconds <= now + 1e-3) {
                if (due != nullptr) spare.push_back(due);
                due = queued.front();
                queued.pop_front();
            }
            // due must be null too, so the last picture is drawn and counted before the loop ends.
            bEnd = bDecoded && queued.empty() && due == nullptr;
        }
        if (due != nullptr) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, tex);
            // The upload runs outside the lock so the decoder can go on queueing; due goes back to
            // spare only once GL has read its pixels.
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, due->rgb.data());
            std::lock_guard<std::mutex> g(lock);
            spare.push_back(due);
        }
        room.notify_one();
        glClear(GL_COLOR_BUFFER_BIT);
        drawPictureQuad(tex, s1, t1);
        glFinish();
        // Taken before the swap, so any wait for the display in glutSwapBuffers() stays out of the
        // figures.
        figures.frameDrawn(due != nullptr);
        glutSwapBuffers();
        glutMainLoopEvent();
        if (bEnd) break;
        figures.pace();
    }
    // The thread uses fmt, c and pictures, so it has to finish before any of them is freed.
    decoder.join();
    figures.print();
    avcodec_free_context(&c);
    avformat_close_input(&fmt);
    return 0;
}
