//----------------------------------------------------------------------------
// vqAudio - one audio stream on the default devices, every buffer handed to
// the application, and the device listing
//----------------------------------------------------------------------------
#pragma once

class RtAudio;
class vqSimpleApp;

// The audio object that owns the stream; set by vqAudioSetup, never deleted
extern RtAudio* audio;
// Channel counts of the stream; 0 means no such direction
extern int nInputChannels;
extern int nOutputChannels;

// 44100 Hz, 256-frame buffers, 4 buffers
void vqAudioSetup(int nOutputs, int nInputs, vqSimpleApp* app);

// Opens a stream of 32-bit float samples on the default output and input
// devices, then starts it: from then on every buffer goes to app's
// audioReceived (captured samples, then cleared) and audioRequested (to fill),
// on the library's own thread. A failing step prints the library's message on
// standard error and the program runs on without sound. A second call ends the
// earlier stream first.
void vqAudioSetup(int nOutputs, int nInputs, vqSimpleApp* app,
                  int sampleRate, int bufferSize, int nBuffers);

// Start, pause (it can be started again), and stop-then-close the stream.
// Each prints the library's message when there is no stream to act on.
void vqAudioStartStream();
void vqAudioStopStream();
void vqAudioEndStream();

// Prints every audio device to standard output, numbered from 1:
// name, a line for a default device, its output and input channel counts.
void vqAudioEnumerateDevices();

// The buffer callback: buffer holds bufferSize interleaved frames, the
// captured samples on entry when the stream has input, the samples to play on
// return when it has output. Calls audioReceived, clears the captured samples,
// calls audioRequested on the same buffer; returns 0 (keep running).
int receiveAudioBufferAndCallSimpleApp(char* buffer, int bufferSize, void* userData);
