// A program that ends while fonts with baked glyphs are still alive: one at
// namespace scope, one function-local static, one owned by the application.
#include "Velquin.h"

#include <cstdio>

namespace {

const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

vqTrueTypeFont globalFont;

vqTrueTypeFont& localFont()
{
    static vqTrueTypeFont font;
    return font;
}

class testApp : public vqSimpleApp {
public:
    void setup() override
    {
        globalFont.loadFont(kDejaVu, 14);
        localFont().loadFont(kDejaVu, 20, false, true);
        own.loadFont(kDejaVu, 10);
        shared = own;
    }
    void draw() override
    {
        globalFont.drawString("global", 10, 10);
        localFont().drawString("local", 10, 40);
        shared.drawString("shared", 10, 70);
        if (!bSaid) {
            printf("drawn\n");
            fflush(stdout);
            bSaid = true;
        }
    }

private:
    vqTrueTypeFont own;
    vqTrueTypeFont shared;
    bool bSaid = false;
};

testApp* app = nullptr;

} // namespace

int main()
{
    vqSetupOpenGL(300, 200, VQ_WINDOW);
    static testApp theApp;   // destroyed at exit, after GLUT may be gone
    app = &theApp;
    vqRunApp(app);
    return 0;
}
