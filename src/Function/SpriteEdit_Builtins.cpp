// Resource rows that make and edit sprites at run time (files, downloads,
// surfaces, copies, merges, masks, saving), make their textures resident or
// release them, set their playback speed, and read texture groups.
#include "Function/SpriteEdit_Builtins.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Animation/Animation_PlainObject.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Package.h"
#include "Code/Code_Value.h"
#include "Function/Array_Result.h"
#include "Function/DataStructure_Native.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_ImageWriter.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/VertexBatch.h"
#include "Networking/Http_Client.h"
#include "Object/Object_EventType.h"
#include "Platform/Console.h"
#include "Platform/TBitmap.h"
#include "Sprite/SpriteDraw_Builtins.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Downloads.h"
#include "Sprite/Sprite_Main.h"
#include "Sprite/Sprite_NineSlice.h"


namespace {
// Script calls arrive here with raw arguments, which Int, Flag and BRGetString convert before
// SpriteData turns a sprite index into a CSprite. Most editing bodies then check the sprite's
// kind, since much of the work needs bitmap frames, and pass the change to CSprite or the sprite
// table. Names go through AddSprite or ReplaceSprite, which load a file at once or start a
// download that SpriteDownloaded finishes later with the settings stored under the request id.
// Bodies that release textures flush the draw batch first. Failures either raise a script error or
// log a line and leave a default result.
bool Flag(RValue* args, int32_t argc, int32_t i) { return BRGetInt32(args, argc, i) > 0; }
int32_t Int(RValue* args, int32_t argc, int32_t i) { return BRGetInt32(args, argc, i); }

bool IsUrl(const char* name)
{
    return name && (std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0);
}
// These three kind tests read through the pointer without a null check, so a caller has to rule
// out a missing sprite first.
bool IsBitmap(const CSprite* s) { return s->kind == static_cast<int32_t>(SpriteKind::Bitmap); }
bool IsVector(const CSprite* s) { return s->kind == static_cast<int32_t>(SpriteKind::Vector); }
bool IsSkeletal(const CSprite* s) { return s->kind == static_cast<int32_t>(SpriteKind::Skeletal); }

// ---------------------------------------------------------------- downloads

int32_t SpriteDownloaded(HTTP_REQ_CONTEXT* c, void*, int32_t* mapId)
{
    // Runs when a request begun by StartDownload ends. It builds the event's map, then tries to
    // load the body into the sprite that has been waiting for it.
    const char* url = c->url ? c->url : "";
    int32_t index = -1;
    SpriteLoadSettings settings;
    // The request context has no sprite index, so the index and settings come back by request id.
    // This has to precede the map, whose "id" entry reports the index.
    SpriteDownloads_Take(c->id, &index, &settings);
    *mapId = CreateDsMap(4, "filename", 0.0, url, "id", static_cast<double>(index), nullptr, "http_status",
                         static_cast<double>(c->httpStatus), nullptr, "status", c->dataLength > 0 ? 0.0 : -1.0,
                         nullptr);
    // SpriteData is asked again because a script can delete the sprite while the request is
    // running. The map's "status" depends on the data length alone, but decoding also needs HTTP
    // status 200.
    if (c->httpStatus == 200 && c->dataLength > 0 && c->data && SpriteData(index)) {
        const uint8_t* d = c->data;
        const uint64_t n = static_cast<uint64_t>(c->dataLength);
        // Recognises JPEG, GIF and PNG by their leading bytes. "GIF8" matches both GIF87a and
        // GIF89a. Each length test stands before its byte reads, so a 3-byte body can only match
        // the JPEG test and is not read past its end.
        const bool known = (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) ||
                           (n >= 4 && std::memcmp(d, "GIF8", 4) == 0) ||
                           (n >= 4 && d[0] == 0x89 && std::memcmp(d + 1, "PNG", 3) == 0);
        // An unknown signature short-circuits the decoder. Both kinds of failure share one
        // message, and the event is still sent.
        if (!known || !SpriteLoadData(index, d, n, settings)) {
            g_LogConsole.Output("Failed to decode data in Sprite_Add %s\n", url);
        }
    }
    // Reached on success and failure alike, so the script gets its image event either way and
    // reads the outcome from the map.
    return kAsyncImageLoad;
}

void StartDownload(const char* url, int32_t index, const SpriteLoadSettings& settings)
{
    g_HttpLogFlag = true;
    HTTP_REQ_CONTEXT* c = HttpGet(url, -1, SpriteDownloaded, nullptr, nullptr);
    // Stored under the id that SpriteDownloaded later takes it back with. When HttpGet gives no
    // context, nothing is recorded and the sprite keeps its present state.
    if (c) SpriteDownloads_Add(c->id, index, settings);
}

int32_t AddSprite(const char* name, const SpriteLoadSettings& settings)
{
    // A null name is refused before a slot is made, so it leaves no empty sprite behind.
    if (!name) return -1;
    if (!IsUrl(name)) return SpriteAdd(name, settings);
    // The slot exists, empty, until the download arrives.
    const int32_t index = SpriteCreateEmpty();
    // The index goes back to the script before any data arrives. The later event carries the same
    // number as "id", which lets the script match the two.
    StartDownload(name, index, settings);
    return index;
}

void ReplaceSprite(RValue& result, int32_t index, const char* name, const SpriteLoadSettings& settings)
{
    // The result is -1 for a missing sprite, 1 for a file that loaded and 0 for one that did not.
    // The existence check comes first, so no download is started for a sprite that is not there.
    if (!SpriteData(index)) return SetReal(&result, -1);
    if (IsUrl(name)) {
        StartDownload(name, index, settings);
        // Here 0 means the download has been requested. Nothing in this path touches the sprite,
        // so it keeps its old picture until SpriteDownloaded loads the new one.
        return SetReal(&result, 0);
    }
    SetReal(&result, SpriteReplace(index, name, settings) ? 1 : 0);
}

int32_t CreateFromSurface(int32_t id, int32_t x, int32_t y, int32_t w, int32_t h, bool precise, bool transparent,
                          bool smooth, bool preload, int32_t xo, int32_t yo, bool keepAlpha)
{
    // The slot is made before the surface is copied, so a failed copy still returns a valid index,
    // that of an empty sprite.
    const int32_t index = SpriteCreateEmpty();
    // CopySurfaceToSprite hands over a raw pointer. The unique_ptr owns it from here and frees it
    // on return, after CreateFromBitmap has used it.
    std::unique_ptr<TBitmap> bitmap(CopySurfaceToSprite(id, x, y, w, h));
    if (bitmap) SpriteData(index)->CreateFromBitmap(bitmap.get(), precise, transparent, smooth, preload, xo, yo, keepAlpha);
    return index;
}

// ---------------------------------------------------------------- textures

// The device texture of a table entry, made when the entry has none yet.
DeviceTexture* DeviceOf(int32_t texture)
{
    // The record check guards the second call, so only a valid table number reaches
    // GetTextureApiObject.
    return GetTextureRecordIfValid(texture) ? GetTextureApiObject(texture) : nullptr;
}

void Prefetch(int32_t texture)
{
    // Goes through DeviceOf, so a page without a device texture gets one before it is prefetched.
    // Without a current device the prefetch is skipped.
    GraphicsDevice* g = Graphics_CurrentDevice();
    if (DeviceTexture* d = DeviceOf(texture); d && g) g->PrefetchTexture(d);
}

void Release(int32_t texture)
{
    GraphicsDevice* g = Graphics_CurrentDevice();
    // Reads the page record directly instead of calling DeviceOf, which would create a texture
    // just to release it. A page with no device texture is left alone.
    const TexturePage* page = GetTextureRecordIfValid(texture);
    if (page && page->device && g) g->ReleaseGLTexture(page->device);
}

void ForEachFrameTexture(const CSprite* s, void (*apply)(int32_t))
{
    // Null frames are skipped. Frames that share a page are not merged: textures 3, 3 and 4 give
    // three calls, so the applied function has to accept a repeat.
    for (const TPageEntry* e : s->frames)
        if (e) apply(e->texture);
}

// What a single sprite's prefetch or flush does; false ends a walk.
bool ApplyToSprite(const char* who, int32_t index, void (*apply)(int32_t), RValue* result)
{
    const CSprite* s = SpriteData(index);
    // A missing sprite is logged but does not count as a failure: the result becomes 0, as on
    // success, and true lets a walk go on.
    if (!s) {
        g_LogConsole.Output("%s: Sprite id %d not found\n", who, index);
        if (result) SetReal(result, 0);
        return true;
    }
    if (IsSkeletal(s)) {
        // No skeletal runtime: such a sprite never has a skeleton here.
        g_LogConsole.Output("%s: spine sprite does not have skeleton (sprite id %d)\n", who, index);
        // Leaves result alone, so the -1 that the single-sprite callers set beforehand is what the
        // script sees. In ApplyToArray the false ends the walk.
        return false;
    }
    if (IsVector(s)) {
        g_LogConsole.Output("%s: not supported for vector sprites (sprite id %d)\n", who, index);
        return false;
    }
    ForEachFrameTexture(s, apply);
    if (result) SetReal(result, 0);
    return true;
}

void ApplyToArray(RValue& result, RValue* args, int32_t argc, const char* who, void (*apply)(int32_t))
{
    // The -1 stands until the whole array has been walked. For a bitmap sprite, a missing id, a
    // vector sprite and another bitmap sprite, the first is applied, the second is logged and
    // skipped, and the third stops the walk at -1. The fourth is never reached, and the first is
    // not undone.
    SetReal(&result, -1);
    if (argc < 1 || args[0].Kind() != VALUE_ARRAY) {
        g_LogConsole.Output("%s: parameter should be array of sprite indices\n", who);
        return;
    }
    RefDynamicArrayOfRValue* a = args[0].pArray;
    // An array with a length but no storage is refused, while an empty one passes and ends with 0.
    if (!a || (a->m_length > 0 && !a->m_elements)) {
        g_LogConsole.Output("%s: array parameter invalid\n", who);
        return;
    }
    for (int32_t i = 0; i < a->m_length; ++i) {
        // Re-read each time: an element is converted, never kept.
        const int32_t index = BRGetInt32(a->m_elements, a->m_length, i);
        const CSprite* s = SpriteData(index);
        if (!s) {
            g_LogConsole.Output("%s: Sprite id %d not found\n", who, index);
            continue;
        }
        // The null result keeps ApplyToSprite from writing 0 after each sprite, which would hide
        // an early stop.
        if (!ApplyToSprite(who, index, apply, nullptr)) return;
    }
    SetReal(&result, 0);
}

void AppendReal(RefDynamicArrayOfRValue* a, double v)
{
    RValue r;
    SetReal(&r, v);
    ArrayAppendValue(a, &r);
}

enum class GroupList { Textures, Sprites, Fonts, Tilesets };

void GroupIds(RValue& result, RValue* args, int32_t argc, const char* who, GroupList list)
{
    if (argc != 1) return RaiseError("%s() - needs the name of the texture group", who);
    // The array becomes the result before the group is looked up, so an unknown name yields an
    // empty array and no error.
    RefDynamicArrayOfRValue* a = NewArrayResult(result);
    // Holds the new array against collection while elements are appended to it.
    GCHolderScope holder(a);
    const TextureGroup* g = FindTextureGroupByName(BRGetString(args, argc, 0));
    if (!g) return;
    // Texture numbers sit in an ordinary array in memory, unlike the other three lists, which are
    // read from the package data below.
    if (list == GroupList::Textures) {
        for (uint32_t i = 0; i < g->textureCount; ++i) AppendReal(a, g->textures[i]);
        return;
    }
    // These are offsets into the package, not pointers. Entry i is a 32-bit id at first + 4 * i,
    // so with first at 1000 the third id (i = 2) is read at 1008. The 4ull widens the sum to 64
    // bits, so it cannot wrap.
    const uint32_t first = list == GroupList::Sprites ? g->sprites : list == GroupList::Fonts ? g->fonts : g->tilesets;
    const uint32_t count =
        list == GroupList::Sprites ? g->spriteCount : list == GroupList::Fonts ? g->fontCount : g->tilesetCount;
    // The reader checked the list against the package.
    for (uint32_t i = 0; i < count; ++i) AppendReal(a, g_Package.view.I32(first + 4ull * i));
}

// A group named by a string, or one texture number: the textures to visit;
// false (with the message) for an unknown group.
bool TexturesNamed(RValue* args, int32_t argc, const char* who, std::vector<int32_t>* out)
{
    if (argc >= 1 && args[0].Kind() == VALUE_STRING) {
        const char* name = BRGetString(args, argc, 0);
        const TextureGroup* g = FindTextureGroupByName(name);
        if (!g) {
            g_LogConsole.Output("%s(): Texture group %s not found\n", who, name ? name : "");
            return false;
        }
        // Copies the group's whole texture list, so callers loop the same way over a group and
        // over a single texture.
        out->assign(g->textures, g->textures + g->textureCount);
        return true;
    }
    // The number is not checked here. Prefetch, Release and F_TextureIsReady each look it up with
    // GetTextureRecordIfValid.
    out->push_back(BRGetInt32(args, argc, 0));
    return true;
}
} // namespace

// ---------------------------------------------------------------- editing

void F_SpriteCollisionMask(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t index = Int(args, argc, 0);
    // Flag counts only integers above zero as true, so -1 reads as false.
    const bool separate = Flag(args, argc, 1);
    const int32_t mode = Int(args, argc, 2);
    const int32_t l = Int(args, argc, 3), t = Int(args, argc, 4), r = Int(args, argc, 5), b = Int(args, argc, 6);
    const int32_t shape = Int(args, argc, 7);
    // Moves the tolerance into the top byte of a 32-bit value: 5 becomes 0x05000000 and 255
    // becomes 0xFF000000. The cast to unsigned comes before the shift, so higher bits simply drop
    // out and 256 becomes 0.
    const uint32_t tolerance = static_cast<uint32_t>(Int(args, argc, 8)) << 24;
    CSprite* s = SpriteData(index);
    // A missing or empty sprite returns quietly, ahead of the kind check, so a sprite without
    // frames raises no error whatever its kind.
    if (!s || s->frameCount <= 0) return;
    // The test accepts bitmap sprites only, so a skeletal sprite ends here too, with the same
    // message.
    if (!IsBitmap(s)) return RaiseError("sprite_collision_mask: not supported for vector sprites");
    s->precise = true;
    s->SetCollisionMask(separate, mode, l, t, r, b, shape, tolerance);
    // Follows the mask change so that the refresh sees the new mask. Instances are marked last,
    // once the sprite is complete.
    s->RefreshGeometry();
    MarkInstancesUsingSprite(index);
}

// Reads no arguments, so it can serve a row with any argument list.
void F_ReturnZero(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, 0); }

void F_SpriteSetAlphaFromSprite(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CSprite* to = SpriteData(Int(args, argc, 0));
    CSprite* from = SpriteData(Int(args, argc, 1));
    // If either sprite is missing, the call returns silently and result is not written.
    if (!to || !from) return;
    if (!IsBitmap(to)) {
        return RaiseError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a "
                          "vector sprite");
    }
    if (!IsBitmap(from)) {
        return RaiseError("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive "
                          "transparency from is a vector sprite");
    }
    to->SetAlphaFromSprite(*from);
}

void F_SpriteAdd(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SpriteLoadSettings o;
    const char* name = BRGetString(args, argc, 0);
    o.frameCount = Int(args, argc, 1);
    o.transparent = Flag(args, argc, 2);
    o.smooth = Flag(args, argc, 3);
    o.xOrigin = Int(args, argc, 4);
    o.yOrigin = Int(args, argc, 5);
    // The script cannot pass precise or preload in this form, so both are fixed. F_SpriteAddOld
    // reads them from its arguments.
    o.precise = false;
    o.preload = false;
    // For a URL this is the index of a sprite that is still empty, and for a null name it is -1.
    SetReal(&result, AddSprite(name, o));
}

void F_SpriteAddOld(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The argument order differs from F_SpriteAdd: precise at 2 and preload at 5 push the origin
    // from positions 4 and 5 to 6 and 7.
    SpriteLoadSettings o;
    const char* name = BRGetString(args, argc, 0);
    o.frameCount = Int(args, argc, 1);
    o.precise = Flag(args, argc, 2);
    o.transparent = Flag(args, argc, 3);
    o.smooth = Flag(args, argc, 4);
    o.preload = Flag(args, argc, 5);
    o.xOrigin = Int(args, argc, 6);
    o.yOrigin = Int(args, argc, 7);
    SetReal(&result, AddSprite(name, o));
}

void F_SpriteCreateFromSurface(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // One argument drives two settings: it is passed as the transparent flag, and its inverse as
    // keepAlpha. The surface's alpha is therefore kept only when the background is not removed.
    // Precise is fixed to true and preload to false.
    const bool removeBack = Flag(args, argc, 5);
    const int32_t index = CreateFromSurface(Int(args, argc, 0), Int(args, argc, 1), Int(args, argc, 2),
                                            Int(args, argc, 3), Int(args, argc, 4), true, removeBack,
                                            Flag(args, argc, 6), false, Int(args, argc, 7), Int(args, argc, 8),
                                            !removeBack);
    SetReal(&result, index);
}

void F_SpriteCreateFromSurfaceOld(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Reads precise, transparent, smooth and preload from arguments 5 to 8 and the origin from 9
    // and 10. Here keepAlpha is true even when the transparent flag is set.
    const int32_t index = CreateFromSurface(Int(args, argc, 0), Int(args, argc, 1), Int(args, argc, 2),
                                            Int(args, argc, 3), Int(args, argc, 4), Flag(args, argc, 5),
                                            Flag(args, argc, 6), Flag(args, argc, 7), Flag(args, argc, 8),
                                            Int(args, argc, 9), Int(args, argc, 10), true);
    SetReal(&result, index);
}

void F_SpriteAddFromSurface(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t index = Int(args, argc, 0);
    const int32_t id = Int(args, argc, 1);
    const int32_t x = Int(args, argc, 2), y = Int(args, argc, 3), w = Int(args, argc, 4), h = Int(args, argc, 5);
    // The older list declares six arguments: the flags are read only when passed.
    const bool removeBack = argc > 6 && Flag(args, argc, 6);
    const bool smooth = argc > 7 && Flag(args, argc, 7);
    CSprite* s = SpriteData(index);
    if (!s) return;
    if (!IsBitmap(s)) return RaiseError("sprite_add_from_surface: not supported with vector sprites");
    // New frames are added to a sprite that has its bitmaps in memory. A sprite with frames but no
    // bitmaps is refused, while one with no frames at all passes and gets its first frame here.
    if (s->frameCount > 0 && !s->HasBitmaps()) {
        return RaiseError("sprite_add_from_surface() requires the destination sprite to have been duplicated");
    }
    std::unique_ptr<TBitmap> bitmap(CopySurfaceToSprite(id, x, y, w, h));
    // A failed copy leaves the sprite as it was, and its instances are not marked.
    if (!bitmap) return;
    s->AddFrameFromBitmap(bitmap.get(), removeBack, smooth, !removeBack);
    MarkInstancesUsingSprite(index);
}

void F_SpriteReplace(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SpriteLoadSettings o;
    const int32_t index = Int(args, argc, 0);
    const char* name = BRGetString(args, argc, 1);
    o.frameCount = Int(args, argc, 2);
    o.transparent = Flag(args, argc, 3);
    o.smooth = Flag(args, argc, 4);
    o.xOrigin = Int(args, argc, 5);
    o.yOrigin = Int(args, argc, 6);
    // Fixed like the same settings in F_SpriteAdd, but to true instead of false.
    o.precise = true;
    o.preload = true;
    ReplaceSprite(result, index, name, o);
}

void F_SpriteReplaceOld(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The sprite index comes first, so each setting sits one position later than in
    // F_SpriteAddOld: the frame count is at 2 and the origin at 7 and 8.
    SpriteLoadSettings o;
    const int32_t index = Int(args, argc, 0);
    const char* name = BRGetString(args, argc, 1);
    o.frameCount = Int(args, argc, 2);
    o.precise = Flag(args, argc, 3);
    o.transparent = Flag(args, argc, 4);
    o.smooth = Flag(args, argc, 5);
    o.preload = Flag(args, argc, 6);
    o.xOrigin = Int(args, argc, 7);
    o.yOrigin = Int(args, argc, 8);
    ReplaceSprite(result, index, name, o);
}

// Failure is reported as -1, not 0.
void F_SpriteDelete(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, SpriteDelete(Int(args, argc, 0)) ? 1 : -1); }

void F_SpriteDuplicate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t index = Int(args, argc, 0);
    const CSprite* s = SpriteData(index);
    // Set before the checks, so a missing sprite gives -1 without an error, and the two error
    // paths leave -1 as well.
    SetReal(&result, -1);
    if (!s) return;
    if (IsSkeletal(s)) return RaiseError("sprite_duplicate: not supported for skeleton based sprites");
    if (IsVector(s)) return RaiseError("sprite_duplicate: not supported for vector sprites");
    SetReal(&result, SpriteDuplicate(index));
}

namespace {
// The checks sprite_assign and sprite_merge share, in their order; false
// once an error is raised.
bool PairAllowed(const char* what, const char* missing, const CSprite* to, const CSprite* from)
{
    // Has to come before the table below: building it evaluates all four kind tests, and each one
    // reads through its pointer.
    if (!to || !from) {
        // The text is passed through "%s" so that it is not itself read as a format string.
        RaiseError("%s", missing);
        return false;
    }
    const struct {
        bool applies;
        const char* text;
    } checks[] = {
        {IsVector(to), "not supported for vector sprites - destination sprite is a vector sprite"},
        {IsVector(from), "not supported for vector sprites - source sprite is a vector sprite"},
        {IsSkeletal(to), "not supported for skeleton based sprites - destination sprite is a skeleton sprite"},
        {IsSkeletal(from), "not supported for skeleton based sprites - source sprite is a skeleton sprite"},
    };
    // Only the first match is raised, so the table order decides the message. With two vector
    // sprites, the error names the destination.
    for (const auto& c : checks) {
        if (c.applies) {
            RaiseError("%s: %s", what, c.text);
            return false;
        }
    }
    return true;
}
} // namespace

void F_SpriteAssign(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t to = Int(args, argc, 0), from = Int(args, argc, 1);
    if (!PairAllowed("sprite_assign", "Cannot assign to or from non-existing sprite", SpriteData(to), SpriteData(from)))
        return;
    // Instances are marked only after a successful assign, and only those of the destination, the
    // sprite that changed.
    if (!SpriteAssign(to, from)) return RaiseError("Error assigning a sprite.");
    MarkInstancesUsingSprite(to);
}

void F_SpriteMerge(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t to = Int(args, argc, 0), from = Int(args, argc, 1);
    CSprite* a = SpriteData(to);
    CSprite* b = SpriteData(from);
    // Past this line both pointers are known to be non-null, so they can be dereferenced.
    if (!PairAllowed("sprite_merge", "Cannot merge to or from non-existing sprite", a, b)) return;
    a->Merge(*b);
    MarkInstancesUsingSprite(to);
}

void F_SpriteSave(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t index = Int(args, argc, 0), frame = Int(args, argc, 1);
    const char* name = BRGetString(args, argc, 2);
    const CSprite* s = SpriteData(index);
    if (!s) return;
    if (!IsBitmap(s)) return RaiseError("sprite_save: not supported for vector sprites");
    // A sprite that keeps no bitmaps in memory has an empty list, so every frame number fails
    // here. A null file name ends with the same message.
    if (frame < 0 || static_cast<size_t>(frame) >= s->bitmaps.size() || !name) {
        g_LogConsole.Output("sprite_save() failed - no bitmap data available\n");
        return;
    }
    const CBitmap32& b = *s->bitmaps[static_cast<size_t>(frame)];
    int32_t bytes = 0;
    const uint32_t* pixels = b.GetData(&bytes);
    if (pixels) WritePng(name, reinterpret_cast<const uint8_t*>(pixels), b.GetWidth(), b.GetHeight());
}

void F_SpriteSaveStrip(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t index = Int(args, argc, 0);
    const char* name = BRGetString(args, argc, 1);
    const CSprite* s = SpriteData(index);
    if (!s || s->frameCount < 1) return;
    if (!IsBitmap(s)) return RaiseError("sprite_save_strip: not supported for vector sprites");
    // Held in 64 bits so that w * count cannot overflow before it is compared with the limit.
    const int64_t w = s->width, h = s->height, count = s->frameCount;
    if (w <= 0 || h <= 0 || w * count > kMaxDeviceSide) return;
    // The frames lie side by side in one row: ten frames of 64 by 32 make a strip of 640 by 32.
    // The fill value remains wherever a frame's bitmap is smaller than the sprite.
    std::vector<uint32_t> strip(static_cast<size_t>(w * count * h), 0xFF000000u);
    for (int64_t f = 0; f < count; ++f) {
        // Leaves before WritePng is called, so a missing frame produces no file instead of a
        // partial strip.
        if (static_cast<size_t>(f) >= s->bitmaps.size()) {
            g_LogConsole.Output("sprite_save_strip() failed - Missing bitmap data\n");
            return;
        }
        const CBitmap32& b = *s->bitmaps[static_cast<size_t>(f)];
        // Clips to the smaller of bitmap and cell, so an oversized bitmap cannot spill into the
        // next frame's cell or past the strip.
        const int64_t bw = std::min<int64_t>(b.GetWidth(), w), bh = std::min<int64_t>(b.GetHeight(), h);
        // A strip row is w * count pixels and frame f starts f * w into it. With w = 4 and count =
        // 3, pixel x = 3, y = 1 of frame 2 lands at 12 + 8 + 3 = 23, the last pixel of the second
        // row.
        for (int64_t y = 0; y < bh; ++y)
            for (int64_t x = 0; x < bw; ++x)
                strip[static_cast<size_t>(y * w * count + f * w + x)] =
                    b.Pixel(static_cast<int32_t>(x), static_cast<int32_t>(y));
    }
    if (name) {
        WritePng(name, reinterpret_cast<const uint8_t*>(strip.data()), static_cast<int32_t>(w * count),
                 static_cast<int32_t>(h));
    }
}

// ---------------------------------------------------------------- residency and speed

void F_SpritePrefetch(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // ApplyToSprite replaces this with 0 unless the sprite's kind is unsupported.
    SetReal(&result, -1);
    ApplyToSprite("sprite_prefetch", Int(args, argc, 0), Prefetch, &result);
}

void F_SpriteFlush(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    const int32_t index = Int(args, argc, 0);
    // No pending draw may refer to a released texture.
    if (SpriteData(index)) FlushBatch();
    ApplyToSprite("sprite_flush", index, Release, &result);
}

void F_SpritePrefetchMulti(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { ApplyToArray(result, args, argc, "sprite_prefetch_multi", Prefetch); }

void F_SpriteFlushMulti(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Flushes once ahead of the whole walk, since any sprite in the array may have draws pending.
    // Arguments that hold no array skip the flush, and ApplyToArray then reports them.
    if (argc >= 1 && args[0].Kind() == VALUE_ARRAY && args[0].pArray) FlushBatch();
    ApplyToArray(result, args, argc, "sprite_flush_multi", Release);
}

void F_SpriteSetSpeed(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t index = Int(args, argc, 0);
    // Narrowed to float, so F_SpriteGetSpeed reads 0.1 back as roughly 0.1000000015.
    const float speed = static_cast<float>(BRGetReal(args, argc, 1));
    const int32_t type = Int(args, argc, 2);
    CSprite* s = SpriteData(index);
    if (!s) {
        g_LogConsole.Output("Sprite id %d not found\n", index);
        return;
    }
    s->playbackSpeed = speed;
    s->playbackSpeedType = type;
    // Comes after both fields are stored, so the refresh sees the new speed together with its
    // type.
    s->RefreshGeometry();
}

void F_SpriteGetSpeedType(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t index = Int(args, argc, 0);
    const CSprite* s = SpriteData(index);
    if (!s) g_LogConsole.Output("Sprite id %d not found\n", index);
    // A missing sprite is logged and answered with -1, as in F_SpriteGetSpeed.
    SetReal(&result, s ? s->playbackSpeedType : -1);
}

void F_SpriteGetSpeed(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const int32_t index = Int(args, argc, 0);
    const CSprite* s = SpriteData(index);
    if (!s) g_LogConsole.Output("Sprite id %d not found\n", index);
    SetReal(&result, s ? s->playbackSpeed : -1);
}

// ---------------------------------------------------------------- textures and groups

void F_TextureIsReady(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    std::vector<int32_t> textures;
    // The 0 stands unless every texture passes, so one page without a device texture makes the
    // whole group not ready. A group with no textures counts as ready.
    SetReal(&result, 0);
    if (!TexturesNamed(args, argc, "texture_is_ready", &textures)) return;
    for (int32_t t : textures) {
        // Looks at the record only, so asking about a texture never creates it.
        const TexturePage* page = GetTextureRecordIfValid(t);
        if (!page || !page->device || page->device->name == 0) return;
    }
    SetReal(&result, 1);
}

void F_TexturePrefetch(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    std::vector<int32_t> textures;
    // This is the result whether or not the name is found, so scripts cannot tell the two apart by
    // the value.
    SetReal(&result, -1);
    if (TexturesNamed(args, argc, "texture_prefetch", &textures))
        for (int32_t t : textures) Prefetch(t);
}

void F_TextureFlush(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    std::vector<int32_t> textures;
    SetReal(&result, -1);
    if (!TexturesNamed(args, argc, "texture_flush", &textures)) return;
    // Pending draws go out before the first release, and only once the name has been resolved, so
    // an unknown group costs no flush.
    FlushBatch();
    for (int32_t t : textures) Release(t);
}

void F_TextureGroupGetTextures(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { GroupIds(result, args, argc, "texturegroup_get_textures", GroupList::Textures); }
void F_TextureGroupGetSprites(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { GroupIds(result, args, argc, "texturegroup_get_sprites", GroupList::Sprites); }
void F_TextureGroupGetFonts(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { GroupIds(result, args, argc, "texturegroup_get_fonts", GroupList::Fonts); }
void F_TextureGroupGetTilesets(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { GroupIds(result, args, argc, "texturegroup_get_tilesets", GroupList::Tilesets); }

void F_TextureDebugMessages(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Texture_SetDebugLevel(Int(args, argc, 0));
    SetReal(&result, -1);
}

// ---------------------------------------------------------------- nine-slice

namespace {
// Overwrites the fields without regard to what the value held, so it should not be used on one
// that still owns a string or an array.
void SetStructResult(RValue& result, BRObjectBase* obj)
{
    result.pObj = obj;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}
} // namespace

void F_SpriteGetNineSlice(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (argc != 1) return RaiseError("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
    const int32_t index = Int(args, argc, 0);
    CSprite* s = SpriteData(index);
    if (!s) {
        g_LogConsole.Output("Sprite id %d not found\n", index);
        return;
    }
    // Reading can change the sprite: one without a nine-slice gets a default one attached here.
    // The result is that same object, not a copy, so a script's edits to it reach the sprite.
    if (!s->NineSlice()) s->SetNineSlice(new CNineSliceData());
    SetStructResult(result, s->nineSlice);
}

void F_SpriteSetNineSlice(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (argc != 2) {
        return RaiseError("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
    }
    const int32_t index = Int(args, argc, 0);
    CSprite* s = SpriteData(index);
    if (!s) {
        g_LogConsole.Output("Sprite id %d not found\n", index);
        return;
    }
    const RValue& v = args[1];
    // The object kind is tested before the static_cast, which makes no check of its own at run
    // time.
    if (v.Kind() == VALUE_OBJECT && v.pObj && v.pObj->m_objectKind == OBJECT_KIND_NINESLICE) {
        s->SetNineSlice(static_cast<CNineSliceData*>(v.pObj));
    } else if (v.Kind() != VALUE_OBJECT && BRGetInt32(args, argc, 1) == -1) {
        // A plain -1 removes the nine-slice. Other values fall through to the message and leave
        // the sprite unchanged.
        s->SetNineSlice(nullptr);
    } else {
        g_LogConsole.Output("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
    }
}

// The new object belongs to no sprite until a script passes it to F_SpriteSetNineSlice.
void F_SpriteNineSliceCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetStructResult(result, new CNineSliceData()); }

// ---------------------------------------------------------------- sprite_get_info

namespace {
constexpr uint32_t kInfoFlags = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;

BRObjectBase* NewInfoStruct()
{
    BRObjectBase* o = AllocObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    InitPlainObject(o);
    return o;
}

// A frame's page entry as a struct of its fields.
BRObjectBase* FrameInfo(const TPageEntry& e)
{
    BRObjectBase* f = NewInfoStruct();
    // Holds the struct while its fields are added, because no other value refers to it yet.
    GCHolderScope holder(f);
    const struct {
        const char* name;
        int32_t value;
    } fields[] = {
        {"x", e.sourceX},          {"y", e.sourceY},           {"w", e.sourceWidth},
        {"h", e.sourceHeight},     {"x_offset", e.targetX},    {"y_offset", e.targetY},
        {"crop_width", e.targetWidth}, {"crop_height", e.targetHeight}, {"original_width", e.untrimmedWidth},
        {"original_height", e.untrimmedHeight}, {"texture", e.texture},
    };
    for (const auto& field : fields) f->AddReal(field.name, field.value, kInfoFlags);
    return f;
}
} // namespace

void F_SpriteGetInfo(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    CSprite* s = SpriteData(Int(args, argc, 0));
    // A missing sprite leaves result unwritten and logs nothing.
    if (!s) return;
    // Most fields are copies taken now, so a script that changes them does not change the sprite.
    // The nineslice object is the exception, as it is the sprite's own.
    BRObjectBase* info = NewInfoStruct();
    SetStructResult(result, info);
    GCHolderScope holder(info);
    info->AddReal("width", s->width, kInfoFlags);
    info->AddReal("height", s->height, kInfoFlags);
    info->AddReal("xoffset", s->xOrigin, kInfoFlags);
    info->AddReal("yoffset", s->yOrigin, kInfoFlags);
    info->AddBool("transparent", s->transparent, kInfoFlags);
    info->AddBool("smooth", s->smooth, kInfoFlags);
    info->AddBool("preload", s->preload, kInfoFlags);
    info->AddReal("type", s->kind, kInfoFlags);
    info->AddReal("bbox_left", s->bboxLeft, kInfoFlags);
    info->AddReal("bbox_top", s->bboxTop, kInfoFlags);
    info->AddReal("bbox_right", s->bboxRight, kInfoFlags);
    info->AddReal("bbox_bottom", s->bboxBottom, kInfoFlags);
    info->AddString("name", s->name ? s->name : "", kInfoFlags);
    info->AddReal("num_subimages", s->frameCount, kInfoFlags);
    // Sprites carry no sequence in this runner.
    info->AddReal("frame_speed", -1, kInfoFlags);
    info->AddReal("frame_type", -1, kInfoFlags);
    info->AddBool("use_mask", s->precise, kInfoFlags);
    // Once masks have been built, their own list gives the count. Until then it comes from the
    // packed data's count.
    info->AddReal("num_masks", s->masksBuilt ? static_cast<double>(s->masks.size()) : s->packedMaskCount, kInfoFlags);
    // Only bitmap sprites get a "frames" field, so a script has to test for it before reading it.
    if (IsBitmap(s)) {
        RValue frames;
        RefDynamicArrayOfRValue* a = NewArray();
        frames.pArray = a;
        frames.flags = 0;
        frames.kind = VALUE_ARRAY;
        GCHolderScope arrayHolder(a);
        for (const TPageEntry* e : s->frames) {
            RValue f;
            // A missing frame is reported as zeros with texture -1 instead of being skipped, so
            // positions in the array match the sprite's frame numbers.
            SetStructResult(f, FrameInfo(e ? *e : TPageEntry{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1}));
            ArrayAppendValue(a, &f);
        }
        info->AddValue("frames", &frames, kInfoFlags);
    }
    // Unlike F_SpriteGetNineSlice, this does not create a nine-slice. The field is added either
    // way and is undefined when the sprite has none.
    if (CNineSliceData* slice = s->NineSlice()) {
        info->AddObject("nineslice", slice, kInfoFlags);
    } else {
        RValue none;
        SetUndefined(&none);
        info->AddValue("nineslice", &none, kInfoFlags);
    }
}
