// vqToDataPath() in a real program: copies of dataPathApp in folders with and
// without a data folder, started from another working folder.
#include "vqTestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vqtest;

// How the folder beside the program is laid out.
enum class Beside { DataFolder, Nothing, DataFile };

struct PathCase {
    const char* what;
    Beside beside;
    const char* arg;
    const char* want;   // "@" stands for the program's folder; an absolute path as it is
};

const PathCase kCases[] = {
    {"a file in data/", Beside::DataFolder, "beat.wav", "@/data/beat.wav"},
    {"a file in a folder of data/", Beside::DataFolder, "drums/kick.wav", "@/data/drums/kick.wav"},
    {"a path with .. is joined as given", Beside::DataFolder, "../notes.txt", "@/data/../notes.txt"},
    {"an empty name names data/ itself", Beside::DataFolder, "", "@/data/"},
    {"an absolute path is unchanged", Beside::DataFolder, "/usr/share/sounds/x.wav", "/usr/share/sounds/x.wav"},
    {"no data/: the program's folder", Beside::Nothing, "beat.wav", "@/beat.wav"},
    {"a file named data is not a folder", Beside::DataFile, "beat.wav", "@/beat.wav"},
    {"no data/, absolute path unchanged", Beside::Nothing, "/tmp/y.png", "/tmp/y.png"},
};

// A folder of its own holding a copy of dataPathApp, laid out as asked.
std::string placeProgram(Beside beside)
{
    const std::string dir = fs::canonical(makeTempDir("datapath")).string();
    fs::copy_file(std::string(VQ_TEST_BIN_DIR) + "/dataPathApp", dir + "/app");
    if (beside == Beside::DataFolder) {
        fs::create_directory(dir + "/data");
        writeFile(dir + "/data/beat.wav", {1, 2, 3});
    } else if (beside == Beside::DataFile) {
        writeFile(dir + "/data", {1});
    }
    return dir;
}

// Runs program from the working folder cwd with one argument; its one line of output.
std::string runFrom(const std::string& cwd, const std::string& program, const std::string& arg)
{
    const std::string here = fs::current_path().string();
    fs::current_path(cwd);
    Child c = spawn(program, {arg});
    fs::current_path(here);
    EXPECT_EQ(waitExit(c, 20000), 0) << c.err();
    std::string out = c.out();
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string expected(const char* want, const std::string& dir)
{
    std::string w(want);
    return w[0] == '@' ? dir + w.substr(1) : w;
}

TEST(vqToDataPath, JoinsEachPathToTheProgramsFolderNotTheWorkingOne)
{
    const std::string elsewhere = makeTempDir("datapath-cwd");
    // a data folder in the working folder must not be taken for the program's
    fs::create_directory(elsewhere + "/data");
    for (const PathCase& c : kCases) {
        const std::string dir = placeProgram(c.beside);
        EXPECT_EQ(runFrom(elsewhere, dir + "/app", c.arg), expected(c.want, dir)) << c.what;
    }
}

TEST(vqToDataPath, NamesAFileThatOpensFromAnyWorkingFolder)
{
    const std::string dir = placeProgram(Beside::DataFolder);
    const std::string path = runFrom("/", dir + "/app", "beat.wav");
    EXPECT_EQ(readFile(path), (std::vector<unsigned char>{1, 2, 3})) << path;
}

TEST(vqToDataPath, FollowsALinkToTheRealProgram)
{
    const std::string dir = placeProgram(Beside::DataFolder);
    const std::string links = makeTempDir("datapath-link");
    fs::create_symlink(dir + "/app", links + "/app");
    EXPECT_EQ(runFrom(links, links + "/app", "beat.wav"), dir + "/data/beat.wav");
}

} // namespace
