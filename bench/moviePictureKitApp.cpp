// moviePictureBench's program for the kit: vqQtVideoPlayer in vqRunApp at 60
// frames a second, idleMovie() and isFrameNew() in update(), the texture drawn
// over the window in draw(). See moviePicture.h for what it measures.
#include "Velquin.h"
#include "moviePicture.h"

#include <GL/gl.h>
#include <cstdlib>

namespace {

class PictureApp : public vqSimpleApp {
public:
    explicit PictureApp(const char* path) : path(path) {}

    void setup() override
    {
        vqSetVerticalSync(false);
        vqSetFrameRate((float)kPictureFps);
        if (!player.loadMovie(path)) exit(1);
        player.setLoopState(VQ_LOOP_NONE);
        tLoad = vqGetElapsedTimef();
    }

    void update() override
    {
        figures.frameStarts();
        player.idleMovie();
        bNew = player.isFrameNew();
    }

    void draw() override
    {
        player.draw(0, 0, (float)vqGetWidth(), (float)vqGetHeight());
        glFinish();
        figures.frameDrawn(bNew);
        // the movie stops at its end; a stalled one gives up after twice its length
        if (player.getPosition() >= 1.f || vqGetElapsedTimef() - tLoad > 2 * player.getDuration() + 2) {
            figures.print();
            exit(0);
        }
    }

private:
    const char* path;
    vqQtVideoPlayer player;
    PictureFigures figures;
    bool bNew = false;
    float tLoad = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    vqSetupOpenGL(kPictureWindowW, kPictureWindowH, VQ_WINDOW);
    PictureApp app(argv[1]);
    vqRunApp(&app);
    return 0;
}
