// Replays one input of the movie player's fuzz target as the target runs it
// (vqMovieFuzzInput.h), in a process of its own, and reports, one "key value"
// line each, for movieReplayTest:
//   loaded 0|1          what the first loadMovie returned
//   pictures N          idle calls after which a new picture was on show
//   seconds S           how long the input took, load to close
//   pictureWait S       the layer's longest wait for a first picture
//   rssBefore KB, rssPeak KB   the process's peak resident size before the input
//                       and after it (its threads' work may outlast the close:
//                       the peak is read once they have had time to end)
// Exit status 0 replayed, 2 bad arguments or an unreadable input.
// Usage: movieFuzzReplayApp INPUT
#include "../fuzz/vqMovieFuzzInput.h"
#include "qtMovieClock.h"   // kPictureWaitSeconds
#include "vqTestSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

long peakRssKb()
{
    rusage u = {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    const std::vector<unsigned char> input = vqtest::readFile(argv[1]);
    if (input.empty()) return 2;
    setenv("JACK_NO_START_SERVER", "1", 1);
    vqSetupOpenGL(64, 64, VQ_WINDOW);
    const std::string dir = vqtest::makeTempDir("moviefuzz");
    const long rssBefore = peakRssKb();
    const auto t0 = std::chrono::steady_clock::now();
    const vqfuzz::MovieRun run = vqfuzz::runMovieInput(dir, input.data(), input.size());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!run.bWritten) return 2;
    printf("loaded %d\n", run.bLoaded ? 1 : 0);
    printf("pictures %d\n", run.newPictures);
    printf("seconds %.3f\n", seconds);
    printf("pictureWait %.3f\n", movieLayer::kPictureWaitSeconds);
    // a close gives the threads half a second before it leaves them to end on their own
    std::this_thread::sleep_for(std::chrono::seconds(2));
    printf("rssBefore %ld\nrssPeak %ld\n", rssBefore, peakRssKb());
    return 0;
}
