// movieExport: the video layer's movie writer, fed pictures in this process and
// read back with ffprobe and the ffmpeg command. GIF timing and colours, and the
// pixel format each container gets by default.
#include <gtest/gtest.h>

#include "movieExport.h"
#include "vqTestSupport.h"

#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int kW = 64, kH = 48;

struct Rgb { int r, g, b; };

// Runs a program to its end; its standard output
std::string run(const std::string& prog, const std::vector<std::string>& args)
{
    vqtest::Child c = vqtest::spawn(prog, args);
    vqtest::waitExit(c, 120000);
    return c.out();
}

// A w x h picture as the recorder hands it over: blue, green, red, alpha, bottom row first
struct Picture {
    std::vector<unsigned char> bgra;
    explicit Picture(Rgb fill) : bgra((size_t)kW * kH * 4)
    {
        for (int y = 0; y < kH; y++) {
            for (int x = 0; x < kW; x++) set(x, y, fill);
        }
    }
    // (x, y) counted from the top-left, as a viewer sees it
    void set(int x, int y, Rgb c)
    {
        unsigned char* p = &bgra[((size_t)(kH - 1 - y) * kW + x) * 4];
        p[0] = (unsigned char)c.b, p[1] = (unsigned char)c.g, p[2] = (unsigned char)c.r, p[3] = 255;
    }
    void rect(int x0, int y0, int x1, int y1, Rgb c)
    {
        for (int y = y0; y < y1; y++) {
            for (int x = x0; x < x1; x++) set(x, y, c);
        }
    }
};

// Writes the pictures as a movie at fps, each at its own index; the export's counts
struct Written { bool bOk = false; long long pictures = -1, leftOut = -1; std::string codecs, why; };
Written writeMovie(const std::string& path, double fps, const std::vector<const Picture*>& pictures,
                   const MovieExportSettings& base = MovieExportSettings())
{
    MovieExportSettings s = base;
    s.width = kW;
    s.height = kH;
    s.fps = fps;
    Written w;
    MovieExport m = MovieExportOpen(path.c_str(), s, &w.why);
    if (!m) return w;
    w.codecs = MovieExportCodecs(m);
    bool bOk = true;
    for (size_t i = 0; i < pictures.size() && bOk; i++) {
        bOk = MovieExportAddPicture(m, pictures[i]->bgra.data(), kW, kH, (int64_t)i, &w.why);
    }
    w.pictures = MovieExportPictures(m);
    w.leftOut = MovieExportLeftOut(m);
    w.bOk = MovieExportFinish(m, &w.why) && bOk;
    return w;
}

// The delay of every picture of a GIF, in hundredths, read from its graphic
// control extensions (walking the file's blocks, not searching its bytes)
std::vector<int> gifDelays(const std::vector<unsigned char>& f)
{
    std::vector<int> delays;
    if (f.size() < 13) return delays;
    size_t at = 13;
    if (f[10] & 0x80) at += 3u << ((f[10] & 7) + 1);
    auto skipSubBlocks = [&] {
        while (at < f.size() && f[at] != 0) at += f[at] + 1u;
        at++;
    };
    while (at < f.size()) {
        const unsigned char kind = f[at++];
        if (kind == 0x3B) break;   // the trailer
        if (kind == 0x21 && at + 5 < f.size()) {
            if (f[at] == 0xF9) delays.push_back(f[at + 3] | (f[at + 4] << 8));
            at++;
            skipSubBlocks();
        } else if (kind == 0x2C && at + 9 <= f.size()) {
            const unsigned char flags = f[at + 8];
            at += 9;
            if (flags & 0x80) at += 3u << ((flags & 7) + 1);
            at++;   // the code size
            skipSubBlocks();
        } else {
            break;   // not a GIF block: the walk ends here
        }
    }
    return delays;
}

// The movie's length in seconds as ffprobe reads it (its demuxer takes a GIF
// delay under 2 as 10, as browsers do)
double probeDuration(const std::string& path)
{
    const std::string out = run("/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format=duration",
                                                     "-of", "csv=p=0", path});
    return out.empty() ? -1 : atof(out.c_str());
}

// Every picture of the movie as RGB, top row first
std::vector<std::vector<unsigned char>> decode(const std::string& path)
{
    const std::string raw = path + ".rgb";
    run("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", path, "-vsync", "passthrough", "-f", "rawvideo",
                            "-pix_fmt", "rgb24", raw});
    const std::vector<unsigned char> all = vqtest::readFile(raw);
    std::vector<std::vector<unsigned char>> frames;
    const size_t size = (size_t)kW * kH * 3;
    for (size_t at = 0; at + size <= all.size(); at += size) frames.emplace_back(all.begin() + at, all.begin() + at + size);
    return frames;
}

Rgb pixel(const std::vector<unsigned char>& rgb, int x, int y)
{
    const unsigned char* p = &rgb[((size_t)y * kW + x) * 3];
    return {p[0], p[1], p[2]};
}

std::string text(Rgb c)
{
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

} // namespace

// A GIF's delays count in hundredths and readers take one under 2 as 10: every
// delay is at least 2, above 50 frames a second the frames between are left out
// evenly (counted), and the file lasts as long as the recording, within a frame
// of the rate asked, in ffprobe as in the file's own delays.
TEST(movieExport, GifDelaysAreTwoHundredthsOrMoreAndTheLengthIsTheRecordings)
{
    struct RateCase { double fps; int frames; int wantPictures; };
    const RateCase kRates[] = {
        {60, 120, 100},   // the recorder's default: 1 frame in 6 left out
        {100, 100, 50},   // every other one
        {50, 100, 100},
        {30, 60, 60},     // delays of 3 and 4 hundredths
        {24, 48, 48},
    };
    const std::string dir = vqtest::makeTempDir("vqexport-gifrate");
    std::vector<Picture> frames;
    for (int i = 0; i < 120; i++) frames.emplace_back(Rgb{i * 2, 255 - i * 2, 40});
    for (const RateCase& c : kRates) {
        const std::string label = std::to_string(c.fps) + " fps";
        const std::string path = dir + "/rate-" + std::to_string((int)c.fps) + ".gif";
        std::vector<const Picture*> given;
        for (int i = 0; i < c.frames; i++) given.push_back(&frames[(size_t)i]);
        const Written w = writeMovie(path, c.fps, given);
        ASSERT_TRUE(w.bOk) << label << ": " << w.why;
        EXPECT_EQ(w.pictures, c.wantPictures) << label;
        EXPECT_EQ(w.leftOut, c.frames - c.wantPictures) << label;

        const std::vector<int> delays = gifDelays(vqtest::readFile(path));
        EXPECT_EQ((int)delays.size(), c.wantPictures) << label;
        int total = 0, shortest = 1 << 20, longest = 0;
        for (int d : delays) total += d, shortest = std::min(shortest, d), longest = std::max(longest, d);
        EXPECT_GE(shortest, 2) << label;
        // evenly: the delays differ by at most the hundredth rounding takes
        EXPECT_LE(longest - shortest, 1) << label;
        const double seconds = c.frames / c.fps;
        EXPECT_NEAR(total / 100.0, seconds, 1 / c.fps) << label;
        EXPECT_NEAR(probeDuration(path), seconds, 1 / c.fps) << label;
    }
}

// A sketch's flat colours come back exactly, each picture with a palette of its
// own colours; a picture of more than 256 colours keeps its commonest ones exact
// and dithers the rest (near the colour on average), and the flat picture after
// it is exact again.
TEST(movieExport, GifKeepsFlatColoursExactlyAndDithersOnlyPicturesOfManyColours)
{
    const Rgb kBackground = {250, 250, 250}, kBlue = {0x33, 0x66, 0xCC}, kGreen = {12, 200, 77};
    const Rgb kOther = {131, 7, 222}, kGrey = {17, 17, 17};
    Picture flat(kBackground);
    flat.rect(8, 8, 40, 30, kBlue);
    flat.rect(44, 10, 60, 44, kGreen);
    Picture other(kOther);   // other colours: a palette of its own
    other.rect(0, 0, 20, 20, kGrey);
    other.rect(30, 20, 50, 40, kBlue);
    Picture many(kBackground);   // a gradient of 64 x 32 colours beside a flat blue block
    for (int y = 0; y < 32; y++) {
        for (int x = 0; x < kW; x++) many.set(x, y, Rgb{x * 4, y * 8, 128});
    }
    many.rect(0, 36, kW, kH, kBlue);

    const std::string dir = vqtest::makeTempDir("vqexport-gifcolour");
    const std::string path = dir + "/colours.gif";
    const Written w = writeMovie(path, 10, {&flat, &other, &many, &flat});
    ASSERT_TRUE(w.bOk) << w.why;
    const auto pictures = decode(path);
    ASSERT_EQ(pictures.size(), 4u);

    struct Probe { int picture, x, y; Rgb want; };
    const Probe kExact[] = {
        {0, 2, 2, kBackground}, {0, 20, 20, kBlue}, {0, 50, 30, kGreen},
        {1, 5, 5, kGrey}, {1, 40, 30, kBlue}, {1, 60, 2, kOther},
        {2, 10, 40, kBlue}, {2, 63, 47, kBlue},
        {3, 2, 2, kBackground}, {3, 20, 20, kBlue}, {3, 50, 30, kGreen},
    };
    for (const Probe& p : kExact) {
        const Rgb got = pixel(pictures[(size_t)p.picture], p.x, p.y);
        EXPECT_EQ(text(got), text(p.want)) << "picture " << p.picture << " at " << p.x << "," << p.y;
    }
    // every pixel of the flat pictures is one of their colours
    for (int k : {0, 1, 3}) {
        std::set<std::string> seen;
        for (int y = 0; y < kH; y++) {
            for (int x = 0; x < kW; x++) seen.insert(text(pixel(pictures[(size_t)k], x, y)));
        }
        EXPECT_EQ(seen.size(), 3u) << "picture " << k;
    }
    // the gradient: near its colours, and dithered: its blue, 128 throughout, lies
    // between two of the cube's levels (102 and 153), and a mix of both averages
    // to it (the nearest entry alone averaged 132 here)
    double error = 0, blue = 0;
    for (int y = 0; y < 32; y++) {
        for (int x = 0; x < kW; x++) {
            const Rgb got = pixel(pictures[2], x, y);
            error += std::abs(got.r - x * 4) + std::abs(got.g - y * 8) + std::abs(got.b - 128);
            blue += got.b;
        }
    }
    EXPECT_LT(error / (32.0 * kW * 3), 16.0) << "mean error a channel";
    EXPECT_NEAR(blue / (32.0 * kW), 128, 2) << "the mean blue of the gradient";
}

// Every container's H.264 or VP9 is 4:2:0 unless colour at every pixel is asked
// for; lossless stays RGB.
TEST(movieExport, PictureFormatIsFourTwoZeroUnlessFullChromaIsAsked)
{
    // full: -1 leaves the settings' default
    struct FormatCase { const char* ext; int full; bool bLossless; const char* want; };
    const FormatCase kFormats[] = {
        {".mp4", -1, false, "yuv420p"}, {".mov", -1, false, "yuv420p"}, {".mkv", -1, false, "yuv420p"},
        {".webm", -1, false, "yuv420p"},
        {".mp4", 1, false, "yuv444p"}, {".mkv", 1, false, "yuv444p"}, {".webm", 1, false, "yuv444p"},
        {".mkv", -1, true, "gbrp"},
    };
    const std::string dir = vqtest::makeTempDir("vqexport-chroma");
    const Picture p(Rgb{10, 20, 30});
    for (const FormatCase& c : kFormats) {
        const std::string label = std::string(c.ext) + (c.full == 1 ? " full" : "") + (c.bLossless ? " lossless" : "");
        const std::string path = dir + "/chroma-" + std::to_string(&c - kFormats) + c.ext;
        MovieExportSettings s;
        if (c.full >= 0) s.bFullChroma = c.full == 1;
        s.bLossless = c.bLossless;
        const Written w = writeMovie(path, 30, {&p, &p, &p}, s);
        ASSERT_TRUE(w.bOk) << label << ": " << w.why;
        std::string fmt = run("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                   "stream=pix_fmt", "-of", "csv=p=0", path});
        while (!fmt.empty() && (fmt.back() == '\n' || fmt.back() == '\r')) fmt.pop_back();
        EXPECT_EQ(fmt, c.want) << label << " (" << w.codecs << ")";
    }
}
