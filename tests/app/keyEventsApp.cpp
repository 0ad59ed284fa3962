// A kit program the key and mouse tests start as a child process: every key and
// button event on one line of standard output, flushed at once.
//   key N / up N                           keyPressed(int) / keyReleased(int)
//   kdown KEY CHAR MODS REPEAT held HELD mods NOW a A   keyPressed(const vqKeyEvent&), with
//   kup   KEY CHAR MODS REPEAT held HELD mods NOW a A   vqIsKeyDown(KEY), vqGetModifiers()
//                                                       and vqIsKeyDown('a')
//   pressed X Y B / released / released X Y B / scrolled X Y DX DY
//   ready W H                              on the first frame
//   keyEventsApp plain-repeat   - as above, with the X server sending a release
//                                 and a press for every repeat of a held key
#include "Velquin.h"

#include <GL/glx.h>
#include <X11/XKBlib.h>

#include <cstdio>
#include <cstring>

namespace {

class KeyApp : public vqSimpleApp {
public:
    explicit KeyApp(bool bPlainRepeat) : bPlainRepeat(bPlainRepeat) {}
    void setup() override
    {
        if (bPlainRepeat) {
            Bool bSupported = False;
            XkbSetDetectableAutoRepeat(glXGetCurrentDisplay(), False, &bSupported);
        }
    }
    void draw() override
    {
        if (frames++ == 0) say("ready %d %d", vqGetWidth(), vqGetHeight());
    }
    void keyPressed(int key) override { say("key %d", key); }
    void keyReleased(int key) override { say("up %d", key); }
    void keyPressed(const vqKeyEvent& e) override { tell("kdown", e); }
    void keyReleased(const vqKeyEvent& e) override { tell("kup", e); }
    void mousePressed(int x, int y, int button) override { say("pressed %d %d %d", x, y, button); }
    void mouseReleased() override { say("released"); }
    void mouseReleased(int x, int y, int button) override { say("released %d %d %d", x, y, button); }
    void mouseScrolled(int x, int y, int dx, int dy) override { say("scrolled %d %d %d %d", x, y, dx, dy); }

private:
    template <typename... A>
    void say(const char* fmt, A... a)
    {
        printf(fmt, a...);
        printf("\n");
        fflush(stdout);
    }
    void tell(const char* what, const vqKeyEvent& e)
    {
        say("%s %d %d %d %d held %d mods %d a %d", what, e.key, e.character, e.modifiers, e.bRepeat ? 1 : 0,
            vqIsKeyDown(e.key) ? 1 : 0, vqGetModifiers(), vqIsKeyDown('a') ? 1 : 0);
    }

    bool bPlainRepeat;
    long frames = 0;
};

} // namespace

int main(int argc, char** argv)
{
    vqSetupOpenGL(640, 480, VQ_WINDOW);
    KeyApp app(argc > 1 && strcmp(argv[1], "plain-repeat") == 0);
    vqRunApp(&app);
    return 0;
}
