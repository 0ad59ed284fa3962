#include "vqQtVideoGrabber.h"

#include "vqQtUtils.h"           // initializeQuicktime(), convertPixels()
#include "vqQtShared.h"          // vqQtNewOffscreen(), vqQtStartTexture()
#include "qtSequenceGrabber.h"   // the capture layer

#include <cstdio>    // printf()
#include <cstdlib>   // free()
#include <cstring>   // memset()
#include <string>

//--- the layer-side record --------------------------------------------------
struct QtGrabberData {
    unsigned char* offscreenPixels;   // w * h * 4 + 32 bytes, drawn into by the layer
    unsigned char* pixels;            // w * h * 3 bytes, bottom row first
    int width;
    int height;
    bool bNewFrame;                   // picked up, not yet reported by isFrameNew
    bool bDeviceLost;                 // grabFrame found capture ended by a failure
    std::string deviceName;           // of the device set up, for the messages
    GWorldPtr gWorld;
    SeqGrabComponent sequenceGrabber;
    SGChannel videoChannel;
    Rect bounds;
};

//--- internal helpers -------------------------------------------------------
namespace {

const char* kHyphens = "-------------------------------------\n";   // 37 and a line break

// A component code after label, its first character in the highest byte
void printComponentCode(const char* label, OSType code)
{
    char s[5] = {(char)(code >> 24), (char)(code >> 16), (char)(code >> 8), (char)code, 0};
    printf("%s%s\n", label, s);
}

// A handle's length-prefixed string made zero-terminated in place; "-" for none
const char* handleText(Handle h)
{
    if (h == nullptr || *h == nullptr || (*h)[0] == 0) return "-";
    return p2cstr(reinterpret_cast<unsigned char*>(*h));
}

// A length-prefixed string in a handle as a string; empty for none
std::string handleString(Handle h)
{
    if (h == nullptr || *h == nullptr) return "";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(*h);
    return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

// Sizes the layer's 16-bit rectangles and the buffer arithmetic can hold
bool usableSize(int w, int h)
{
    return w > 0 && h > 0 && w <= 32767 && h <= 32767;
}

} // namespace

//--- public functions -------------------------------------------------------
vqQtVideoGrabber::vqQtVideoGrabber()
{
    initializeQuicktime();
    qtData = new QtGrabberData();   // value-initialised: all zero
    width = 0;
    height = 0;
    bVerbose = false;
    bGrabberReady = false;
    bUseTexture = true;
}

vqQtVideoGrabber::~vqQtVideoGrabber()
{
    release();
    delete qtData;
    // tex deletes its GL texture itself, and only while a GL context is current
}

void vqQtVideoGrabber::release()
{
    if (qtData->sequenceGrabber != nullptr) CloseComponent(qtData->sequenceGrabber);
    if (qtData->gWorld != nullptr) DisposeGWorld(qtData->gWorld);
    free(qtData->offscreenPixels);
    delete[] qtData->pixels;
    *qtData = QtGrabberData();
}

void vqQtVideoGrabber::setVerbose(bool bTalkToMe)
{
    bVerbose = bTalkToMe;
}

std::vector<vqVideoDevice> vqQtVideoGrabber::listDevices()
{
    std::vector<vqVideoDevice> devices;
    ComponentDescription looking;
    memset(&looking, 0, sizeof looking);
    looking.componentType = SeqGrabComponentType;
    Handle nameHandle = NewHandle(256);
    Handle infoHandle = NewHandle(256);
    for (Component c = FindNextComponent(nullptr, &looking); c != nullptr;
         c = FindNextComponent(c, &looking)) {
        ComponentDescription found;
        memset(&found, 0, sizeof found);
        if (GetComponentInfo(c, &found, nameHandle, infoHandle, nullptr) != noErr) continue;
        devices.push_back({handleString(nameHandle), handleString(infoHandle),
                           found.componentSubType == qtDeviceSubType,
                           (found.componentFlags & qtComponentBusy) != 0});
    }
    DisposeHandle(nameHandle);
    DisposeHandle(infoHandle);
    return devices;
}

void vqQtVideoGrabber::setDeviceID(int id)
{
    // checked against the walk of the next initGrabber, the list that counts
    deviceID = id;
    bDeviceChosen = true;
}

bool vqQtVideoGrabber::isDeviceLost() const
{
    return qtData->bDeviceLost;
}

void vqQtVideoGrabber::initGrabber(int w, int h)
{
    // a second set-up starts from nothing: the first one's device, buffers
    // and offscreen are released, and the grabber is not ready meanwhile
    if (qtData->sequenceGrabber != nullptr || qtData->offscreenPixels != nullptr ||
        qtData->pixels != nullptr || qtData->gWorld != nullptr)
        release();
    bGrabberReady = false;
    qtData->bDeviceLost = false;

    qtData->width = w;
    qtData->height = h;

    Handle nameHandle = NewHandle(256);
    Handle infoHandle = NewHandle(256);

    if (bVerbose) {
        printf("\n");
        printf("%s", kHyphens);
        printf("attempting to set up vqQtVideoGrabber\n");
    }

    qtData->sequenceGrabber = nullptr;
    qtData->videoChannel = nullptr;

    ComponentDescription looking;
    memset(&looking, 0, sizeof looking);
    looking.componentType = SeqGrabComponentType;
    Component c = nullptr, chosen = nullptr, last = nullptr, lastFree = nullptr;
    std::string chosenName, lastName, lastFreeName;
    int walked = 0;
    while ((c = FindNextComponent(c, &looking)) != nullptr) {
        ComponentDescription found;
        memset(&found, 0, sizeof found);
        if (nameHandle != nullptr) (*nameHandle)[0] = 0;
        if (infoHandle != nullptr) (*infoHandle)[0] = 0;
        GetComponentInfo(c, &found, nameHandle, infoHandle, nullptr);
        // before the report, which makes the handles' strings C strings in place
        const std::string name = handleString(nameHandle);
        if (bVerbose) {
            printf("found a device to capture with \n");
            printComponentCode("Type: ", found.componentType);
            printComponentCode("Manufacturer: ", found.componentManufacturer);
            printf("Name: %s\n", handleText(nameHandle));
            printf("Name: %s\n", handleText(infoHandle));
        }
        // the last one is kept unless one was chosen; opening a component
        // touches no device, so only the one used is opened
        last = c;
        lastName = name;
        if (!(found.componentFlags & qtComponentBusy)) {
            lastFree = c;
            lastFreeName = name;
        }
        if (bDeviceChosen && walked == deviceID) {
            chosen = c;
            chosenName = lastName;
        }
        walked++;
    }
    DisposeHandle(nameHandle);
    DisposeHandle(infoHandle);
    if (bDeviceChosen && chosen == nullptr)
        printf("no video device %d (%d found), capturing from the last one\n", deviceID, walked);
    if (chosen == nullptr) {
        // a camera another program holds is passed over, as if not there,
        // unless there is nothing else
        chosen = lastFree != nullptr ? lastFree : last;
        chosenName = lastFree != nullptr ? lastFreeName : lastName;
    } else if (bVerbose) {
        printf("chosen: device %d, %s\n", deviceID, chosenName.c_str());
    }
    if (chosen != nullptr) qtData->sequenceGrabber = OpenComponent(chosen);
    qtData->deviceName = chosenName;

    if (SGInitialize(qtData->sequenceGrabber) != noErr) {
        printf("***** Error in SGInitialize (check cam drivers, vdig or winvidg)*****\n");
        return;
    }

    MacSetRect(&qtData->bounds, 0, 0, (short)w, (short)h);
    width = w;
    height = h;

    // a size no picture can have gets no buffers: SGSetGWorld then fails below
    if (usableSize(w, h)) {
        // cleared, so the first pick-up cannot see a frame that never came
        vqQtNewOffscreen(&qtData->bounds, w, h, &qtData->gWorld, &qtData->offscreenPixels, &qtData->pixels);
    }

    // each step runs only if every one before it succeeded
    OSErr err = SGSetGWorld(qtData->sequenceGrabber, qtData->gWorld, nullptr);
    if (err == noErr) err = SGNewChannel(qtData->sequenceGrabber, VideoMediaType, &qtData->videoChannel);
    if (err == noErr) err = SGSetDataRef(qtData->sequenceGrabber, nullptr, 0, seqGrabDontMakeMovie);
    if (err == noErr) err = SGSetChannelUsage(qtData->videoChannel, seqGrabPreview);
    if (err == noErr) err = SGSetChannelBounds(qtData->videoChannel, &qtData->bounds);

    if (err == noErr) {
        const OSErr rateErr = SGSetFrameRate(qtData->videoChannel, 30 << 16);
        if (rateErr == deviceBusyErr) {
            err = rateErr;   // not a slow camera: one that cannot be set at all
        } else if (rateErr != noErr) {
            printf("error setting 30 fps \n");
        } else if (bVerbose) {
            printf("set to capture at 30 fps \n");
        }
        if (err == noErr) err = SGPrepare(qtData->sequenceGrabber, false, true);
        if (err == noErr) err = SGStartPreview(qtData->sequenceGrabber);
    }

    // said even when quiet: the user can do something about it
    if (err == deviceBusyErr)
        printf("camera busy (another program is using it): %s\n", qtData->deviceName.c_str());

    if (err != noErr) {
        if (bVerbose) {
            printf("***** vqQtVideoGrabber error *****\n");
            printf("%s", kHyphens);
            printf("\n");
        }
        bGrabberReady = false;
        return;
    }

    if (bVerbose) {
        printf("end setup vqQtVideoGrabber\n");
        printf("%s", kHyphens);
        printf("\n");
    }

    if (bUseTexture) {
        vqQtStartTexture(tex, qtData->pixels, w, h);
    }
    bGrabberReady = true;
}

void vqQtVideoGrabber::grabFrame()
{
    // after close there is nothing left to pick up from
    if (!bGrabberReady || qtData->sequenceGrabber == nullptr) return;
    if (SGIdle(qtData->sequenceGrabber) == deviceLostErr && !qtData->bDeviceLost) {
        qtData->bDeviceLost = true;
        printf("***** video device lost: %s *****\n", qtData->deviceName.c_str());
    }
    // the layer draws every frame with a non-zero alpha; the top-left pixel's
    // alpha byte is set back to 0 here, so only the next frame raises it again
    if (qtData->offscreenPixels[0] == 0) return;
    qtData->offscreenPixels[0] = 0;
    qtData->bNewFrame = true;
    convertPixels(qtData->offscreenPixels, qtData->pixels, qtData->width, qtData->height);
    if (bUseTexture) tex.loadData(qtData->pixels, qtData->width, qtData->height, GL_RGB);
}

bool vqQtVideoGrabber::isFrameNew()
{
    if (!bGrabberReady) return false;
    const bool bNew = qtData->bNewFrame;
    qtData->bNewFrame = false;
    return bNew;
}

unsigned char* vqQtVideoGrabber::getPixels()
{
    return qtData->pixels;
}

void vqQtVideoGrabber::close()
{
    if (qtData->sequenceGrabber != nullptr) {
        CloseComponent(qtData->sequenceGrabber);
        qtData->sequenceGrabber = nullptr;
    }
}

void vqQtVideoGrabber::videoSettings()
{
    // nothing to show before a set-up succeeded or after close
    if (!bGrabberReady || qtData->sequenceGrabber == nullptr) return;
    Rect r;
    if (SGGetChannelBounds(qtData->videoChannel, &r) != noErr) {
        printf("Error in SGGetChannelBounds \n");
        return;
    }
    if (SGGetVideoRect(qtData->videoChannel, &r) != noErr) {
        printf("Error in SGGetVideoRect \n");
        return;
    }
    if (SGPause(qtData->sequenceGrabber, 1) != noErr) {
        printf("Error in SGPause\n");
        return;
    }
    SGSettingsDialog(qtData->sequenceGrabber, qtData->videoChannel, 0, nullptr, 0, nullptr, 0);
    // frames keep the size given to initGrabber whatever the device was set to
    SGSetChannelBounds(qtData->videoChannel, &qtData->bounds);
    SGPause(qtData->sequenceGrabber, 0);
}

void vqQtVideoGrabber::setUseTexture(bool bUse)
{
    bUseTexture = bUse;
}

void vqQtVideoGrabber::draw(float x, float y, float w, float h)
{
    if (bUseTexture) tex.draw(x, y, w, h);
}

void vqQtVideoGrabber::draw(float x, float y)
{
    draw(x, y, (float)width, (float)height);
}

bool vqAddVideoSource(const char* name, const char* input, const char* format)
{
    // device inputs (lavfi, x11grab, v4l2) are known only once the services started
    initializeQuicktime();
    return qtAddVideoSource(name, input, format);
}

bool SeqGrabberModalFilterUPP(GrafPort* /*dialog*/, const EventRecord* event, short* /*item*/,
                              long refCon)
{
    if (event == nullptr || event->what != updateEvt || event->message != refCon) return false;
    WindowRef window = reinterpret_cast<WindowRef>(event->message);
    BeginUpdate(window);
    EndUpdate(window);
    return true;
}
