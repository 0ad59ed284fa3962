// The paragraph the text benchmark draws every frame: 20 lines of 100
// characters, the same in the kit's program and the reference program.
#pragma once

#include <string>

inline std::string benchParagraph()
{
    const std::string words =
        "The quick brown fox jumps over the lazy dog; pack my box with five dozen liquor jugs! "
        "0123456789 (#$%&*+/<=>?@) Sphinx of black quartz, judge my vow. ";
    std::string text;
    for (int line = 0; line < 20; line++) {
        for (int c = 0; c < 100; c++) text += words[(line * 37 + c) % words.size()];
        if (line < 19) text += '\n';
    }
    return text;
}

// Characters a paragraph draws per frame, newlines not counted
constexpr int kBenchParagraphChars = 2000;
