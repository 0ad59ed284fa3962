#include "testApp.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// data/ next to the program (copied there by the build), else the source folder's
std::string dataPath(const std::string& name)
{
    std::string p = vqToDataPath(name);
    if (access(p.c_str(), R_OK) == 0) return p;
    return std::string(IMAGE_EXAMPLE_DATA_DIR) + "/" + name;
}

const float kScale = 3.f;
const float kPicX = 40, kPicY = 300;   // lower-left corner of the drawn picture

} // namespace

void testApp::setup()
{
    vqBackground(40, 40, 48);
    picture.loadImage(dataPath("picture.png").c_str());
    status = picture.width > 0 ? "picture " + std::to_string(picture.width) + " x " +
                                     std::to_string(picture.height)
                               : "data/picture.png not found";
}

void testApp::draw()
{
    float w = picture.width * kScale, h = picture.height * kScale;

    // an image's first raw row is its top row and a texture draws its first row
    // along the lower edge, so a negative height turns the picture upright
    vqSetColor(255, 255, 255);
    picture.draw(kPicX, kPicY + h, w, -h);
    vqDrawBitmapString("loaded picture, drawn upright", kPicX, kPicY - 20);

    // the grab square outline, drawn after the grab so it is not in it
    int gx = (int)kPicX + 60, gy = (int)kPicY + 60, gw = 160, gh = 120;
    grabbed.grabScreen(gx, gy, gw, gh);
    if (!bSaved && grabbed.width > 0) {
        grabbed.saveImage("imageExample_grab.png");   // looks as the screen did
        bSaved = true;
    }
    vqNoFill();
    vqSetColor(255, 220, 0);
    vqRect((float)gx, (float)gy, (float)gw, (float)gh);
    vqFill();

    // the grabbed rectangle, doubled: upright with a negative height again
    float ox = 520, oy = 300;
    vqSetColor(255, 255, 255);
    grabbed.draw(ox, oy + gh * 2.f, gw * 2.f, -gh * 2.f);
    vqDrawBitmapString("grabbed from the yellow frame, saved as imageExample_grab.png",
                       ox - 40, oy - 20);
    // and as it comes: top row along the lower edge
    grabbed.draw(ox + 340, oy, gw * 0.75f, gh * 0.75f);
    vqDrawBitmapString("unflipped", ox + 340, oy + gh * 0.75f + 8);

    vqDrawBitmapString(status.c_str(), 40, 40);
    vqDrawBitmapString("Escape ends the program", 40, 24);
}

void testApp::keyPressed(int key)
{
    if (key == 27) exit(0);
}
