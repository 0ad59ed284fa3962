// What every loader prints when a file does not load: the lines its module
// always printed, then one line in one form,
//   <class>: cannot load "<file>": <why>
// for a missing file, a folder, a file of another kind, a pipe (which a loader
// would wait on for ever) and a file refused as hostile, and nothing for a
// file that loads.
#include "Velquin.h"
#include "vqTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const std::string kRegressions = std::string(VQ_SOURCE_DIR) + "/tests/fuzz/regressions/";

std::string dir()
{
    static std::string d = vqtest::makeTempDir("loadmessage");
    return d;
}

// A file of the given bytes in the test's folder
std::string file(const std::string& name, const std::vector<unsigned char>& bytes)
{
    const std::string path = dir() + "/" + name;
    return vqtest::writeFile(path, bytes) ? path : "";
}

std::string textFile(const std::string& name)
{
    const std::string text = "a shopping list, not a picture, a font, a sound or a movie\n";
    return file(name, std::vector<unsigned char>(text.begin(), text.end()));
}

// A regression input of the image fuzzer as the file it stands for (its first
// byte picks the fuzzer's extension), under another name
std::string imageInput(const std::string& input, const std::string& name)
{
    std::vector<unsigned char> b = vqtest::readFile(kRegressions + "vqImageLoadFuzz/" + input);
    if (b.empty()) return "";
    return file(name, std::vector<unsigned char>(b.begin() + 1, b.end()));
}

std::string fifo(const std::string& name)
{
    const std::string path = dir() + "/" + name;
    return mkfifo(path.c_str(), 0600) == 0 ? path : "";
}

// Standard output of fn
std::string printedBy(const std::function<void()>& fn)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::string line(const char* who, const std::string& path, const std::string& why)
{
    return std::string(who) + ": cannot load \"" + path + "\": " + why + "\n";
}

struct LoadCase {
    const char* what;
    std::string path;
    std::string printed;   // everything the load prints
};

// Each case on a loader of its own, whose load fn runs on path
void expectMessages(const std::vector<LoadCase>& cases, const std::function<void(const char*)>& load)
{
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.path.empty()) << "file not made";
        EXPECT_EQ(printedBy([&] { load(c.path.c_str()); }), c.printed);
    }
}

} // namespace

TEST(vqLoadMessages, Image)
{
    const std::string missing = dir() + "/none.png", pipe = fifo("pipe.png");
    const std::string text = textFile("list.txt"), hostile = imageInput("tga-rle-crash-1", "id-past-end.tga");
    const std::string damaged = textFile("list.png");
    const std::string good = imageInput("png-beyond-texture", "tall.png");
    const std::vector<LoadCase> kCases = {
        {"missing", missing, line("vqImage", missing, "no such file")},
        {"a folder", dir(), line("vqImage", dir(), "a folder")},
        {"not a picture", text, line("vqImage", text, "not a picture this build reads")},
        {"named as a picture", damaged, line("vqImage", damaged, "it does not decode as PNG")},
        {"a pipe", pipe, line("vqImage", pipe, "not a regular file")},
        {"hostile", hostile, line("vqImage", hostile, "refused as hostile: its pixels are far fewer than it declares")},
        // a picture larger than a texture loads: only the texture's own message
        {"loads", good, "image data too big - bailing \n"},
    };
    expectMessages(kCases, [](const char* path) {
        vqImage img;
        img.loadImage(path);
    });
    // a null name, as an unknown format: the earlier picture is kept
    vqImage img;
    EXPECT_EQ(printedBy([&] { img.loadImage(nullptr); }), "vqImage: cannot load \"\": no file name given\n");
}

TEST(vqLoadMessages, TrueTypeFont)
{
    const std::string missing = dir() + "/none.ttf", pipe = fifo("pipe.ttf"), text = textFile("list.ttf");
    const std::string good = std::string(VQ_FIXTURES_DIR) + "/tinyOutlines.ttf";
    const std::vector<LoadCase> kCases = {
        {"missing", missing, line("vqTrueTypeFont", missing, "no such file")},
        {"a folder", dir(), line("vqTrueTypeFont", dir(), "a folder")},
        {"not a font", text, line("vqTrueTypeFont", text, "not a font this build reads")},
        {"a pipe", pipe, line("vqTrueTypeFont", pipe, "not a regular file")},
        {"loads", good, ""},
    };
    expectMessages(kCases, [](const char* path) {
        vqTrueTypeFont font;
        font.loadFont(path, 12);
    });
}

TEST(vqLoadMessages, SoundPlayer)
{
    const std::string missing = dir() + "/none.wav", text = textFile("list.wav");
    const std::vector<LoadCase> kCases = {
        {"missing", missing, line("vqSoundPlayer", missing, "no such file")},
        {"a folder", dir(), line("vqSoundPlayer", dir(), "a folder")},
        {"not a sound", text, line("vqSoundPlayer", text, "not a sound file a decoder takes")},
    };
    expectMessages(kCases, [](const char* path) {
        vqSoundPlayer p;
        p.loadSound(path);
    });
}

// The movie layer's two lines first, as the player always printed them, then the kit's one
TEST(vqLoadMessages, VideoPlayer)
{
    const std::string missing = dir() + "/none.mp4", text = textFile("list.mov");
    // the movie fuzzer's input: its first two bytes pick the extension and the calls
    std::vector<unsigned char> wav = vqtest::readFile(kRegressions + "vqQtVideoPlayerLoadFuzz/wav-huge-rate-1");
    const std::string hostile = wav.size() > 2 ? file("huge-rate.wav", {wav.begin() + 2, wav.end()}) : "";
    const std::string refused = "NewMovieFromFile failed -2048\nERROR LOADINGmovie \n";
    const std::vector<LoadCase> kCases = {
        {"missing", missing,
         "NativePathNameToFSSpec failed -43\nERROR LOADINGmovie \n" + line("vqQtVideoPlayer", missing, "no such file")},
        {"a folder", dir(), "OpenMovieFile failed -1302\nERROR LOADINGmovie \n" + line("vqQtVideoPlayer", dir(), "a folder")},
        {"not a movie", text, refused + line("vqQtVideoPlayer", text, "not a movie this build reads")},
        // sound at 525 million samples a second: no movie's sound, and nothing else
        {"hostile", hostile, refused + line("vqQtVideoPlayer", hostile, "not a movie this build reads")},
    };
    initializeQuicktime();
    expectMessages(kCases, [](const char* path) {
        vqQtVideoPlayer movie;
        EXPECT_FALSE(movie.loadMovie(path));
    });
}
