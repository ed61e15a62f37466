// gif_open, gif_add_surface, gif_save and gif_save_buffer, and the
// neural-net colour quantiser (256 neurons, 3 of them reserved for black,
// white and the first sampled colour) that makes each frame's palette.
#include "Buffer/Gif_Output.h"

#include <gif_lib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Surface.h"

// ---------------------------------------------------------------- quantiser

namespace {
constexpr int32_t kNqNeurons = 256;
constexpr int32_t kNqReserved = 3;
constexpr int32_t kNqCycles = 100;
constexpr int32_t kNqSampling = 30;
constexpr int32_t kNqInitAlpha = 1024;
// Integer division makes this 30 + 29 / 3 = 39, so each schedule step takes about a 39th off the
// learning rate.
constexpr int32_t kNqAlphaDecrement = 30 + (kNqSampling - 1) / 3;
// The radius is kept in 64ths, so that its slow decay is not lost to integer rounding.
constexpr int32_t kNqRadiusShift = 6;
constexpr int32_t kNqRadiusDecrement = 30;
constexpr double kNqBeta = 1.0 / 1024.0;
constexpr double kNqBetaGamma = 1.0;  // beta x gamma (1024)

// The candidates are primes, so one that does not divide count shares no factor with it, and
// stepping by it modulo count reaches every pixel before repeating one. For 998 pixels, which is 2
// x 499, the step is 491.
int64_t StepFor(int64_t count)
{
    if (count % 499 != 0) return 499;
    if (count % 491 != 0) return 491;
    if (count % 487 != 0) return 487;
    return 503;
}

// The colours being trained. Neurons 0 to 2 are reserved and never moved by training; the others
// start as a grey ramp. freq tracks how often a neuron is nearest, and bias turns that into a
// handicap or a bonus in Contest.
struct Network {
    double n[kNqNeurons][3];  // blue, green, red
    double freq[kNqNeurons];
    double bias[kNqNeurons];

    Network()
    {
        for (int32_t i = 0; i < kNqNeurons; ++i) {
            // Neuron 1 is white, 0 and 2 are black until Learn puts the first sample into 2, and
            // the ramp runs from 0 at index 3 to about 254 at index 255.
            const double v = i == 1 ? 255.0 : i < kNqReserved ? 0.0 : 255.0 * (i - 3) / 253.0;
            n[i][0] = n[i][1] = n[i][2] = v;
            freq[i] = 1.0 / kNqNeurons;
            bias[i] = 0;
        }
    }

    // Returns the reserved neuron that equals the sample exactly, or else the trainable one with
    // the least biased distance. Every contest changes freq and bias, so the order of the samples
    // affects the palette.
    int32_t Contest(double b, double g, double r)
    {
        for (int32_t i = 0; i < kNqReserved; ++i)
            if (n[i][0] == b && n[i][1] == g && n[i][2] == r) return i;
        double best = DBL_MAX, bestBiased = DBL_MAX;
        int32_t bestPos = kNqReserved, bestBiasedPos = kNqReserved;
        for (int32_t i = kNqReserved; i < kNqNeurons; ++i) {
            const double d = std::fabs(n[i][0] - b) + std::fabs(n[i][1] - g) + std::fabs(n[i][2] - r);
            if (d < best) best = d, bestPos = i;
            // Uses the bias from before this contest. Neurons that seldom win build up bias and so
            // look nearer, which draws them into use.
            const double biased = d - bias[i];
            if (biased < bestBiased) bestBiased = biased, bestBiasedPos = i;
            freq[i] -= kNqBeta * freq[i];
            bias[i] += kNqBetaGamma * freq[i];
        }
        // The truly nearest neuron is charged for the win, even when the biased choice returned
        // below is another one. Losing 1 of bias makes it look 1 further away next time.
        freq[bestPos] += kNqBeta;
        bias[bestPos] -= kNqBetaGamma;
        return bestBiasedPos;
    }

    // Moves a neuron the given fraction of the way to the sample: from 100 towards 200 with a
    // factor of 0.25 gives 125, and a factor of 1 lands on it.
    void Move(int32_t i, double factor, double b, double g, double r)
    {
        n[i][0] -= (n[i][0] - b) * factor;
        n[i][1] -= (n[i][1] - g) * factor;
        n[i][2] -= (n[i][2] - r) * factor;
    }

    // Pulls the neurons on both sides of the winner along, less with distance. The radius must be
    // above zero because its square is a divisor.
    void MoveNeighbours(int32_t i, int32_t radius, double factor, double b, double g, double r)
    {
        // Both bounds are exclusive; the lower one stops at 2, so the reserved neurons stay fixed.
        const int32_t lo = std::max(i - radius, kNqReserved - 1), hi = std::min(i + radius, kNqNeurons);
        int32_t up = i + 1, down = i - 1, m = 0;
        const double r2 = static_cast<double>(radius) * radius;
        while (up < hi || down > lo) {
            // The pull falls off as a parabola. With a radius of 32, the nearest neighbours (m =
            // 0) get the full factor and those at m = 16 get 1 - 256/1024 = 0.75 of it.
            const double a = factor * (r2 - static_cast<double>(m) * m) / r2;
            ++m;
            if (up < hi) Move(up++, a, b, g, r);
            if (down > lo) Move(down--, a, b, g, r);
        }
    }
};
} // namespace

// Trains a fresh network on one pixel in 30, then builds the sorted palette and green index that
// Lookup needs, so it has to run before Entry or Lookup is used.
void ColourQuantiser::Learn(const uint8_t* rgba, int64_t count)
{
    Network net;
    const int64_t samples = count / kNqSampling;
    // Images of fewer than 3,000 pixels have fewer samples than cycles: the
    // schedule then steps after every sample rather than never.
    const int64_t cycle = std::max<int64_t>(samples / kNqCycles, 1);
    const int64_t step = StepFor(count);
    int32_t alpha = kNqInitAlpha;
    // Starts at 32 neurons, stored as 32 x 64 = 2048. The first schedule step takes off 2048 / 30
    // = 68, leaving 1980 and a radius of 30, while alpha goes from 1024 to 998.
    int32_t biasRadius = (kNqNeurons / 8) << kNqRadiusShift;
    int32_t radius = biasRadius >> kNqRadiusShift;
    // A radius of 1 reaches no neighbour under the exclusive bounds, so it is turned into 0 and
    // the call is skipped.
    if (radius <= 1) radius = 0;
    int64_t pos = 0;
    for (int64_t i = 0; i < samples;) {
        const uint8_t* p = rgba + pos * 4;
        const double b = p[2], g = p[1], r = p[0];
        // The first sample then matches a reserved neuron exactly, so it keeps its own palette
        // entry and trains nothing.
        if (i == 0) net.n[2][0] = b, net.n[2][1] = g, net.n[2][2] = r;
        const int32_t winner = net.Contest(b, g, r);
        if (winner >= kNqReserved) {
            const double factor = static_cast<double>(alpha) / kNqInitAlpha;
            net.Move(winner, factor, b, g, r);
            if (radius > 0) net.MoveNeighbours(winner, radius, factor, b, g, r);
        }
        pos = (pos + step) % count;
        ++i;
        if (i % cycle == 0) {
            alpha -= alpha / kNqAlphaDecrement;
            biasRadius -= biasRadius / kNqRadiusDecrement;
            radius = biasRadius >> kNqRadiusShift;
            if (radius <= 1) radius = 0;
        }
    }
    // The colour map, then sorted by green with the start index per green value.
    int32_t map[kNqNeurons][3];
    // Rounds to the nearest integer and clamps, so that the values fit the bytes of m_map.
    for (int32_t i = 0; i < kNqNeurons; ++i) {
        for (int32_t c = 0; c < 3; ++c) {
            const int32_t v = static_cast<int32_t>(net.n[i][c] + 0.5);
            map[i][c] = v < 0 ? 0 : v > 255 ? 255 : v;
        }
    }
    // Selection sort by green that fills m_index on the way. The untouched black neuron guarantees
    // that the first green is 0, matching the initial previous. With sorted greens 0, 0, 5,
    // reaching the 5 at i = 2 sets m_index[0] to the middle, (0 + 2) >> 1 = 1, and m_index[1] to
    // m_index[4] to 2.
    int32_t previous = 0, start = 0;
    for (int32_t i = 0; i < kNqNeurons; ++i) {
        int32_t smallest = i, value = map[i][1];
        for (int32_t j = i + 1; j < kNqNeurons; ++j)
            if (map[j][1] < value) smallest = j, value = map[j][1];
        if (smallest != i)
            for (int32_t c = 0; c < 3; ++c) std::swap(map[i][c], map[smallest][c]);
        if (value != previous) {
            m_index[previous] = (start + i) >> 1;
            for (int32_t j = previous + 1; j < value; ++j) m_index[j] = i;
            previous = value;
            start = i;
        }
    }
    // Closes the last run of equal greens, which the loop above leaves open because no larger
    // value follows it.
    m_index[previous] = (start + kNqNeurons - 1) >> 1;
    for (int32_t j = previous + 1; j < 256; ++j) m_index[j] = kNqNeurons - 1;
    for (int32_t i = 0; i < kNqNeurons; ++i) {
        // Training worked in blue, green, red order; the palette is stored as red, green, blue.
        m_map[i][0] = static_cast<uint8_t>(map[i][2]);
        m_map[i][1] = static_cast<uint8_t>(map[i][1]);
        m_map[i][2] = static_cast<uint8_t>(map[i][0]);
    }
}

// Finds the entry with the least sum of channel differences, searching outwards from the start
// index for this green. As the map is sorted by green, a direction is finished once its green
// difference alone is no better than the best found.
int32_t ColourQuantiser::Lookup(uint8_t r, uint8_t g, uint8_t b) const
{
    // Above the largest possible distance, 3 x 255 = 765, so the first entry considered is always
    // accepted and the result is never -1.
    int32_t best = 1000, bestPos = -1;
    int32_t up = m_index[g], down = up - 1;
    auto consider = [&](int32_t i, int32_t greenDistance) {
        int32_t d = greenDistance + std::abs(m_map[i][2] - b);
        // Green and blue alone already rule this entry out, so red need not be added. Ties keep
        // the entry found first.
        if (d >= best) return;
        d += std::abs(m_map[i][0] - r);
        if (d < best) best = d, bestPos = i;
    };
    while (up < kNqNeurons || down >= 0) {
        if (up < kNqNeurons) {
            const int32_t d = m_map[up][1] - g;
            if (d >= best) {
                up = kNqNeurons;
            } else {
                consider(up, std::abs(d));
                ++up;
            }
        }
        if (down >= 0) {
            const int32_t d = g - m_map[down][1];
            if (d >= best) {
                down = -1;
            } else {
                consider(down, std::abs(d));
                --down;
            }
        }
    }
    return bestPos;
}

// ---------------------------------------------------------------- animations

namespace {
// One gif being built. A null gif marks a free slot, and the slot's position is the handle that
// scripts hold. The buffer is kept by index, not by pointer.
struct Animation {
    GifFileType* gif = nullptr;
    int32_t buffer = -1;
    int32_t width = 0, height = 0;
    uint8_t background = 0;
};
std::vector<Animation> s_animations;

// UserData carries the buffer index itself rather than an address. Returning 0 instead of the
// length makes giflib report the write as failed.
int WriteToBuffer(GifFileType* gif, const GifByteType* bytes, int length)
{
    const auto index = static_cast<int32_t>(reinterpret_cast<intptr_t>(gif->UserData));
    return BufferWriteRawByIndex(index, bytes, length) < 0 ? 0 : length;
}

// 3 bits of red, 3 of green and 2 of blue, indexed r * 32 + g * 4 + b. Each channel takes the
// middle of its band: red 0 gives 15 and blue 3 gives 223. The caller frees the map.
ColorMapObject* FixedPalette()
{
    GifColorType colours[256];
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t g = 0; g < 8; ++g)
            for (int32_t b = 0; b < 4; ++b) {
                GifColorType& c = colours[r * 32 + g * 4 + b];
                c.Red = static_cast<GifByteType>(std::floor((r + 0.5) * 255 / 8));
                c.Green = static_cast<GifByteType>(std::floor((g + 0.5) * 255 / 8));
                c.Blue = static_cast<GifByteType>(std::floor((b + 0.5) * 255 / 4));
            }
    return GifMakeMapObject(256, colours);
}

// The pointer goes into s_animations, so it must not be kept across a gif_open, which may grow the
// vector.
Animation* AnimationOf(RValue* args, int32_t argc)
{
    if (argc < 1) return nullptr;
    const int32_t handle = BRGetInt32(args, argc, 0);
    if (handle < 0 || static_cast<size_t>(handle) >= s_animations.size() || !s_animations[handle].gif) return nullptr;
    return &s_animations[handle];
}

// The file in the order of giflib's whole-file writer, which frees neither
// the frames nor the screen's palette, nor the record when a write fails:
// here all of it is freed whatever the writes did. Whether they all went through.
bool WriteAndRelease(GifFileType* gif)
{
    ColorMapObject* screen = FixedPalette();
    bool ok = screen && EGifPutScreenDesc(gif, gif->SWidth, gif->SHeight, gif->SColorResolution,
                                          gif->SBackGroundColor, screen) == GIF_OK;
    // giflib made its own copy of the palette, so this one can go whether or not the write
    // succeeded.
    GifFreeMapObject(screen);
    // The first failure ends all writing through ok, but control still reaches the release below.
    for (int i = 0; ok && i < gif->ImageCount; ++i) {
        const SavedImage& frame = gif->SavedImages[i];
        // Such a frame got no memory for its pixels in AddFrame, so it has nothing to write.
        if (!frame.RasterBits) continue;
        // A continuation block goes on in its leader's extension.
        for (int k = 0; ok && k < frame.ExtensionBlockCount; ++k) {
            const ExtensionBlock& e = frame.ExtensionBlocks[k];
            // For the blocks AddFrame makes, this writes the loop leader, its name, its
            // continuation and a trailer, then the delay block with a leader and trailer of its
            // own.
            if (e.Function != CONTINUE_EXT_FUNC_CODE) ok = EGifPutExtensionLeader(gif, e.Function) == GIF_OK;
            ok = ok && EGifPutExtensionBlock(gif, e.ByteCount, e.Bytes) == GIF_OK;
            const bool ends = k + 1 == frame.ExtensionBlockCount ||
                              frame.ExtensionBlocks[k + 1].Function != CONTINUE_EXT_FUNC_CODE;
            if (ok && ends) ok = EGifPutExtensionTrailer(gif) == GIF_OK;
        }
        const GifImageDesc& d = frame.ImageDesc;
        ok = ok && EGifPutImageDesc(gif, d.Left, d.Top, d.Width, d.Height, d.Interlace, d.ColorMap) == GIF_OK;
        for (int y = 0; ok && y < d.Height; ++y)
            ok = EGifPutLine(gif, frame.RasterBits + static_cast<size_t>(y) * d.Width, d.Width) == GIF_OK;
    }
    GifFreeSavedImages(gif);
    // The close comes first in the condition so that it runs even after a failed write; it also
    // frees the gif record.
    return EGifCloseFile(gif, nullptr) == GIF_OK && ok;
}

// Writes the whole file into the animation's buffer and frees its slot; the
// buffer index, -1 when giflib failed (the buffer is then deleted).
int32_t Finish(Animation& a)
{
    const int32_t buffer = a.buffer;
    const bool ok = WriteAndRelease(a.gif);
    // The slot is free for the next gif_open from here on, so the buffer index had to be copied
    // out first.
    a = Animation{};
    // Undoes the count taken in F_GifOpen, before the buffer is deleted or handed to the caller.
    if (Buffers::IBuffer* b = GetBuffer(buffer)) --b->m_InUseCount;
    if (!ok) {
        DeleteBuffer(buffer);
        return -1;
    }
    return buffer;
}

// Copies the surface, turns it into palette indices of the gif's size, and appends a frame with
// its own palette. Nothing is written to the buffer yet; Finish does that for all frames.
bool AddFrame(Animation& a, int32_t surface, int32_t delay, int32_t dx, int32_t dy, bool quantise)
{
    const int32_t W = a.width, H = a.height;
    const int64_t pixelCount = int64_t{W} * H;
    // 503 pixels is the least that exceeds every other step StepFor can choose.
    if (quantise && pixelCount <= 502) {
        RaiseError("Gif too small");
        return false;
    }
    const int32_t sw = GetSurfaceWidth(surface), sh = GetSurfaceHeight(surface);
    if (sw <= 0 || sh <= 0 || sw > kMaxDeviceSide || sh > kMaxDeviceSide) return false;
    std::vector<uint8_t> pixels(static_cast<size_t>(sw) * sh * 4);
    if (!ReadSurfaceRect(surface, 0, 0, sw, sh, pixels.data())) return false;
    // The offset says where in the surface the frame starts. With a surface and frame 100 wide and
    // dx = 10, column 89 reads surface column 99, and columns 90 to 99 get null.
    auto source = [&](int32_t j, int32_t i) -> const uint8_t* {
        const int64_t sx = int64_t{j} + dx, sy = int64_t{i} + dy;
        if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) return nullptr;
        return pixels.data() + (sy * sw + sx) * 4;
    };

    // Filled with the background index, which shows wherever the fixed-palette path finds no
    // source pixel; the quantising path overwrites every entry.
    std::vector<GifByteType> raster(static_cast<size_t>(pixelCount), a.background);
    ColorMapObject* colours = nullptr;
    if (!quantise) {
        colours = FixedPalette();
        for (int32_t i = 0; i < H; ++i)
            for (int32_t j = 0; j < W; ++j)
                if (const uint8_t* p = source(j, i))
                    raster[static_cast<size_t>(i) * W + j] = FixedPaletteIndex(p[0], p[1], p[2]);
    } else {
        // Pixels outside the surface stay zero, so they take part in the training and are drawn as
        // black or its nearest palette entry, not as the background.
        std::vector<uint8_t> image(static_cast<size_t>(pixelCount) * 4, 0);
        for (int32_t i = 0; i < H; ++i)
            for (int32_t j = 0; j < W; ++j)
                if (const uint8_t* p = source(j, i)) memcpy(&image[(static_cast<size_t>(i) * W + j) * 4], p, 4);
        ColourQuantiser q;
        q.Learn(image.data(), pixelCount);
        GifColorType table[256];
        for (int32_t k = 0; k < 256; ++k) table[k] = {q.Entry(k)[0], q.Entry(k)[1], q.Entry(k)[2]};
        colours = GifMakeMapObject(256, table);
        for (int64_t k = 0; k < pixelCount; ++k) {
            const uint8_t* p = &image[static_cast<size_t>(k) * 4];
            raster[static_cast<size_t>(k)] = static_cast<GifByteType>(q.Lookup(p[0], p[1], p[2]));
        }
    }
    if (!colours) return false;

    // Appends an empty frame. giflib may move the whole frame array to do so, so no pointer to an
    // earlier frame may be held across this call.
    SavedImage* frame = GifMakeSavedImage(a.gif, nullptr);
    if (!frame) {
        GifFreeMapObject(colours);
        return false;
    }
    frame->ImageDesc.Left = frame->ImageDesc.Top = 0;
    frame->ImageDesc.Width = W;
    frame->ImageDesc.Height = H;
    frame->ImageDesc.Interlace = false;
    // The frame owns the palette from here, and GifFreeSavedImages releases it.
    frame->ImageDesc.ColorMap = colours;
    // giflib releases the raster with free, so it has to come from malloc rather than from the
    // vector.
    frame->RasterBits = static_cast<GifByteType*>(malloc(raster.size()));
    if (frame->RasterBits) memcpy(frame->RasterBits, raster.data(), raster.size());
    // Loop forever, then this frame's delay; every frame carries all three.
    static const GifByteType kLoopName[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType kLoopForever[] = {1, 0, 0};
    GifAddExtensionBlock(&frame->ExtensionBlockCount, &frame->ExtensionBlocks, APPLICATION_EXT_FUNC_CODE,
                         sizeof kLoopName, const_cast<GifByteType*>(kLoopName));
    GifAddExtensionBlock(&frame->ExtensionBlockCount, &frame->ExtensionBlocks, CONTINUE_EXT_FUNC_CODE,
                         sizeof kLoopForever, const_cast<GifByteType*>(kLoopForever));
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.UserInputFlag = false;
    // GIF delays count hundredths of a second, so 10 shows the frame for a tenth of a second.
    control.DelayTime = delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType encoded[4];
    const size_t length = EGifGCBToExtension(&control, encoded);
    GifAddExtensionBlock(&frame->ExtensionBlockCount, &frame->ExtensionBlocks, GRAPHICS_EXT_FUNC_CODE,
                         static_cast<unsigned int>(length), encoded);
    return true;
}
} // namespace

// Drops unfinished animations without building their files. Closing can still write the end marker
// through WriteToBuffer, so the buffer table must still be usable. The buffers are only released
// from use, not deleted.
void GifAnimations_FreeAll()
{
    for (Animation& a : s_animations) {
        if (!a.gif) continue;
        GifFreeSavedImages(a.gif);
        EGifCloseFile(a.gif, nullptr);
        if (Buffers::IBuffer* b = GetBuffer(a.buffer)) --b->m_InUseCount;
    }
    s_animations.clear();
}

void F_GifOpen(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Set first so that every early return reports failure.
    SetReal(&result, -1);
    if (argc < 2) return RaiseError("gif_open: must specify dimensions for gif");
    const int32_t w = BRGetInt32(args, argc, 0), h = BRGetInt32(args, argc, 1);
    // Every frame holds w x h indices: sizes no device could show are refused
    // like a size giflib refuses.
    if (w <= 0 || h <= 0 || w > kMaxDeviceSide || h > kMaxDeviceSide) return;
    uint8_t background = 0;
    if (argc >= 3) {
        const uint32_t c = static_cast<uint32_t>(BRGetInt32(args, argc, 2));
        // Script colours hold red in the lowest byte: 0x0000FF is pure red.
        background = FixedPaletteIndex(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    }
    size_t slot = 0;
    while (slot < s_animations.size() && s_animations[slot].gif) ++slot;
    // If a later step fails, the added slot still has a null gif and the next call takes it.
    if (slot == s_animations.size()) s_animations.emplace_back();
    const int32_t buffer = CreateBuffer(16384, Buffers::kBufferGrow, 1);
    if (buffer < 0) return;
    int error = 0;
    // The buffer must exist before this call because its index is what the writer callback gets as
    // user data.
    GifFileType* gif = EGifOpen(reinterpret_cast<void*>(static_cast<intptr_t>(buffer)), WriteToBuffer, &error);
    if (!gif) {
        DeleteBuffer(buffer);
        return;
    }
    gif->SWidth = w;
    gif->SHeight = h;
    gif->SColorResolution = 8;
    gif->SBackGroundColor = background;
    // A script may name the buffer by its index before the animation hands
    // it over: it must not delete it and have a buffer of its own made in
    // the slot written over and freed by the save.
    ++GetBuffer(buffer)->m_InUseCount;
    s_animations[slot] = Animation{gif, buffer, w, h, background};
    SetReal(&result, static_cast<double>(slot));
}

void F_GifAddSurface(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    Animation* a = AnimationOf(args, argc);
    if (!a) return;
    const int32_t surface = BRGetInt32(args, argc, 1);
    if (!SurfaceExists(surface)) return;
    const int32_t delay = BRGetInt32(args, argc, 2);
    int32_t x = 0, y = 0;
    if (argc >= 5) x = BRGetInt32(args, argc, 3), y = BRGetInt32(args, argc, 4);
    // Quantising is the default; only an explicit 0 as the sixth argument selects the fixed
    // palette.
    const bool quantise = !(argc >= 6 && BRGetInt32(args, argc, 5) == 0);
    if (AddFrame(*a, surface, delay, x, y, quantise)) SetReal(&result, 0);
}

void F_GifSaveBuffer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    Animation* a = AnimationOf(args, argc);
    if (!a) return;
    // On success the buffer now belongs to the script, which has to delete it. The handle is spent
    // either way.
    SetReal(&result, Finish(*a));
}

void F_GifSave(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    Animation* a = AnimationOf(args, argc);
    if (!a) return;
    // Read before Finish, which uses up the animation.
    const char* name = BRGetString(args, argc, 1);
    const int32_t buffer = Finish(*a);
    if (buffer < 0) return;
    if (Buffers::IBuffer* b = GetBuffer(buffer)) b->Save(name, 0, -1);
    // The buffer only carried the file to disk, so unlike in gif_save_buffer it does not outlive
    // the call.
    DeleteBuffer(buffer);
    SetReal(&result, 0);
}
