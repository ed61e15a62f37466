// Text layout: line splitting with its break and wrap rules, measuring, the
// alignments, the four drawing forms and the built-in default font made on
// first need from the runner's glyph sheet.
#include "Font/Font_Text.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "Code/Code_Error.h"
#include "Font/Font_Class.h"
#include "Font/Font_Main.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Texture.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Run/Run_BuiltinImages.h"
#include "Run/Run_DebugOverlay.h"
#include "Support/Support.h"
#include "Support/Utf8.h"

namespace {

// The font and both alignments are kept between calls, so a draw uses whatever the last setter
// left. -1 stands for the default font; an index kept here may stop existing later, which is why
// Text_ActiveFont looks it up on each call.
int32_t s_font = -1;
int32_t s_halign = 0, s_valign = 0;
std::unique_ptr<CFontQV> s_defaultFont;
int32_t s_defaultTexture = -1;

// Split turns a negative wrap width into this number, so a caller that passes exactly 10000000
// also gets no wrapping.
constexpr int32_t kNoWrap = 10000000;
constexpr char32_t kLF = 10, kCR = 13;
// The runner's glyph sheet: 16 x 8 cells of 16 x 16 pixels, cell c for code c.
constexpr int32_t kGlyphSheetImage = 15;
constexpr int32_t kSheetWidth = 256, kSheetHeight = 128;
// Both ends are included, so the glyph table has 136 - 32 + 1 = 105 entries.
constexpr int32_t kDefaultFirst = 32, kDefaultLast = 136;

// Decides where a word ends when Split scans forward and what is trimmed from a line's end. The
// no-break spaces 0xA0, 0x2007 and 0x202F are not in the list, so text joined by them stays one
// word.
bool IsWhite(char32_t c)
{
    return c == 0 || (c >= 9 && c <= 13) || c == 0x20 || c == 0x85 || c == 0x1680 || c == 0x180E ||
           (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200D) || c == 0x2028 || c == 0x2029 ||
           c == 0x205F || c == 0x3000;
}

// Two different break codes in a row, in either order, count as one line break; two equal ones are
// two breaks.
bool PairsWith(char32_t last, char32_t c) { return (last == kCR && c == kLF) || (last == kLF && c == kCR); }

// The default font: the glyph sheet's cells as a glyph table. The sheet has
// cells for codes below 128; the codes above are blank cells.
CFontQV* DefaultFont()
{
    if (s_defaultFont) return s_defaultFont.get();
    const uint8_t* data = nullptr;
    int32_t size = 0;
    constexpr int32_t kRawHeader = 16;
    constexpr int32_t kPixels = kSheetWidth * kSheetHeight * 4;
    // The sheet is used only when it holds the 16 header bytes plus 256 * 128 * 4 = 131072 bytes
    // of pixels. Otherwise the texture stays -1 and the font is still built, so callers get a font
    // with metrics either way.
    if (s_defaultTexture < 0 && BuiltinImages_Get(kGlyphSheetImage, &data, &size) && size >= kRawHeader + kPixels &&
        memcmp(data, "RAW ", 4) == 0) {
        s_defaultTexture = CreateTextureFromData(kSheetWidth, kSheetHeight, data + kRawHeader, kPixels);
    }
    uint8_t table[4 * (kDefaultLast - kDefaultFirst + 1)];
    for (int32_t c = kDefaultFirst; c <= kDefaultLast; ++c) {
        uint8_t* t = table + 4 * (c - kDefaultFirst);
        const int32_t cell = c < 128 ? c : 0;
        // Code 65 is in column 1 of row 4, which gives x = 1 * 16 + 2 = 18 and y = 64. The 2
        // pixels skipped on the left and the width of 12 leave 2 unused on the right of the cell.
        // The largest values, 242 and 112, fit a byte.
        t[0] = static_cast<uint8_t>((cell % 16) * 16 + 2);
        t[1] = static_cast<uint8_t>((cell / 16) * 16);
        t[2] = 12;
        t[3] = 16;
    }
    s_defaultFont = std::make_unique<CFontQV>();
    s_defaultFont->LoadFromGlyphTable(table, kDefaultFirst, kDefaultLast, s_defaultTexture);
    return s_defaultFont.get();
}

int32_t LineHeight(const CFontQV* f) { return f->TextHeight(); }

// Splits with the active font's advances.
void Split(const CFontQV* font, const char* text, int32_t W, TextLines* lines)
{
    // Null and empty text both leave the list without lines, so measuring gives 0 and drawing does
    // nothing.
    lines->codes.clear();
    lines->starts.clear();
    if (!text) return;
    // The legacy "#" rule works on its own copy.
    std::string copy(text);
    ConvertHashToNewline(copy.data());
    std::vector<char32_t>& cp = lines->codes;
    for (const char* c = copy.c_str(); *c;) cp.push_back(Utf8DecodeNext(c));
    const size_t n = cp.size();
    // The extra 0 makes index n readable, so the scans below may look at cp[n], and it ends a last
    // line that has no break after it.
    cp.push_back(0);
    if (n == 0) return;
    if (W < 0) W = kNoWrap;

    size_t s = 0, p = 0;
    char32_t last = cp[0];
    while (s < n) {
        // Without wrapping only break codes end a line. "a", CR, LF, "b" gives "a" at 0; the LF at
        // 2 then follows a CR with nothing between, so it is skipped and "b" starts at 3. A break
        // at the very end adds no empty line.
        if (W == kNoWrap) {
            const size_t from = p;
            while (p < n && cp[p] != kLF && cp[p] != kCR) ++p;
            if (p != from) {
                last = cp[p];
            } else if (PairsWith(last, cp[p])) {
                s = p = p + 1;
                continue;
            }
            last = cp[p];
            cp[p] = 0;
            lines->starts.push_back(s);
            s = p = p + 1;
            continue;
        }
        while (p < n && cp[p] == 0x20) ++p;
        // Spaces at the front were passed over by p but not by s: they stay in the line, yet do
        // not count towards the width compared with W.
        size_t b = p;
        int64_t width = 0;
        if (p < n && W > 0) {
            size_t q = p;
            for (;;) {
                if (cp[q] == kLF || cp[q] == kCR) {
                    b = q;
                    break;
                }
                // The width is summed until it reaches W, so b ends up just after the glyph that
                // reached it, at a break code, or at n.
                width += font->GetCharShift(cp[q]);
                ++q;
                last = cp[q];
                if (q >= n) {
                    b = n;
                    break;
                }
                if (width >= W) {
                    b = q;
                    break;
                }
            }
        }
        // This holds only when the scan met a break code at once, because after any glyph last
        // equals cp[b]. The code is then the second half of the previous line's break and makes no
        // line of its own.
        if (PairsWith(last, cp[b])) {
            s = p = b + 1;
            continue;
        }
        // The last glyph went past W, so b moves back onto it. With glyphs 8 wide and W = 20,
        // three glyphs make 24 and b goes from 3 to 2; with W = 24 they fit exactly and b stays 3.
        if (width > W) --b;
        const char32_t ch = cp[b];
        if (ch == kLF || ch == kCR) {
            cp[b] = 0;
            lines->starts.push_back(s);
            s = p = b + 1;
            continue;
        }
        // Not even the first glyph fits, or W is 0. Going on would never advance s, so splitting
        // stops here; the lines found so far are kept.
        if (b == s) {
            char* stack = GetCallStackText();
            g_LogConsole.Output("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text, W,
                                stack ? stack : "");
            MemoryManager::Free(stack);
            return;
        }
        size_t d;
        if (b == n) {
            d = n;
        } else if (IsWhite(ch)) {
            d = b;
        } else {
            // The limit fell inside a word, so search back for a space. With "hello world", glyphs
            // 10 wide and W = 80, b is 8, k stops at 6 and d becomes 5, giving "hello" and then
            // "world". Only 0x20 is accepted going back, while the forward scan stops at any white
            // code.
            d = b;
            size_t k = b;
            while (k > s + 1 && cp[k - 1] != 0x20) --k;
            if (k > s + 1) {
                d = k - 1;
            } else {
                // No space to break at: the word stays whole.
                while (d < n && !IsWhite(cp[d])) ++d;
            }
        }
        // White codes before the break are cut off, so they do not shift centred or right-aligned
        // lines.
        if (d > s) {
            size_t k = d;
            while (k > s && IsWhite(cp[k - 1])) --k;
            cp[k] = 0;
        }
        if (d == s) {
            s = p = s + 1;
            continue;
        }
        cp[d] = 0;
        lines->starts.push_back(s);
        s = p = d + 1;
    }
}

struct Layout {
    CFontQV* font;
    TextLines lines;
    int32_t sep;
};

// Each measuring and drawing call splits its text anew with the font active at that moment. A
// negative separation is replaced here, so the code that uses a Layout can take sep as final.
Layout Prepare(const char* text, int32_t sep, int32_t wrapWidth)
{
    Layout l{Text_ActiveFont(), {}, sep};
    Split(l.font, text, wrapWidth, &l.lines);
    if (l.sep < 0) l.sep = LineHeight(l.font);
    return l;
}

} // namespace

void SplitTextIntoLines(const char* text, int32_t wrapWidth, TextLines* lines)
{
    Split(Text_ActiveFont(), text, wrapWidth, lines);
}

void Text_SetFont(int32_t font)
{
    // An unknown index selects the default font and is not remembered: Text_GetFont then returns
    // -1.
    if (FontExists(font)) {
        s_font = font;
    } else {
        DefaultFont();
        s_font = -1;
    }
}
int32_t Text_GetFont() { return s_font; }
void Text_SetHAlign(int32_t align) { s_halign = align >= 0 && align <= 2 ? align : 0; }
void Text_SetVAlign(int32_t align) { s_valign = align >= 0 && align <= 2 ? align : 0; }
int32_t Text_GetHAlign() { return s_halign; }
int32_t Text_GetVAlign() { return s_valign; }

CFontQV* Text_ActiveFont()
{
    // When the chosen font no longer exists the default one stands in, but s_font is left as it
    // is.
    if (CFontQV* f = FontData(s_font)) return f;
    return DefaultFont();
}

int32_t StringWidth(const char* text, int32_t wrapWidth)
{
    const Layout l = Prepare(text, -1, wrapWidth);
    int32_t widest = 0;
    for (size_t i = 0; i < l.lines.Count(); ++i) widest = std::max(widest, l.font->TextWidth(l.lines.Line(i)));
    return widest;
}

int64_t StringHeight(const char* text, int32_t separation, int32_t wrapWidth)
{
    const Layout l = Prepare(text, separation, wrapWidth);
    if (l.lines.Count() == 0) return 0;
    // The last line adds its own height rather than the separation: three lines of height 16 at
    // separation 20 give 16 + 2 * 20 = 56.
    return LineHeight(l.font) + int64_t{l.sep} * static_cast<int64_t>(l.lines.Count() - 1);
}

namespace {

// The first line's top for the vertical alignment (integer arithmetic).
float FirstLineY(float y, const Layout& l)
{
    // In 64 bits: a script's separation of any size moves the lines, never wraps.
    const int64_t total = static_cast<int64_t>(l.lines.Count()) * l.sep;
    if (s_valign == 1) return y - static_cast<float>(total / 2);
    if (s_valign == 2) return y - static_cast<float>(total);
    return y;
}

float LineOffset(const CFontQV* f, const char32_t* line)
{
    if (!*line || s_halign == 0) return 0;
    const int32_t w = f->TextWidth(line);
    return static_cast<float>(s_halign == 1 ? -(w / 2) : -w);
}

template <typename DrawLine>
void DrawLines(float x, float y, const Layout& l, DrawLine draw)
{
    y = FirstLineY(y, l);
    for (size_t i = 0; i < l.lines.Count(); ++i) {
        const char32_t* line = l.lines.Line(i);
        // An empty line is not drawn but still moves y, so blank lines keep their space.
        if (*line) draw(line, x + LineOffset(l.font, line), y);
        y += static_cast<float>(l.sep);
    }
}

template <typename DrawLine>
void DrawLinesTransformed(float x, float y, const Layout& l, float xs, float ys, float angle, DrawLine draw)
{
    const float a = 3.1415927f * angle / 180.0f;
    const float s = std::sin(a), c = std::cos(a);
    // The step from one line to the next, turned with the text. At angle 0 it goes straight down
    // by sep * ys; at 90 degrees the text runs up the screen and the lines advance to the right.
    const float mx = static_cast<float>(l.sep) * ys * s, my = static_cast<float>(l.sep) * ys * c;
    const float count = static_cast<float>(l.lines.Count());
    float px = x, py = y;
    if (s_valign == 1) px -= count * mx / 2, py -= count * my / 2;
    if (s_valign == 2) px -= count * mx, py -= count * my;
    for (size_t i = 0; i < l.lines.Count(); ++i) {
        const char32_t* line = l.lines.Line(i);
        if (*line) {
            float o = 0;
            if (s_halign != 0) {
                const float w = static_cast<float>(l.font->TextWidth(line));
                o = s_halign == 1 ? -0.5f * w * xs : -(w * xs);
            }
            draw(line, px + o * c, py - o * s);
        }
        px += mx, py += my;
    }
}

} // namespace

void DrawText(float x, float y, const char* text, int32_t separation, int32_t wrapWidth)
{
    TimingScope bar(kTimingTextColour, "Text");
    const Layout l = Prepare(text, separation, wrapWidth);
    const uint32_t colour = GetDrawColour();
    const float alpha = GetDrawAlpha();
    DrawLines(x, y, l, [&](const char32_t* line, float lx, float ly) { l.font->Draw(line, colour, lx, ly, alpha); });
}

void DrawTextColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, uint32_t c1,
                    uint32_t c2, uint32_t c3, uint32_t c4, float alpha)
{
    const Layout l = Prepare(text, separation, wrapWidth);
    DrawLines(x, y, l, [&](const char32_t* line, float lx, float ly) {
        l.font->DrawColour(line, c1, c2, c3, c4, lx, ly, alpha);
    });
}

void DrawTextTransformed(float x, float y, const char* text, int32_t separation, int32_t wrapWidth, float xScale,
                         float yScale, float angle)
{
    TimingScope bar(kTimingTextColour, "Text");
    const Layout l = Prepare(text, separation, wrapWidth);
    const uint32_t colour = GetDrawColour();
    const float alpha = GetDrawAlpha();
    // Glyphs are drawn at the caller's scale times the font's own, while line steps and alignment
    // offsets are given the caller's scale alone.
    const float sx = xScale * l.font->xScale, sy = yScale * l.font->yScale;
    DrawLinesTransformed(x, y, l, xScale, yScale, angle, [&](const char32_t* line, float lx, float ly) {
        l.font->DrawTransformed(line, colour, lx, ly, sx, sy, angle, alpha);
    });
}

void DrawTextTransformedColour(float x, float y, const char* text, int32_t separation, int32_t wrapWidth,
                               float xScale, float yScale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                               uint32_t c4, float alpha)
{
    const Layout l = Prepare(text, separation, wrapWidth);
    const float sx = xScale * l.font->xScale, sy = yScale * l.font->yScale;
    DrawLinesTransformed(x, y, l, xScale, yScale, angle, [&](const char32_t* line, float lx, float ly) {
        l.font->DrawTransformedColour(line, c1, c2, c3, c4, lx, ly, sx, sy, angle, alpha);
    });
}

// The default font and its texture are kept, so they need not be built again.
void ResetTextState()
{
    s_font = -1;
    s_halign = s_valign = 0;
}

void Text_ResetFont()
{
    ResetTextState();
    s_defaultFont.reset();
    // The texture may already have been freed elsewhere, hence the existence test. Setting the id
    // to -1 lets DefaultFont load the sheet again if text is used afterwards.
    if (s_defaultTexture >= 0 && TextureExists(s_defaultTexture)) FreeTexture(s_defaultTexture);
    s_defaultTexture = -1;
}
