/*
 * Plays a beat-driven picture and tone and records them. draw derives the beat from the kit's
 * clock and hands the note and a tick request to audioRequested through two atomics; phase and
 * tickLeft belong to the audio side alone. keyPressed starts both kinds of recording, and update
 * ends the timed one.
 */
#include "testApp.h"

#include <cmath>
#include <cstdio>

namespace {
const float kBeatsPerSecond = 2;
const int kNotes[] = {0, 3, 7, 10, 12, 10, 7, 3};   // semitones above 220 Hz
}

void testApp::setup()
{
    vqSetFrameRate(60);
    vqBackground(20, 22, 30);
    vqAudioSetup(2, 0, this);
}

void testApp::update()
{
    // the kit's clock is the movie's while recording frame by frame: ten seconds of it
    if (bTimed && vqGetElapsedTimef() >= timedUntil) {
        // Clearing bTimed with the stop makes this run once per recording.
        recorder.stop();
        bTimed = false;
        last = "wrote recorderExample-10s.mp4";
    }
    if (!recorder.isRecording() && bTimed) bTimed = false;   // a full disk ended it
}

void testApp::draw()
{
    const float t = vqGetElapsedTimef();
    const int b = (int)std::floor(t * kBeatsPerSecond);
    // Tested for a difference, not for growth, so a clock that goes back to 0 also starts a new
    // note.
    if (b != beat) {
        beat = b;
        // The double remainder keeps the index in 0 to 7 even for a negative beat: -1 gives 7.
        note.store(kNotes[((b % 8) + 8) % 8]);
        tickDue.store(1);
    }
    const float w = (float)vqGetWidth(), h = (float)vqGetHeight();
    // a flash on each beat, fading over it
    const float f = 1 - (t * kBeatsPerSecond - (float)b);
    vqSetColor((int)(60 * f), (int)(40 * f), (int)(90 * f));
    vqRect(0, 0, w, h);
    for (int i = 0; i < 12; i++) {
        // 0.5236 radians is a twelfth of a turn, which spaces the twelve discs evenly.
        const float a = t * 0.7f + i * 0.5236f;
        vqSetColor(120 + (i * 11) % 135, 200 - i * 12, 90 + i * 13);
        vqCircle(w / 2 + std::cos(a) * (150 + 20 * i), h / 2 + std::sin(a * 1.3f) * (100 + 15 * i), 14 + i);
        vqLine(w / 2, h / 2, w / 2 + std::cos(a) * 400, h / 2 + std::sin(a) * 300);
    }
    vqSetColor(255, 255, 255);
    char line[200];
    const char* state = !recorder.isRecording() ? "not recording"
                        : recorder.isRealTime() ? "recording live" : "recording frame by frame";
    snprintf(line, sizeof line, "%s   frames %d   dropped %d   (%s)", state, recorder.getFramesRecorded(),
             recorder.getFramesDropped(), last.c_str());
    vqDrawBitmapString(line, 20, h - 30);
    vqDrawBitmapString("r: start / stop a live recording   o: record 10 s frame by frame", 20, 20);
}

void testApp::keyPressed(int key)
{
    // r is ignored during the timed recording, so it cannot cut the ten seconds short.
    if (key == 'r' && !bTimed) {
        if (recorder.isRecording()) {
            recorder.stop();
            last = "wrote recorderExample-live.mp4";
        } else {
            recorder.setRealTime(true);
            if (!recorder.start("recorderExample-live.mp4")) last = "could not record (see the terminal)";
        }
    } else if (key == 'o' && !recorder.isRecording()) {
        recorder.setRealTime(false);
        if (recorder.start("recorderExample-10s.mp4", 60)) {
            bTimed = true;
            timedUntil = 10;   // frame by frame the clock starts at 0
        } else {
            last = "could not record (see the terminal)";
        }
    }
}

void testApp::audioRequested(float* output, int bufferSize, int nChannels)
{
    // Twelve semitones double the pitch: note 0 is 220 Hz, note 12 is 440 Hz.
    const double hz = 220.0 * std::pow(2.0, note.load() / 12.0);
    // The exchange takes the request and clears it in one step, so each request is served once.
    // 400 samples last about 9 ms at 44100 Hz.
    if (tickDue.exchange(0)) tickLeft = 400;
    for (int i = 0; i < bufferSize; i++) {
        // phase carries over between buffers and note changes, so the wave has no jump that would
        // be heard as a click.
        phase += 2 * M_PI * hz / 44100;
        if (phase > 2 * M_PI) phase -= 2 * M_PI;
        float s = 0.15f * (float)std::sin(phase);
        if (tickLeft > 0) {
            // Four times the tone's pitch, fading linearly. A whole multiple stays continuous when
            // phase wraps.
            s += 0.4f * (tickLeft / 400.f) * (float)std::sin(phase * 4);
            tickLeft--;
        }
        for (int c = 0; c < nChannels; c++) output[i * nChannels + c] = s;
    }
}
