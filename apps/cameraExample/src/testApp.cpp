#include "testApp.h"

#include <cstdio>
#include <cstdlib>

namespace {

const int kCamW = 640, kCamH = 480;
const float kX = 40, kY = 180;   // lower-left corner of the picture

} // namespace

void testApp::setup()
{
    vqBackground(30, 32, 40);
    grabber.initGrabber(kCamW, kCamH);
    source = "camera";
    if (!grabber.bGrabberReady) {
        // no camera here: a test pattern registered as one more capture device
        vqAddVideoSource("test pattern", "testsrc2=size=640x480:rate=30", "lavfi");
        grabber.initGrabber(kCamW, kCamH);
        source = "test pattern (no camera found)";
    }
    if (!grabber.bGrabberReady) source = "nothing to capture from";
    devices = grabber.listDevices();
}

void testApp::startDevice(int id)
{
    devices = grabber.listDevices();
    if (devices.empty()) return;
    deviceID = id % (int)devices.size();
    grabber.setDeviceID(deviceID);
    grabber.initGrabber(kCamW, kCamH);
    source = devices[deviceID].name;
    if (!grabber.bGrabberReady) source += devices[deviceID].bBusy ? " (busy)" : " (did not start)";
    frames = framesAtMark = 0;
}

void testApp::update()
{
    grabber.grabFrame();
    if (grabber.isFrameNew()) frames++;
    const float now = vqGetElapsedTimef();
    if (now - markTime >= 1.f) {
        shownFps = (frames - framesAtMark) / (now - markTime);
        framesAtMark = frames;
        markTime = now;
    }
}

void testApp::draw()
{
    vqSetColor(255, 255, 255);
    grabber.draw(kX, kY);   // the buffer is bottom row first: upright as it is

    // a small copy scaled down, and the colour under its centre read from the pixels
    grabber.draw(kX + kCamW + 20, kY + kCamH - 120, 160, 120);
    unsigned char* px = grabber.getPixels();
    if (px != nullptr && grabber.bGrabberReady) {
        const unsigned char* c = px + ((size_t)(kCamH / 2) * kCamW + kCamW / 2) * 3;
        vqSetColor(c[0], c[1], c[2]);
        vqRect(kX + kCamW + 20, kY + kCamH - 190, 160, 50);
        vqSetColor(220, 220, 220);
        char b[64];
        snprintf(b, sizeof b, "centre %d %d %d", c[0], c[1], c[2]);
        vqDrawBitmapString(b, kX + kCamW + 20, kY + kCamH - 210);
    }

    if (grabber.isDeviceLost()) {
        // over the last picture, which stays; d starts a device afresh
        vqSetColor(20, 20, 24);
        vqRect(kX + kCamW / 2 - 80, kY + kCamH / 2 - 20, 160, 40);
        vqSetColor(240, 70, 60);
        vqDrawBitmapString("camera lost", kX + kCamW / 2 - 44, kY + kCamH / 2 - 4);
    }

    vqSetColor(220, 220, 220);
    char line[160];
    snprintf(line, sizeof line, "%s, %d x %d, %d frames, %.1f fps", source.c_str(),
             grabber.width, grabber.height, frames, shownFps);
    vqDrawBitmapString(line, kX, kY - 30);
    vqDrawBitmapString("d: next device   s: the device's sizes, rates and controls   Escape quits",
                       kX, kY - 50);

    // the devices there were when last listed, the one chosen with d marked
    float y = kY + kCamH - 250;
    vqDrawBitmapString("devices:", kX + kCamW + 20, y);
    for (size_t i = 0; i < devices.size() && i < 8; i++) {
        y -= 18;
        snprintf(line, sizeof line, "%s%zu %.22s%s", (int)i == deviceID ? ">" : " ", i,
                 devices[i].name.c_str(), devices[i].bBusy ? " (busy)" : "");
        vqDrawBitmapString(line, kX + kCamW + 20, y);
    }
}

void testApp::keyPressed(int key)
{
    if (key == 27) exit(0);
    if (key == 'd') startDevice(deviceID + 1);
    if (key == 's') {
        grabber.videoSettings();
        fflush(stdout);
    }
}
