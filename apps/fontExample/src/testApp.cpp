#include "testApp.h"

#include <cstdio>
#include <string>

namespace {

const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const int kPointSizes[] = {10, 14, 22, 36};

// Latin-1 bytes: the full character set draws codes 128 to 255
const char* kLatin =
    "Fran\xE7" "ais : d\xE9j\xE0 vu, na\xEF" "ve fa\xE7" "ade, cr\xE8me br\xFBl\xE9" "e\n"
    "Deutsch : Gr\xF6\xDF" "e, \xC4pfel, \xFC" "ber\n"
    "Espa\xF1ol : \xBF" "Qu\xE9 tal ? \xA1" "Ol\xE9 !   \xA9 \xAE \xB0 \xB1 \xBD \xBC \xD7 \xF7";

// Draws a text and the box its measures give: stringWidth wide, from the first
// line's tallest glyph (stringHeight of that line) down to the last baseline.
// Descenders hang below the box: the measures do not count them.
void boxed(vqTrueTypeFont& font, const char* text, float x, float y, int boxColor)
{
    vqSetColor(30, 30, 30);
    font.drawString(text, x, y);

    std::string all(text);
    const std::string first = all.substr(0, all.find('\n'));
    int lines = 1;
    for (char c : all) lines += c == '\n';
    const float top = y + font.stringHeight(first.c_str());
    const float bottom = y - font.getLineHeight() * (lines - 1);

    vqNoFill();
    vqSetColor(boxColor);
    vqRect(x, bottom, font.stringWidth(text), top - bottom);
    vqFill();
}

} // namespace

void testApp::setup()
{
    vqBackground(245, 242, 235);
    for (int i = 0; i < kSizes; i++) {
        smooth[i].loadFont(kFontFile, kPointSizes[i], true, false);
        hard[i].loadFont(kFontFile, kPointSizes[i], false, false);
    }
    latin.loadFont(kFontFile, 18, true, true);
}

void testApp::draw()
{
    float y = vqGetHeight() - 70.f;
    for (int i = 0; i < kSizes; i++) {
        boxed(smooth[i], "Smooth glyphs", 40, y, 0xDC3C28);
        boxed(hard[i], "Hard glyphs", 540, y, 0xDC3C28);
        y -= smooth[i].getLineHeight() + 30;
    }
    boxed(latin, kLatin, 40, y - 20, 0x285AC8);
    boxed(smooth[2], "Two lines,\nmeasured as one", 40, 150, 0x28A050);
    boxed(hard[2], "Tab\tand\rreturn draw nothing", 540, 150, 0x28A050);

    char status[160];
    snprintf(status, sizeof status, "b: batching %s    k: kerning %s    %.0f frames per second",
             bBatching ? "on" : "off", bKerning ? "on" : "off", vqGetFrameRate());
    vqSetColor(60, 60, 60);
    smooth[1].drawString(status, 40, 40);
}

void testApp::keyPressed(int key)
{
    if (key == 'b') bBatching = !bBatching;
    else if (key == 'k') bKerning = !bKerning;
    else return;
    // a loaded font rebakes its glyphs at once into the atlas or back
    for (int i = 0; i < kSizes; i++) {
        smooth[i].setBatching(bBatching);
        hard[i].setBatching(bBatching);
        smooth[i].setKerning(bKerning);
        hard[i].setKerning(bKerning);
    }
    latin.setBatching(bBatching);
    latin.setKerning(bKerning);
}
