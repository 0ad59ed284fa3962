// The recorder's sound on the movie's timeline, driven directly with buffers
// stamped at chosen times: the stamp ring when the writer falls behind, and
// the mix of the kit's sources when one of them falls silent or the recording
// ends.
#include <gtest/gtest.h>

#include "recorderMix.h"
#include "recorderSound.h"

#include <string>
#include <vector>

namespace {

const int kRate = 44100;
const long long kT0 = 1000000000LL;   // movie time 0 on the buffers' clock

// The ns at which sound frame f of a steady device comes
long long nsAt(long long frame)
{
    return kT0 + frame * 1000000000LL / kRate;
}

bool collect(void* user, const float* samples, int frames, std::string*)
{
    auto* out = static_cast<std::vector<float>*>(user);
    out->insert(out->end(), samples, samples + frames);
    return true;
}

// A mono buffer whose every sample tells its frame in the source
std::vector<float> numbered(long long first, int frames)
{
    std::vector<float> b((size_t)frames);
    for (int i = 0; i < frames; i++) b[(size_t)i] = (float)(first + i + 1) * 1e-5f;
    return b;
}

} // namespace

// Buffers tapped while the writer reads none (a writer held up by a slow disk
// or encoder): up to a whole ring of stamps every buffer is placed where its
// stamp says; past that the buffers are lost, never written over stamps the
// writer has yet to read, so the sound that is kept stays in its place.
TEST(RecorderSound, StampsBeyondTheRingAreLostNotWrittenOver)
{
    const int kFrames = 16;
    struct RingCase { int buffers; int kept; };
    const RingCase kCases[] = {{1000, 1000}, {1023, 1023}, {1024, 1024}, {1025, 1024}, {1100, 1024}, {3000, 1024}};
    for (const RingCase& c : kCases) {
        RecorderSound sound;
        sound.begin(kRate, 1, 60, true, kT0);
        for (int k = 0; k < c.buffers; k++) {
            const std::vector<float> b = numbered((long long)k * kFrames, kFrames);
            sound.tap(b.data(), kFrames, 1, nsAt((long long)k * kFrames));
        }
        std::vector<float> out;
        std::string why;
        ASSERT_TRUE(sound.write(true, collect, &out, &why)) << why;
        ASSERT_EQ(out.size(), (size_t)c.kept * kFrames) << c.buffers << " buffers";
        for (size_t i = 0; i < out.size(); i++) {
            ASSERT_EQ(out[i], (float)(i + 1) * 1e-5f) << c.buffers << " buffers: movie frame " << i;
        }
        EXPECT_EQ(sound.framesInserted(), 0) << c.buffers << " buffers";
        sound.end();
    }
}

namespace {

// Two sources of a live mix, 256-frame buffers of a constant each (the
// application's 0.25, the players' 0.5), the players' source falling silent
// after `playersUntil` frames (its stream gone) and the application's after
// `appUntil`; the writer looks every 10 ms up to `seconds`, the pictures
// ending at frame `endFrame`. What the mix handed on, and how far it had got
// short of the movie time (or of the pictures' end) each time.
struct MixRun {
    std::vector<float> out;
    std::vector<long long> behind;   // frames of the movie time not yet handed on, at each look
};

MixRun runMix(long long appUntil, long long playersUntil, double seconds, long long endFrame)
{
    const int kBuffer = 256;
    RecorderMix mix;
    mix.begin(kRate, 1, 60, true, kT0, true);
    mix.setPictureEnd(endFrame);
    MixRun r;
    std::string why;
    const std::vector<float> app(kBuffer, 0.25f), players(kBuffer, 0.5f);
    long long tapped = 0;
    for (long long now = 0; now < (long long)(seconds * kRate); now += kRate / 100) {
        for (; tapped + kBuffer <= now; tapped += kBuffer) {
            if (tapped < appUntil) mix.input(RecorderMix::kApp).tap(app.data(), kBuffer, 1, nsAt(tapped));
            if (tapped < playersUntil) mix.input(RecorderMix::kPlayers).tap(players.data(), kBuffer, 1, nsAt(tapped));
        }
        EXPECT_TRUE(mix.write(false, 0, nsAt(now), collect, &r.out, &why)) << why;
        r.behind.push_back(std::min(now, endFrame) - (long long)r.out.size());
    }
    EXPECT_TRUE(mix.write(true, endFrame, nsAt((long long)(seconds * kRate)), collect, &r.out, &why)) << why;
    mix.end();
    return r;
}

} // namespace

// Both sources sounding: the movie holds their sum from where their buffers
// belong. One falls silent (its stream ended): the mix goes on with the other,
// and with neither it goes on in silence, a frame or so behind the movie time
// (the muxer then never holds the pictures back for want of sound), and ends
// exactly where the pictures end.
TEST(RecorderMix, TheMixGoesOnWhenASourceFallsSilent)
{
    struct SilentCase { const char* label; long long appUntil, playersUntil; };
    const long long kSecond = kRate;
    const SilentCase kCases[] = {
        {"both sounding", 1 << 30, 1 << 30},
        {"the players' stream gone at 2 s", 1 << 30, 2 * kSecond},
        {"the audio stream gone at 2 s", 2 * kSecond, 1 << 30},
        {"both gone at 2 s", 2 * kSecond, 2 * kSecond},
    };
    const double kSeconds = 8;
    // the pictures end a little before the sound the sources gave
    const long long kEnd = (long long)(kSeconds * kRate) - 4000;
    for (const SilentCase& c : kCases) {
        const MixRun r = runMix(c.appUntil, c.playersUntil, kSeconds, kEnd);
        // the sound as long as the pictures
        ASSERT_EQ((long long)r.out.size(), kEnd) << c.label;
        // while they sound, the sum of both; after, what is left
        for (double t : {1.0, 1.9, 3.5, 6.0}) {
            const long long f = (long long)(t * kRate);
            const float want = (f < c.appUntil ? 0.25f : 0.f) + (f < c.playersUntil ? 0.5f : 0.f);
            EXPECT_EQ(r.out[(size_t)f], want) << c.label << " at " << t << " s";
        }
        // from the first placement on (a run of buffers: 48 x 256 frames), the
        // sound handed on stays within a second of the movie time: a source
        // silent since more than a second no longer holds it back
        long long worst = 0;
        for (size_t i = (size_t)(kRate / 2) / (kRate / 100); i < r.behind.size(); i++) worst = std::max(worst, r.behind[i]);
        EXPECT_LE(worst, (long long)(RecorderMix::kQuietSeconds * kRate) + kRate / 100 + 256) << c.label;
        // and near the end, with every source that is gone long gone, within a look
        EXPECT_LE(r.behind.back(), 2 * (kRate / 100) + 256) << c.label;
    }
}
