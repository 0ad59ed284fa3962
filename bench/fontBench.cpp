// Font baking and text drawing. loadFont is measured against the bare FreeType
// loop doing the same work (load, render, fill a ringed luminance-alpha buffer,
// one texture per glyph), and drawString against bare textured quads; both
// ratios are printed at the end of the run, and a batched font's drawString
// against the per-glyph one. Needs a display: run it under
// scripts/headless.
#include "Velquin.h"

#include <GL/freeglut.h>
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kText = "The quick brown fox jumps over the lazy dog 0123456789 (#$%&*+/<=>?@)";

// texts drawn between two waits for the GL to finish
constexpr int kRepeats = 20;

int pow2(int a)
{
    int p = 1;
    while (p < a) p *= 2;
    return p;
}

void BM_LoadFont(benchmark::State& state)
{
    for (auto _ : state) {
        vqTrueTypeFont font;
        font.loadFont(kDejaVu, 12);
        glFinish();
        benchmark::DoNotOptimize(font.glyphs);
    }
}

void BM_BareFreeTypeLoad(benchmark::State& state)
{
    GLuint tex[95];
    for (auto _ : state) {
        FT_Library lib;
        FT_Face face;
        FT_Init_FreeType(&lib);
        FT_New_Face(lib, kDejaVu, 0, &face);
        FT_Set_Char_Size(face, 12 * 64, 12 * 64, 96, 96);
        glGenTextures(95, tex);
        for (int i = 0; i < 95; i++) {
            FT_Load_Glyph(face, FT_Get_Char_Index(face, i + 33), FT_LOAD_DEFAULT);
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
            const FT_Bitmap& b = face->glyph->bitmap;
            const int W = pow2(int(b.width) + 2), H = pow2(int(b.rows) + 2);
            unsigned char* buf = new unsigned char[2 * W * H];
            memset(buf, 0, 2 * W * H);
            for (int r = 0; r < int(b.rows); r++) {
                for (int c = 0; c < int(b.width); c++) {
                    buf[2 * ((r + 1) * W + c + 1)] = 255;
                    buf[2 * ((r + 1) * W + c + 1) + 1] = b.buffer[r * b.pitch + c];
                }
            }
            glBindTexture(GL_TEXTURE_2D, tex[i]);
            glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
            glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, W, H, 0, GL_LUMINANCE_ALPHA,
                         GL_UNSIGNED_BYTE, buf);
            delete[] buf;
        }
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
        glFinish();
        glDeleteTextures(95, tex);   // as the font does when it goes away
    }
}

void BM_DrawString(benchmark::State& state)
{
    vqTrueTypeFont font;
    font.loadFont(kDejaVu, 12);
    vqSetupScreen();
    const int n = int(strlen(kText));
    for (auto _ : state) {
        for (int k = 0; k < kRepeats; k++) font.drawString(kText, 10, 300);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * n * kRepeats);
}

// The same text from a batched font: one atlas, one draw call per string
void BM_DrawStringBatched(benchmark::State& state)
{
    vqTrueTypeFont font;
    font.setBatching(true);
    font.loadFont(kDejaVu, 12);
    vqSetupScreen();
    const int n = int(strlen(kText));
    for (auto _ : state) {
        for (int k = 0; k < kRepeats; k++) font.drawString(kText, 10, 300);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * n * kRepeats);
}

// The same glyph quads with the font's textures, without the kit around them
void BM_BareQuads(benchmark::State& state)
{
    vqTrueTypeFont font;
    font.loadFont(kDejaVu, 12);
    vqSetupScreen();
    const int n = int(strlen(kText));
    for (auto _ : state) {
      for (int rep = 0; rep < kRepeats; rep++) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        float px = 10;
        for (int k = 0; k < n; k++) {
            const int c = (unsigned char)kText[k];
            if (c == ' ') {
                px += font.glyphs['p' - 33].bitmapWidth;
                continue;
            }
            const bakedGlyph& g = font.glyphs[c - 33];
            const float l = px + g.bearingLeft, r = l + g.bitmapWidth;
            const float t = 300.f + g.bearingTop, b = 300.f - (g.bitmapRows - g.bearingTop);
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, font.glyphTextures[c - 33]);
            glBegin(GL_QUADS);
            glTexCoord2f(g.texOffsetX, g.texOffsetY);
            glVertex2f(l, t);
            glTexCoord2f(g.texOffsetX, g.texOffsetY + g.texExtentY);
            glVertex2f(l, b);
            glTexCoord2f(g.texOffsetX + g.texExtentX, g.texOffsetY + g.texExtentY);
            glVertex2f(r, b);
            glTexCoord2f(g.texOffsetX + g.texExtentX, g.texOffsetY);
            glVertex2f(r, t);
            glEnd();
            glDisable(GL_TEXTURE_2D);
            px += g.advance;
        }
        glDisable(GL_BLEND);
      }
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * n * kRepeats);
}

// medians of several short runs: the ratios hold better on a busy machine
BENCHMARK(BM_BareFreeTypeLoad)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LoadFont)->Unit(benchmark::kMillisecond)->MinTime(0.3)->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BareQuads)->Unit(benchmark::kMicrosecond)->MinTime(0.3)->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DrawString)->Unit(benchmark::kMicrosecond)->MinTime(0.3)->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_DrawStringBatched)->Unit(benchmark::kMicrosecond)->MinTime(0.3)->Repetitions(7)
    ->ReportAggregatesOnly(true);

// The GL draws slowly for its first second or so (its drawing threads and
// state variants warm up): whichever drawing benchmark ran first lost 3x.
void warmUp()
{
    vqTrueTypeFont font;
    font.loadFont(kDejaVu, 12);
    vqSetupScreen();
    const int start = vqGetElapsedTimeMillis();
    while (vqGetElapsedTimeMillis() - start < 2000) {
        for (int k = 0; k < kRepeats; k++) font.drawString(kText, 10, 300);
        glFinish();
    }
}

// Keeps each benchmark's median time per iteration for the ratios
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "median") continue;
            const std::string name = r.benchmark_name().substr(0, r.benchmark_name().find('/'));
            // an aggregate's accumulated time is already per iteration
            seconds[name] = r.real_accumulated_time;
            if (r.counters.count("items_per_second"))
                perSecond[name] = r.counters.at("items_per_second");
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds, perSecond;
};

} // namespace

int main(int argc, char** argv)
{
    vqSetupOpenGL(1024, 768, VQ_WINDOW);
    benchmark::Initialize(&argc, argv);
    warmUp();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& s = reporter.seconds;
    if (s.count("BM_LoadFont") && s.count("BM_BareFreeTypeLoad"))
        printf("loadFont / bare FreeType loop: %.3f (aim <= 1.1)\n",
               s["BM_LoadFont"] / s["BM_BareFreeTypeLoad"]);
    if (s.count("BM_DrawString") && s.count("BM_BareQuads")) {
        printf("drawString: %.0f characters per second\n", reporter.perSecond["BM_DrawString"]);
        printf("drawString / bare quads: %.3f\n", s["BM_DrawString"] / s["BM_BareQuads"]);
    }
    if (s.count("BM_DrawString") && s.count("BM_DrawStringBatched"))
        printf("drawString batched: %.0f characters per second, %.2f x per glyph\n",
               reporter.perSecond["BM_DrawStringBatched"], s["BM_DrawString"] / s["BM_DrawStringBatched"]);
    benchmark::Shutdown();
    return 0;
}
