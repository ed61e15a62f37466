// Text layout: the current font and alignments, the built-in default font,
// splitting UTF-8 text into lines at line breaks and at spaces to fit a wrap
// width, measuring, and drawing the lines plainly, transformed and with four
// corner colours through the font.
#pragma once
#include <cstdint>
#include <vector>

class CFontQV;

// The lines of one text: each points into the list's own code buffer and
// ends at a 0 code.
struct TextLines {
    std::vector<char32_t> codes;
    std::vector<size_t> starts;
    size_t Count() const { return starts.size(); }
    const char32_t* Line(size_t i) const { return codes.data() + starts[i]; }
};

// A negative wrap width means no wrapping; a negative separation means the
// line height of the active font.
void SplitTextIntoLines(const char* text, int32_t wrapWidth, TextLines* lines);

void Text_SetFont(int32_t font);
int32_t Text_GetFont();
// Values outside 0..2 store 0.
void Text_SetHAlign(int32_t align);
void Text_SetVAlign(int32_t align);
int32_t Text_GetHAlign();
int32_t Text_GetVAlign();
// The current font when it exists, else the default font.
CFontQV* Text_ActiveFont();

int32_t StringWidth(const char* text, int32_t wrapWidth);
int64_t StringHeight(const char* text, int32_t separation, int32_t wrapWidth);
void DrawText(float x, float y, const char* text, int32_t separation, int32_t wrapWidth);
void DrawTextTransformed(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xScale,
                         float yScale, float angle);
void DrawTextColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, uint32_t c1,
                    uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
void DrawTextTransformedColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth,
                               float xScale, float yScale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                               uint32_t c4, float alpha);

// Game end: font -1, alignments 0. Text_ResetFont also drops the default
// font at process end.
void ResetTextState();
void Text_ResetFont();
