//----------------------------------------------------------------------------
// vqFakeCamera - a USB webcam emulated in user space, for the camera tests
//----------------------------------------------------------------------------
// libvqFakeCamera.so is preloaded (LD_PRELOAD) into a test's child process and
// answers at the kernel's interface for device nodes that do not exist: open
// and its variants, close, ioctl, mmap, poll, read, the stat family, access and
// the /dev listing. An eventfd stands behind every open, so descriptors are
// real; no node is ever made. Camera i (from 0) has two nodes, as a USB webcam
// does: /dev/video(2i) captures video, /dev/video(2i+1) is its metadata node
// (V4L2_CAP_META_CAPTURE only), which a capture program must skip.
//
// Each camera offers
//   YUYV   160x120, 176x144, 320x240, 424x240, 640x480 at 30 and 15 fps,
//          1280x720 at 10 and 5 fps
//   MJPG   640x480 and 1280x720 at 30 and 15 fps (real JPEG frames, 4:2:2)
// S_FMT/TRY_FMT take the nearest size of the format (an unknown format becomes
// YUYV), S_PARM the nearest interval the mode offers; both report what they
// set. Streaming is by mmap (REQBUFS up to 32 buffers, QUERYBUF, QBUF, DQBUF,
// STREAMON/OFF); frame k is due at STREAMON + k intervals of the monotonic
// clock, carries sequence number k and that time as its monotonic timestamp,
// and is dropped (its number skipped) when no buffer is queued for it. A
// descriptor that streams owns the camera: S_FMT, S_PARM, REQBUFS and STREAMON
// from another descriptor fail with EBUSY meanwhile. Controls: Brightness
// (integer), Contrast (integer), White Balance Automatic (boolean), Power Line
// Frequency (menu), White Balance Temperature (integer, inactive while the
// automatic white balance is on), behind a "User Controls" class entry.
//
// Configuration, read once when the library loads:
//   VQ_FAKECAM_COUNT=n               cameras (default 1, at most 8)
//   VQ_FAKECAM_<i>_NAME=text         the card name (default "Velquin Camera <i>")
//   VQ_FAKECAM_<i>_UNPLUG_AFTER=n    unplugged once n frames were dequeued: the
//                                    nodes vanish (open, stat, access: ENOENT; not
//                                    listed), open descriptors get ENODEV and
//                                    poll POLLERR | POLLHUP
//   VQ_FAKECAM_<i>_REPLUG_MS=ms      plugged in again that long after unplugging,
//                                    a fresh camera that no longer unplugs
//   VQ_FAKECAM_<i>_CORRUPT_EVERY=n   every n-th frame comes cut to half its size with
//                                    V4L2_BUF_FLAG_ERROR, as when packets are lost
//   VQ_FAKECAM_<i>_BUSY=open         open fails with EBUSY
//   VQ_FAKECAM_<i>_BUSY=setup        another program streams: open and queries
//                                    work, S_FMT/S_PARM/REQBUFS/STREAMON fail EBUSY
//   VQ_FAKECAM_<i>_NO_TIMEPERFRAME=1 the driver sets no rate: G_PARM without
//                                    V4L2_CAP_TIMEPERFRAME, S_PARM changes nothing;
//                                    it streams at the mode's fastest rate
//   VQ_FAKECAM_<i>_MAX_FPS=r         no interval faster than 1/r s is offered
//   VQ_FAKECAM_LOG=path              every call on a fake descriptor, one a line
//
// Each frame shows, on a grid of 8 x 6 equal cells (top row first):
//   row 0   red (2 cells) | camera number, 4 bits | green (2 cells)
//   rows 1-2  the frame's sequence number, 16 bits, most significant first
//   rows 3-4  the same bits inverted
//   row 5   blue (2 cells) | grey (4 cells) | yellow (2 cells)
// A bit is a white (1) or black (0) cell: big enough to survive scaling, JPEG
// and 4:2:2 chroma. The corners tell an upside-down picture, a mirrored one and
// swapped red and blue apart. readFakeFrame() reads it back.
//
// The library also exports, for the tests in the same process,
//   double vqFakeCameraStreamStart(int camera)
// the monotonic time in seconds (CLOCK_MONOTONIC) at which the camera's current
// stream started, or -1 when it is not streaming.
//----------------------------------------------------------------------------
#pragma once

#include <cstdlib>
#include <string>

namespace vqfake {

constexpr int kCols = 8;
constexpr int kRows = 6;
constexpr int kSeqBits = 16;

struct Rgb8 { unsigned char r, g, b; };

// The colours of the pattern
enum Colour { kRed, kGreen, kBlue, kYellow, kWhite, kBlack, kGrey, kNone };
constexpr Rgb8 kColours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0},
                             {255, 255, 255}, {0, 0, 0}, {128, 128, 128}};

// The colour of cell (col, row) of the frame with this sequence number
inline Colour cellColour(int col, int row, unsigned seq, int camera)
{
    if (row == 0 || row == kRows - 1) {
        if (col < 2) return row == 0 ? kRed : kBlue;
        if (col >= kCols - 2) return row == 0 ? kGreen : kYellow;
        if (row == kRows - 1) return kGrey;
        return (camera >> (5 - col) & 1) ? kWhite : kBlack;   // cols 2..5: bits 3..0
    }
    const int bit = kSeqBits - 1 - ((row - 1) % 2) * kCols - col;
    const bool bOn = (seq >> bit & 1) != 0;
    return (row <= 2 ? bOn : !bOn) ? kWhite : kBlack;
}

// The pattern's colour a pixel is close to, kNone when it is near none
inline Colour classify(Rgb8 p)
{
    int best = kNone, bestD = 3 * 70 * 70;   // a JPEG and YUV round trip stays well inside
    for (int c = 0; c < kNone; c++) {
        const int dr = p.r - kColours[c].r, dg = p.g - kColours[c].g, db = p.b - kColours[c].b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < bestD) {
            bestD = d;
            best = c;
        }
    }
    return (Colour)best;
}

struct FakeFrame {
    bool bValid = false;     // every cell read as the pattern has it
    unsigned seq = 0;
    int camera = -1;
    std::string problem;     // what did not read, when not valid
};

// Reads the pattern from w x h RGB pixels, rows w * 3 bytes apart, bottom row
// first (as the kit's grabber delivers them): the centre of every cell.
inline FakeFrame readFakeFrame(const unsigned char* rgb, int w, int h)
{
    FakeFrame f;
    auto at = [&](int col, int row) {
        const int x = (2 * col + 1) * w / (2 * kCols);
        const int y = (2 * row + 1) * h / (2 * kRows);   // from the top
        const unsigned char* p = rgb + ((size_t)(h - 1 - y) * w + x) * 3;
        return classify({p[0], p[1], p[2]});
    };
    static const char* names[] = {"red", "green", "blue", "yellow", "white", "black", "grey", "none"};
    const int corner[4][2] = {{0, 0}, {kCols - 1, 0}, {0, kRows - 1}, {kCols - 1, kRows - 1}};
    const Colour want[4] = {kRed, kGreen, kBlue, kYellow};
    for (int i = 0; i < 4; i++) {
        const Colour c = at(corner[i][0], corner[i][1]);
        if (c != want[i]) {
            f.problem = std::string("corner ") + ("TL\0TR\0BL\0BR" + 3 * i) + " is " + names[c] +
                        ", not " + names[want[i]];
            return f;
        }
    }
    unsigned seq = 0, inverted = 0;
    for (int i = 0; i < kSeqBits; i++) {
        const Colour on = at(i % kCols, 1 + i / kCols), off = at(i % kCols, 3 + i / kCols);
        if ((on != kWhite && on != kBlack) || (off != kWhite && off != kBlack)) {
            f.problem = "sequence bit " + std::to_string(i) + " is " + names[on] + "/" + names[off];
            return f;
        }
        seq = seq << 1 | (on == kWhite);
        inverted = inverted << 1 | (off == kWhite);
    }
    if ((seq ^ inverted) != 0xffffu) {
        f.problem = "the sequence bits and their inverse disagree";
        return f;
    }
    int camera = 0;
    for (int col = 2; col < 6; col++) {
        const Colour c = at(col, 0);
        if (c != kWhite && c != kBlack) {
            f.problem = "camera bit is " + std::string(names[c]);
            return f;
        }
        camera = camera << 1 | (c == kWhite);
    }
    f.bValid = true;
    f.seq = seq;
    f.camera = camera;
    return f;
}

} // namespace vqfake
