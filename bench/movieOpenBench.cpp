// How long a movie takes to open, to its first picture, against the file's
// length: 10 s, 30 min and 2 h of 1080p H.264 with AAC sound in MP4, the long
// ones made from the short clip by stream copy (ffmpeg's concat), so they are
// the same clip over and over at the size a real film of that length has.
// The same pictures in Matroska (cues list keyframes only), MPEG-TS and as a
// raw H.264 stream (no index at all), and a VP9/Opus clip in WebM, have their
// pictures listed by the scanner thread while they play; the full read at
// open they had before is measured beside it. The reference is ffprobe on the
// same file (a process that opens it and reports its streams). Each time is
// the median of kRounds, the file read once before so it comes from the page cache.
//   kit        loadMovie (without textures) until it returns with frame 0 drawn
//   full read  the same with every packet read inside the open (qtSetMovieScanFrom)
//   ffprobe    ffprobe -v error -show_format -show_streams, start to exit
// Run: scripts/headless build/bench/movieOpenBench [--quick]  (--quick: 10 s and 30 min)
#include "Velquin.h"
#include "qtMovies.h"   // qtSetMovieScanFrom()

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;
constexpr int kClipSeconds = 10;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

double sizeMb(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size / 1048576.0 : 0;
}

bool run(const std::string& cmd)
{
    return system((cmd + " </dev/null >/dev/null 2>&1").c_str()) == 0;
}

// The 10 s clip: a moving test picture at 1080p30, 4 Mbit/s, a keyframe every
// 2 s, B-frames, and a stereo tone
std::string clip(const std::string& dir)
{
    const std::string out = dir + "/clip-10s.mp4";
    if (exists(out)) return out;
    const std::string cmd =
        "ffmpeg -nostdin -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=" + std::to_string(kClipSeconds) +
        " -f lavfi -i sine=f=440:r=48000:d=" + std::to_string(kClipSeconds) +
        " -c:v libx264 -preset ultrafast -b:v 4M -g 60 -bf 2 -pix_fmt yuv420p -c:a aac -ac 2 '" + out + ".part.mp4'";
    if (!run(cmd) || rename((out + ".part.mp4").c_str(), out.c_str()) != 0) return "";
    return out;
}

// The same for WebM: VP9 at the same rate and keyframe spacing, Opus sound
std::string webmClip(const std::string& dir)
{
    const std::string out = dir + "/clip-10s.webm";
    if (exists(out)) return out;
    const std::string cmd =
        "ffmpeg -nostdin -y -f lavfi -i testsrc2=s=1920x1080:r=30:d=" + std::to_string(kClipSeconds) +
        " -f lavfi -i sine=f=440:r=48000:d=" + std::to_string(kClipSeconds) +
        " -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -row-mt 1 -b:v 4M -g 60 -pix_fmt yuv420p"
        " -c:a libopus -ac 2 '" + out + ".part.webm'";
    if (!run(cmd) || rename((out + ".part.webm").c_str(), out.c_str()) != 0) return "";
    return out;
}

// The clip repeated to seconds in the container of ext, by stream copy (a raw
// stream takes the pictures only)
std::string longer(const std::string& dir, const std::string& src, int seconds, const std::string& ext)
{
    const std::string out = dir + "/film-" + std::to_string(seconds) + "s" + ext;
    if (exists(out)) return out;
    const std::string list = dir + "/list.txt";
    FILE* f = fopen(list.c_str(), "w");
    if (f == nullptr) return "";
    for (int i = 0; i < seconds / kClipSeconds; i++) fprintf(f, "file '%s'\n", src.c_str());
    fclose(f);
    const std::string part = out + ".part" + ext;
    const std::string what = ext == ".h264" ? " -an -f h264" : ext == ".ts" ? " -f mpegts" : "";
    if (!run("ffmpeg -nostdin -y -f concat -safe 0 -i '" + list + "' -c copy" + what + " '" + part + "'") ||
        rename(part.c_str(), out.c_str()) != 0)
        return "";
    return out;
}

void warm(const std::string& path)
{
    run("cat '" + path + "' > /dev/null");
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double kitOpen(const std::string& path, bool* ok, bool bFullRead = false)
{
    std::vector<double> t;
    *ok = true;
    qtSetMovieScanFrom(bFullRead ? INT64_MAX : kMovieScanFromBytes);
    for (int i = 0; i < kRounds; i++) {
        vqQtVideoPlayer p;
        p.setUseTexture(false);
        const auto t0 = Clock::now();
        *ok = p.loadMovie(path.c_str()) && *ok;
        t.push_back(secondsSince(t0));
    }
    qtSetMovieScanFrom(kMovieScanFromBytes);
    return median(t);
}

double ffprobeOpen(const std::string& path)
{
    std::vector<double> t;
    for (int i = 0; i < kRounds; i++) {
        const auto t0 = Clock::now();
        run("ffprobe -v error -show_format -show_streams '" + path + "'");
        t.push_back(secondsSince(t0));
    }
    return median(t);
}

} // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    const std::string dir = std::string(VQ_BINARY_DIR) + "/bench-movies";
    run("mkdir -p '" + dir + "'");
    const std::string src = clip(dir);
    if (src.empty()) {
        fprintf(stderr, "could not make the clip (is ffmpeg there?)\n");
        return 1;
    }
    struct Row {
        const char* what;
        int seconds;
        const char* ext;
    };
    std::vector<Row> rows;
    for (const char* ext : {".mp4", ".mkv", ".webm", ".ts", ".h264"})
        for (int seconds : {kClipSeconds, 1800, 7200}) rows.push_back({nullptr, seconds, ext});
    auto nameOf = [](const std::string& ext) {
        return ext == ".mp4" ? "MP4" : ext == ".mkv" ? "Matroska" : ext == ".webm" ? "WebM" : ext == ".ts" ? "MPEG-TS"
                                                                                                     : "raw H.264";
    };
    printf("%-9s %7s %7s %8s %10s %10s %7s %7s\n", "container", "length", "MB", "kit s", "full s", "ffprobe s",
           "kit/ff", "full/ff");
    std::string webm;
    for (const Row& r : rows) {
        if (quick && r.seconds > 1800) continue;
        const std::string ext = r.ext;
        if (ext == ".webm" && webm.empty() && (webm = webmClip(dir)).empty()) {
            fprintf(stderr, "could not make the WebM clip\n");
            return 1;
        }
        const std::string& from = ext == ".webm" ? webm : src;
        const bool bClip = r.seconds == kClipSeconds && (ext == ".mp4" || ext == ".webm");
        const std::string path = bClip ? from : longer(dir, from, r.seconds, ext);
        if (path.empty()) {
            fprintf(stderr, "could not make the %d s %s\n", r.seconds, nameOf(ext));
            return 1;
        }
        warm(path);
        bool ok = false, okFull = false;
        const double kit = kitOpen(path, &ok);
        // an MP4's table comes from its index either way
        const double full = ext == ".mp4" ? kit : kitOpen(path, &okFull, true);
        const double ref = ffprobeOpen(path);
        char length[32];
        if (r.seconds < 60) snprintf(length, sizeof length, "%d s", r.seconds);
        else snprintf(length, sizeof length, "%d min", r.seconds / 60);
        printf("%-9s %7s %7.0f %8.3f %10.3f %10.3f %7.2f %7.2f%s\n", nameOf(ext), length, sizeMb(path), kit, full, ref,
               kit / ref, full / ref, ok ? "" : "  (not loaded)");
        fflush(stdout);
    }
    return 0;
}
