// The sprite table and its lookups, the "SPRT" reader, and the hooks that
// give instances their sprites' boxes and precise masks.
#include "Sprite/Sprite_Main.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Package.h"
#include "Sprite/Skeleton_Instance.h"

#include <cmath>
#include <cstring>
#include <strings.h>
#include <memory>
#include <string>
#include <vector>

#include "Code/Code_Package.h"
#include "IO/Linux/FileAreas.h"
#include "Object/Instance.h"
#include "Object/Object_Motion.h"
#include "Platform/StrHashMap.h"
#include "Room/Room_Services.h"
#include "Sprite/Skeleton_Sprite.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Vector.h"

namespace {
// The position in the table is the sprite's index. An empty slot is a deleted sprite or a record
// the package left out. The sprites live on the heap, so their addresses hold when the table
// grows. s_names is kept at the same length.
std::vector<std::unique_ptr<CSprite>> s_sprites;
// Owned by the table; the name map and the sprites point into them, so each
// lives on the heap and never moves.
std::vector<std::unique_ptr<std::string>> s_names;
// Finds the index for a name. Its entries can outlive their sprites, so a result has to be checked
// against the table, as SpriteFind does.
StrHashMap s_nameMap;

void ResetNameMap()
{
    s_nameMap.Destroy();
    s_nameMap.Create(128);
}

// ---------------------------------------------------------------- hooks

CSprite* MaskSprite(const CInstance* inst)
{
    // A mask index of 0 or more takes the place of the instance's own sprite. The result is null
    // when the chosen index has no sprite, and the mask tests below then answer true, having no
    // mask to rule the hit out.
    return SpriteData(inst->i_maskindex >= 0 ? inst->i_maskindex : inst->i_spriteindex);
}

// Rounds to the nearest whole number; in the default rounding mode halves go to the even one, so
// 2.5 gives 2 and 3.5 gives 4.
int32_t Whole(double v) { return static_cast<int32_t>(std::nearbyint(v)); }
int32_t FrameOf(const CInstance* inst)
{
    // Brings a pending image index up to date first, so the mask tested belongs to the current
    // frame. The floored result is not wrapped here.
    CatchUpImageIndex(inst);
    return static_cast<int32_t>(std::floor(inst->i_imageindex));
}
IntBox BoxOf(const CInstance* inst) { return {inst->i_bbox[0], inst->i_bbox[1], inst->i_bbox[2], inst->i_bbox[3]}; }

const SpriteGeometry* Geometry(int32_t index)
{
    const CSprite* s = SpriteData(index);
    // The pointer leads into the sprite itself and is good only as long as that sprite exists.
    return s ? &s->geometry : nullptr;
}

bool PointInMask(const CInstance* inst, float px, float py)
{
    CSprite* s = MaskSprite(inst);
    if (!s) return true;
    // Mind the argument order: the point's x stands before the scales and its y comes last, after
    // the angle.
    return PreciseCollisionPoint(s, FrameOf(inst), BoxOf(inst), Whole(inst->i_x), Whole(inst->i_y), Whole(px),
                                 inst->i_imagescalex, inst->i_imagescaley, inst->i_imageangle, Whole(py));
}

bool RectangleInMask(const CInstance* inst, int32_t l, int32_t t, int32_t r, int32_t b)
{
    CSprite* s = MaskSprite(inst);
    if (!s) return true;
    return PreciseCollisionRectangle(s, FrameOf(inst), BoxOf(inst), Whole(inst->i_x), Whole(inst->i_y), {l, t, r, b},
                                     inst->i_imagescalex, inst->i_imagescaley, inst->i_imageangle);
}

bool EllipseInMask(const CInstance* inst, int32_t l, int32_t t, int32_t r, int32_t b)
{
    CSprite* s = MaskSprite(inst);
    if (!s) return true;
    return PreciseCollisionEllipse(s, FrameOf(inst), BoxOf(inst), Whole(inst->i_x), Whole(inst->i_y), {l, t, r, b},
                                   inst->i_imagescalex, inst->i_imagescaley, inst->i_imageangle);
}

bool LineInMask(const CInstance* inst, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
    CSprite* s = MaskSprite(inst);
    if (!s) return true;
    // As with the point test the coordinates are split: x1 stands before the scales, while y1, x2
    // and y2 follow the angle.
    return PreciseCollisionLine(s, FrameOf(inst), BoxOf(inst), Whole(inst->i_x), Whole(inst->i_y), x1,
                                inst->i_imagescalex, inst->i_imagescaley, inst->i_imageangle, y1, x2, y2);
}

bool MasksOverlap(const CInstance* a, const CInstance* b)
{
    CSprite* sa = MaskSprite(a);
    CSprite* sb = MaskSprite(b);
    if (!sa || !sb) return true;
    // The second sprite stands after the first one's position, then come both sets of scales and
    // angles, and last the second one's frame, box and position.
    return PreciseCollisionSprite(sa, FrameOf(a), BoxOf(a), Whole(a->i_x), Whole(a->i_y), sb, a->i_imagescalex,
                                  a->i_imagescaley, a->i_imageangle, b->i_imagescalex, b->i_imagescaley,
                                  b->i_imageangle, FrameOf(b), BoxOf(b), Whole(b->i_x), Whole(b->i_y));
}
} // namespace

// Sprites go before the names because each sprite's name points into s_names. The map is rebuilt
// as well, since its keys point there too.
void SpriteInit()
{
    s_sprites.clear();
    s_names.clear();
    ResetNameMap();
    SkeletonResetFailedLoads();
}

// The chunk holds a count and then that many four-byte offsets, one for each record. Tables from
// an earlier load are dropped first.
bool SpriteLoad(PackageView& view, uint32_t offset, uint32_t length)
{
    SpriteInit();
    if (length < 4) ThrowPackageError("chunk SPRT: too short (%u bytes)", length);
    const uint32_t n = view.U32(offset);
    // Dividing the length avoids the overflow that 4 * n could have in 32 bits. A chunk of 20
    // bytes has room for (20 - 4) / 4 = 4 offsets.
    if (n > (length - 4) / 4) ThrowPackageError("chunk SPRT: count %u is larger than the chunk", n);
    const bool newFormat = g_GameHeader.majorVersion > 1;
    s_sprites.resize(n);
    s_names.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t rec = view.U32(offset + 4ull + 4ull * i);
        // A zero offset leaves both the sprite and its name empty, but the slot stays so that
        // later sprites keep their indexes.
        if (rec == 0) continue;
        auto sprite = std::make_unique<CSprite>();
        SpriteLoadRecord(sprite.get(), view, rec, newFormat);
        // The first word of the record is the offset of its name.
        const char* name = view.Text(view.U32(rec));
        s_names[i] = std::make_unique<std::string>(name ? name : "");
        s_nameMap.Insert(s_names[i]->c_str(), static_cast<int32_t>(i));
        sprite->index = static_cast<int32_t>(i);
        sprite->name = s_names[i]->c_str();
        // Stored last, so a slot is filled only once its record has been read completely.
        s_sprites[i] = std::move(sprite);
    }
    return true;
}

// Null both for an index outside the table and for an empty slot, so callers need this one test
// only.
CSprite* SpriteData(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= s_sprites.size()) return nullptr;
    return s_sprites[static_cast<size_t>(index)].get();
}

const char* SpriteName(int32_t index)
{
    // A filled slot has a name in s_names, which makes the dereference valid; an empty one may
    // have none.
    return SpriteData(index) ? s_names[static_cast<size_t>(index)]->c_str() : "<undefined>";
}

int32_t SpriteFind(const char* name)
{
    int32_t index = -1;
    // The entries test covers a lookup made before the map has been created.
    if (!name || !s_nameMap.entries || !s_nameMap.Find(name, &index)) return -1;
    // The map keeps the names of deleted sprites; their slots are empty.
    return SpriteData(index) ? index : -1;
}

// ---------------------------------------------------------------- run-time sprites

namespace {
// Adds a sprite at the end under a made-up name; with five slots in the table it is index 5,
// "__newsprite5". The name is not put in the map here: a caller whose load fails can then give the
// slot back without leaving a key to a freed string.
int32_t AppendSlot()
{
    const int32_t index = static_cast<int32_t>(s_sprites.size());
    auto sprite = std::make_unique<CSprite>();
    s_names.push_back(std::make_unique<std::string>("__newsprite" + std::to_string(index)));
    sprite->index = index;
    sprite->name = s_names.back()->c_str();
    s_sprites.push_back(std::move(sprite));
    return index;
}

void GiveBackLastSlot()
{
    // Valid only while the slot from AppendSlot is still the last one and its name is not in the
    // map.
    s_sprites.pop_back();
    s_names.pop_back();
}

// After a load the sprite takes its index and its name back and the name
// is (again) in the map.
void Named(int32_t index)
{
    // The slot and its name must both exist, as neither is checked.
    CSprite* s = s_sprites[static_cast<size_t>(index)].get();
    s->index = index;
    s->name = s_names[static_cast<size_t>(index)]->c_str();
    s_nameMap.Insert(s->name, index);
}

bool FileFound(const char* name)
{
    // A null name counts as not found, which SpriteReplace relies on.
    return name && (SaveFileExists(name) || BundleFileExists(name));
}

bool LoadFile(CSprite* s, const char* name, const SpriteLoadSettings& o)
{
    return s->LoadImageFile(name, o.frameCount, o.precise, o.transparent, o.smooth, o.xOrigin, o.yOrigin,
                            !o.transparent);
}
} // namespace

// Fills an empty slot within the table but never makes the table longer.
CSprite* SpriteEnsure(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= s_sprites.size()) return nullptr;
    auto& slot = s_sprites[static_cast<size_t>(index)];
    if (!slot) {
        slot = std::make_unique<CSprite>();
        // A deleted sprite's name is still here and is taken up again. Only a slot that never had
        // a record needs a made-up one.
        if (!s_names[static_cast<size_t>(index)]) {
            s_names[static_cast<size_t>(index)] = std::make_unique<std::string>("__newsprite" + std::to_string(index));
        }
        Named(index);
    }
    return slot.get();
}

int32_t SpriteAdd(const char* name, const SpriteLoadSettings& settings)
{
    if (!name || !FileFound(name)) return -1;
    const int32_t index = AppendSlot();
    const size_t length = strlen(name);
    // The length test keeps the pointer from going before the start of a short name. The case does
    // not matter: "a.BRS" counts as a vector file.
    const bool vector = length >= 4 && strcasecmp(name + length - 4, ".brs") == 0;
    CSprite* s = s_sprites.back().get();
    if (vector ? !VectorSpriteLoadFile(s, name, settings.xOrigin, settings.yOrigin) : !LoadFile(s, name, settings)) {
        // A failed load leaves the table at its former length, so the next sprite added gets this
        // same index.
        GiveBackLastSlot();
        return -1;
    }
    Named(index);
    return index;
}

bool SpriteReplace(int32_t index, const char* name, const SpriteLoadSettings& settings)
{
    // Tested before SpriteEnsure, so a missing file does not fill an empty slot.
    if (index < 0 || static_cast<size_t>(index) >= s_sprites.size() || !FileFound(name)) return false;
    CSprite* s = SpriteEnsure(index);
    const bool ok = LoadFile(s, name, settings);
    // Done whether or not the load succeeded, and likewise the marking of instances; the caller
    // learns of a failure only from the result.
    Named(index);
    MarkInstancesUsingSprite(index);
    return ok;
}

bool SpriteLoadData(int32_t index, const uint8_t* data, uint64_t length, const SpriteLoadSettings& o)
{
    // Uses SpriteData and not SpriteEnsure, so data for a deleted sprite is refused and does not
    // bring it back.
    CSprite* s = SpriteData(index);
    if (!s) return false;
    const bool ok =
        s->LoadImageData(data, length, o.frameCount, o.precise, o.transparent, o.smooth, o.xOrigin, o.yOrigin,
                         !o.transparent);
    Named(index);
    MarkInstancesUsingSprite(index);
    return ok;
}

bool SpriteDelete(int32_t index)
{
    if (!SpriteData(index)) return false;
    // Only the slot is emptied. The table keeps its length and the name stays, so other indexes do
    // not shift and new sprites are appended, not put here.
    s_sprites[static_cast<size_t>(index)].reset();
    return true;
}

int32_t SpriteDuplicate(int32_t index)
{
    if (!SpriteData(index)) return -1;
    const int32_t copyIndex = AppendSlot();
    CSprite* source = s_sprites[static_cast<size_t>(index)].get();
    CSprite* copy = s_sprites[static_cast<size_t>(copyIndex)].get();
    copy->CopyFrom(*source);
    if (!copy->HasBitmaps() && copy->PackageFrames()) {
        // The package's frames, read back so that the copy can be edited;
        // pages stored at a reduced size keep the frame's drawn size.
        std::vector<TPageEntry> shared;
        // Copied by value before the entries are rebuilt, as the old sizes are needed afterwards.
        // A missing entry still takes a place, so positions match the bitmaps.
        for (const TPageEntry* e : copy->frames) shared.push_back(e ? *e : TPageEntry{});
        if (copy->ReadBackFrames()) {
            copy->MakeTexturesAndEntries();
            for (size_t i = 0; i < copy->ownedEntries.size() && i < shared.size(); ++i) {
                const TPageEntry& old = shared[i];
                // How many times larger the frame is drawn than it is stored, cut to a whole
                // number: a target of 128 from a source of 64 gives 2, and a bitmap 64 wide gets
                // its target width of 128 back. The height uses the same factor.
                const int32_t d = old.sourceWidth > 0 ? static_cast<int32_t>(static_cast<float>(old.targetWidth) /
                                                                             static_cast<float>(old.sourceWidth))
                                                      : 1;
                TPageEntry& e = copy->ownedEntries[i];
                const CBitmap32& b = *copy->bitmaps[i];
                e.targetWidth = e.untrimmedWidth = static_cast<int16_t>(b.GetWidth() * d);
                e.targetHeight = e.untrimmedHeight = static_cast<int16_t>(b.GetHeight() * d);
            }
            copy->CreateCollisionMasks();
        }
    }
    Named(copyIndex);
    copy->RefreshGeometry();
    return copyIndex;
}

bool SpriteAssign(int32_t destination, int32_t source)
{
    CSprite* from = SpriteData(source);
    if (!from || destination < 0 || static_cast<size_t>(destination) >= s_sprites.size()) return false;
    // The table does not grow here, so the source pointer stays valid.
    CSprite* to = SpriteEnsure(destination);
    to->CopyFrom(*from);
    Named(destination);
    return true;
}

int32_t SpriteCreateEmpty()
{
    const int32_t index = AppendSlot();
    // No load can fail here, so the name goes into the map at once; AppendSlot has already set the
    // index and name.
    s_nameMap.Insert(s_names.back()->c_str(), index);
    return index;
}

int32_t SpriteCountInUse()
{
    int32_t n = 0;
    // Empty slots are left out, so the result can be lower than SpriteTableSize: five slots with
    // one deleted count as 4.
    for (const auto& s : s_sprites) n += s ? 1 : 0;
    return n;
}

int32_t SpriteTableSize() { return static_cast<int32_t>(s_sprites.size()); }

void SpriteEnd()
{
    s_sprites.clear();
    s_names.clear();
}

void Sprite_InstallServices()
{
    // The reader and hooks are how code elsewhere reaches the functions of this file's unnamed
    // namespace and SpriteLoad, so this has to run before a package is read.
    RegisterChunkReader("SPRT", SpriteLoad);
    g_SpriteGeometryHooks.geometry = Geometry;
    g_SpriteGeometryHooks.pointInMask = PointInMask;
    g_SpriteGeometryHooks.rectangleInMask = RectangleInMask;
    g_SpriteGeometryHooks.ellipseInMask = EllipseInMask;
    g_SpriteGeometryHooks.lineInMask = LineInMask;
    g_SpriteGeometryHooks.masksOverlap = MasksOverlap;
    Skeleton_InstallHooks();
}

void MarkInstancesUsingSprite(int32_t index)
{
    if (!g_RunRoom) return;
    // Deactivated instances are included, or they would still carry the old box when activated
    // again.
    for (CInstance* list : {g_RunRoom->activeHead, g_RunRoom->deactivatedHead}) {
        for (CInstance* inst = list; inst; inst = inst->i_next) {
            if (inst->i_spriteindex != index) continue;
            inst->i_flags |= INSTANCE_BBOX_DIRTY;
            // Now, so that the collision tree holds the new box too.
            inst->Compute_BoundingBox(true);
        }
    }
}
