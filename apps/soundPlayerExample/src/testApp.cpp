/*
 * Plays four pad sounds and a looping track from key presses and draws what is heard. setup()
 * loads the files and starts the track, gathering the names of any that fail. update() fades the
 * pad lights and folds the spectrum into bars; draw() only reads that state and asks the track for
 * its own. keyPressed() acts on the players directly, leaving flash and master for draw() to show.
 */
#include "testApp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Shares its index with kPadKeys, pads and flash, so a new pad needs an entry in both tables and a
// larger kPads.
const char* const kPadFiles[] = {"kick.wav", "snare.wav", "hat.wav", "blip.wav"};
// NOTE: GLUT's arrow and page keys share their codes with 'd'..'l', so the
// example keeps to keys outside that range.
const char kPadKeys[] = {'z', 'x', 'c', 'v'};
// draw() prints these with a fixed count of 3, so a new line needs that count raised too.
const char* const kHelp[] = {
    "z x c v  drum pads (each press a voice of its own)",
    "space  track on/off   p  pause   - +  volume   , .  pan   [ ]  speed   0  speed 1   o  from the start",
    "< >  master volume   s  stop all   Esc  quit",
};

} // namespace

void testApp::setup()
{
    vqBackground(20, 20, 28);
    for (int i = 0; i < kPads; i++) {
        bLoaded[i] = pads[i].loadSound(vqToDataPath(kPadFiles[i]).c_str());
        pads[i].setMultiPlay(true);
        // Each name brings its own leading space: two failures read "could not load: kick.wav
        // hat.wav".
        if (!bLoaded[i]) missing += std::string(" ") + kPadFiles[i];
    }
    bTrackLoaded = track.loadSound(vqToDataPath("track.flac").c_str());
    if (!bTrackLoaded) missing += " track.flac";
    track.setLoop(true);
    track.setVolume(0.7f);
    track.play();
}

void testApp::update()
{
    for (float& f : flash) f *= 0.9f;
    // the kit's bands are equal in hertz (43 Hz each of 512); the bars take one
    // each at the low end, then groups growing by the octave up to 22 kHz
    const int kBins = 512;
    const float* s = vqSoundGetSpectrum(kBins);
    int lo = 1;
    for (int b = 0; b < kBands; b++) {
        // The edge is 512^((b+1)/64), but at least one bin past lo, so no bar is empty. Bar 0
        // computes 1.1 and is raised to 2, taking bin 1; bar 37 is the first with two bins, 38 and
        // 39; bar 63 ends at 512. Bin 0 is left out.
        const int hi = std::max(lo + 1, (int)std::pow((float)kBins, (float)(b + 1) / kBands));
        float peak = 0;
        for (int k = lo; k < hi && k < kBins; k++) peak = std::max(peak, s[k]);
        lo = hi;
        // bars rise at once and fall back slowly, as a meter's do
        bars[b] = std::max(peak, bars[b] * 0.92f);
    }
}

void testApp::draw()
{
    const float w = (float)vqGetWidth(), h = (float)vqGetHeight();
    // the spectrum: the band's amplitude on a decibel scale, -60 dB at the foot
    const float x0 = 40, y0 = 240, width = w - 80, height = h - 290;
    const float bw = width / kBands;
    for (int b = 0; b < kBands; b++) {
        // The 1e-6 floor keeps log10 off zero in silence; it gives -120 dB, which the clamp below
        // turns into an empty bar. An amplitude of 0.1 is -20 dB, a level of 0.67.
        const float db = 20 * std::log10(std::max(bars[b], 1e-6f));
        const float level = std::min(1.f, std::max(0.f, (db + 60) / 60));
        vqSetColor(60 + (int)(150 * level), 120 + (int)(100 * (1 - (float)b / kBands)), 230);
        vqRect(x0 + b * bw + 1, y0, bw - 2, height * level);
    }
    vqSetColor(90, 90, 110);
    vqLine(x0, y0, x0 + width, y0);

    // the pads
    for (int i = 0; i < kPads; i++) {
        const float px = 40 + i * 130.f;
        // A fresh hit adds 180 to red and 90 to green, giving 230 and 140, within the 255 a
        // channel holds.
        const int glow = (int)(180 * flash[i]);
        vqSetColor(50 + glow, 50 + glow / 2, 70);
        vqRect(px, 100, 110, 70);
        vqSetColor(255, 255, 255);
        char label[64];
        snprintf(label, sizeof label, "%c  %s", kPadKeys[i], kPadFiles[i]);
        vqDrawBitmapString(label, px + 8, 130);
    }

    // the track
    char line[256];
    snprintf(line, sizeof line, "track %s%s  volume %.2f  pan %+.2f  speed %.2f  at %.2f s of %.2f s   master %.2f",
             track.isPlaying() ? "playing" : "stopped", track.isPlaying() && track.getSpeed() == 0 ? " (held)" : "",
             track.getVolume(), track.getPan(), track.getSpeed(), track.getPositionMS() / 1000.0,
             track.getLengthMS() / 1000.0, master);
    vqSetColor(255, 255, 255);
    vqDrawBitmapString(line, 40, 210);
    const float barW = w - 80;
    vqSetColor(70, 70, 90);
    vqRect(40, 188, barW, 8);
    vqSetColor(120, 200, 255);
    vqRect(40, 188, barW * track.getPosition(), 8);

    vqSetColor(170, 170, 190);
    for (int i = 0; i < 3; i++) vqDrawBitmapString(kHelp[i], 40, 70 - i * 20.f + 0);
    if (!missing.empty()) {
        vqSetColor(255, 120, 120);
        vqDrawBitmapString(("could not load:" + missing).c_str(), 40, h - 30);
    }
}

void testApp::keyPressed(int key)
{
    // Pad keys are tested apart from the switch, which has no case for them and falls to its
    // default.
    for (int i = 0; i < kPads; i++) {
        if (key == kPadKeys[i]) {
            pads[i].play();
            flash[i] = 1;
        }
    }
    switch (key) {
    case ' ':
        if (track.isPlaying()) track.stop();
        else track.play();
        break;
    case 'p': {
        static bool bPaused = false;
        bPaused = !bPaused;
        track.setPaused(bPaused);
        break;
    }
    // Volume and pan steps start from the value the player reports, so no second copy is kept
    // here.
    case '-': track.setVolume(track.getVolume() - 0.1f); break;
    case '+': case '=': track.setVolume(track.getVolume() + 0.1f); break;
    case ',': track.setPan(track.getPan() - 0.25f); break;
    case '.': track.setPan(track.getPan() + 0.25f); break;
    case '[': track.setSpeed(std::max(0.25f, track.getSpeed() / 1.122462f)); break;   // a semitone down
    // Six presses double the speed, so from 1 the cap of 4 is about twelve presses away.
    case ']': track.setSpeed(std::min(4.f, track.getSpeed() * 1.122462f)); break;
    case '0': track.setSpeed(1); break;
    case 'o': track.setPosition(0); break;
    // The master level is kept here between 0 and 2, because draw() prints this copy.
    case '<': master = std::max(0.f, master - 0.1f); vqSoundSetVolume(master); break;
    case '>': master = std::min(2.f, master + 0.1f); vqSoundSetVolume(master); break;
    case 's': vqSoundStopAll(); break;
    case 27: exit(0);
    default: break;
    }
}
