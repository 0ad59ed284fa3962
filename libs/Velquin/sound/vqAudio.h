//----------------------------------------------------------------------------
/// \file
/// vqAudio - one audio stream on the default devices, every buffer handed to
/// the application, and the device listing.
///
/// Failures are printed on standard error in the audio library's own form, and
/// the program runs on without sound.
//----------------------------------------------------------------------------
#pragma once

class RtAudio;
class vqSimpleApp;

/// \addtogroup sound
/// @{

/// The audio object that owns the stream; made by the first vqAudioSetup() (null
/// before), never deleted.
extern RtAudio* audio;
/// Input channels of the stream; 0 means no input.
extern int nInputChannels;
/// Output channels of the stream; 0 means no output.
extern int nOutputChannels;

/// The stream at 44100 Hz, with 256-frame buffers, 4 of them.
void vqAudioSetup(int nOutputs, int nInputs, vqSimpleApp* app);

/// Opens a stream of 32-bit float samples on the default output and input
/// devices, then starts it: from then on every buffer goes to app's
/// audioReceived() (captured samples, then cleared) and audioRequested() (to fill),
/// on the library's own thread. A failing step prints the library's message on
/// standard error and the program runs on without sound. A second call ends the
/// earlier stream first.
/// \param nOutputs, nInputs  channel counts; 0 or less leaves that direction out
/// \param app         the application the buffers go to (null: they go nowhere)
/// \param sampleRate  frames a second, in Hz
/// \param bufferSize  frames a buffer (256 for 0 or less); a device that gives
///                    longer buffers has them handed on in pieces of this size
/// \param nBuffers    buffers the device queues (the library's choice for 0 or less)
void vqAudioSetup(int nOutputs, int nInputs, vqSimpleApp* app,
                  int sampleRate, int bufferSize, int nBuffers);

/// Starts the stream again after vqAudioStopStream(). Prints the library's message
/// when there is no stream to act on ("vqAudioStartStream: no audio stream has been
/// set up" before any vqAudioSetup()).
void vqAudioStartStream();
/// Pauses the stream; it can be started again. Prints the library's message when
/// there is no stream to act on.
void vqAudioStopStream();
/// Stops the stream, then closes it. Prints the library's message when there is no
/// stream to act on; a failing stop skips the close.
void vqAudioEndStream();

/// Prints every audio device to standard output, numbered from 1:
/// name, a line for a default device, its output and input channel counts.
void vqAudioEnumerateDevices();

/// The buffer callback: buffer holds bufferSize interleaved float frames, the
/// captured samples on entry when the stream has input, the samples to play on
/// return when it has output. Calls audioReceived(), clears the captured samples,
/// calls audioRequested() on the same buffer. Does nothing before vqAudioSetup() or
/// for a null buffer or a size of 0 or less; returns 0 (keep running).
int receiveAudioBufferAndCallSimpleApp(char* buffer, int bufferSize, void* userData);

/// @}
