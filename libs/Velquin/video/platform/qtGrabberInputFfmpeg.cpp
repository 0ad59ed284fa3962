#include "qtGrabberInput.h"

#include "qtDecodeFfmpeg.h"   // qtOpenDecoder()

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <sys/stat.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

using namespace grabberLayer;

//--- internal helpers -------------------------------------------------------
namespace {

// The capture thread's reads and the owner's opening give up at once when the
// instance is closing, and when the deadline armed around them has passed: a
// dead network stream or a device that stopped delivering can hold neither
// CloseComponent nor initGrabber up.
int interruptCallback(void* opaque)
{
    SeqGrabberRecord* g = static_cast<SeqGrabberRecord*>(opaque);
    if (g->bStop.load(std::memory_order_relaxed)) return 1;
    const int64_t d = g->deadline.load(std::memory_order_relaxed);
    return d != 0 && nowNs() > d ? 1 : 0;
}

// Reads a registered FIFO without blocking: waits for data in short polls that
// see the interrupt. Until a writer has sent anything a 0-byte read only means
// no writer has come yet; after that it is the writer gone.
int readPipe(void* opaque, uint8_t* buf, int size)
{
    SGChannelRecord* ch = static_cast<SGChannelRecord*>(opaque);
    for (;;) {
        if (interruptCallback(ch->owner)) return AVERROR_EXIT;
        const ssize_t n = read(ch->pipeFd, buf, (size_t)size);
        if (n > 0) {
            ch->bPipeWriterSeen = true;
            return (int)n;
        }
        if (n == 0 && ch->bPipeWriterSeen) return AVERROR_EOF;
        if (n < 0 && errno != EAGAIN && errno != EINTR) return AVERROR(errno);
        pollfd p = {ch->pipeFd, POLLIN, 0};
        poll(&p, 1, 20);
        // a writer that came and went without a byte
        if ((p.revents & POLLHUP) && !(p.revents & POLLIN)) ch->bPipeWriterSeen = true;
    }
}

// An open or a look that the limit cut short: FFmpeg takes what it read as
// enough, but the input's reader stays at its end with the interrupt latched,
// and every later read fails
bool interrupted(const AVFormatContext* fmt, SeqGrabberRecord* g)
{
    if (fmt->pb != nullptr && fmt->pb->error == AVERROR_EXIT) return true;
    return interruptCallback(g) != 0;
}

bool isFifo(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

void closePipe(SGChannelRecord* ch)
{
    if (ch->pipeIo != nullptr) {
        av_freep(&ch->pipeIo->buffer);
        avio_context_free(&ch->pipeIo);
    }
    if (ch->pipeFd >= 0) close(ch->pipeFd);
    ch->pipeFd = -1;
    ch->bPipeWriterSeen = false;
}

} // namespace

//--- the layer's own --------------------------------------------------------
namespace grabberLayer {

bool formatHasOption(const AVInputFormat* f, const char* option)
{
    if (f == nullptr || f->priv_class == nullptr) return false;
    const AVClass* cls = f->priv_class;
    return av_opt_find(&cls, option, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

void closeInput(SGChannelRecord* ch)
{
    sws_freeContext(ch->scaler);
    ch->scaler = nullptr;
    av_frame_free(&ch->frame);
    av_packet_free(&ch->packet);
    avcodec_free_context(&ch->decoder);
    avformat_close_input(&ch->fmt);   // leaves a FIFO's own reader alone
    closePipe(ch);
    ch->streamIndex = -1;
}

OSErr openInput(SGChannelRecord* ch)
{
    SeqGrabberRecord* g = ch->owner;
    const ComponentRecord* comp = g->component;
    const AVInputFormat* iformat = nullptr;
    if (!comp->format.empty()) {
        iformat = av_find_input_format(comp->format.c_str());
        if (iformat == nullptr) return noDeviceForChannel;
    }
    AVDictionary* opts = nullptr;
    const int w = ch->bounds.right - ch->bounds.left;
    const int h = ch->bounds.bottom - ch->bounds.top;
    if (comp->bDevice && !ch->deviceFormat.empty()) {
        // the mode chosen when the rate was asked for
        av_dict_set(&opts, "input_format", ch->deviceFormat.c_str(), 0);
        av_dict_set(&opts, "video_size",
                    (std::to_string(ch->deviceWidth) + "x" + std::to_string(ch->deviceHeight)).c_str(), 0);
    } else if (comp->bDevice && w > 0 && h > 0) {
        // the driver picks its nearest size; frames are scaled to the bounds anyway
        av_dict_set(&opts, "video_size", (std::to_string(w) + "x" + std::to_string(h)).c_str(), 0);
    }
    if (ch->frameRate > 0 && (comp->bDevice || formatHasOption(iformat, "framerate")))
        av_dict_set(&opts, "framerate", rateText(ch->frameRate).c_str(), 0);

    AVFormatContext* fmt = avformat_alloc_context();
    if (fmt == nullptr) {
        av_dict_free(&opts);
        return memFullErr;
    }
    fmt->interrupt_callback.callback = interruptCallback;
    fmt->interrupt_callback.opaque = g;
    fmt->flags |= AVFMT_FLAG_NONBLOCK;   // the capture thread polls, so it can always stop
    if (!comp->bDevice && isFifo(comp->input)) {
        // opened without waiting for a writer; readPipe waits, under the deadline
        ch->pipeFd = open(comp->input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const int kBuffer = 32768;
        unsigned char* buffer = ch->pipeFd >= 0 ? (unsigned char*)av_malloc(kBuffer) : nullptr;
        if (buffer != nullptr)
            ch->pipeIo = avio_alloc_context(buffer, kBuffer, 0, ch, readPipe, nullptr, nullptr);
        if (ch->pipeIo == nullptr) {
            av_free(buffer);
            closePipe(ch);
            avformat_free_context(fmt);
            av_dict_free(&opts);
            return noDeviceForChannel;
        }
        fmt->pb = ch->pipeIo;
        fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
    // FFmpeg's own bound, 5 s of stream, would take a live stream read at its
    // pace into the opening limit: the look is through well before it
    fmt->max_analyze_duration = (int64_t)(kProbeSeconds * AV_TIME_BASE);
    // connecting, probing and the first look at the stream get qtStreamTimeout
    Deadline opening(g);
    int r = avformat_open_input(&fmt, comp->input.c_str(), iformat, &opts);
    av_dict_free(&opts);
    if (r < 0) {
        closePipe(ch);   // fmt is freed on failure, a FIFO's reader is not
        return r == AVERROR(EBUSY) ? deviceBusyErr : noDeviceForChannel;
    }
    ch->fmt = fmt;
    // devices declare their stream at once; files and streams need a look
    if ((!comp->bDevice && avformat_find_stream_info(fmt, nullptr) < 0) || interrupted(fmt, g)) {
        closeInput(ch);
        return noDeviceForChannel;
    }
    const AVCodec* codec = nullptr;
    int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || codec == nullptr) {
        closeInput(ch);
        return noDeviceForChannel;
    }
    AVStream* st = fmt->streams[index];
    // one frame at a time: no decoder latency, no worker threads
    AVCodecContext* dec = qtOpenDecoder(st, 1, 0);
    if (dec == nullptr) {
        closeInput(ch);
        return noDeviceForChannel;
    }
    // only the video stream is read
    for (unsigned i = 0; i < fmt->nb_streams; i++)
        if ((int)i != index) fmt->streams[i]->discard = AVDISCARD_ALL;
    ch->decoder = dec;
    ch->streamIndex = index;
    AVRational rate = av_guess_frame_rate(fmt, st, nullptr);
    ch->sourceRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
    ch->sourceWidth = st->codecpar->width;
    ch->sourceHeight = st->codecpar->height;
    const char* pf = av_get_pix_fmt_name((AVPixelFormat)st->codecpar->format);
    ch->sourceFormat = pf != nullptr ? pf : avcodec_get_name(st->codecpar->codec_id);
    ch->frame = av_frame_alloc();
    ch->packet = av_packet_alloc();
    if (ch->frame == nullptr || ch->packet == nullptr) {
        closeInput(ch);
        return memFullErr;
    }
    return noErr;
}

bool isLive(const SeqGrabberRecord* g, const SGChannelRecord* ch)
{
    if (g->component->bDevice || ch->pipeFd >= 0) return true;
    const AVIOContext* pb = ch->fmt->pb;
    return pb != nullptr && !(ch->fmt->iformat->flags & AVFMT_NOFILE) &&
           !(pb->seekable & AVIO_SEEKABLE_NORMAL);
}

} // namespace grabberLayer
