// The sprite's drawing operations: frame choice, culling against the view's
// world clip bounds, and the hand-off of each frame entry to the entry
// drawers, or to the nine-slice drawer while the sprite's nine-slice is
// enabled. Vector frames are drawn by Sprite_VectorDraw.cpp; skeletal
// sprites are not read yet: their branches are stand-ins that draw nothing.
#include <cmath>

#include "Code/Code_Function.h"
#include "Code/Code_Profile.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_EntryDraw.h"
#include "Graphics/Graphics_View.h"
#include "Object/Instance.h"
#include "Platform/Console.h"
#include "Sprite/Skeleton_Draw.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_NineSlice.h"

namespace {

// Multiplied by an angle in degrees to give the radians that the entry drawers take. The skeletal,
// vector and nine-slice drawers are handed the degrees unchanged.
constexpr double kSpriteDegToRad = 3.14159265358979323846 / 180.0;

// While true, Draw, DrawInstance, DrawSimple, DrawInstanceSimple and DrawGeneral skip their
// SpriteCulled test. The stretched, part, pos and tiled draws make no such test, so the flag does
// not change them.
bool s_spriteCullingOff = false;

// index modulo count, a negative remainder wrapped.
int32_t WrapSpriteFrame(int64_t index, int32_t count)
{
    // The count must be above zero, since a modulo by zero is undefined; the callers return first
    // when frameCount is below 1. C++ keeps the sign of the dividend: with 4 frames, -1 % 4 is -1,
    // and adding 4 gives frame 3.
    int64_t i = index % count;
    if (i < 0) i += count;
    return static_cast<int32_t>(i);
}

// A float frame from a script, floored or truncated, into [0, count).
int32_t WrapSpriteFrame(double frame, int32_t count, bool floorIt)
{
    // NaN and the infinities have no remainder, and casting them to an integer would be undefined,
    // so they fall back to frame 0.
    if (!std::isfinite(frame)) return 0;
    // The two ways differ only below zero: with 4 frames, -0.5 floors to -1 and wraps to frame 3,
    // but truncates to frame 0.
    const double whole = floorIt ? std::floor(frame) : std::trunc(frame);
    // The remainder is taken while the value is still a double, so a frame too large for int32_t
    // is brought into range before the cast.
    double i = std::fmod(whole, static_cast<double>(count));
    if (i < 0) i += count;
    return static_cast<int32_t>(i);
}

// True when the circle of radius r about (x, y) lies wholly outside the
// view and no perspective camera could bring it back into sight.
bool SpriteCulled(float x, float y, float r)
{
    // The bounds are brought up to date before they are read, so the test uses the view as it
    // stands at this draw.
    UpdateWorldClipBounds();
    const ViewClipRect& clip = GetWorldClipBounds();
    // Each side asks whether the centre lies beyond that edge by more than r. With right at 640, x
    // at 700 and r at 50, 50 < 60 holds and the sprite is outside; at x = 690 the circle just
    // touches the edge and is kept.
    const bool outside = r < static_cast<float>(clip.top) - y || r < y - static_cast<float>(clip.bottom) ||
                         r < static_cast<float>(clip.left) - x || r < x - static_cast<float>(clip.right);
    if (!outside) return false;
    // A circle outside the flat bounds is still drawn when newFormat is set and the active camera
    // is perspective, because the clip rectangle does not then settle what is visible.
    return !(GetBuiltinConditions().newFormat && ActiveCameraIsPerspective());
}

// A negative code prints the form without a number. The other codes tell which drawing method
// failed, so each caller passes its own. A null name is printed as an empty string.
void LogDrawFailure(int32_t code, const char* name)
{
    if (code < 0) {
        g_LogConsole.Output("Error attempting to draw sprite %s\n", name ? name : "");
    } else {
        g_LogConsole.Output("Error attempting to draw sprite (%d) %s\n", code, name ? name : "");
    }
}

} // namespace

void Sprite_SetCullingDisabled(bool off) { s_spriteCullingOff = off; }
bool Sprite_CullingDisabled() { return s_spriteCullingOff; }

const TPageEntry* CSprite::FrameEntry(int32_t index) const
{
    // A negative index turns into a huge size_t and fails the same comparison as one past the end,
    // so both give nullptr.
    return static_cast<size_t>(index) < frames.size() ? frames[static_cast<size_t>(index)] : nullptr;
}

// Draws with explicit settings, the frame being floored and then wrapped. The kind decides the
// path: skeletal sprites leave before culling with the frame unwrapped, vector frames leave before
// the test for page entries, and bitmaps go to the nine-slice or to the entry drawer.
void CSprite::Draw(uint32_t colour, float frame, float x, float y, float xScale, float yScale, float angle,
                   float alpha)
{
    if (frameCount < 1) return;
    ProfileScope section(ProfileSection::SpriteDraw);
    const int32_t index = WrapSpriteFrame(static_cast<double>(frame), frameCount, true);
    if (kind == static_cast<int32_t>(SpriteKind::Skeletal)) {
        return DrawSkeletalSprite(this, nullptr, colour, frame, x, y, xScale, yScale, angle, alpha);
    }
    if (!s_spriteCullingOff && !Graphics_3DMode()) {
        // The larger scaled radius covers the sprite at any angle, and fabs keeps it positive for
        // mirrored sprites: radius 20 with scales -3 and 1 gives 60.
        const float r = std::max(std::fabs(cullRadius * xScale), std::fabs(cullRadius * yScale));
        if (SpriteCulled(x, y, r)) return;
    }
    if (kind == static_cast<int32_t>(SpriteKind::Vector)) {
        return DrawVectorFrame(index, colour, static_cast<float>(xOrigin), static_cast<float>(yOrigin), x, y, xScale,
                               yScale, angle, alpha);
    }
    if (frames.empty()) return;
    if (CNineSliceData* slice = ActiveNineSlice()) {
        // The nine-slice drawer is given the final size, not the scales: a width of 64 at xScale 2
        // arrives as 128.
        return DrawNineSliceSprite(slice, colour, index, this, x, y, width * xScale, height * yScale, angle, alpha);
    }
    const float radians = static_cast<float>(angle * kSpriteDegToRad);
    if (!DrawTPageEntryExt(FrameEntry(index), colour, static_cast<float>(xOrigin), static_cast<float>(yOrigin), x, y,
                           xScale, yScale, radians, alpha)) {
        LogDrawFailure(-1, name);
    }
}

void CSprite::DrawInstance(CInstance* inst)
{
    if (!inst || frameCount < 1) return;
    ProfileScope section(ProfileSection::SpriteDraw);
    // One image is drawn whatever the index: one the step's walk left to a
    // catch-up needs none here.
    if (frameCount != 1 || kind == static_cast<int32_t>(SpriteKind::Skeletal)) CatchUpImageIndex(inst);
    // Read after the catch-up, so the frame is the instance's current one. It is truncated here,
    // where Draw floors: an image index of -0.5 shows frame 0.
    const int32_t index = WrapSpriteFrame(static_cast<double>(inst->i_imageindex), frameCount, false);
    if (kind == static_cast<int32_t>(SpriteKind::Skeletal)) {
        return DrawSkeletalSprite(this, inst, inst->i_imageblend, inst->i_imageindex, inst->i_x, inst->i_y,
                                  inst->i_imagescalex, inst->i_imagescaley, inst->i_imageangle, inst->i_imagealpha);
    }
    const float x = inst->i_x, y = inst->i_y, xScale = inst->i_imagescalex, yScale = inst->i_imagescaley;
    if (!s_spriteCullingOff && !Graphics_3DMode()) {
        const float r = std::max(std::fabs(cullRadius * xScale), std::fabs(cullRadius * yScale));
        if (SpriteCulled(x, y, r)) return;
    }
    if (kind == static_cast<int32_t>(SpriteKind::Vector)) {
        return DrawVectorFrame(index, inst->i_imageblend, static_cast<float>(xOrigin), static_cast<float>(yOrigin), x,
                               y, xScale, yScale, inst->i_imageangle, inst->i_imagealpha);
    }
    if (frames.empty()) return;
    if (CNineSliceData* slice = ActiveNineSlice()) {
        return DrawNineSliceSprite(slice, inst->i_imageblend, index, this, x, y, width * xScale, height * yScale,
                                   inst->i_imageangle, inst->i_imagealpha);
    }
    const float radians = static_cast<float>(inst->i_imageangle * kSpriteDegToRad);
    if (!DrawTPageEntryExt(FrameEntry(index), inst->i_imageblend, static_cast<float>(xOrigin),
                           static_cast<float>(yOrigin), x, y, xScale, yScale, radians, inst->i_imagealpha)) {
        LogDrawFailure(3, name);
    }
}

// Draws unscaled, unrotated and in white. The skeletal and vector paths get alpha 1, while the
// nine-slice gets the current draw alpha.
void CSprite::DrawSimple(int32_t frame, float x, float y)
{
    ProfileScope section(ProfileSection::SpriteDrawSimple);
    if (frameCount < 1) return;
    const int32_t index = WrapSpriteFrame(frame, frameCount);
    if (kind == static_cast<int32_t>(SpriteKind::Skeletal)) {
        return DrawSkeletalSprite(this, nullptr, 0xFFFFFFFF, static_cast<float>(frame), x, y, 1, 1, 0, 1);
    }
    // The radius is used as it stands because the scale is 1. Unlike in Draw, the test is also
    // made in 3D mode.
    if (!s_spriteCullingOff && SpriteCulled(x, y, static_cast<float>(cullRadius))) return;
    if (kind == static_cast<int32_t>(SpriteKind::Vector)) {
        return DrawVectorFrame(index, 0xFFFFFFFF, static_cast<float>(xOrigin), static_cast<float>(yOrigin), x, y, 1,
                               1, 0, 1);
    }
    if (frames.empty()) return;
    if (CNineSliceData* slice = ActiveNineSlice()) {
        return DrawNineSliceSprite(slice, 0xFFFFFF, index, this, x, y, static_cast<float>(width),
                                   static_cast<float>(height), 0, GetDrawAlpha());
    }
    // This drawer takes no origin, so the position is moved instead: with xOrigin 16, a sprite at
    // x = 100 has its entry placed at 84.
    if (!DrawTPageEntry(FrameEntry(index), x - xOrigin, y - yOrigin)) LogDrawFailure(7, name);
}

// The instance's counterpart of DrawSimple: position and image index come from the instance, but
// its scale, angle, blend and alpha are not applied. The skeletal branch comes before the
// frameCount test, so such a sprite is handed on even with no frames.
void CSprite::DrawInstanceSimple(CInstance* inst)
{
    if (!inst) return;
    ProfileScope section(ProfileSection::SpriteDrawSimple);
    const float x = inst->i_x, y = inst->i_y;
    if (kind == static_cast<int32_t>(SpriteKind::Skeletal)) {
        return DrawSkeletalSprite(this, inst, 0xFFFFFFFF, inst->i_imageindex, x, y, 1, 1, 0, 1);
    }
    if (!s_spriteCullingOff && SpriteCulled(x, y, static_cast<float>(cullRadius))) return;
    if (frameCount < 1) return;
    // Must come before the index is read. A culled instance has already returned, so its catch-up
    // stays pending.
    CatchUpImageIndex(inst);
    const int32_t index = WrapSpriteFrame(static_cast<double>(inst->i_imageindex), frameCount, false);
    if (kind == static_cast<int32_t>(SpriteKind::Vector)) {
        return DrawVectorFrame(index, 0xFFFFFFFF, static_cast<float>(xOrigin), static_cast<float>(yOrigin), x, y, 1,
                               1, 0, 1);
    }
    if (frames.empty()) return;
    if (CNineSliceData* slice = ActiveNineSlice()) {
        return DrawNineSliceSprite(slice, 0xFFFFFF, index, this, x, y, static_cast<float>(width),
                                   static_cast<float>(height), 0, GetDrawAlpha());
    }
    if (!DrawTPageEntry(FrameEntry(index), x - xOrigin, y - yOrigin)) LogDrawFailure(9, name);
}

// Fits the whole frame into the box w by h whose top-left corner is (x, y). The origin is passed
// as 0, 0 so that it does not shift the box. Skeletal sprites draw nothing.
void CSprite::DrawStretched(int32_t frame, uint32_t colour, float x, float y, float w, float h, float alpha)
{
    if (frameCount < 1) return;
    const int32_t index = WrapSpriteFrame(frame, frameCount);
    // Written as !(w > 0) so that NaN is refused along with zero and negative sizes. The width and
    // height tests keep the divisions below from dividing by zero.
    if (!(w > 0) || !(h > 0) || width < 1 || height < 1) return;
    // A sprite 32 wide stretched to w = 96 gets xScale 3; with xOrigin 8 the nine-slice is then
    // placed at x + 24.
    const float xScale = w / static_cast<float>(width), yScale = h / static_cast<float>(height);
    if (kind == static_cast<int32_t>(SpriteKind::Vector)) {
        return DrawVectorFrame(index, colour, 0, 0, x, y, xScale, yScale, 0, alpha);
    }
    if (kind != static_cast<int32_t>(SpriteKind::Bitmap) || frames.empty()) return;
    if (CNineSliceData* slice = ActiveNineSlice()) {
        // The box's top-left corner at (x, y): the origin scales with it.
        return DrawNineSliceSprite(slice, colour, index, this, x + xOrigin * xScale, y + yOrigin * yScale, w, h, 0,
                                   alpha);
    }
    if (!DrawTPageEntryExt(FrameEntry(index), colour, 0, 0, x, y, xScale, yScale, 0, alpha)) LogDrawFailure(10, name);
}

// Draws the rectangle left, top, w, h of a bitmap frame. The sprite's origin and nine-slice play
// no part, and vector and skeletal sprites draw nothing.
void CSprite::DrawPart(int32_t frame, uint32_t colour, float left, float top, float w, float h, float x, float y,
                       float xScale, float yScale, float alpha)
{
    if (frameCount < 1) return;
    const int32_t index = WrapSpriteFrame(frame, frameCount);
    if (kind != static_cast<int32_t>(SpriteKind::Bitmap) || frames.empty()) return;
    if (!DrawTPageEntryPart(FrameEntry(index), colour, left, top, w, h, x, y, xScale, yScale, 0, alpha)) {
        LogDrawFailure(12, name);
    }
}

// Places the frame by four corner points, so origin, scale and angle do not enter. The test is for
// page entries, not for the kind.
void CSprite::DrawPos(int32_t frame, uint32_t colour, float x1, float y1, float x2, float y2, float x3, float y3,
                      float x4, float y4, float alpha)
{
    if (frameCount < 1 || frames.empty()) return;
    const int32_t index = WrapSpriteFrame(frame, frameCount);
    if (!DrawTPageEntryPos(FrameEntry(index), colour, x1, y1, x2, y2, x3, y3, x4, y4, alpha)) LogDrawFailure(5, name);
}

void CSprite::DrawGeneral(int32_t frame, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top,
                          float w, float h, float x, float y, float xScale, float yScale, float angle, float alpha)
{
    if (frameCount < 1) return;
    const int32_t index = WrapSpriteFrame(frame, frameCount);
    if (kind != static_cast<int32_t>(SpriteKind::Bitmap)) return;
    const float radians = static_cast<float>(angle * kSpriteDegToRad);
    if (!s_spriteCullingOff) {
        // The circle about the rotated part's centre.
        const float s = std::sin(radians), c = std::cos(radians);
        const float m = std::max(xScale, yScale);
        // Half the part's diagonal. For a part of 100 by 40 at scale 1 it is about 53.9.
        const float r = 0.5f * std::sqrt(w * w + h * h) * m;
        // The part turns about its top-left corner at (x, y), with y growing downwards. At 90
        // degrees s is 1 and c is 0, so a part of 100 by 40 at scale 1 has its centre at (x + 20,
        // y - 50).
        const float cx = x + (0.5f * c * w + 0.5f * s * h) * m;
        const float cy = y - (0.5f * s * w - 0.5f * c * h) * m;
        if (SpriteCulled(cx, cy, r)) return;
    }
    if (frames.empty()) return;
    if (!DrawTPageEntryGeneral(FrameEntry(index), c1, c2, c3, c4, left, top, w, h, x, y, xScale, yScale, radians,
                               alpha)) {
        LogDrawFailure(14, name);
    }
}

// The area is used only for vector frames, which are repeated one by one; the entry drawer for
// bitmaps is not given it. The vector path gets the raw frame and wraps it itself.
void CSprite::DrawTiled(int32_t frame, bool htile, bool vtile, uint32_t colour, float x, float y, float xScale,
                        float yScale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha)
{
    if (frameCount < 1) return;
    if (kind == static_cast<int32_t>(SpriteKind::Vector)) {
        return DrawVectorTiled(frame, htile, vtile, colour, x, y, xScale, yScale, areaLeft, areaTop, areaWidth,
                               areaHeight, alpha);
    }
    const int32_t index = WrapSpriteFrame(frame, frameCount);
    if (kind != static_cast<int32_t>(SpriteKind::Bitmap) || frames.empty()) return;
    if (!DrawTPageEntryTiled(FrameEntry(index), htile, vtile, colour, static_cast<float>(xOrigin),
                             static_cast<float>(yOrigin), x, y, xScale, yScale, alpha)) {
        LogDrawFailure(16, name);
    }
}

void CSprite::DrawVectorTiled(int32_t frame, bool htile, bool vtile, uint32_t colour, float x, float y, float xScale,
                              float yScale, float areaLeft, float areaTop, float areaWidth, float areaHeight,
                              float alpha)
{
    if (frameCount < 1 || xScale == 0 || yScale == 0) return;
    const int32_t index = WrapSpriteFrame(frame, frameCount);
    const float tw = std::fabs(xScale) * width, th = std::fabs(yScale) * height;
    float ox = xOrigin * xScale, oy = yOrigin * yScale;
    // With a mirrored scale the origin offset is negative, and adding the tile size turns it into
    // the distance from the tile's left edge. With width 32, xOrigin 8 and xScale -2, tw is 64 and
    // ox goes from -16 to 48.
    if (ox < 0) ox += tw;
    if (oy < 0) oy += th;
    const float left = htile ? areaLeft : 0, top = vtile ? areaTop : 0;
    float fx = x - left - ox, fy = y - top - oy;
    // Brings the offset into one tile, from 0 up to tw. With left and ox at 0, x = 40 and tw = 32
    // leave 8.
    if (tw > 0) fx = fx - std::floor(fx / tw) * tw;
    if (th > 0) fy = fy - std::floor(fy / th) * th;
    // The extra column makes up for the first tile starting before the area. An area 100 wide with
    // tiles of 32 gives 4 + 1 = 5 columns.
    const double columns = htile ? std::ceil(areaWidth / tw) + 1 : 1;
    const double rows = vtile ? std::ceil(areaHeight / th) + 1 : 1;
    // Refuses more than 1048576 tiles. Written as a negation, it also catches the NaN or infinity
    // that a tile size of zero gives when tiling, so the casts in the loops stay in range.
    if (!(columns >= 1 && rows >= 1 && columns * rows <= static_cast<double>(1 << 20))) return;
    // Steps back one tile unless the offset is exactly 0, so that no gap is left at the edge. An
    // offset of 8 with tiles of 32 starts at -24, and five columns then reach 136, past an area
    // 100 wide.
    const float startX = left + ox + (fx > 0 ? fx - tw : fx), startY = top + oy + (fy > 0 ? fy - th : fy);
    for (int64_t j = 0; j < static_cast<int64_t>(rows); ++j) {
        for (int64_t i = 0; i < static_cast<int64_t>(columns); ++i) {
            DrawVectorFrame(index, colour, static_cast<float>(xOrigin), static_cast<float>(yOrigin),
                            startX + static_cast<float>(i) * tw, startY + static_cast<float>(j) * th, xScale, yScale,
                            0, alpha);
        }
    }
}
