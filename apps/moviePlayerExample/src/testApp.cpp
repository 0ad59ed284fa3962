#include "testApp.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char* loopName(int state)
{
    switch (state) {
    case VQ_LOOP_NORMAL: return "normal";
    case VQ_LOOP_PALINDROME: return "palindrome";
    default: return "none";
    }
}

// NOTE: GLUT's arrow and page keys share their codes with 'd'..'l', so the
// example keeps to keys outside that range.
const char* const kHelp =
    "space pause   + - speed   r reverse   m loop mode   , . step   0-9 jump   [ ] volume   u mute   Esc quit";

// a volume step: an eighth of full volume
constexpr int kVolumeStep = 32;

} // namespace

void testApp::setup()
{
    vqBackground(24, 24, 32);
    path = vqToDataPath("movie.mp4");
    bLoaded = movie.loadMovie(path.c_str());
}

void testApp::update()
{
    movie.idleMovie();
    if (movie.isFrameNew()) framesShown++;
}

void testApp::draw()
{
    if (!bLoaded) {
        vqSetColor(255, 120, 120);
        vqDrawBitmapString(("could not load " + path).c_str(), 40, 384);
        return;
    }
    // the player's frames come bottom row first, so the texture draws upright
    const float w = (float)movie.width, h = (float)movie.height;
    const float x = (vqGetWidth() - w) / 2, y = (vqGetHeight() - h) / 2 + 40;
    vqSetColor(255, 255, 255);
    movie.draw(x, y, w, h);

    // where the movie is: a bar under it and a line of text
    const float pos = movie.getPosition();
    vqSetColor(70, 70, 90);
    vqRect(x, y - 24, w, 8);
    vqSetColor(120, 200, 255);
    vqRect(x, y - 24, w * (pos < 0 ? 0 : pos > 1 ? 1 : pos), 8);

    char line[256];
    snprintf(line, sizeof line, "position %.3f  (%.2f s of %.2f s)   speed %+.2f%s   loop %s   frames shown %d",
             pos, pos * movie.getDuration(), movie.getDuration(), movie.getSpeed(),
             bPaused ? " (paused)" : "", loopName(loopState), framesShown);
    vqSetColor(255, 255, 255);
    vqDrawBitmapString(line, x, y - 50);
    // the volume as the player takes it, and as a gain
    if (volume < 0) snprintf(line, sizeof line, "volume %d (muted, %.2f when unmuted)", volume, -volume / 256.0);
    else snprintf(line, sizeof line, "volume %d (%.2f)", volume, volume / 256.0);
    vqDrawBitmapString(line, x, y - 94);
    vqSetColor(160, 160, 180);
    vqDrawBitmapString(kHelp, x, y - 72);
}

// the player takes any fraction; the example stays inside the movie
void testApp::jumpTo(float fraction)
{
    movie.setPosition(fraction < 0 ? 0 : fraction > 0.999f ? 0.999f : fraction);
}

void testApp::keyPressed(int key)
{
    if (key == 27) exit(0);
    if (!bLoaded) return;
    float speed = movie.getSpeed();
    switch (key) {
    case ' ':
        bPaused = !bPaused;
        movie.setPaused(bPaused);
        break;
    case '+':
    case '=':
        speed += 0.25f;
        break;
    case '-':
    case '_':
        speed -= 0.25f;
        break;
    case 'r':
        speed = -speed;
        break;
    case 'm':
        loopState = loopState == VQ_LOOP_NORMAL ? VQ_LOOP_PALINDROME
                  : loopState == VQ_LOOP_PALINDROME ? VQ_LOOP_NONE : VQ_LOOP_NORMAL;
        movie.setLoopState(loopState);
        break;
    case '[':
    case ']': {
        // a muted movie keeps its level: the step changes the level it returns to
        const int level = volume < 0 ? -volume : volume;
        const int next = key == '[' ? (level - kVolumeStep < 0 ? 0 : level - kVolumeStep)
                                    : (level + kVolumeStep > 512 ? 512 : level + kVolumeStep);
        volume = volume < 0 ? -next : next;
        movie.setVolume(volume);
        break;
    }
    case 'u':
        volume = -volume;
        movie.setVolume(volume);
        break;
    case ',':
        jumpTo(movie.getPosition() - 0.05f);
        break;
    case '.':
        jumpTo(movie.getPosition() + 0.05f);
        break;
    default:
        if (key >= '0' && key <= '9') jumpTo((key - '0') / 10.f);
        break;
    }
    if (speed != movie.getSpeed()) {
        movie.setSpeed(speed);
        // a speed change while paused is kept for the resume, not played now
        if (bPaused) movie.setPaused(true);
    }
}
