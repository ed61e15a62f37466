// The surface built-ins: each reads its arguments with the checked readers,
// checks that the surface exists and calls the surface module; screen_save
// and the application surface switches sit here with them.
#include "Graphics/Surface_Builtins.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_ImageWriter.h"
#include "Graphics/Graphics_RenderState.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/VertexBatch.h"
#include "Room/Room_Services.h"

namespace {
// Carries script calls on surfaces through to the surface module. A handler reads its arguments by
// index, turns them into numbers or strings, makes its checks and passes them on; a value for the
// script goes back through result. Drawing, saving and pixel reading share one existence check on
// argument 0, while the copies test two ids themselves. Saving reads pixels into a temporary
// buffer and writes a PNG, and copying clips the rectangle, then borrows render target slot 0 and
// the GPU state and gives both back. RaiseError can return, so what follows a raised error
// matters.
constexpr const char* kNoSurface = "Trying to use non-existing surface.";

// Indices count from 0 but the message counts from 1, so a missing args[2] is reported as argument
// 3. The bound is tested here because BRGetFloat is not given argc. If RaiseError returns, the
// caller goes on with 0.
float ArgF(RValue* args, int32_t argc, int32_t i)
{
    if (i >= argc) {
        RaiseError("%s argument %d missing", g_CurrentBuiltinName, i + 1);
        return 0.0f;
    }
    return BRGetFloat(args, i);
}
int32_t ArgI(RValue* args, int32_t argc, int32_t i) { return BRGetInt32(args, argc, i); }
// Keeps the 32 bits as they are: a script value of -1 becomes 0xFFFFFFFF.
uint32_t ArgC(RValue* args, int32_t argc, int32_t i) { return static_cast<uint32_t>(BRGetInt32(args, argc, i)); }

// The surface id of argument 0, or -1 after raising the message.
bool ExistingSurface(RValue* args, int32_t argc, int32_t* id)
{
    *id = ArgI(args, argc, 0);
    // The id is already stored when this test fails, so callers must go by the return value and
    // leave at once on false.
    if (SurfaceExists(*id)) return true;
    RaiseError("%s", kNoSurface);
    return false;
}

// A rectangle of the surface into the save area; sizes from scripts are
// checked before anything is allocated.
void SaveRect(int32_t id, const char* name, int32_t x, int32_t y, int32_t w, int32_t h)
{
    // An empty or oversized rectangle ends quietly, with no file and no error. The bounds also
    // keep the byte count below from being computed from a negative side.
    if (w <= 0 || h <= 0 || w > kMaxDeviceSide || h > kMaxDeviceSide) return;
    // Four bytes per pixel; widening w first makes the whole product size_t arithmetic instead of
    // int.
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    if (!ReadSurfaceRect(id, x, y, w, h, pixels.data())) return;
    WritePng(name, pixels.data(), w, h);
}

// The window rectangle, made opaque and written as a PNG.
void SaveScreenRect(const char* name, int32_t x, int32_t y, int32_t w, int32_t h)
{
    // The device test has to come before the flush: without a device FlushBatch drops the queued
    // vertices, and there would be no device to read from.
    if (!Graphics_DeviceReady() || w <= 0 || h <= 0 || w > kMaxDeviceSide || h > kMaxDeviceSide) return;
    // Vertices still waiting in the batch are not on the screen yet; without this flush the
    // picture would lack the latest drawing.
    FlushBatch();
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    if (!Graphics_CurrentDevice()->ReadScreenPixels(x, y, w, h, pixels.data())) return;
    // Byte 3 of each 4-byte pixel is its alpha, so the loop touches offsets 3, 7, 11 and so on and
    // leaves the colours alone.
    for (size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
    WritePng(name, pixels.data(), w, h);
}

// A texture is handed to the script as a pointer-kind value whose pointer bits are just the
// texture number; it must not be dereferenced. A negative number means no texture and comes back
// as the real -1.
void SetResultTexture(RValue& result, int32_t texture)
{
    if (texture < 0) return SetReal(&result, -1);
    result.ptr = reinterpret_cast<void*>(static_cast<intptr_t>(texture));
    result.flags = 0;
    result.kind = VALUE_PTR;
}

// Narrows a span of n at a (and its partner at b) to [0, limit).
void ClipSpan(int64_t& a, int64_t& b, int64_t& n, int64_t limit)
{
    // The order matters: b and n must use the negative a before it is zeroed. With a = -3, b = 10,
    // n = 8 and limit = 4, b becomes 13, n becomes 5 and a becomes 0; the next line then cuts n to
    // 4.
    if (a < 0) b -= a, n += a, a = 0;
    // A start at or past the limit makes n zero or negative, which the caller must treat as
    // nothing left.
    n = std::min(n, limit - a);
}

// Copies a rectangle between two surfaces that the caller has already found to exist. Target and
// GPU state are nested: target set, state pushed, state popped, target reset, so the drawing that
// follows finds both as they were.
void CopyRect(int32_t dest, int32_t x, int32_t y, int32_t source, int32_t sx, int32_t sy, int32_t w, int32_t h)
{
    // Clipped to both surfaces first, in 64 bits: arguments of any size copy
    // only what both hold, and nothing outside them is drawn or sampled.
    int64_t dx = x, dy = y, fx = sx, fy = sy, cw = w, ch = h;
    // Each axis is clipped twice with the roles swapped, so a cut at one surface moves the start
    // in the other. For dx = -5, fx = 0, cw = 20, a source 16 wide and a target 32 wide, this call
    // cuts cw to 16 and the next gives fx = 5, cw = 11, dx = 0: source columns 5 to 15 land on 0
    // to 10.
    ClipSpan(fx, dx, cw, GetSurfaceWidth(source));
    ClipSpan(dx, fx, cw, GetSurfaceWidth(dest));
    ClipSpan(fy, dy, ch, GetSurfaceHeight(source));
    ClipSpan(dy, fy, ch, GetSurfaceHeight(dest));
    if (cw <= 0 || ch <= 0) return;
    // Nothing has been changed yet if this fails, so returning here needs no pop or reset.
    if (!SetSurfaceTarget(0, dest)) return;
    PushGpuState();
    // A straight copy: the destination takes the source's pixels, alpha included.
    SetRenderState(g_RenderStates, RS_ZTestEnable, 0);
    SetRenderState(g_RenderStates, RS_BlendEnable, 0);
    DeviceTexture* to = GetTextureApiObject(GetSurfaceTexture(dest));
    DeviceTexture* from = GetTextureApiObject(GetSurfaceTexture(source));
    // A missing texture skips only the copy; the pop and reset below must still run to balance the
    // calls above.
    if (to && from) {
        Graphics_CurrentDevice()->CopyTextureToTarget(to, static_cast<int32_t>(dx), static_cast<int32_t>(dy), from,
                                                      static_cast<int32_t>(fx), static_cast<int32_t>(fy),
                                                      static_cast<int32_t>(cw), static_cast<int32_t>(ch));
    }
    PopGpuState(g_RenderStates);
    ResetSurfaceTarget();
}
} // namespace


// The id that CreateSurface gives is the number scripts later pass to the other handlers.
void F_SurfaceCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t w = ArgI(args, argc, 0), h = ArgI(args, argc, 1);
    if (w == 0 || h == 0) RaiseError("Can't create a surface with either a width or height of 0");
    const int32_t id = CreateSurface(w, h, -1);
    SetReal(&result, id);
    Graphics_DebuggerMessage("Create %ix%i surface (id %i)", w, h, id);
}

void F_SurfaceCreateExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)argc, (void)args;
    // Stored before the error is raised, so that a script that carries on holds -1 and not a
    // usable id.
    SetReal(&result, -1);
    RaiseError("surface_create_ext() not supported");
}

// Both sides must lie in 1 to kMaxSurfaceSide, ends included. The size is tested before the id, so
// a call wrong in both reports the dimensions.
void F_SurfaceResize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t id = ArgI(args, argc, 0), w = ArgI(args, argc, 1), h = ArgI(args, argc, 2);
    if (w < 1 || w > kMaxSurfaceSide || h < 1 || h > kMaxSurfaceSide) return RaiseError("Invalid surface dimensions");
    if (!SurfaceExists(id)) return RaiseError("Surface does not exist");
    // The application surface's resize waits for the room drawing; asked for is done.
    bool resized = true;
    if (id == AppSurface().id) AppSurface_RequestResize(w, h);
    else resized = ResizeSurface(id, w, h);
    SetReal(&result, resized ? 1 : 0);
    if (resized) Graphics_DebuggerMessage("Resize surface to %ix%i (id %i)", w, h, id);
}

void F_SurfaceFree(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    const int32_t id = ArgI(args, argc, 0);
    // A negative id is passed over without an error, so freeing a surface variable that still
    // holds -1 does nothing.
    if (id < 0) return;
    // A surface still on the target stack would be returned to by a later reset, so it has to come
    // off the stack before it can be freed.
    if (IsSurfaceOnStack(id)) {
        return RaiseError("Surface in use via surface_set_target(). It can not be freed until it has been removed "
                          "from the surface stack.");
    }
    FreeSurface(id, false);
    Graphics_DebuggerMessage("Free surface (id %i)", id);
}

void F_SurfaceExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, SurfaceExists(ArgI(args, argc, 0)) ? 1 : 0); }
void F_SurfaceGetWidth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, GetSurfaceWidth(ArgI(args, argc, 0))); }
void F_SurfaceGetHeight(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, GetSurfaceHeight(ArgI(args, argc, 0))); }
// The number from GetSurfaceTexture goes through SetResultTexture, so the script gets a
// pointer-kind value, or -1 when there is no texture.
void F_SurfaceGetTexture(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetResultTexture(result, GetSurfaceTexture(ArgI(args, argc, 0))); }
void F_SurfaceGetTarget(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)argc, (void)args; SetReal(&result, GetSurfaceTarget()); }
// Works on slot 0, the same slot CopyRect borrows. A refusal by SetSurfaceTarget reaches the
// script as 0, not as an error raised here.
void F_SurfaceSetTarget(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, SetSurfaceTarget(0, ArgI(args, argc, 0)) ? 1 : 0); }
void F_SurfaceGetTargetExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, GetSurfaceTargetSlot(ArgI(args, argc, 0))); }
void F_SurfaceSetTargetExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t slot = ArgI(args, argc, 0), id = ArgI(args, argc, 1);
    SetReal(&result, SetSurfaceTarget(slot, id) ? 1 : 0);
}
void F_SurfaceResetTarget(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)argc, (void)args; SetReal(&result, ResetSurfaceTarget() ? 1 : 0); }
// The script says disable while the module stores enable, so the flag is inverted here and again
// in the getter; a script reads back what it set.
void F_SurfaceDepthDisable(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)result; SetSurfaceDepthBuffer(!BRGetBool(args, argc, 0)); }
void F_SurfaceGetDepthDisable(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)argc, (void)args; SetReal(&result, SurfaceDepthBuffer() ? 0 : 1); }

void F_DrawSurface(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    int32_t id;
    if (!ExistingSurface(args, argc, &id)) return;
    DrawSurface(id, ArgF(args, argc, 1), ArgF(args, argc, 2));
}

void F_DrawSurfaceExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    int32_t id;
    if (!ExistingSurface(args, argc, &id)) return;
    // Reading into locals fixes the order of the reads, which C++ leaves open for the arguments of
    // one call; if several are missing, the lowest index is reported first.
    const float x = ArgF(args, argc, 1), y = ArgF(args, argc, 2), xs = ArgF(args, argc, 3), ys = ArgF(args, argc, 4);
    const float rot = ArgF(args, argc, 5);
    const uint32_t colour = ArgC(args, argc, 6);
    DrawSurfaceExt(id, colour, x, y, xs, ys, rot, ArgF(args, argc, 7));
}

void F_DrawSurfaceStretched(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    int32_t id;
    if (!ExistingSurface(args, argc, &id)) return;
    // The plain form draws with white, which leaves the surface's colours untinted, and the
    // current draw alpha; the Ext form takes both from the script.
    DrawSurfaceStretched(id, 0xFFFFFF, ArgF(args, argc, 1), ArgF(args, argc, 2), ArgF(args, argc, 3),
                         ArgF(args, argc, 4), GetDrawAlpha());
}

void F_DrawSurfaceStretchedExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    int32_t id;
    if (!ExistingSurface(args, argc, &id)) return;
    const float x = ArgF(args, argc, 1), y = ArgF(args, argc, 2), w = ArgF(args, argc, 3), h = ArgF(args, argc, 4);
    const uint32_t colour = ArgC(args, argc, 5);
    DrawSurfaceStretched(id, colour, x, y, w, h, ArgF(args, argc, 6));
}

void F_DrawSurfacePart(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    int32_t id;
    if (!ExistingSurface(args, argc, &id)) return;
    const float l = ArgF(args, argc, 1), t = ArgF(args, argc, 2), w = ArgF(args, argc, 3), h = ArgF(args, argc, 4);
    // Scale 1 on both axes draws the part at its own size.
    DrawSurfacePart(id, 0xFFFFFF, l, t, w, h, ArgF(args, argc, 5), ArgF(args, argc, 6), 1, 1, GetDrawAlpha());
}

void F_DrawSurfacePartExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    int32_t id;
    if (!ExistingSurface(args, argc, &id)) return;
    const float l = ArgF(args, argc, 1), t = ArgF(args, argc, 2), w = ArgF(args, argc, 3), h = ArgF(args, argc, 4);
    const float x = ArgF(args, argc, 5), y = ArgF(args, argc, 6), xs = ArgF(args, argc, 7), ys = ArgF(args, argc, 8);
    const uint32_t colour = ArgC(args, argc, 9);
    DrawSurfacePart(id, colour, l, t, w, h, x, y, xs, ys, ArgF(args, argc, 10));
}

void F_DrawSurfaceGeneral(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    int32_t id;
    if (!ExistingSurface(args, argc, &id)) return;
    const float l = ArgF(args, argc, 1), t = ArgF(args, argc, 2), w = ArgF(args, argc, 3), h = ArgF(args, argc, 4);
    const float x = ArgF(args, argc, 5), y = ArgF(args, argc, 6), xs = ArgF(args, argc, 7), ys = ArgF(args, argc, 8);
    const float rot = ArgF(args, argc, 9);
    // Four colours and a closing alpha make this the longest list, 15 arguments with the surface
    // id; the colours are passed on in script order.
    const uint32_t c1 = ArgC(args, argc, 10), c2 = ArgC(args, argc, 11), c3 = ArgC(args, argc, 12),
                   c4 = ArgC(args, argc, 13);
    DrawSurfaceGeneral(id, c1, c2, c3, c4, l, t, w, h, x, y, xs, ys, rot, ArgF(args, argc, 14));
}

void F_DrawSurfaceTiled(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    int32_t id;
    if (!ExistingSurface(args, argc, &id)) return;
    const float x = ArgF(args, argc, 1), y = ArgF(args, argc, 2);
    // The tiled area is the running room, from 0, 0 to its width and height, so without a room
    // nothing is drawn. The arguments are read first, so a missing one is still reported.
    if (!g_RunRoom) return;
    DrawSurfaceTiled(id, true, true, 0xFFFFFF, x, y, 1, 1, 0, 0, static_cast<float>(g_RunRoom->width),
                     static_cast<float>(g_RunRoom->height), GetDrawAlpha());
}

void F_DrawSurfaceTiledExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    int32_t id;
    if (!ExistingSurface(args, argc, &id)) return;
    const float x = ArgF(args, argc, 1), y = ArgF(args, argc, 2), xs = ArgF(args, argc, 3), ys = ArgF(args, argc, 4);
    const uint32_t colour = ArgC(args, argc, 5);
    const float alpha = ArgF(args, argc, 6);
    if (!g_RunRoom) return;
    DrawSurfaceTiled(id, true, true, colour, x, y, xs, ys, 0, 0, static_cast<float>(g_RunRoom->width),
                     static_cast<float>(g_RunRoom->height), alpha);
}

void F_SurfaceSave(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    int32_t id;
    if (!ExistingSurface(args, argc, &id)) return;
    const char* name = BRGetString(args, argc, 1);
    SaveRect(id, name, 0, 0, GetSurfaceWidth(id), GetSurfaceHeight(id));
}

void F_SurfaceSavePart(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    int32_t id;
    if (!ExistingSurface(args, argc, &id)) return;
    const char* name = BRGetString(args, argc, 1);
    const int32_t x = ArgI(args, argc, 2), y = ArgI(args, argc, 3), w = ArgI(args, argc, 4), h = ArgI(args, argc, 5);
    SaveRect(id, name, x, y, w, h);
}

namespace {
// Packs one pixel with byte 0 lowest: bytes 0x11, 0x22, 0x33, 0x44 give 0x44332211. False means
// the surface does not exist and out was not written; a failed read, by contrast, returns true
// with a pixel of 0.
bool PixelOf(RValue* args, int32_t argc, uint32_t* out)
{
    int32_t id;
    if (!ExistingSurface(args, argc, &id)) return false;
    const int32_t x = ArgI(args, argc, 1), y = ArgI(args, argc, 2);
    uint8_t p[4] = {};
    *out = 0;
    if (ReadSurfaceRect(id, x, y, 1, 1, p)) *out = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    return true;
}
} // namespace

void F_SurfaceGetPixelExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    uint32_t pixel;
    if (PixelOf(args, argc, &pixel)) SetReal(&result, pixel);
}

void F_SurfaceGetPixel(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    uint32_t pixel;
    // The mask drops the top byte, the alpha: 0x44332211 becomes 0x332211.
    if (PixelOf(args, argc, &pixel)) SetReal(&result, pixel & 0xFFFFFFu);
}

void F_SurfaceCopy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    const int32_t dest = ArgI(args, argc, 0), x = ArgI(args, argc, 1), y = ArgI(args, argc, 2);
    const int32_t source = ArgI(args, argc, 3);
    // ExistingSurface looks at argument 0 alone, so both ids are tested here; CopyRect relies on
    // it when it asks for their sizes.
    if (!SurfaceExists(dest) || !SurfaceExists(source)) return RaiseError("%s", kNoSurface);
    CopyRect(dest, x, y, source, 0, 0, GetSurfaceWidth(source), GetSurfaceHeight(source));
}

void F_SurfaceCopyPart(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    const int32_t dest = ArgI(args, argc, 0), x = ArgI(args, argc, 1), y = ArgI(args, argc, 2);
    const int32_t source = ArgI(args, argc, 3), sx = ArgI(args, argc, 4), sy = ArgI(args, argc, 5);
    const int32_t w = ArgI(args, argc, 6), h = ArgI(args, argc, 7);
    if (!SurfaceExists(dest) || !SurfaceExists(source)) return RaiseError("%s", kNoSurface);
    // Offsets and sizes go in unchecked because CopyRect clips them; a zero or negative size
    // copies nothing.
    CopyRect(dest, x, y, source, sx, sy, w, h);
}

void F_ScreenSave(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    const char* name = BRGetString(args, argc, 0);
    // The part of the window that shows the application surface.
    int32_t rect[4] = {0, 0, Graphics_WindowWidth(), Graphics_WindowHeight()};
    // The rectangle starts as the whole window and is then handed over for adjustment; its order
    // is x, y, width, height.
    AppSurface_PictureRect(rect);
    SaveScreenRect(name, rect[0], rect[1], rect[2], rect[3]);
}

void F_ScreenSavePart(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    const char* name = BRGetString(args, argc, 0);
    // Held in 64 bits so that adding a large negative offset to a size cannot overflow.
    int64_t x = ArgI(args, argc, 1), y = ArgI(args, argc, 2), w = ArgI(args, argc, 3), h = ArgI(args, argc, 4);
    // Cutting at the left edge shortens the width by the same amount: x = -10, w = 100 becomes x =
    // 0, w = 90. In a window 640 wide, x = 600, w = 100 is cut to 40 by the minimum below.
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    w = std::min<int64_t>(w, Graphics_WindowWidth() - x);
    h = std::min<int64_t>(h, Graphics_WindowHeight() - y);
    if (w < 1 || h < 1) return;
    SaveScreenRect(name, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                   static_cast<int32_t>(h));
}

// The script's real counts as true only above 0.5, so 0.5 itself means off.
void F_ApplicationSurfaceDrawEnable(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)result; AppSurface().drawEnabled = BRGetReal(args, argc, 0) > 0.5; }
void F_ApplicationSurfaceEnable(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)result; AppSurface_Enable(BRGetReal(args, argc, 0) > 0.5); }
void F_ApplicationSurfaceIsEnabled(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)argc, (void)args; SetReal(&result, AppSurface().enabled ? 1 : 0); }
