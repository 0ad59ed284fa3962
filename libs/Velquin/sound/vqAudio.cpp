#include "vqAudio.h"

#include "vqSimpleApp.h"
#include "vqKitHooks.h"

#include <RtAudio.h>
#include <atomic>
#include <cstdio>    // printf()
#include <cstring>   // memcpy(), memset()
#include <new>       // std::nothrow
#include <thread>    // std::this_thread::yield()

//--- module state -----------------------------------------------------------
RtAudio* audio = nullptr;
int nInputChannels = 0;
int nOutputChannels = 0;
static vqSimpleApp* VQSAptr = nullptr;

// The library hands input and output in two buffers; the application is given
// one interleaved buffer for both directions, made here before the stream
// starts so that the callback never allocates.
static float* scratch = nullptr;
static unsigned int scratchFrames = 0;
static int streamRate = 0;   // frames a second of the open stream

// The recorder's reach into the callback: a tap shown each filled buffer, and a
// hold that silences the device while the recorder calls the application itself.
// The callback marks itself inside before it reads either; both sides use
// sequentially consistent atomics, so a side that changes them and then sees the
// callback outside knows the next callback sees the change.
static std::atomic<vqAudioTapFn> tapFn{nullptr};
static std::atomic<void*> tapUser{nullptr};
static std::atomic<bool> bDeviceHeld{false};
static std::atomic<bool> bInCallback{false};
static std::atomic<int> streamNumber{0};   // stream setups so far: the recorder's sign of a new stream

//--- internal helpers -------------------------------------------------------
namespace {

// Reports a failure in the same form as the library's own errors.
void printKitError(const char* text)
{
    RtAudioError(text, RtAudioError::INVALID_USE).printMessage();
}

int streamCallback(void* outputBuffer, void* inputBuffer, unsigned int nFrames,
                   double /*streamTime*/, RtAudioStreamStatus /*status*/, void* /*userData*/)
{
    float* out = static_cast<float*>(outputBuffer);
    const float* in = static_cast<const float*>(inputBuffer);
    const size_t nIn = nInputChannels > 0 ? (size_t)nInputChannels : 0;
    const size_t nOut = nOutputChannels > 0 ? (size_t)nOutputChannels : 0;

    if (scratchFrames == 0) return 0;
    bInCallback.store(true);
    if (bDeviceHeld.load()) {
        if (nOut > 0 && out != nullptr) memset(out, 0, nFrames * nOut * sizeof(float));
        bInCallback.store(false);
        return 0;
    }
    const vqAudioTapFn tap = tapFn.load();
    void* const user = tapUser.load();
    // a longer buffer than the one asked for is passed on in pieces
    unsigned int done = 0;
    while (done < nFrames) {
        unsigned int n = nFrames - done;
        if (n > scratchFrames) n = scratchFrames;
        if (nIn > 0 && in != nullptr) {
            memcpy(scratch, in + done * nIn, n * nIn * sizeof(float));
        }
        receiveAudioBufferAndCallSimpleApp(reinterpret_cast<char*>(scratch), (int)n, nullptr);
        if (nOut > 0 && out != nullptr) {
            memcpy(out + done * nOut, scratch, n * nOut * sizeof(float));
        }
        if (tap && nOut > 0) tap(scratch, (int)n, (int)nOut, user);
        done += n;
    }
    bInCallback.store(false);
    return 0;
}

// Runs one stream operation on the audio object, printing the library's message
// when it fails, or the kit's own when no audio object was ever made.
template <typename Step>
void guardedStep(const char* operation, Step step)
{
    if (audio == nullptr) {
        char text[96];
        snprintf(text, sizeof text, "%s: no audio stream has been set up", operation);
        printKitError(text);
        return;
    }
    try {
        step();
    } catch (RtAudioError& err) {
        err.printMessage();
    }
}

// Ends a stream left by an earlier setup, so that only one plays.
void endEarlierStream()
{
    if (audio == nullptr || !audio->isStreamOpen()) return;
    try {
        audio->closeStream();   // stops it first; its callback thread has ended on return
    } catch (RtAudioError& err) {
        err.printMessage();
    }
}

} // namespace

//--- public functions -------------------------------------------------------
void vqAudioSetup(int nOutputs, int nInputs, vqSimpleApp* app)
{
    vqAudioSetup(nOutputs, nInputs, app, 44100, 256, 4);
}

void vqAudioSetup(int nOutputs, int nInputs, vqSimpleApp* app,
                  int sampleRate, int bufferSize, int nBuffers)
{
    // the earlier stream's callbacks must have ended before the counts change
    endEarlierStream();
    if (audio != nullptr && audio->isStreamOpen()) return;   // could not be ended: keep it
    // a tap belongs to the stream it was set on: the new one may have another format
    tapFn.store(nullptr);
    tapUser.store(nullptr);
    streamNumber.fetch_add(1);

    nOutputChannels = nOutputs > 0 ? nOutputs : 0;
    nInputChannels = nInputs > 0 ? nInputs : 0;
    VQSAptr = app;

    unsigned int bufferFrames = bufferSize > 0 ? (unsigned int)bufferSize : 256;
    streamRate = sampleRate > 0 ? sampleRate : 0;

    // The scratch buffer is made before the stream is opened: the library starts
    // its callback thread inside openStream, and what exists before that thread
    // is safely visible to it. A longer buffer than this is handed on in pieces.
    const unsigned int channels = nOutputChannels > nInputChannels ? nOutputChannels
                                                                   : nInputChannels;
    delete[] scratch;   // no earlier stream is open, so no callback can use it
    scratch = nullptr;
    scratchFrames = 0;
    if (channels > 0) {
        scratch = new (std::nothrow) float[(size_t)bufferFrames * channels]();
        if (scratch == nullptr) {
            printKitError("vqAudioSetup: no memory for the audio buffer");
            return;
        }
        scratchFrames = bufferFrames;
    }

    try {
        if (audio == nullptr) {
            RtAudio* made = new RtAudio();
            audio = made;
        }
        RtAudio::StreamParameters outParams;
        outParams.deviceId = audio->getDefaultOutputDevice();
        outParams.nChannels = (unsigned int)nOutputChannels;
        RtAudio::StreamParameters inParams;
        inParams.deviceId = audio->getDefaultInputDevice();
        inParams.nChannels = (unsigned int)nInputChannels;
        RtAudio::StreamOptions options;
        options.numberOfBuffers = nBuffers > 0 ? (unsigned int)nBuffers : 0;
        options.streamName = "velquin";

        // a buffer size the library writes back is not kept: every callback
        // learns the real frame count from its own argument
        audio->openStream(nOutputChannels > 0 ? &outParams : nullptr,
                          nInputChannels > 0 ? &inParams : nullptr,
                          RTAUDIO_FLOAT32, (unsigned int)(sampleRate > 0 ? sampleRate : 0),
                          &bufferFrames, &streamCallback, nullptr, &options);
    } catch (RtAudioError& err) {
        err.printMessage();
    }

    try {
        if (audio == nullptr) {
            printKitError("vqAudioSetup: no audio system could be opened");
            return;
        }
        // the callback is given at open; what remains of the second step is the
        // start, which reports a stream that did not open
        audio->startStream();
    } catch (RtAudioError& err) {
        err.printMessage();
    }
}

void vqAudioStartStream()
{
    guardedStep("vqAudioStartStream", [] { audio->startStream(); });
}

void vqAudioStopStream()
{
    guardedStep("vqAudioStopStream", [] { audio->stopStream(); });
}

void vqAudioEndStream()
{
    // one guarded step: a failing stop skips the close
    guardedStep("vqAudioEndStream", [] {
        audio->stopStream();
        audio->closeStream();
    });
}

void vqAudioEnumerateDevices()
{
    RtAudio* lister = nullptr;
    try {
        lister = new RtAudio();
    } catch (RtAudioError& err) {
        err.printMessage();
        return;
    }

    const unsigned int count = lister->getDeviceCount();
    // the library numbers devices from 0; the listing from 1
    for (unsigned int n = 1; n <= count; n++) {
        RtAudio::DeviceInfo info;
        try {
            info = lister->getDeviceInfo(n - 1);
        } catch (RtAudioError& err) {
            err.printMessage();
            break;
        }
        printf("device = %u (%s)\n", n, info.name.c_str());
        if (info.isDefaultOutput || info.isDefaultInput) printf("***** default ***** \n");
        printf("maximum output channels = %u\n", info.outputChannels);
        printf("maximum input channels = %u\n", info.inputChannels);
        printf("-----------------------------------------\n");
    }
    fflush(stdout);
    delete lister;
}

int receiveAudioBufferAndCallSimpleApp(char* buffer, int bufferSize, void* /*userData*/)
{
    float* samples = reinterpret_cast<float*>(buffer);
    if (VQSAptr == nullptr || samples == nullptr || bufferSize <= 0) return 0;
    if (nInputChannels > 0) {
        VQSAptr->audioReceived(samples, bufferSize, nInputChannels);
        // captured sound never reaches audioRequested
        memset(samples, 0, (size_t)bufferSize * nInputChannels * sizeof(float));
    }
    if (nOutputChannels > 0) {
        VQSAptr->audioRequested(samples, bufferSize, nOutputChannels);
    }
    return 0;
}

void vqAudioSetTap(vqAudioTapFn tap, void* user)
{
    if (tap) {
        tapUser.store(user);
        tapFn.store(tap);
        return;
    }
    tapFn.store(nullptr);
    // a callback that read the old tap may still be calling it
    while (bInCallback.load()) std::this_thread::yield();
    tapUser.store(nullptr);
}

void vqAudioHoldDevice(bool bHold)
{
    bDeviceHeld.store(bHold);
    if (bHold) {
        while (bInCallback.load()) std::this_thread::yield();
    }
}

bool vqAudioHasOutput()
{
    return audio != nullptr && audio->isStreamOpen() && nOutputChannels > 0 && scratchFrames > 0;
}

int vqAudioSampleRate()
{
    return vqAudioHasOutput() ? streamRate : 0;
}

int vqAudioBufferFrames()
{
    return vqAudioHasOutput() ? (int)scratchFrames : 0;
}

int vqAudioStreamNumber()
{
    return streamNumber.load();
}
