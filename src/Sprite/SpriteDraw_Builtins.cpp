// The sprite drawing built-ins: each reads and defaults its arguments,
// checks the sprite and hands the values to the sprite's drawing operation;
// none sets a result. With them, the texture and UVs of a sprite's frame.
#include "Sprite/SpriteDraw_Builtins.h"

#include <cmath>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Texture.h"
#include "Object/Instance.h"
#include "Room/Room_Services.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"

namespace {

constexpr const char* kNoSpriteToDraw = "Trying to draw non-existing sprite.";

// The kind tag is tested before the downcast, because self may be null or an object that is no
// instance. Both cases give null, which the callers treat as having no instance variables to read.
CInstance* DrawingInstance(BRObjectBase* o)
{
    return o && o->m_objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(o) : nullptr;
}

float SpriteArgF(RValue* args, int32_t argc, int32_t i) { return static_cast<float>(BRGetReal(args, argc, i)); }
int32_t SpriteArgI(RValue* args, int32_t argc, int32_t i) { return BRGetInt32(args, argc, i); }
// Read as a signed integer and reinterpreted, so the bit pattern of the colour is kept.
uint32_t SpriteArgC(RValue* args, int32_t argc, int32_t i) { return static_cast<uint32_t>(BRGetInt32(args, argc, i)); }

// Argument 1; a negative frame is the calling instance's image index, floored.
int32_t FrameToDraw(BRObjectBase* self, RValue* args, int32_t argc)
{
    // Zero and above go on unchanged, even past the last frame, since wrapping is left to the code
    // that uses the frame.
    const int32_t frame = SpriteArgI(args, argc, 1);
    if (frame >= 0) return frame;
    const CInstance* inst = DrawingInstance(self);
    // Has to run before i_imageindex is read, so that the floor is taken of the value it leaves.
    if (inst) CatchUpImageIndex(inst);
    // Floor and a plain cast differ below zero: 2.9 gives 2 either way, but -0.5 gives -1 here and
    // would give 0 by truncation. A caller that is no instance gets frame 0.
    const double index = inst ? std::floor(static_cast<double>(inst->i_imageindex)) : 0.0;
    // Beyond the int32 range (or NaN) any frame will do: the draw wraps it.
    return index > -2147483648.0 && index < 2147483648.0 ? static_cast<int32_t>(index) : 0;
}

// Argument 0 as an existing sprite, or none after raising the message.
CSprite* SpriteToDraw(RValue* args, int32_t argc)
{
    // Callers must test the result and stop on null, since the error has been raised by then and
    // nothing may be drawn.
    CSprite* s = SpriteData(SpriteArgI(args, argc, 0));
    if (!s) RaiseError("%s", kNoSpriteToDraw);
    return s;
}

// Vector and skeletal sprites are refused by the part, general and corner
// forms.
bool BitmapOnly(const CSprite* s, const char* builtin)
{
    // The caller's script name is passed in so that the message names the function the script
    // called. The sprite must not be null: callers test that first in the same condition.
    if (s->kind == static_cast<int32_t>(SpriteKind::Vector)) {
        RaiseError("%s: not supported for vector sprites", builtin);
        return false;
    }
    if (s->kind == static_cast<int32_t>(SpriteKind::Skeletal)) {
        RaiseError("%s: not supported for skeleton based sprites", builtin);
        return false;
    }
    return true;
}

// A nine-slice sprite is drawn only whole, at a size: the part, corner,
// general and tiled forms have no box to lay its slices in.
bool NotNineSlice(CSprite* s)
{
    // ActiveNineSlice is not const, which is why the sprite arrives here as a plain pointer.
    // Settings that exist but are not enabled do not block the draw.
    if (!s->ActiveNineSlice()) return true;
    RaiseError("This function can't be used to draw sprites that have nine-slice drawing enabled");
    return false;
}

} // namespace


void F_DrawSelf(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)argc, (void)args;
    // Takes no arguments: everything comes from the calling instance. A caller that is no instance
    // ends in the same message as an instance whose sprite index names no sprite.
    CInstance* inst = DrawingInstance(self);
    CSprite* s = inst ? SpriteData(inst->i_spriteindex) : nullptr;
    if (!s) return RaiseError("%s", kNoSpriteToDraw);
    // Done after the sprite check and before i_imageindex is read for the draw below. The index is
    // handed over with its fraction, whereas the built-ins that take a frame argument pass a whole
    // number.
    CatchUpImageIndex(inst);
    s->Draw(inst->i_imageblend, inst->i_imageindex, inst->i_x, inst->i_y, inst->i_imagescalex, inst->i_imagescaley,
            inst->i_imageangle, inst->i_imagealpha);
}

void F_DrawSprite(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    // The frame is worked out before the sprite is checked, so a negative frame brings the
    // instance's image index up to date even when the sprite turns out not to exist. With an image
    // index of 3.7, a frame argument of -1 draws frame 3.
    const int32_t frame = FrameToDraw(self, args, argc);
    CSprite* s = SpriteToDraw(args, argc);
    if (!s) return;
    // This form has no colour, scale, angle or alpha to pass, so it uses the short drawing
    // operation.
    s->DrawSimple(frame, SpriteArgF(args, argc, 2), SpriteArgF(args, argc, 3));
}

void F_DrawSpriteExt(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t frame = FrameToDraw(self, args, argc);
    CSprite* s = SpriteToDraw(args, argc);
    if (!s) return;
    const float x = SpriteArgF(args, argc, 2), y = SpriteArgF(args, argc, 3), xs = SpriteArgF(args, argc, 4), ys = SpriteArgF(args, argc, 5);
    const float rot = SpriteArgF(args, argc, 6);
    const uint32_t colour = SpriteArgC(args, argc, 7);
    // Draw takes the colour first and the frame as a float, unlike the script's order. A float
    // holds whole numbers exactly up to 16777216, so ordinary frame numbers pass unchanged.
    s->Draw(colour, static_cast<float>(frame), x, y, xs, ys, rot, SpriteArgF(args, argc, 8));
}

void F_DrawSpritePos(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)self;
    CSprite* s = SpriteToDraw(args, argc);
    // The order matters: the null test guards the two dereferencing checks, and the first check
    // that fails ends the condition, so a script gets a single message.
    if (!s || !BitmapOnly(s, "draw_sprite_pos") || !NotNineSlice(s)) return;
    // A negative frame goes on as it is.
    const int32_t frame = SpriteArgI(args, argc, 1);
    float p[8];
    // Arguments 2 to 9 are four x, y pairs: p[0] and p[1] are the first corner, p[6] and p[7] the
    // last. Alpha follows as argument 10.
    for (int32_t i = 0; i < 8; ++i) p[i] = SpriteArgF(args, argc, 2 + i);
    s->DrawPos(frame, 0xFFFFFFFF, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], SpriteArgF(args, argc, 10));
}

void F_DrawSpriteStretched(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t frame = FrameToDraw(self, args, argc);
    CSprite* s = SpriteToDraw(args, argc);
    if (!s) return;
    const float x = SpriteArgF(args, argc, 2), y = SpriteArgF(args, argc, 3), w = SpriteArgF(args, argc, 4), h = SpriteArgF(args, argc, 5);
    // With no colour or alpha argument, white leaves the sprite's colours as they are and the
    // current draw alpha applies. The extended form below takes both from the script instead.
    s->DrawStretched(frame, 0xFFFFFF, x, y, w, h, GetDrawAlpha());
}

void F_DrawSpriteStretchedExt(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t frame = FrameToDraw(self, args, argc);
    CSprite* s = SpriteToDraw(args, argc);
    if (!s) return;
    const float x = SpriteArgF(args, argc, 2), y = SpriteArgF(args, argc, 3), w = SpriteArgF(args, argc, 4), h = SpriteArgF(args, argc, 5);
    // Colour comes before alpha in the arguments, at 6 and 7, as in the other extended forms.
    const uint32_t colour = SpriteArgC(args, argc, 6);
    s->DrawStretched(frame, colour, x, y, w, h, SpriteArgF(args, argc, 7));
}

void F_DrawSpritePart(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t frame = FrameToDraw(self, args, argc);
    CSprite* s = SpriteToDraw(args, argc);
    // Checked before the rectangle is read, so a refused sprite costs no further argument reads.
    if (!s || !BitmapOnly(s, "draw_sprite_part") || !NotNineSlice(s)) return;
    const float left = SpriteArgF(args, argc, 2), top = SpriteArgF(args, argc, 3), w = SpriteArgF(args, argc, 4),
                h = SpriteArgF(args, argc, 5);
    const float x = SpriteArgF(args, argc, 6), y = SpriteArgF(args, argc, 7);
    // The scale is fixed at 1 in both directions and the part is drawn in white at the current
    // draw alpha.
    s->DrawPart(frame, 0xFFFFFF, left, top, w, h, x, y, 1, 1, GetDrawAlpha());
}

void F_DrawSpritePartExt(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t frame = FrameToDraw(self, args, argc);
    CSprite* s = SpriteToDraw(args, argc);
    if (!s || !BitmapOnly(s, "draw_sprite_part_ext") || !NotNineSlice(s)) return;
    const float left = SpriteArgF(args, argc, 2), top = SpriteArgF(args, argc, 3), w = SpriteArgF(args, argc, 4),
                h = SpriteArgF(args, argc, 5);
    const float x = SpriteArgF(args, argc, 6), y = SpriteArgF(args, argc, 7), xs = SpriteArgF(args, argc, 8), ys = SpriteArgF(args, argc, 9);
    const uint32_t colour = SpriteArgC(args, argc, 10);
    // Scale, colour and alpha, fixed in the plain form, come from arguments 8 to 11 here.
    s->DrawPart(frame, colour, left, top, w, h, x, y, xs, ys, SpriteArgF(args, argc, 11));
}

void F_DrawSpriteGeneral(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t frame = FrameToDraw(self, args, argc);
    CSprite* s = SpriteToDraw(args, argc);
    if (!s || !BitmapOnly(s, "draw_sprite_general") || !NotNineSlice(s)) return;
    const float left = SpriteArgF(args, argc, 2), top = SpriteArgF(args, argc, 3), w = SpriteArgF(args, argc, 4),
                h = SpriteArgF(args, argc, 5);
    const float x = SpriteArgF(args, argc, 6), y = SpriteArgF(args, argc, 7), xs = SpriteArgF(args, argc, 8), ys = SpriteArgF(args, argc, 9);
    const float rot = SpriteArgF(args, argc, 10);
    // One colour per corner, passed on in argument order. They take the place of the single colour
    // of the other forms, so alpha moves to argument 15.
    const uint32_t c1 = SpriteArgC(args, argc, 11), c2 = SpriteArgC(args, argc, 12), c3 = SpriteArgC(args, argc, 13),
                   c4 = SpriteArgC(args, argc, 14);
    s->DrawGeneral(frame, c1, c2, c3, c4, left, top, w, h, x, y, xs, ys, rot, SpriteArgF(args, argc, 15));
}

void F_DrawSpriteTiled(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    // Outside a room there is no area to tile: nothing is read or checked.
    if (!g_RunRoom) return;
    const int32_t frame = FrameToDraw(self, args, argc);
    CSprite* s = SpriteToDraw(args, argc);
    // Only nine-slice sprites are refused. Vector and skeletal sprites pass on to DrawTiled,
    // unlike in the part, corner and general forms.
    if (!s || !NotNineSlice(s)) return;
    const float x = SpriteArgF(args, argc, 2), y = SpriteArgF(args, argc, 3);
    // Tiles in both directions over an area from (0, 0) to the room's width and height, in room
    // units rather than those of a view. x and y shift the pattern and do not limit the area.
    s->DrawTiled(frame, true, true, 0xFFFFFF, x, y, 1, 1, 0, 0, static_cast<float>(g_RunRoom->width),
                 static_cast<float>(g_RunRoom->height), GetDrawAlpha());
}

void F_DrawSpriteTiledExt(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    // Must stay ahead of the draw, which reads the room's size through this pointer.
    if (!g_RunRoom) return;
    const int32_t frame = FrameToDraw(self, args, argc);
    CSprite* s = SpriteToDraw(args, argc);
    if (!s || !NotNineSlice(s)) return;
    const float x = SpriteArgF(args, argc, 2), y = SpriteArgF(args, argc, 3), xs = SpriteArgF(args, argc, 4), ys = SpriteArgF(args, argc, 5);
    const uint32_t colour = SpriteArgC(args, argc, 6);
    s->DrawTiled(frame, true, true, colour, x, y, xs, ys, 0, 0, static_cast<float>(g_RunRoom->width),
                 static_cast<float>(g_RunRoom->height), SpriteArgF(args, argc, 7));
}

// ---------------------------------------------------------------- textures

namespace {
constexpr const char* kNoSpriteTexture = "Trying to get texture from non-existing sprite.";

// The entry of the frame that argument 1 names, wrapped; none without frames.
const TPageEntry* FrameEntryOf(const CSprite* s, int32_t frame)
{
    // Also keeps the modulo below from dividing by zero.
    if (s->frameCount < 1 || s->frames.empty()) return nullptr;
    int32_t i = frame % s->frameCount;
    // The remainder takes the sign of the frame, so negative ones are moved up by one count: with
    // 5 frames, 7 gives 2 and -1 gives -1 + 5 = 4.
    if (i < 0) i += s->frameCount;
    // frameCount and the length of the entry list are separate values and can differ, so the
    // wrapped index is tested against the list too. The entry itself may be null.
    return static_cast<size_t>(i) < s->frames.size() ? s->frames[static_cast<size_t>(i)] : nullptr;
}
} // namespace

void F_SpriteGetUVs(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    // The same rule as for drawing: a negative frame asks for the calling instance's current one.
    const int32_t frame = FrameToDraw(self, args, argc);
    const CSprite* s = SpriteData(SpriteArgI(args, argc, 0));
    // The error returns in this function leave the result untouched.
    if (!s) return RaiseError("%s", kNoSpriteTexture);
    if (s->kind != static_cast<int32_t>(SpriteKind::Bitmap)) {
        return RaiseError("sprite_get_uvs: not supported for vector sprites");
    }
    // Given values before the call, so the array has defined contents in slots that the call does
    // not write.
    double uvs[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    TPageEntryUVs(FrameEntryOf(s, frame), uvs);
    SetResultArrayOfReals(&result, 8, uvs[0], uvs[1], uvs[2], uvs[3], uvs[4], uvs[5], uvs[6], uvs[7]);
}

void F_SpriteGetTexture(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t frame = FrameToDraw(self, args, argc);
    const CSprite* s = SpriteData(SpriteArgI(args, argc, 0));
    if (!s) return RaiseError("%s", kNoSpriteTexture);
    // Set ahead of the kind checks, so a refused kind and a frame without a texture both answer
    // -1. A sprite that does not exist returns earlier, with the result not set.
    SetReal(&result, -1);
    if (s->kind == static_cast<int32_t>(SpriteKind::Vector)) {
        return RaiseError("sprite_get_texture: not supported for vector sprites");
    }
    if (s->kind == static_cast<int32_t>(SpriteKind::Skeletal)) {
        return RaiseError("sprite_get_texture: not supported for skeleton based sprites");
    }
    const int64_t value = EntryTextureValue(FrameEntryOf(s, frame));
    if (value == -1) return;
    // A pointer value, as the texture built-ins take it back.
    result.ptr = reinterpret_cast<void*>(static_cast<intptr_t>(value));
    // SetReal has already marked the result as a number, so the kind has to change together with
    // the pointer stored above.
    result.flags = 0;
    result.kind = VALUE_PTR;
}

// ---------------------------------------------------------------- texture values

namespace {
// A bare texture index from a script's texture value; an entry handle is
// not converted and answers as none (1 for the sizes below).
int32_t TextureIndexOf(RValue* args, int32_t argc, bool* isEntry)
{
    // A call without arguments is resolved as -1.
    const ResolvedTexture r = ResolveTextureValue(argc >= 1 ? BRGetPtrOrInt(args, 0) : -1);
    *isEntry = r.entry != nullptr;
    // The index is returned even when the value resolved to an entry, so callers for whom the
    // difference matters must look at isEntry as well.
    return r.index;
}
} // namespace

void F_TextureGetWidth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    bool entry = false;
    const int32_t index = TextureIndexOf(args, argc, &entry);
    // The tests come first so that a negative index, or one that belongs to an entry, never
    // reaches the size lookup.
    SetReal(&result, entry || index < 0 ? 1.0 : GetTextureUVWidth(index));
}

void F_TextureGetHeight(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    bool entry = false;
    const int32_t index = TextureIndexOf(args, argc, &entry);
    SetReal(&result, entry || index < 0 ? 1.0 : GetTextureUVHeight(index));
}

void F_TexturePreload(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    bool entry = false;
    // The flag is filled only because the helper requires it: the index goes on as it came,
    // negative values included.
    TexturePreload(TextureIndexOf(args, argc, &entry));
}

void F_TextureSetPriority(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    bool entry = false;
    // Argument 1 is the priority, passed on without a range check here.
    TextureSetPriority(TextureIndexOf(args, argc, &entry), BRGetInt32(args, argc, 1));
}
