// Image loading and texture upload against the bare libraries doing the same
// work, in one run. Needs a GL window: run under scripts/headless.
//   loadImage (decode + the kit's update: raw rows, channel order, texture)
//     vs FreeImage_Load of the same 1024 x 1024 PNG and JPEG
//   vqTexture::loadData of 640 x 480 RGB vs glTexSubImage2D into the same texture
#include "Velquin.h"

#include <FreeImage.h>
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Set by makePictures before the benchmarks run; main deletes both files at the end.
std::string pngPath, jpegPath;

// a 1024 x 1024 picture with smooth and noisy parts, so both codecs have work
void makePictures()
{
    // mkdtemp writes the directory's name over the X's, so this has to be a writable array.
    char templ[] = "/tmp/vq-imagebench-XXXXXX";
    if (!mkdtemp(templ)) abort();
    std::string dir = templ;
    FIBITMAP* b = FreeImage_Allocate(1024, 1024, 24);
    // The fixed seed gives the same picture, and so the same codec work, in every run.
    unsigned seed = 12345;
    for (int y = 0; y < 1024; y++) {
        BYTE* line = FreeImage_GetScanLine(b, y);
        for (int x = 0; x < 1024; x++) {
            seed = seed * 1103515245u + 12345u;
            line[x * 3 + 0] = (BYTE)(x / 4);
            line[x * 3 + 1] = (BYTE)(y / 4);
            // The noise adds 0 to 15 from bits 16 to 19 of the generator, whose lowest bits repeat
            // too quickly. The cast keeps the low 8 bits: x = 255, y = 0 and noise 3 make 258,
            // stored as 2.
            line[x * 3 + 2] = (BYTE)((x ^ y) + ((seed >> 16) & 15));
        }
    }
    pngPath = dir + "/bench.png";
    jpegPath = dir + "/bench.jpg";
    FreeImage_Save(FIF_PNG, b, pngPath.c_str(), 0);
    FreeImage_Save(FIF_JPEG, b, jpegPath.c_str(), JPEG_QUALITYGOOD);
    FreeImage_Unload(b);
}

void kitLoad(benchmark::State& state, const std::string& path)
{
    vqImage img;
    for (auto _ : state) {
        img.loadImage(path.c_str());
        // GL may queue the upload and return early; waiting here charges its full cost to this
        // iteration.
        glFinish();
        benchmark::DoNotOptimize(img.getPixels());
    }
    // An error set here makes RatioReporter leave the run out, so a failed load can't pass for a
    // fast one.
    if (img.width != 1024) state.SkipWithError("picture did not load");
}

void bareLoad(benchmark::State& state, const std::string& path)
{
    // The format is detected once, outside the timed loop, so the bare figure covers only decoding
    // and freeing.
    FREE_IMAGE_FORMAT fif = FreeImage_GetFileType(path.c_str(), 0);
    for (auto _ : state) {
        FIBITMAP* b = FreeImage_Load(fif, path.c_str(), 0);
        benchmark::DoNotOptimize(b);
        FreeImage_Unload(b);
    }
}

// BENCHMARK takes a function of the state alone. These wrappers read the path when they run, by
// which time makePictures has set it.
void BM_KitLoadPng(benchmark::State& s) { kitLoad(s, pngPath); }
void BM_BareLoadPng(benchmark::State& s) { bareLoad(s, pngPath); }
void BM_KitLoadJpeg(benchmark::State& s) { kitLoad(s, jpegPath); }
void BM_BareLoadJpeg(benchmark::State& s) { bareLoad(s, jpegPath); }

// One 921600-byte RGB picture, filled in main and used by both upload benchmarks.
std::vector<unsigned char> frame(640 * 480 * 3);

void BM_KitLoadData(benchmark::State& state)
{
    vqTexture t;
    t.allocate(640, 480, GL_RGB);
    for (auto _ : state) {
        t.loadData(frame.data(), 640, 480, GL_RGB);
        glFinish();
    }
}

void BM_BareTexSubImage(benchmark::State& state)
{
    vqTexture t;
    t.allocate(640, 480, GL_RGB);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glEnable(GL_TEXTURE_2D);
    // Binds the texture the kit allocated, so both upload benchmarks write into storage set up by
    // the same allocate call.
    glBindTexture(GL_TEXTURE_2D, *t.textureName);
    for (auto _ : state) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 640, 480, GL_RGB, GL_UNSIGNED_BYTE, frame.data());
        glFinish();
    }
    glDisable(GL_TEXTURE_2D);
    // Puts back GL's default alignment, so the setting doesn't leak into benchmarks that run
    // later.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

BENCHMARK(BM_BareLoadPng)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_KitLoadPng)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BareLoadJpeg)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_KitLoadJpeg)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BareTexSubImage)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_KitLoadData)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// keeps each benchmark's time per iteration for the ratios
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    // Stores seconds per iteration, then lets the base class print as usual. MinTime adds a suffix
    // to the name, so the key is cut at the first slash: "BM_KitLoadPng/min_time:1.000" becomes
    // "BM_KitLoadPng", which is what main looks up.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0)
                seconds[r.benchmark_name().substr(0, r.benchmark_name().find('/'))] =
                    r.real_accumulated_time / (double)r.iterations;
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Comes first because the kit and bare GL calls in the benchmarks need a current context.
    vqSetupOpenGL(1024, 768, VQ_WINDOW);
    for (size_t i = 0; i < frame.size(); i++) frame[i] = (unsigned char)(i * 31);
    makePictures();

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // bare time / kit time: 1.0 means the kit adds nothing
    struct Pair { const char* label; const char* bare; const char* kit; };
    const Pair kPairs[] = {
        {"loadImage 1024x1024 PNG  vs FreeImage_Load", "BM_BareLoadPng", "BM_KitLoadPng"},
        {"loadImage 1024x1024 JPEG vs FreeImage_Load", "BM_BareLoadJpeg", "BM_KitLoadJpeg"},
        {"loadData 640x480 RGB    vs glTexSubImage2D", "BM_BareTexSubImage", "BM_KitLoadData"}};
    printf("\nratio bare/kit (1.0 = no overhead):\n");
    for (const Pair& p : kPairs) {
        // Looking up a benchmark that was filtered out or failed yields 0, and the test below then
        // skips its pair. Bare 8 ms against kit 10 ms prints 0.800.
        double bare = reporter.seconds[p.bare], kit = reporter.seconds[p.kit];
        if (bare > 0 && kit > 0)
            printf("  %s: %.3f  (kit %.3f ms, bare %.3f ms)\n", p.label, bare / kit, kit * 1e3,
                   bare * 1e3);
    }
    unlink(pngPath.c_str());
    unlink(jpegPath.c_str());
    return 0;
}
