// The debug overlay at each frame's end: the timing bars, the frame-rate text,
// the hidden menu and the two audio debug views, drawn straight into the vertex batch in window pixels
// with the runner's own bitmap font (built-in image 15), and the frame-rate
// figures the debugger samples.
#include "Debug/Debug_Overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_RenderState.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_View.h"
#include "Graphics/VertexBatch.h"
#include "IO/IO_Input.h"
#include "Object/Object_Main.h"
#include "Run/Run_BuiltinImages.h"
#include "Run/Run_DebugOverlay.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Timing.h"
#include "Sound/AL_Objects.h"
#include "Sound/Audio_Main.h"
#include "Sound/Audio_Ogg.h"

namespace {
constexpr int32_t kFontImage = 15;
// Texel size of the font image. DebugDraw_String divides the glyph boxes by it to get texture
// coordinates, and FontTexture accepts only an image of 256 x 128 pixels, so all three must change
// together.
constexpr float kFontWidth = 256.0f, kFontHeight = 128.0f;
// A marker 16667 microseconds after the frame start lands a quarter of the way across, on the
// second clock line of DrawBars.
constexpr float kBarScale = 66666.664f;  // microseconds per window width: four sixtieths of a second
// DebugOverlay_BeginDraw turns the depth test off, so within the overlay the order of drawing, not
// these depths, decides what covers what.
constexpr float kTextDepth = 0.7f;
constexpr float kBarDepth = 0.5f;
constexpr float kLineDepth = 0.4f;
constexpr int32_t kTabStop = 64;
constexpr int32_t kTriangleList = int32_t(Primitive::TriangleList);
constexpr int32_t kTriangleStrip = int32_t(Primitive::TriangleStrip);
constexpr int32_t kLayoutPCT = int32_t(sizeof(VertexPCT));
constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kMenuBackground = 0xC0000000u;
// Compared before the counter is raised, so the first 101 frame ends are left out of the rate
// figures and the 102nd is the first one measured.
constexpr int32_t kRateWarmupFrames = 101;

// The glyph boxes as rows of equal boxes (first code, count, left, top,
// stride, width, height); tools/images/make_builtin_images.py draws the
// font image from the same rows.
struct GlyphRow {
    // Box i of a row belongs to code first + i and starts at left + i * stride. 'B' is the second
    // box of the row that starts at 65, so its left edge is 14 + 12 = 26.
    int32_t first, count, left, top, stride, width, height;
};
// The rows run without a gap from code 33 to 136, so kDebugGlyphCount must be larger than 136.
// Positions are stored as bytes, so no box may start beyond pixel 255.
constexpr GlyphRow kGlyphRows[] = {
    {33, 15, 0, 2, 12, 11, 13},   {48, 16, 0, 17, 12, 11, 13}, {64, 1, 0, 32, 0, 13, 13},
    {65, 20, 14, 32, 12, 11, 13}, {85, 11, 0, 47, 12, 11, 13}, {96, 1, 0, 65, 0, 9, 14},
    {97, 24, 11, 65, 10, 9, 14},  {121, 7, 0, 81, 10, 9, 14},  {128, 9, 0, 97, 12, 11, 13},
};

struct GlyphTable {
    DebugGlyph g[kDebugGlyphCount]{};
    GlyphTable()
    {
        // Space advances without drawing; control characters have no box.
        g[uint8_t(' ')] = {255, 2, 7, 13};
        for (const GlyphRow& r : kGlyphRows) {
            for (int32_t i = 0; i < r.count; ++i) {
                g[r.first + i] = {uint8_t(r.left + i * r.stride), uint8_t(r.top), uint8_t(r.width), uint8_t(r.height)};
            }
        }
    }
};
// Filled by a constructor at static initialisation, so code that runs during another file's static
// initialisation must not count on it.
const GlyphTable kGlyphs;

// The hidden tap sequences: cells of the window's 10 x 10 grid with a
// tolerance in cells. The first opens the menu: the four corners clockwise
// from the top left, then the top left, the centre and the top left again.
struct TapCell {
    int32_t column, row, tolerance;
};
// With a tolerance of 1, a corner is a block of two by two cells: in a window 1000 pixels wide,
// the left corners accept x from 0 to 199 and the right ones 800 to 999.
constexpr TapCell kMenuSequence[7] = {{0, 0, 1}, {9, 0, 1}, {9, 9, 1}, {0, 9, 1}, {0, 0, 1}, {5, 5, 1}, {0, 0, 1}};
// The second expands the open menu: along the bottom edge, left, right,
// left, right, the middle twice, left, right.
constexpr TapCell kExpandSequence[8] = {{0, 9, 1}, {9, 9, 1}, {0, 9, 1}, {9, 9, 1},
                                        {5, 9, 1}, {5, 9, 1}, {0, 9, 1}, {9, 9, 1}};

// One instance serves the whole overlay: the font, the rate figures, the tap progress and the
// states borrowed from the frame. It has no lock of its own.
struct OverlayState {
    int32_t fontTexture = -1;
    // Limits loading to one attempt per DebugOverlay_Init; without it a missing or unsuitable
    // image would be looked up again for each string drawn.
    bool fontTried = false;
    float lineHeight = 15.0f;
    // The rate printed by the overlay, taken before the current frame's own rate is stored.
    float previousRate = 0.0f;
    int32_t framesEnded = 0;
    // The minimum and maximum start at opposite extremes so that the first measured frame replaces
    // both. Until then DebugOverlay_Rates hands out these extremes.
    int32_t minimumRate = INT32_MAX;
    int32_t maximumRate = INT32_MIN;
    int32_t averageRate = 30;
    // Taps matched so far, shared by both sequences. It goes back to 0 when a sequence completes
    // or the menu closes, so the next sequence starts from its first tap.
    int32_t tapStep = 0;
    // What BeginDraw changed, for EndDraw.
    int32_t savedPort[4] = {};
    ViewArea savedArea;
    float savedWorld[16] = {};
    int32_t savedProgram = -1;
    // True between DebugOverlay_BeginDraw and DebugOverlay_EndDraw. It keeps a nested begin from
    // saving the overlay's own states over the frame's.
    bool drawing = false;
};
OverlayState s;

// Loads the font on first use and returns null when there is none; text is then still measured but
// not drawn. The texture is looked up again on each call, and one that has ceased to exist yields
// null until DebugOverlay_Init clears the number.
DeviceTexture* FontTexture()
{
    if (s.fontTexture < 0 && !s.fontTried) {
        s.fontTried = true;
        const uint8_t* data = nullptr;
        int32_t size = 0;
        constexpr int32_t kRawHeader = 16;
        // The size must be exactly 16 + 4 * 256 * 128 = 131088 bytes. It is tested before the tag,
        // so memcmp and the upload stay within the data.
        if (BuiltinImages_Get(kFontImage, &data, &size) && size == kRawHeader + 4 * 256 * 128 &&
            memcmp(data, "RAW ", 4) == 0) {
            s.fontTexture = CreateTextureFromData(256, 128, data + kRawHeader, uint64_t(size - kRawHeader));
        }
    }
    return s.fontTexture >= 0 && TextureExists(s.fontTexture) ? GetTextureApiObject(s.fontTexture) : nullptr;
}

int32_t WindowWidth() { return Graphics_WindowWidth(); }
int32_t WindowHeight() { return Graphics_WindowHeight(); }

// A filled rectangle as two triangles (the bars, the clock lines).
void Quad(uint32_t colour, float x0, float y0, float x1, float y1, float z)
{
    // The vertices are written straight into the batch's memory. When the batch has no room to
    // give, the rectangle is dropped.
    auto* v = static_cast<VertexPCT*>(AllocVerts(kTriangleList, nullptr, kLayoutPCT, 6));
    if (!v) return;
    const float c[6][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x1, y1}, {x0, y1}, {x0, y0}};
    for (const auto& p : c) *v++ = {0, 0, colour, p[0], p[1], z};
}

// Codes beyond the glyph table are treated like a space, which also keeps DebugDraw_String and
// DebugDraw_TextWidth from indexing past its end.
bool Advances(unsigned char c) { return c == ' ' || c >= kDebugGlyphCount; }

bool MatchesCell(const TapCell& cell, int32_t column, int32_t row)
{
    return std::abs(column - cell.column) <= cell.tolerance && std::abs(row - cell.row) <= cell.tolerance;
}

// Advances a hidden sequence with a tap; true when the tap completed it.
template <size_t N>
bool StepSequence(const TapCell (&sequence)[N], int32_t column, int32_t row)
{
    // The bound matters because the step is shared by sequences of different length. If the menu
    // flag were cleared elsewhere after seven expanding taps, kMenuSequence[7] would lie past the
    // end. After a miss only the latest tap is reconsidered, not a longer run of earlier ones.
    if (s.tapStep >= int32_t(N) || !MatchesCell(sequence[s.tapStep], column, row)) {
        // A miss starts again, and may itself be the sequence's first tap.
        s.tapStep = MatchesCell(sequence[0], column, row) ? 1 : 0;
        return false;
    }
    if (++s.tapStep < int32_t(N)) return false;
    s.tapStep = 0;
    return true;
}

// Acts on the release, not the press, so one click counts as one tap however many frames the
// button is held.
void CheckPointer()
{
    if (!IO_ButtonReleased(1)) return;
    DebugOverlay_Tap(IO_MouseX(), IO_MouseY(), WindowWidth(), WindowHeight());
}

// Places each marker by its time since the frame start. In a window 1280 pixels wide, a marker
// from 0 to 16667 microseconds reaches x = 320; one later than four sixtieths of a second falls
// beyond the right edge.
void DrawBars()
{
    const int32_t width = WindowWidth();
    const float w = float(width);
    const int64_t start = Timing_FrameStart();
    const TimingMarker* m = Timing_Markers();
    for (int32_t i = 0; i < Timing_MarkerCount(); ++i) {
        const float x0 = float(m[i].start - start) / kBarScale * w;
        const float x1 = float(m[i].end - start) / kBarScale * w;
        Quad(m[i].colour, x0, 10.0f, x1, 20.0f, kBarDepth);
    }
    // Five lines mark the sixtieths of a second. They come after the bars so that they stay
    // visible on top of them.
    const int32_t step = width / 4;
    for (int32_t k = 0; k <= 4; ++k) {
        const float x = float(k * step);
        Quad(kWhite, x, 8.0f, x + 1.0f, 20.0f, kLineDepth);
    }
}

// DebugOverlay_Tap tests fixed pixel boxes that match the text positions used here: CLOSE at width
// - 80 and y 80, the switches at y 10 and 30. Moving a label means moving its box there too.
void DrawMenu()
{
    const int32_t width = WindowWidth();
    DebugDraw_FillRect(kMenuBackground, 0, 0, float(width), 100);
    DebugDraw_TextCentred(kWhite, 40, width, "Brannock Games Runner v%d.%d(%d)[%s]%c", 1, 0, 999, "r32908",
                          Object_SpriteMarkerSeen() ? '*' : ' ');
    // Without a loaded game header there is no name or version to read, so the line is left out.
    if (g_GameHeader.chunk) {
        DebugDraw_TextCentred(kWhite, 54, width, "Game : %s v%d.%d", g_GameHeader.displayName,
                              int32_t(g_GameHeader.majorVersion), 0);
    }
    DebugDraw_Text(kWhite, float(width - 80), 80, "CLOSE");
    if (g_DebugOverlayFlags & kDebugOverlayMenuExpanded) {
        DebugDraw_Text(kWhite, 10, 10, "FPS : %s", (g_DebugOverlayFlags & kDebugOverlayShow) ? "ON" : "OFF");
        DebugDraw_Text(kWhite, 10, 30, "AUDIO : %s", (g_DebugOverlayFlags & kDebugOverlayAudio) ? "ON" : "OFF");
    }
}
// The audio debug views start here, below the menu.
constexpr float kAudioViewTop = 100.0f;
constexpr float kAudioViewLeft = 10.0f;
constexpr float kQueueBoxWidth = 100.0f;
// Five pixels more than the box width, which leaves a gap between neighbouring boxes.
constexpr float kQueueBoxStride = 105.0f;
constexpr uint32_t kQueueBoxColour = 0xFF404040u;
constexpr uint32_t kQueueMarkColour = 0xFFFF0000u;
constexpr uint32_t kSyncMarkColour = 0xFF0000FFu;
// A queue is walked no further than this (a list the mixer damaged must
// not hold the frame).
constexpr int32_t kMostQueueBoxes = 256;

// The cursor handed through AL_VisitSources: the top of the next line, and the left edges of the
// seven text columns and of the queue boxes.
struct SourceLines {
    float y;
    float column[8];
};

// One line per playing, paused or stopped source: its name, the buffer it
// plays, buffers processed and queued, the last mixed gain, the buffer's
// name text and the sample position, then its queue as boxes.
void DrawSourceLine(const ALsource* src, void* user)
{
    auto& at = *static_cast<SourceLines*>(user);
    uint32_t colour;
    switch (src->state) {
    case AL_PLAYING: colour = 0xFFFFFFFFu; break;
    case AL_PAUSED: colour = 0xFF00FFFFu; break;
    case AL_STOPPED: colour = 0xFF0000FFu; break;
    // A source in another state returns before y is advanced, so it leaves no blank line.
    default: return;
    }
    const std::vector<AudioVoice*>& voices = Audio_Voices();
    // Source names count from 1 and voices from 0. Name 0 would wrap to a huge index, which the
    // test on the next line rejects.
    const size_t voice = size_t(src->name) - 1;
    const bool active = src->name > 0 && voice < voices.size() && voices[voice] && voices[voice]->active;
    // The current buffer is shown only while the voice is active; otherwise the line prints -1 and
    // "none".
    const ALbuffer* current = active ? src->currentBuffer : nullptr;
    const float y = at.y;
    DebugDraw_TextOutlined(kBlack, colour, at.column[0], y, "%d", int32_t(src->name));
    DebugDraw_TextOutlined(kBlack, colour, at.column[1], y, "%d", current ? int32_t(current->name) : -1);
    DebugDraw_TextOutlined(kBlack, colour, at.column[2], y, "%d", src->buffersProcessed);
    DebugDraw_TextOutlined(kBlack, colour, at.column[3], y, "%d", src->buffersQueued);
    // Printed as a whole number with 65536 for full gain, so a gain of 0.5 reads 32768.
    DebugDraw_TextOutlined(kBlack, colour, at.column[4], y, "%d", int32_t(src->lastMixedGain * 65536.0f));
    DebugDraw_TextOutlined(kBlack, colour, at.column[5], y, "%-10s",
                           current && current->nameText ? current->nameText : "none");
    DebugDraw_TextOutlined(kBlack, colour, at.column[6], y, "%08x", src->samplePosition);
    float x = at.column[7];
    int32_t boxes = 0;
    for (const ALbuffer* b = src->queueHead; b && boxes < kMostQueueBoxes; b = b->queueNext, ++boxes) {
        DebugDraw_FillRect(kQueueBoxColour, x, y, kQueueBoxWidth, s.lineHeight);
        DebugDraw_TextOutlined(kBlack, kQueueMarkColour, x + 40.0f, y, "%d", int32_t(b->name));
        // The test on loopEnd avoids a division by zero. At position 11025 of 44100 the mark
        // stands 25 pixels into the box, and it is held at the box's right edge if the position
        // runs past loopEnd.
        if (b == src->currentBuffer && b->loopEnd > 0) {
            const float mark = kQueueBoxWidth * float(src->samplePosition) / float(b->loopEnd);
            DebugDraw_FillRect(kQueueMarkColour, x + std::min(mark, kQueueBoxWidth), y, 1.0f, s.lineHeight);
        }
        x += kQueueBoxStride;
    }
    at.y += s.lineHeight;
}

// The sources of the current context, under its mutex; nothing without one.
void DrawAudioSources()
{
    if (!alcGetCurrentContext()) return;
    SourceLines at{};
    const float m3 = float(DebugDraw_TextWidth("MMM", -1));
    const float m5 = float(DebugDraw_TextWidth("MMMMM", -1));
    const float m8 = float(DebugDraw_TextWidth("MMMMMMMM", -1));
    // 'M' is 11 pixels wide, so the widths are 33, 55 and 88 pixels. The columns start at 10, 43,
    // 98, 131, 164, 219 and 307, and the queue boxes at 395.
    const float widths[7] = {m3, m5, m3, m3, m5, m8, m8};
    at.column[0] = kAudioViewLeft;
    for (int32_t k = 0; k < 7; ++k) at.column[k + 1] = at.column[k] + widths[k];
    // Leaves room for the two heading lines: with a line height of 15 the first source is drawn at
    // y 130.
    at.y = kAudioViewTop + 2.0f * s.lineHeight;
    DebugDraw_TextOutlined(kBlack, kWhite, kAudioViewLeft, kAudioViewTop, "Audio Debug!");
    DebugDraw_TextOutlined(kBlack, kWhite, kAudioViewLeft, kAudioViewTop + s.lineHeight, "Active Sources");
    AL_VisitSources(DrawSourceLine, &at);
}

// The chosen sync group: its counts, the blocks queued on its source with
// the play position in the first, and a line per stem.
void DrawSyncGroup()
{
    const OggSyncDebugView v = g_OggAudio.DebugSyncGroupView();
    if (!v.exists) {
        DebugDraw_TextOutlined(kBlack, kWhite, kAudioViewLeft, kAudioViewTop, "Audio Sync Count %d", v.groupCount);
        return;
    }
    DebugDraw_TextOutlined(kBlack, kWhite, kAudioViewLeft, kAudioViewTop,
                           "Audio Sync Count %d Debug %d, %d channels, %d fails", v.groupCount, v.group, v.added,
                           v.fails);
    // These starting values stand if a query writes nothing, so the drawing below has defined
    // numbers to work with.
    ALint state = AL_INITIAL, queued = 0, offset = 0;
    alGetSourcei(v.source, AL_SOURCE_STATE, &state);
    alGetSourcei(v.source, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(v.source, AL_SAMPLE_OFFSET, &offset);
    float y = kAudioViewTop + 2.0f * s.lineHeight;
    // Limits only the boxes drawn; the text below prints the queued count as reported.
    const int32_t boxes = std::clamp(queued, 0, kMostQueueBoxes);
    for (int32_t k = 0; k < boxes; ++k)
        DebugDraw_FillRect(kQueueBoxColour, kAudioViewLeft + float(k) * kQueueBoxStride, y, kQueueBoxWidth, s.lineHeight);
    if (boxes > 0) {
        const AudioSound* first = v.channelCount > 0 ? v.channels[0].sound : nullptr;
        // Falls back to one channel while the first stem has no sound or its channel count is
        // unknown.
        const int64_t channels = first && first->channels > 0 ? first->channels : 1;
        // The mark reaches 100 pixels, the width of a box, when channels times offset equals half
        // of kOggBlockBytes. The product is formed in double so that a long offset keeps its
        // precision.
        const float mark = float(double(channels) * double(offset) * 200.0 / kOggBlockBytes);
        // Past the first block the mark moves on into the second box.
        const float end = float(boxes) * kQueueBoxStride;
        DebugDraw_FillRect(kSyncMarkColour, kAudioViewLeft + std::clamp(mark, 0.0f, end), y, 1.0f, s.lineHeight);
    }
    y += s.lineHeight;
    DebugDraw_TextOutlined(kBlack, kWhite, kAudioViewLeft, y, "%d buffers queued", queued);
    for (int32_t k = 0; k < v.channelCount; ++k) {
        y += s.lineHeight;
        AudioSound* sound = const_cast<AudioSound*>(v.channels[k].sound);
        // A stem whose rate is not yet known has its details filled in here, before the line
        // prints them. That call needs a sound it can change, hence the cast above.
        if (sound && sound->rate <= 0) Ogg_EnsureSoundInfo(sound);
        // The volume decides the colour only while the source plays; each of the three states
        // below replaces it.
        uint32_t colour = sound && sound->volume.load(std::memory_order_relaxed) > 0.01f ? 0xFF00FF00u : 0xFF0000FFu;
        if (state == AL_INITIAL) colour = 0xFF00FFFFu;
        if (state == AL_PAUSED) colour = 0xFFFF0000u;
        if (state == AL_STOPPED) colour = 0xFFFF00FFu;
        // The decode position is shown wrapped to the stem's length, so position 2500 in a stem of
        // 1000 reads 500. A length of 0 prints 0 instead of dividing by it.
        const int64_t length = v.channels[k].length;
        DebugDraw_TextOutlined(kBlack, colour, kAudioViewLeft, y,
                               "Channel %d : %s : %lld bytes %d channels %d hz synclen %lld (%lld)", k,
                               sound && sound->name ? sound->name : "NULL",
                               (long long)(state == AL_INITIAL || !sound ? 0 : sound->totalSamples),
                               sound && sound->channels > 0 ? sound->channels : 1,
                               sound && sound->rate > 0 ? sound->rate : 44100, (long long)length,
                               (long long)(length > 0 ? v.decodePosition % length : 0));
    }
}
} // namespace

// A code outside the table gets a reference to a static empty glyph, so the result can be used
// without a check.
const DebugGlyph& DebugOverlay_Glyph(int32_t code)
{
    static const DebugGlyph none{};
    return code >= 0 && code < kDebugGlyphCount ? kGlyphs.g[code] : none;
}

// To be called again for each new device. It forgets the font so that the next string loads it
// afresh, and hooks DebugOverlay_FrameEnd to the end of the frame; the rate figures and tap
// progress carry on.
void DebugOverlay_Init()
{
    // The textures of an earlier device went with it.
    s.fontTexture = -1;
    s.fontTried = false;
    // The '@' box is 13 pixels high, which gives lines of 15.
    s.lineHeight = float(DebugOverlay_Glyph('@').height) + 2.0f;
    Graphics_SetFrameEndHook(DebugOverlay_FrameEnd);
}

DebugOverlayRates DebugOverlay_Rates() { return {s.minimumRate, s.maximumRate, s.averageRate, s.framesEnded}; }

// Handles a tap in window pixels. An open menu gets it first: CLOSE, then, when expanded, the
// switches. An expanded menu swallows every other tap, so the sequences advance only while the
// menu is closed or not yet expanded.
void DebugOverlay_Tap(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0) return;
    int32_t& flags = g_DebugOverlayFlags;
    if (flags & kDebugOverlayMenu) {
        // In a window 1280 pixels wide this is x from 1201 to 1263.
        if (x > width - 80 && x < width - 16 && y >= 81 && y <= 95) {
            // Both flags go together, so the menu opens unexpanded next time.
            flags &= ~(kDebugOverlayMenu | kDebugOverlayMenuExpanded);
            s.tapStep = 0;
            return;
        }
        if (flags & kDebugOverlayMenuExpanded) {
            if (x >= 11 && x <= 73) {
                if (y >= 11 && y <= 25) flags ^= kDebugOverlayShow;
                if (y >= 31 && y <= 45) flags ^= kDebugOverlayAudio;
            }
            return;
        }
    }
    // Keeps column and row within 0 to 9; a tap at x = 1279 of 1280 falls in column 9.
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    const int32_t column = int32_t(std::floor(10.0 * x / width));
    const int32_t row = int32_t(std::floor(10.0 * y / height));
    if (!(flags & kDebugOverlayMenu)) {
        if (StepSequence(kMenuSequence, column, row)) flags |= kDebugOverlayMenu;
    } else if (StepSequence(kExpandSequence, column, row)) {
        flags |= kDebugOverlayMenuExpanded;
    }
}

// Closes the frame's timing, updates the rates, handles a tap and then draws what the flags ask
// for. Timing_FrameDone comes last on both paths, whether or not anything was drawn.
void DebugOverlay_FrameEnd()
{
    const int64_t total = Timing_FrameClose();
    if (s.framesEnded >= kRateWarmupFrames) {
        // The debugger's figures include the present time, the overlay's text does not. With 10000
        // microseconds of frame and 6667 of present, the figures get 59 while the overlay gets
        // 100.
        const int64_t withPresent = total + Graphics_LastPresentTime();
        if (withPresent > 0) {
            const int32_t rate = int32_t(1000000 / withPresent);
            s.minimumRate = std::min(s.minimumRate, rate);
            s.maximumRate = std::max(s.maximumRate, rate);
            // Each new frame weighs half: from 30, two frames at 60 give 45 and then 52.
            s.averageRate = (rate + s.averageRate) / 2;
        }
    }
    ++s.framesEnded;
    CheckPointer();
    s.previousRate = DebugOverlay_FrameRate();
    // A frame of no measurable length keeps the earlier rate, which avoids dividing by zero.
    if (total > 0) DebugOverlay_SetFrameRate(1000000.0f / float(total));
    // Read after CheckPointer, so a tap that opens, closes or switches something shows in this
    // same frame.
    const int32_t flags = g_DebugOverlayFlags;
    // Nothing to draw: the frame's states are left alone.
    if (flags & (kDebugOverlayMenu | kDebugOverlayShow | kDebugOverlayAudio | kDebugOverlaySyncGroups)) {
        DebugOverlay_BeginDraw();
        if (flags & kDebugOverlayShow) {
            if (!g_Frame.debuggerPaused) DrawBars();
            DebugDraw_TextOutlined(kBlack, kWhite, 0, 0, "%dfps\t\t(%d)(%d)", int32_t(s.previousRate),
                                   TextureChangeCount(), BatchCount());
        }
        // Drawn after the bars and the rate text, so its half-transparent background dims them
        // instead of lying beneath them.
        if (flags & kDebugOverlayMenu) DrawMenu();
        if (flags & kDebugOverlayAudio) DrawAudioSources();
        if (flags & kDebugOverlaySyncGroups) DrawSyncGroup();
        DebugOverlay_EndDraw();
    }
    Timing_FrameDone();
}

// Saves the frame's states and sets up plain window-pixel drawing. Each call must be matched by
// DebugOverlay_EndDraw, which puts the saved states back.
void DebugOverlay_BeginDraw()
{
    if (s.drawing) return;
    s.drawing = true;
    // Vertices the frame has already queued must be drawn under its own states, before any of them
    // change.
    FlushBatch();
    PushGpuState(g_RenderStates);
    GetViewPort(s.savedPort);
    s.savedArea = GetViewArea();
    // Copied, not kept as a pointer, because ResetWorldMatrix below changes the current matrix.
    memcpy(s.savedWorld, GetWorldMatrix(), sizeof s.savedWorld);
    s.savedProgram = RequestedProgram();
    SetRenderState(g_RenderStates, RS_ZTestEnable, 0);
    SetRenderState(g_RenderStates, RS_CullMode, 0);
    SetRenderState(g_RenderStates, RS_FogEnable, 0);
    SetRenderState(g_RenderStates, RS_Lighting, 0);
    SetRenderState(g_RenderStates, RS_BlendEnable, 1);
    SetPendingProgram(-1);
    const int32_t w = WindowWidth(), h = WindowHeight();
    SetViewPort(0, 0, w, h);
    // The view area is as large as the viewport, so one unit is one pixel, with the origin at the
    // top left.
    SetViewArea(0, 0, float(w), float(h), 0);
    ResetWorldMatrix();
    FlushBatch();  // the overlay's states apply before its first vertex
}

void DebugOverlay_EndDraw()
{
    if (!s.drawing) return;
    s.drawing = false;
    // Sends out the overlay's last vertices while its states still apply; restoring first would
    // draw them with the frame's view and program.
    FlushBatch();
    SetViewPort(s.savedPort[0], s.savedPort[1], s.savedPort[2], s.savedPort[3]);
    SetViewArea(s.savedArea.x, s.savedArea.y, s.savedArea.width, s.savedArea.height, s.savedArea.angle);
    SetWorldMatrix(s.savedWorld);
    SetPendingProgram(s.savedProgram);
    PopGpuState(g_RenderStates);
    // Follows the pop on purpose: blending ends up on, whatever value the frame had saved.
    SetRenderState(g_RenderStates, RS_BlendEnable, 1);
}

// Draws up to maxChars characters, or all of them when it is negative, and returns the distance
// advanced in whole pixels. The position advances even when no font or vertices are available, so
// the return value does not depend on drawing.
int32_t DebugDraw_String(uint32_t colour, const char* text, int32_t maxChars, float x, float y, float xScale,
                         float yScale)
{
    if (!text) return 0;
    size_t n = strlen(text);
    if (maxChars >= 0) n = std::min(n, size_t(maxChars));
    const float startX = x;
    DeviceTexture* font = n ? FontTexture() : nullptr;
    // Reserves six vertices for each character before knowing which ones draw; the surplus is
    // given back at the end.
    VertexPCT* v = font ? static_cast<VertexPCT*>(AllocVerts(kTriangleList, font, kLayoutPCT, int32_t(6 * n))) : nullptr;
    int32_t drawn = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\t') {
            // Stops are multiples of 64 in window pixels, not counted from the start of the text:
            // x = 70 moves to 128. A position already on a stop stays there, so a second tab in a
            // row adds nothing.
            const float stop = std::floor(x / kTabStop) * kTabStop;
            x = stop == x ? x : stop + kTabStop;
            continue;
        }
        if (Advances(c)) {
            x += float(kGlyphs.g[uint8_t(' ')].width) * xScale;
            continue;
        }
        const DebugGlyph& g = kGlyphs.g[c];
        const float w = float(g.width) * xScale, h = float(g.height) * yScale;
        if (v) {
            // 'A' has its box at 14, 32, so its top left corner is at u = 14 / 256 and v = 32 /
            // 128 = 0.25.
            const float u0 = g.left / kFontWidth, v0 = g.top / kFontHeight;
            const float u1 = (g.left + g.width) / kFontWidth, v1 = (g.top + g.height) / kFontHeight;
            const float q[6][4] = {{x, y, u0, v0},         {x + w, y, u1, v0},     {x + w, y + h, u1, v1},
                                   {x + w, y + h, u1, v1}, {x, y + h, u0, v1},     {x, y, u0, v0}};
            for (const auto& p : q) *v++ = {p[2], p[3], colour, p[0], p[1], kTextDepth};
            ++drawn;
        }
        x += w;
    }
    // Drawn glyphs are packed at the front, so the unused vertices form the tail. "A B" reserves
    // 18, draws two glyphs and returns 6.
    if (font && n > size_t(drawn)) ReleaseUnusedVerts(int32_t(6 * (n - size_t(drawn))));
    return int32_t(x - startX);
}

// Measures at scale 1 by adding up glyph widths, so "CLOSE" gives 5 * 11 = 55. Tab stops are not
// applied here, since they depend on where the text starts.
int32_t DebugDraw_TextWidth(const char* text, int32_t maxChars)
{
    if (!text) return 0;
    int32_t width = 0;
    for (int32_t i = 0; text[i] && (maxChars < 0 || i < maxChars); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        width += kGlyphs.g[Advances(c) ? ' ' : c].width;
    }
    return width;
}

void DebugDraw_Text(uint32_t colour, float x, float y, const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 2047 characters and stays terminated.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    DebugDraw_String(colour, text, -1, x, y, 1.0f, 1.0f);
}

void DebugDraw_TextCentred(uint32_t colour, float y, int32_t width, const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // For "CLOSE" in a width of 1280 this gives (1281 - 55) / 2 = 613. Text wider than the window
    // gets a negative x and is cut at both ends.
    const float x = float((width + 1 - DebugDraw_TextWidth(text, -1)) / 2);
    DebugDraw_String(colour, text, -1, x, y, 1.0f, 1.0f);
}

int32_t DebugDraw_TextOutlined(uint32_t outline, uint32_t colour, float x, float y, const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Four copies shifted diagonally by one pixel form the outline. The text itself must come
    // last, because the later drawing covers the earlier.
    const float offsets[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (const auto& o : offsets) DebugDraw_String(outline, text, -1, x + o[0], y + o[1], 1.0f, 1.0f);
    // The extra 2 covers the outline's pixel on either side.
    return DebugDraw_String(colour, text, -1, x, y, 1.0f, 1.0f) + 2;
}

void DebugDraw_FillRect(uint32_t colour, float x, float y, float width, float height)
{
    auto* v = static_cast<VertexPCT*>(AllocVerts(kTriangleStrip, nullptr, kLayoutPCT, 4));
    if (!v) return;
    // A strip needs its corners in zigzag order: bottom left, top left, bottom right, top right.
    // Going around the edge instead would leave part of the rectangle unfilled.
    const float c[4][2] = {{x, y + height}, {x, y}, {x + width, y + height}, {x + width, y}};
    for (const auto& p : c) *v++ = {0, 0, colour, p[0], p[1], 0.0f};
}
