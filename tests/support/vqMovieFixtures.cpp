/*
 * Makes small test movies with ffmpeg, caches them on disk, and reads frame numbers back out of
 * decoded pictures. A recipe is checked, turned into a file name that serves as the cache key,
 * drawn frame by frame into ffmpeg's standard input and renamed into place once complete; corrupt
 * and truncated variants are edited copies of such a movie. Drawing and reading share one geometry
 * of black and white cells above a green and red band, so a change to one needs the same change in
 * the other. Makers return the path, or an empty string on failure. Two further functions find and
 * shift picture times in MPEG transport stream bytes.
 */
#include "vqMovieFixtures.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef VQ_BINARY_DIR
// Used when the build defines no directory; movieDir() puts its cache folder below it.
#define VQ_BINARY_DIR "/tmp"
#endif

namespace vqtest {

namespace {

// bump when the pattern or the commands change, so cached files are made again
const char* const kFixtureVersion = "v1";

const int kCols = 8;       // cells across the picture
const int kCellRows = 4;   // rows of cells above the mark
// luma thresholds of a readable cell: clearly dark or clearly light
const int kDark = 96;
// A mean strictly between the two limits counts as neither bit, so a blurred or grey cell is
// rejected instead of guessed.
const int kLight = 160;

// True for regular files, so a directory of the same name does not pass for a cached fixture.
bool fileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives -1 when the file cannot be examined, so callers testing for more than 0 treat missing and
// empty files alike.
long fileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

void makeDirs(const std::string& dir)
{
    // Creates each parent in turn: for "/tmp/a" first "/tmp", then "/tmp/a". Starting at 1 keeps a
    // leading slash from giving an empty name. Results of mkdir are ignored because existing
    // directories are the normal case; a real failure shows when a file is created there.
    for (size_t i = 1; i <= dir.size(); i++)
        if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0755);
}

// single quotes for the shell, with embedded quotes closed and escaped
std::string quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        // A quote cannot be escaped inside single quotes, so it closes the string, adds an escaped
        // quote and opens it again: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// a unique name beside the final one, renamed into place when complete
std::string asidePath(const std::string& path, const std::string& ext)
{
    // The process id keeps test programs running at the same time from writing to one file. The
    // extension stays last because ffmpeg picks the container from it.
    return path + ".part" + std::to_string(getpid()) + ext;
}

// An unreadable file and an empty one both give an empty string; derivedFile() takes either as
// failure.
std::string readText(const std::string& path)
{
    std::string out;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        fclose(f);
    }
    return out;
}

void reportFailure(const std::string& what, const std::string& logPath)
{
    fprintf(stderr, "movie fixture: %s failed\n%s\n", what.c_str(), readText(logPath).c_str());
}

bool runCommand(const std::string& cmd, const std::string& logPath)
{
    // Standard input comes from /dev/null so that ffmpeg cannot wait for or swallow terminal
    // input. Both output streams go to the log, which is shown on failure.
    int rc = system((cmd + " </dev/null >" + quote(logPath) + " 2>&1").c_str());
    if (rc != 0) {
        reportFailure(cmd, logPath);
        return false;
    }
    return true;
}

const char* extension(MovieCodec c)
{
    switch (c) {
    case MovieCodec::MjpegMov: return ".mov";
    case MovieCodec::Vp9Webm: return ".webm";
    default: return ".mp4";
    }
}

const char* codecTag(MovieCodec c)
{
    switch (c) {
    case MovieCodec::MjpegMov: return "mjpeg";
    case MovieCodec::Vp9Webm: return "vp9";
    default: return "h264";
    }
}

// The name is the cache key: a recipe field that changes the output must appear here, or two
// different recipes would share one file. An example start is "v1-h264-320x240-f30_1".
std::string specName(const MovieSpec& s)
{
    char buf[256];
    snprintf(buf, sizeof buf, "%s-%s-%dx%d-f%d_%d-n%d-g%d-b%d-z%d-q%d-r%d-s%d_%d-a%d-i%d",
             kFixtureVersion, codecTag(s.codec), s.width, s.height, s.fpsNum, s.fpsDen, s.frames,
             s.gop, s.bFrames, s.noise, s.quality, s.rotation, s.sarNum, s.sarDen, s.bAudio ? 1 : 0,
             s.bIndexFirst ? 1 : 0);
    return buf;
}

std::string codecArgs(const MovieSpec& s)
{
    char buf[512];
    switch (s.codec) {
    case MovieCodec::MjpegMov:
        // A quality of 0 stands for the codec's default here: 5 for MJPEG, 34 for VP9 and 23 for
        // H.264. Lower numbers mean better pictures in all three.
        snprintf(buf, sizeof buf, "-c:v mjpeg -q:v %d -pix_fmt yuvj420p", s.quality ? s.quality : 5);
        break;
    case MovieCodec::Vp9Webm:
        // NOTE: -b:v 0 makes crf the only rate control (constant quality)
        snprintf(buf, sizeof buf,
                 "-c:v libvpx-vp9 -crf %d -b:v 0 -g %d -keyint_min %d -deadline good -cpu-used 5 "
                 "-row-mt 1 -pix_fmt yuv420p",
                 s.quality ? s.quality : 34, s.gop, s.gop);
        break;
    default:
        // fixed GOP and fixed B-frame count, so keyframes and B-frames are where the tests expect
        snprintf(buf, sizeof buf,
                 "-c:v libx264 -preset veryfast -crf %d -g %d -keyint_min %d -sc_threshold 0 "
                 "-bf %d -x264-params b-adapt=0 -pix_fmt yuv420p",
                 s.quality ? s.quality : 23, s.gop, s.gop, s.bFrames);
        break;
    }
    std::string out = buf;
    // Equal numbers mean square pixels and need no filter; 4 and 3 add "-vf setsar=4/3", which
    // marks the stream without resampling it.
    if (s.sarNum != s.sarDen)
        out += " -vf setsar=" + std::to_string(s.sarNum) + "/" + std::to_string(s.sarDen);
    if (s.bAudio) out += s.codec == MovieCodec::Vp9Webm ? " -c:a libopus -b:a 96k" : " -c:a aac -b:a 128k";
    // Moves the MP4 or MOV index in front of the media data; the option belongs to that container
    // family, so WebM goes without it.
    if (s.bIndexFirst && s.codec != MovieCodec::Vp9Webm) out += " -movflags +faststart";
    return out;
}

// the stereo test tone for the given time: 440 Hz left, 660 Hz right, half scale
std::string toneInput(double seconds, int rate)
{
    char buf[256];
    // The double quotes are for the shell, which would otherwise act on the bar, the parentheses
    // and the asterisks in the expression.
    snprintf(buf, sizeof buf,
             "-f lavfi -i \"aevalsrc=exprs=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*660*t):s=%d:d=%.6f\"",
             rate, seconds);
    return buf;
}

// A 32-bit xorshift generator: the same start value gives the same sequence on every run. The
// state must not be 0, since 0 stays 0 for ever.
uint32_t nextRandom(uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// The picture a viewer sees, drawn into the coded frame: coded pixel (x, y) shows
// viewer pixel (vx, vy) of a picture turned back by the rotation.
void drawCodedFrame(std::vector<unsigned char>& coded, std::vector<unsigned char>& upright,
                    const MovieSpec& s, int index, uint32_t& seed)
{
    const int W = s.width, H = s.height;
    const bool bSideways = s.rotation == 90 || s.rotation == 270;
    // The viewer's picture has its sides swapped for a quarter turn: a coded 320x240 frame with
    // rotation 90 is drawn as 240x320.
    const int uw = bSideways ? H : W, uh = bSideways ? W : H;
    drawFramePattern(upright.data(), uw, uh, index);
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            // Works backwards from each coded pixel, so none is left unset. With 320x240 coded and
            // rotation 90, coded (0, 0) takes viewer pixel (239, 0): the coded top left corner
            // ends up at the top right once turned clockwise.
            int vx = x, vy = y;
            switch (s.rotation) {
            case 90: vx = H - 1 - y; vy = x; break;       // turned clockwise for viewing
            case 180: vx = W - 1 - x; vy = H - 1 - y; break;
            case 270: vx = y; vy = W - 1 - x; break;
            default: break;
            }
            const unsigned char* p = &upright[((size_t)vy * uw + vx) * 3];
            unsigned char* d = &coded[((size_t)y * W + x) * 3];
            for (int k = 0; k < 3; k++) {
                int v = p[k];
                // Adds a different offset from -noise to +noise to each channel; noise 2 takes the
                // remainder by 5, 0 to 4, and subtracts 2. The clamp below keeps black and white
                // from wrapping round.
                if (s.noise > 0) v += (int)(nextRandom(seed) % (2 * s.noise + 1)) - s.noise;
                d[k] = (unsigned char)std::min(255, std::max(0, v));
            }
        }
    }
}

// Writes the frames to ffmpeg's standard input as raw RGB and encodes them to out.
bool encode(const MovieSpec& s, const std::string& out, const std::string& logPath)
{
    std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f rawvideo -pix_fmt rgb24 -s " +
                      std::to_string(s.width) + "x" + std::to_string(s.height) + " -framerate " +
                      std::to_string(s.fpsNum) + "/" + std::to_string(s.fpsDen) + " -i -";
    // The tone lasts frames / fps seconds, as long as the pictures. WebM gets 48000 Hz because
    // Opus does not take 44100.
    if (s.bAudio)
        cmd += " " + toneInput((double)s.frames / fps(s), s.codec == MovieCodec::Vp9Webm ? 48000 : 44100);
    cmd += " " + codecArgs(s);
    if (s.codec == MovieCodec::MjpegMov) cmd += " -f mov";
    cmd += " " + quote(out) + " >" + quote(logPath) + " 2>&1";

    // NOTE: if ffmpeg gives up early, writing to the pipe must fail, not kill the test
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    FILE* pipe = popen(cmd.c_str(), "w");
    bool bOk = pipe != nullptr;
    if (pipe) {
        std::vector<unsigned char> coded((size_t)s.width * s.height * 3);
        // A quarter turn swaps the sides but not the number of pixels, so the same size serves
        // every rotation.
        std::vector<unsigned char> upright(coded.size());
        // The fixed start value, carried on from frame to frame, makes the noise the same whenever
        // the recipe is encoded again.
        uint32_t seed = 0x9e3779b9u;
        for (int i = 0; i < s.frames && bOk; i++) {
            drawCodedFrame(coded, upright, s, i, seed);
            bOk = fwrite(coded.data(), 1, coded.size(), pipe) == coded.size();
        }
        // pclose() stands first so that it runs even after a failed write: it waits for ffmpeg and
        // gives its exit status. A movie counts as made only if both the writes and the exit
        // succeeded.
        bOk = (pclose(pipe) == 0) && bOk;
    }
    // The handler is process-wide, so the caller's own is put back on success and failure alike.
    sigaction(SIGPIPE, &old, nullptr);
    if (!bOk) reportFailure(cmd, logPath);
    return bOk;
}

// Refuses recipes that the pattern or the encoders cannot represent. The frame limit matches the
// 16-bit index in the picture: beyond 65536 frames, numbers would repeat. Sizes must be even
// except for MJPEG.
bool validSpec(const MovieSpec& s)
{
    const bool bEvenNeeded = s.codec != MovieCodec::MjpegMov;
    if (s.width < 2 || s.height < 2 || s.frames < 1 || s.frames > 65535 || s.fpsNum < 1 ||
        s.fpsDen < 1 || s.gop < 1 || s.bFrames < 0 || s.sarNum < 1 || s.sarDen < 1)
        return false;
    if (bEvenNeeded && (s.width % 2 || s.height % 2)) return false;
    if (s.rotation != 0 && s.rotation != 90 && s.rotation != 180 && s.rotation != 270) return false;
    // the WebM muxer keeps no rotation
    if (s.rotation != 0 && s.codec == MovieCodec::Vp9Webm) return false;
    return true;
}

// A copy of src with its bytes changed by edit, made once under name in dir.
template <typename Edit>
std::string derivedFile(const std::string& dir, const std::string& src, const std::string& name, Edit edit)
{
    // An empty source means making the movie failed; the failure is passed on, so callers need not
    // test for it.
    if (src.empty()) return "";
    const std::string path = dir + "/" + name;
    // An existing copy is returned without running edit, so the name must carry everything that
    // edit depends on.
    if (fileExists(path)) return path;
    std::string bytes = readText(src);
    if (bytes.empty()) return "";
    edit(bytes);
    const std::string aside = asidePath(path, "");
    FILE* f = fopen(aside.c_str(), "wb");
    if (!f) return "";
    const bool bOk = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose() comes first in the condition so the file is closed in every case, and its result
    // matters because buffered bytes may fail to reach the disk only then. The rename gives the
    // final name to complete files alone.
    if (fclose(f) != 0 || !bOk || rename(aside.c_str(), path.c_str()) != 0) {
        unlink(aside.c_str());
        return "";
    }
    return path;
}

int luma(const unsigned char* p)
{
    // The weights add up to 256, so the shift brings white back to exactly 255.
    return (p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8;
}

// Mean of each channel over the picture's rectangle [x0, x1) x [y0, y1), y from the top.
void meanRgb(const unsigned char* rgb, int w, int h, bool bottomRowFirst, int x0, int x1, int y0,
             int y1, int out[3])
{
    long sum[3] = {0, 0, 0};
    long n = 0;
    // at most about 64 x 16 samples: cheap enough to read every frame of a large movie
    const int sx = std::max(1, (x1 - x0) / 64), sy = std::max(1, (y1 - y0) / 16);
    // Rows and columns are stepped over, not averaged in full: a region 400 pixels wide has step 6
    // and gives 67 samples a row.
    for (int y = y0; y < y1; y += sy) {
        const int row = bottomRowFirst ? h - 1 - y : y;
        for (int x = x0; x < x1; x += sx, n++) {
            const unsigned char* p = rgb + ((size_t)row * w + x) * 3;
            for (int k = 0; k < 3; k++) sum[k] += p[k];
        }
    }
    for (int k = 0; k < 3; k++) out[k] = n ? (int)(sum[k] / n) : 0;
}

// Drawing and reading both take the band's height from here, so they agree on where the cells end:
// a height of 240 gives a band of 30 and 210 rows of cells.
int bandHeight(int h)
{
    return std::max(1, h / 8);
}

// The caller must make sure that all the bytes lie inside b; there is no check here.
uint64_t bigEndian(const std::string& b, size_t at, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++) v = v << 8 | (unsigned char)b[at + i];
    return v;
}

// The payload of an MP4/MOV file's top-level 'mdat' box, where the frames lie;
// the whole file for other containers (the range is left as it is).
void frameData(const std::string& b, size_t* begin, size_t* end)
{
    size_t at = 0;
    while (at + 8 <= b.size()) {
        uint64_t size = bigEndian(b, at, 4);
        size_t header = 8;
        if (size == 1 && at + 16 <= b.size()) {
            // A 32-bit size of 1 announces a 64-bit size after the box type, which makes the
            // header 16 bytes long.
            size = bigEndian(b, at + 8, 8);
            header = 16;
        } else if (size == 0) {
            // Size 0 means that the box reaches to the end of the file.
            size = b.size() - at;
        }
        // A box shorter than its header would stall the walk, and one past the end is no box.
        // Either leaves the caller's range as it was. A WebM file usually ends here at once: its
        // first four bytes, 1A 45 DF A3, read as a size of some 440 million.
        if (size < header || at + size > b.size()) return;
        if (b.compare(at + 4, 4, "mdat") == 0) {
            *begin = at + header;
            *end = at + size;
            return;
        }
        at += size;
    }
}

} // namespace

double fps(const MovieSpec& s)
{
    return (double)s.fpsNum / s.fpsDen;
}

void displaySize(const MovieSpec& s, int* w, int* h)
{
    // The pixel shape widens the coded picture before any turn, so the order matters: 720x576 at
    // 16:15 becomes 768x576, and with rotation 90 it is shown as 576x768.
    int cw = (int)((double)s.width * s.sarNum / s.sarDen + 0.5);
    int ch = s.height;
    if (s.rotation == 90 || s.rotation == 270) std::swap(cw, ch);
    *w = cw;
    *h = ch;
}

std::string movieDir()
{
    std::string dir = std::string(VQ_BINARY_DIR) + "/movie-fixtures";
    makeDirs(dir);
    return dir;
}

std::string makeMovie(const std::string& dir, const MovieSpec& recipe)
{
    if (!validSpec(recipe)) {
        fprintf(stderr, "movie fixture: unusable recipe %s\n", specName(recipe).c_str());
        return "";
    }
    makeDirs(dir);
    const char* ext = extension(recipe.codec);
    const std::string path = dir + "/" + specName(recipe) + ext;
    // Reuses an earlier result without running ffmpeg. An empty file does not count and is made
    // again.
    if (fileExists(path) && fileSize(path) > 0) return path;

    const std::string log = asidePath(path, ".log");
    const std::string encoded = asidePath(path, ext);
    bool bOk = encode(recipe, encoded, log);
    if (bOk && recipe.rotation != 0) {
        // the rotation goes into the display matrix on a copy of the stream; ffmpeg's
        // rotate tag turns counter-clockwise
        const std::string turned = asidePath(path, std::string(".turned") + ext);
        // Copies the streams without encoding again, so the pictures stay as they were. The tag
        // takes the opposite angle: a clockwise 90 is written as 270.
        std::string cmd = "ffmpeg -hide_banner -loglevel error -y -i " + quote(encoded) +
                          " -map 0 -c copy -metadata:s:v:0 rotate=" +
                          std::to_string((360 - recipe.rotation) % 360);
        // Repeated because the copy is a newly written container, whose index would otherwise go
        // to the end again.
        if (recipe.bIndexFirst) cmd += " -movflags +faststart";
        if (recipe.codec == MovieCodec::MjpegMov) cmd += " -f mov";
        bOk = runCommand(cmd + " " + quote(turned), log);
        // The turned file takes the encoded one's name, so the steps below handle one file whether
        // or not there was a rotation.
        if (bOk) bOk = rename(turned.c_str(), encoded.c_str()) == 0;
        else unlink(turned.c_str());
    }
    if (bOk) bOk = rename(encoded.c_str(), path.c_str()) == 0;
    if (!bOk) unlink(encoded.c_str());
    // The log can go in both cases: a failed command has already printed it.
    unlink(log.c_str());
    return bOk ? path : "";
}

std::string makeCorruptMovie(const std::string& dir, const MovieSpec& recipe)
{
    const std::string src = makeMovie(dir, recipe);
    const std::string name = "corrupt-" + specName(recipe) + extension(recipe.codec);
    return derivedFile(dir, src, name, [](std::string& b) {
        size_t begin = 0, end = b.size();
        frameData(b, &begin, &end);
        // Overwrites the middle tenth of the frame data. A payload of 1000 bytes starting at 48 is
        // changed from 498 up to but not including 598. In MP4 and MOV the index lies outside this
        // range and stays whole.
        const size_t from = begin + (end - begin) * 45 / 100;
        const size_t to = std::max(from + 1, begin + (end - begin) * 55 / 100);
        // A fixed start value gives the same damage each time the copy is made.
        uint32_t seed = 12345;
        for (size_t i = from; i < to && i < b.size(); i++) b[i] = (char)(nextRandom(seed) & 0xff);
    });
}

std::string makeTruncatedMovie(const std::string& dir, const MovieSpec& recipe, int keepPercent)
{
    if (keepPercent < 1 || keepPercent > 99) return "";
    const std::string src = makeMovie(dir, recipe);
    const std::string name = "truncated" + std::to_string(keepPercent) + "-" + specName(recipe) + extension(recipe.codec);
    // Without bIndexFirst the index of an MP4 or MOV lies at the end and is lost with the cut.
    // With it, the index survives if the kept part covers it, and then describes frames that are
    // gone.
    return derivedFile(dir, src, name, [keepPercent](std::string& b) { b.resize(b.size() * keepPercent / 100); });
}

std::string makeAudioOnlyFile(const std::string& dir, double seconds, const std::string& ext)
{
    if (ext != ".m4a" && ext != ".wav") return "";
    makeDirs(dir);
    char name[64];
    // The name keeps three decimals, so lengths that round to the same millisecond share one
    // cached file.
    snprintf(name, sizeof name, "%s-tone-%.3f%s", kFixtureVersion, seconds, ext.c_str());
    const std::string path = dir + "/" + name;
    if (fileExists(path) && fileSize(path) > 0) return path;
    const std::string aside = asidePath(path, ext);
    const std::string log = asidePath(path, ".log");
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -y " + toneInput(seconds, 44100) +
                            (ext == ".wav" ? " -c:a pcm_s16le " : " -c:a aac -b:a 128k ") + quote(aside);
    bool bOk = runCommand(cmd, log) && rename(aside.c_str(), path.c_str()) == 0;
    if (!bOk) unlink(aside.c_str());
    unlink(log.c_str());
    return bOk ? path : "";
}

std::string makeEmptyFile(const std::string& dir, const std::string& name)
{
    makeDirs(dir);
    const std::string path = dir + "/" + name;
    // O_TRUNC empties a file that already has this name, so the result has no bytes on repeated
    // calls too.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return "";
    close(fd);
    return path;
}

std::string makeTextFile(const std::string& dir, const std::string& name)
{
    makeDirs(dir);
    const std::string path = dir + "/" + name;
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return "";
    fputs("This is a shopping list, not a movie.\nmilk\nbread\n", f);
    return fclose(f) == 0 ? path : "";
}

void drawFramePattern(unsigned char* rgb, int w, int h, int index)
{
    const int bandH = bandHeight(h);
    const int areaH = h - bandH;
    const unsigned bits = (unsigned)index & 0xffff;
    // The index as high byte, low byte and the inverse of each, one byte a row. Index 300 is
    // 0x012c and gives the rows 01, 2c, fe and d3.
    const unsigned rows[kCellRows] = {bits >> 8, bits & 0xff, ~(bits >> 8) & 0xff, ~bits & 0xff};
    for (int y = 0; y < h; y++) {
        unsigned char* p = rgb + (size_t)y * w * 3;
        if (y >= areaH) {
            // the mark: green on the left quarter, red on the rest
            for (int x = 0; x < w; x++, p += 3) {
                const bool bGreen = x < w / 4;
                p[0] = bGreen ? 0 : 255;
                p[1] = bGreen ? 255 : 0;
                p[2] = 0;
            }
            continue;
        }
        const unsigned cells = rows[std::min(kCellRows - 1, y * kCellRows / areaH)];
        for (int x = 0; x < w; x++, p += 3) {
            const int col = std::min(kCols - 1, x * kCols / w);
            // The leftmost cell holds the highest bit; readFrameIndex() shifts the bits in from
            // left to right to match.
            const unsigned char v = (cells >> (kCols - 1 - col)) & 1 ? 255 : 0;
            p[0] = p[1] = p[2] = v;
        }
    }
}

bool hasBottomMark(const unsigned char* rgb, int w, int h, bool bottomRowFirst)
{
    if (!rgb || w < 8 || h < 8) return false;
    const int bandH = bandHeight(h);
    // Samples keep clear of the band's edges, where scaling and compression mix colours. At
    // 640x480 divided by two in height, 240 rows, they span rows 217 to 232, with green from
    // column 20 to 139 and red from 200 to 599.
    const int y0 = h - bandH + bandH / 4, y1 = std::max(y0 + 1, h - bandH / 4);
    int green[3], red[3];
    meanRgb(rgb, w, h, bottomRowFirst, w / 32, std::max(w / 32 + 1, w / 4 - w / 32), y0, y1, green);
    meanRgb(rgb, w, h, bottomRowFirst, w / 4 + w / 16, w - w / 16, y0, y1, red);
    // Black, white and grey have equal channels and cannot pass, so a picture read the wrong way
    // up fails here, as does one with red and blue swapped.
    return green[1] > kLight && green[0] < kDark && green[2] < kDark &&
           red[0] > kLight && red[1] < kDark && red[2] < kDark;
}

int readFrameIndex(const unsigned char* rgb, int w, int h, bool bottomRowFirst)
{
    if (!hasBottomMark(rgb, w, h, bottomRowFirst)) return -1;
    const int areaH = h - bandHeight(h);
    unsigned rows[kCellRows];
    for (int r = 0; r < kCellRows; r++) {
        rows[r] = 0;
        // The rounding can differ by one row from the drawing: with 210 rows of cells the second
        // row is drawn from 53 but computed here as 52. Sampling the middle of the cell absorbs
        // this.
        const int top = r * areaH / kCellRows, bottom = (r + 1) * areaH / kCellRows;
        const int ch = bottom - top;
        for (int c = 0; c < kCols; c++) {
            const int left = c * w / kCols, right = (c + 1) * w / kCols;
            const int cw = right - left;
            // the middle half of the cell, away from the codec's ringing at its edges
            long sum = 0, n = 0;
            const int y1 = std::max(top + ch / 4 + 1, bottom - ch / 4);
            const int x1 = std::max(left + cw / 4 + 1, right - cw / 4);
            const int sy = std::max(1, ch / 32), sx = std::max(1, cw / 32);
            for (int y = top + ch / 4; y < y1; y += sy) {
                const int row = bottomRowFirst ? h - 1 - y : y;
                for (int x = left + cw / 4; x < x1; x += sx, n++)
                    sum += luma(rgb + ((size_t)row * w + x) * 3);
            }
            // The fallback of 128 lies between the two limits, so a cell without samples would
            // make the frame unreadable.
            const long mean = n ? sum / n : 128;
            if (mean > kDark && mean < kLight) return -1;
            rows[r] = rows[r] << 1 | (mean >= kLight ? 1u : 0u);
        }
    }
    // Each byte must be the exact opposite of its copy two rows below; a cell misread in one of
    // them gives -1 instead of a wrong index.
    if ((rows[0] ^ rows[2]) != 0xff || (rows[1] ^ rows[3]) != 0xff) return -1;
    return (int)(rows[0] << 8 | rows[1]);
}

// Finds the offset of the n-th video PES header, counted from 0, in 188-byte packets that start at
// offset 0. The result 0 means not found; it cannot be a real offset, since a packet's own header
// takes 4 bytes.
size_t tsPictureHeader(const std::vector<unsigned char>& b, int n)
{
    int pictures = 0;
    for (size_t at = 0; at + 188 <= b.size(); at += 188) {
        // Skips packets without the sync byte or without the flag that a new payload unit starts
        // in them.
        if (b[at] != 0x47 || !(b[at + 1] & 0x40)) continue;
        size_t off = at + 4;
        // An adaptation field comes before the payload: its length byte plus that many bytes. A
        // length of 7 puts the payload at at + 12.
        if (b[at + 3] & 0x20) off += 1 + b[at + 4];
        // Nine header bytes and five of time must fit in this packet, because tsMovePictureTime()
        // changes them in place.
        if (off + 14 > at + 188 || b[off] != 0 || b[off + 1] != 0 || b[off + 2] != 1 || b[off + 3] != 0xe0) continue;
        if (pictures++ == n) return off;
    }
    return 0;
}

void tsMovePictureTime(std::vector<unsigned char>& b, size_t h, uint64_t ticks)
{
    // the 33-bit time in five bytes, marker bits kept
    const unsigned char* t = &b[h + 9];
    // The time is spread as 3, 8, 7, 8 and 7 bits, with marker bits between. The offset h must
    // point to a PES header that carries a time; this is not checked.
    uint64_t pts = (uint64_t)(t[0] >> 1 & 7) << 30 | (uint64_t)t[1] << 22 | (uint64_t)(t[2] >> 1) << 15 |
                   (uint64_t)t[3] << 7 | (uint64_t)(t[4] >> 1);
    pts += ticks;
    // The mask drops anything above bit 32, so the sum wraps as a 33-bit time does. Moving time 0
    // by 3600 ticks, 1/25 s at 90 kHz, makes the last two bytes 1c and 21.
    b[h + 9] = (unsigned char)((t[0] & 0xf1) | (pts >> 29 & 0x0e));
    b[h + 10] = (unsigned char)(pts >> 22);
    b[h + 11] = (unsigned char)((pts >> 14 & 0xfe) | 1);
    b[h + 12] = (unsigned char)(pts >> 7);
    b[h + 13] = (unsigned char)((pts << 1 & 0xfe) | 1);
}

MovieSpec recipe(MovieCodec codec, int frames, int gop)
{
    // Fields not set here keep the defaults of MovieSpec.
    MovieSpec s;
    s.codec = codec;
    s.frames = frames;
    s.gop = gop;
    return s;
}

MovieSpec shapedRecipe(MovieCodec codec, int frames, int width, int height, int rotation, int sarNum,
                       int sarDen)
{
    // The keyframe distance is not passed on, so it takes the default of recipe().
    MovieSpec s = recipe(codec, frames);
    s.width = width;
    s.height = height;
    s.rotation = rotation;
    s.sarNum = sarNum;
    s.sarDen = sarDen;
    return s;
}

} // namespace vqtest
