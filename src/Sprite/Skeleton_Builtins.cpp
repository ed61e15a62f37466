// Skeleton built-ins: each reads its arguments, finds the calling instance's
// skeleton state or the skeletal sprite, and calls Skeleton_Instance or
// Skeleton_Sprite. Names and indices from scripts are looked up, never
// trusted: an unknown one leaves the state as it was.
#include "Sprite/Skeleton_Builtins.h"

#include <cmath>
#include <string>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Function/DataStructure_Native.h"
#include "Object/Instance.h"
#include "Platform/Console.h"
#include "Sprite/Skeleton_Draw.h"
#include "Sprite/Skeleton_Instance.h"
#include "Sprite/Skeleton_Sprite.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Support/Support_DsList.h"
#include "Support/Support_DsMap.h"

namespace {
// Lets scripts read, change and draw skeletal animation. A handler typically writes a default
// answer into result, finds its target through SelfSkeleton or a sprite index, and overwrites the
// answer once the work is done, so an early return already leaves a valid value. Instance
// functions act on the caller's own skeleton state, while the list functions and draws by sprite
// start from the sprite in argument 0. Larger answers go into a list or map the script supplies,
// or into a new array. The blend mode switch is the only state kept here; this code just stores it
// and hands it out.
bool s_blendModes = false;

CSkeletonInstance* SelfSkeleton(BRObjectBase* self)
{
    // The object kind is tested before the cast, because self may be null or some other kind of
    // object. ResetImageIndex and F_SkeletonFindSlot cast self without a test of their own, so
    // they may be reached only after a non-null answer from here.
    CInstance* inst = self && self->m_objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(self) : nullptr;
    CSkeletonInstance* s = GetSkeletonAnimation(inst);
    return s && s->HasSkeleton() ? s : nullptr;
}

std::string Str(RValue* args, int32_t argc, int32_t i)
{
    const char* s = BRGetString(args, argc, i);
    // A std::string cannot be built from a null pointer, so a missing string becomes an empty one.
    return s ? s : "";
}

void ResetImageIndex(BRObjectBase* self, CSkeletonInstance* s)
{
    // The image index and the frame of track 0 go back together, so that the two agree.
    static_cast<CInstance*>(self)->i_imageindex = 0;
    s->SetTrackFrame(0, 0);
}

// The skeletal sprite of argument 0, or a raised error with the given text.
const CSkeletonSprite* SkeletalSprite(RValue* args, int32_t argc, const char* error)
{
    const CSprite* sprite = SpriteData(BRGetInt32(args, argc, 0));
    if (!sprite || sprite->kind != static_cast<int32_t>(SpriteKind::Skeletal)) {
        RaiseError("%s", error);
        return nullptr;
    }
    // May be null without an error having been raised, so callers test the result as well.
    return sprite->skeleton;
}

// The list of argument i, or a raised error.
bool ValidList(RValue* args, int32_t argc, int32_t i, int32_t* list)
{
    *list = BRGetInt32(args, argc, i);
    if (!DsListGet(*list)) {
        RaiseError("Data structure with index does not exist.");
        return false;
    }
    return true;
}

// Appends the name of every item in one of the skeleton's vectors to a script list. The items
// function picks the vector, and its element type must have a name field. The list is not cleared
// first, and the result stays -1 even on success.
template <typename T>
void ListNames(RValue& result, RValue* args, int32_t argc, const char* error, const std::vector<T>& (*items)(const skel::SkeletonData&))
{
    SetReal(&result, -1);
    const CSkeletonSprite* s = SkeletalSprite(args, argc, error);
    // An unknown sprite ends here. A known one goes on to the list check, so a bad list is
    // reported even if the sprite has no skeleton.
    if (!s && !SpriteData(BRGetInt32(args, argc, 0))) return;
    int32_t list;
    if (!ValidList(args, argc, 1, &list)) return;
    if (!s || !s->data) return;
    for (const T& item : items(*s->data)) DsListAddString(list, item.name.c_str());
}

// This and the next three are the choices for ListNames; they return references, so no vector is
// copied.
const std::vector<skel::Animation>& Animations(const skel::SkeletonData& d) { return d.animations; }
const std::vector<skel::Skin>& Skins(const skel::SkeletonData& d) { return d.skins; }
const std::vector<skel::BoneData>& Bones(const skel::SkeletonData& d) { return d.bones; }
const std::vector<skel::SlotData>& Slots(const skel::SkeletonData& d) { return d.slots; }

void ResultString(RValue& result, const std::string& text) { SetValueString(&result, text.c_str()); }
} // namespace

bool SkeletonBlendModesEnabled() { return s_blendModes; }

void F_SkeletonAnimationSet(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    // When SetAnimation answers false, the image index and track 0 return to frame 0. The script
    // gets 1 either way.
    if (!s->SetAnimation(Str(args, argc, 0))) ResetImageIndex(self, s);
    SetReal(&result, 1);
}

void F_SkeletonAnimationGet(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    CSkeletonInstance* s = SelfSkeleton(self);
    ResultString(result, s ? s->GetAnimationName(0) : std::string());
}

void F_SkeletonAnimationGetExt(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    CSkeletonInstance* s = SelfSkeleton(self);
    // The track is read only when exactly one argument was passed; otherwise it is track 0.
    const int32_t track = argc == 1 ? BRGetInt32(args, argc, 0) : 0;
    ResultString(result, s ? s->GetAnimationName(track) : std::string());
}

void F_SkeletonAnimationSetExt(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    const std::string name = Str(args, argc, 0);
    const int32_t track = BRGetInt32(args, argc, 1);
    // Only track 0 is tied to the image index, so a false answer for another track must not reset
    // it.
    if (!s->SetAnimationOnTrack(name, track) && track == 0) ResetImageIndex(self, s);
    SetReal(&result, 1);
}

void F_SkeletonAnimationMix(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    s->SetMix(Str(args, argc, 0), Str(args, argc, 1), static_cast<float>(BRGetReal(args, argc, 2)));
    SetReal(&result, 1);
}

void F_SkeletonAnimationClear(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    // The answer is 0 whether or not there was a skeleton to clear.
    if (CSkeletonInstance* s = SelfSkeleton(self)) s->ClearTrack(BRGetInt32(args, argc, 0));
}

void F_SkeletonAnimationGetDuration(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    CSkeletonInstance* s = SelfSkeleton(self);
    SetReal(&result, s ? s->GetAnimationDuration(Str(args, argc, 0)) : 0);
}

void F_SkeletonAnimationGetFrames(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    CSkeletonInstance* s = SelfSkeleton(self);
    SetReal(&result, s ? s->GetAnimationFrames(Str(args, argc, 0)) : 0);
}

void F_SkeletonAnimationGetFrame(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    CSkeletonInstance* s = SelfSkeleton(self);
    // Without a skeleton the answer is -1, so it cannot be mistaken for frame 0.
    SetReal(&result, s ? s->GetTrackFrame(BRGetInt32(args, argc, 0)) : -1);
}

void F_SkeletonAnimationSetFrame(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    if (CSkeletonInstance* s = SelfSkeleton(self)) {
        s->SetTrackFrame(BRGetInt32(args, argc, 0), static_cast<float>(BRGetReal(args, argc, 1)));
    }
}

void F_SkeletonSkinSet(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    // What SetSkin made of the name is not passed on: 1 says only that the caller has a skeleton.
    s->SetSkin(Str(args, argc, 0));
    SetReal(&result, 1);
}

void F_SkeletonSkinGet(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    CSkeletonInstance* s = SelfSkeleton(self);
    ResultString(result, s ? s->GetSkinName() : std::string());
}

void F_SkeletonAttachmentGet(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    CSkeletonInstance* s = SelfSkeleton(self);
    ResultString(result, s ? s->GetSlotAttachment(Str(args, argc, 0)) : std::string());
}

void F_SkeletonCollisionDrawSet(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    s->drawCollision = BRGetBool(args, argc, 0);
    SetReal(&result, 1);
}

void F_SkeletonBoneDataGet(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    // The answer has three values: -1 without a skeleton, 0 for an unknown bone or map, and 1 once
    // the map is filled.
    SetReal(&result, -1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    SetReal(&result, 0);
    const skel::SkeletonData& d = s->Skeleton()->Data();
    const int32_t bone = d.FindBone(Str(args, argc, 0));
    const int32_t map = BRGetInt32(args, argc, 1);
    // Both are checked before the map is cleared, so a failed call leaves the script's map as it
    // was.
    if (bone < 0 || !GetDsMap(map)) return;
    const skel::BoneData& b = d.bones[static_cast<size_t>(bone)];
    DsMapClear(map);
    DsMapAddDouble(map, "length", b.length);
    DsMapAddDouble(map, "x", b.x);
    DsMapAddDouble(map, "y", b.y);
    DsMapAddDouble(map, "angle", b.rotation);
    DsMapAddDouble(map, "xscale", b.scaleX);
    DsMapAddDouble(map, "yscale", b.scaleY);
    // A bone without a parent has a negative parent index and gets an empty string, which also
    // keeps that index away from the vector.
    DsMapAddString(map, "parent", b.parent < 0 ? "" : d.bones[static_cast<size_t>(b.parent)].name.c_str());
    SetReal(&result, 1);
}

void F_SkeletonBoneStateGet(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    SetReal(&result, 0);
    const skel::SkeletonData& d = s->Skeleton()->Data();
    const int32_t bone = d.FindBone(Str(args, argc, 0));
    const int32_t map = BRGetInt32(args, argc, 1);
    if (bone < 0 || !GetDsMap(map)) return;
    // The posed bones stand in the same order as those of the skeleton data, so one index serves
    // both.
    const skel::Bone& b = s->Skeleton()->bones[static_cast<size_t>(bone)];
    DsMapClear(map);
    DsMapAddDouble(map, "x", b.x);
    DsMapAddDouble(map, "y", b.y);
    DsMapAddDouble(map, "angle", b.rotation);
    DsMapAddDouble(map, "xscale", b.scaleX);
    DsMapAddDouble(map, "yscale", b.scaleY);
    DsMapAddDouble(map, "worldX", b.worldX);
    DsMapAddDouble(map, "worldY", b.worldY);
    // The bone's x axis in the world is (a, c) and its y axis is (b, d); the angles are in
    // degrees. With a = 0 and c = 2, worldAngleX is 90 and worldScaleX is 2. An unturned bone with
    // b = 0 and d = 1 has a worldAngleY of 90.
    DsMapAddDouble(map, "worldAngleX", std::atan2(b.c, b.a) * 180.0 / 3.14159265358979323846);
    DsMapAddDouble(map, "worldAngleY", std::atan2(b.d, b.b) * 180.0 / 3.14159265358979323846);
    // A length is never negative, so a mirrored axis shows in the angle: a = -1 and c = 0 give
    // scale 1 and angle 180.
    DsMapAddDouble(map, "worldScaleX", std::sqrt(b.a * b.a + b.c * b.c));
    DsMapAddDouble(map, "worldScaleY", std::sqrt(b.b * b.b + b.d * b.d));
    DsMapAddDouble(map, "appliedAngle", b.appliedRotation);
    const int32_t parent = d.bones[static_cast<size_t>(bone)].parent;
    // Unlike F_SkeletonBoneDataGet, this leaves the key out for a bone without a parent.
    if (parent >= 0) DsMapAddString(map, "parent", d.bones[static_cast<size_t>(parent)].name.c_str());
    SetReal(&result, 1);
}

void F_DrawEnableSkeletonBlendmodes(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    s_blendModes = BRGetBool(args, argc, 0);
    // The answer is -1 whatever was set; F_DrawGetEnableSkeletonBlendmodes reads the switch back.
    SetReal(&result, -1);
}

void F_DrawGetEnableSkeletonBlendmodes(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    SetReal(&result, s_blendModes ? 1 : 0);
}

void F_SkeletonAnimationList(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ListNames(result, args, argc, "skeleton_animation_list: Sprite is not a Skeleton", Animations);
}

void F_SkeletonSkinList(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ListNames(result, args, argc, "skeleton_skin_list: Sprite is not a Skeleton", Skins);
}

void F_SkeletonBoneList(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ListNames(result, args, argc, "skeleton_skin_list: Sprite is not a Skeleton", Bones);
}

void F_SkeletonSlotList(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    ListNames(result, args, argc, "skeleton_skin_list: Sprite is not a Skeleton", Slots);
}

void F_SkeletonSlotData(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    const CSkeletonSprite* s = SkeletalSprite(args, argc, "skeleton_slot_map: Sprite is not a Skeleton");
    if (!s && !SpriteData(BRGetInt32(args, argc, 0))) return;
    int32_t list;
    if (!ValidList(args, argc, 1, &list)) return;
    // A skeletal sprite without loaded data leaves the list alone and the answer at -1.
    if (!s || !s->data) return;
    for (const skel::SlotData& slot : s->data->slots) {
        // Each slot gets a new map of its own, which is added to the list and not destroyed here.
        const int32_t map = DsMapCreate();
        DsMapAddString(map, "name", slot.name.c_str());
        DsMapAddString(map, "bone", s->data->bones[static_cast<size_t>(slot.bone)].name.c_str());
        // This is the attachment named in the skeleton data, not the one an instance shows now;
        // F_SkeletonSlotDataInstance gives that.
        DsMapAddString(map, "attachment", slot.attachment.empty() ? "(none)" : slot.attachment.c_str());
        DsListAddMap(list, map);
    }
    SetReal(&result, 1);
}

void F_SkeletonSlotDataInstance(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    int32_t list;
    // The list is argument 0 here, since the skeleton comes from the caller and not from a sprite
    // argument.
    if (!ValidList(args, argc, 0, &list)) return;
    const skel::Skeleton& sk = *s->Skeleton();
    for (size_t i = 0; i < sk.slots.size(); ++i) {
        // The instance's slots and those of the data run in parallel: name and bone come from the
        // data, the current attachment from the instance.
        const skel::SlotData& slot = sk.Data().slots[i];
        const int32_t map = DsMapCreate();
        DsMapAddString(map, "name", slot.name.c_str());
        DsMapAddString(map, "bone", sk.Data().bones[static_cast<size_t>(slot.bone)].name.c_str());
        // The pointer is null while the slot shows nothing, so it is tested before its name is
        // read.
        DsMapAddString(map, "attachment", sk.slots[i].attachment ? sk.slots[i].attachment->name.c_str() : "(none)");
        DsListAddMap(list, map);
    }
    SetReal(&result, 1);
}

void F_SkeletonSlotColourSet(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    const std::string slot = Str(args, argc, 0);
    // The cast keeps the bits of a negative number, so -1 becomes 0xFFFFFFFF. Colour and alpha are
    // set by separate calls on the same slot name.
    s->SetSlotColour(slot, static_cast<uint32_t>(BRGetInt32(args, argc, 1)));
    s->SetSlotAlpha(slot, static_cast<float>(BRGetReal(args, argc, 2)));
    SetReal(&result, 1);
}

void F_SkeletonSlotColourGet(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    CSkeletonInstance* s = SelfSkeleton(self);
    SetReal(&result, s ? static_cast<double>(s->GetSlotColour(Str(args, argc, 0))) : -1.0);
}

void F_SkeletonSlotAlphaGet(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    CSkeletonInstance* s = SelfSkeleton(self);
    SetReal(&result, s ? s->GetSlotAlpha(Str(args, argc, 0)) : -1.0);
}

void F_SkeletonGetMinmax(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    CSkeletonInstance* s = SelfSkeleton(self);
    // Without bounding polygons there is no extent to report, so all four numbers are zero.
    if (!s || s->Bounds().polygons.empty()) return SetResultArrayOfReals(&result, 4, 0.0, 0.0, 0.0, 0.0);
    const skel::Bounds& b = s->Bounds();
    SetResultArrayOfReals(&result, 4, double(b.minX), double(b.minY), double(b.maxX), double(b.maxY));
}

void F_SkeletonGetNumBounds(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    CSkeletonInstance* s = SelfSkeleton(self);
    // Valid indices for F_SkeletonGetBounds run from 0 to one less than this count.
    SetReal(&result, s ? static_cast<double>(s->Bounds().polygons.size()) : 0);
}

void F_SkeletonGetBounds(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    CSkeletonInstance* s = SelfSkeleton(self);
    const int32_t index = BRGetInt32(args, argc, 0);
    // The negative test must come before the cast, which would turn -1 into a huge size. A bad
    // index gives a two-element array and no error.
    if (!s || index < 0 || static_cast<size_t>(index) >= s->Bounds().polygons.size()) {
        return SetResultArrayOfRealOrString(&result, 2, 0.0, static_cast<const char*>(nullptr), 0.0, "");
    }
    const skel::Bounds::Polygon& p = s->Bounds().polygons[static_cast<size_t>(index)];
    RefDynamicArrayOfRValue* a = NewArray();
    // Points are stored flat as x, y pairs. A triangle has 6 floats and so 3 points, and the array
    // gets 8 elements: the count, the name, then x and y of each point.
    const size_t points = p.points.size() / 2;
    // Sized before the writes below, which go straight into the elements.
    a->Resize(static_cast<int32_t>(2 + 2 * points));
    SetReal(&a->m_elements[0], static_cast<double>(points));
    InitValueString(&a->m_elements[1], p.name.c_str());
    for (size_t i = 0; i < 2 * points; ++i) SetReal(&a->m_elements[2 + i], p.points[i]);
    // The array is complete by now. The old content of result has to be released before the
    // pointer is overwritten, or it would leak.
    FreeValue(&result);
    result.pArray = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}

void F_DrawSkeleton(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    const int32_t index = BRGetInt32(args, argc, 0);
    const CSprite* sprite = SpriteData(index);
    if (!sprite || sprite->kind != static_cast<int32_t>(SpriteKind::Skeletal)) return;
    CInstance* inst = self && self->m_objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(self) : nullptr;
    // The caller's own pose is used only when it shows this very sprite; for a different sprite
    // its state would belong to another skeleton, so null is passed.
    CSkeletonInstance* state = inst && inst->i_spriteindex == index ? GetSkeletonAnimation(inst) : nullptr;
    // Argument 3 is read as a whole number here, whereas F_DrawSkeletonTime reads it as a real.
    DrawSkeletonSprite(sprite, Str(args, argc, 1), Str(args, argc, 2), static_cast<uint32_t>(BRGetInt32(args, argc, 9)),
                       state, static_cast<float>(BRGetInt32(args, argc, 3)), static_cast<float>(BRGetReal(args, argc, 4)),
                       static_cast<float>(BRGetReal(args, argc, 5)), static_cast<float>(BRGetReal(args, argc, 6)),
                       static_cast<float>(BRGetReal(args, argc, 7)), static_cast<float>(BRGetReal(args, argc, 8)),
                       static_cast<float>(BRGetReal(args, argc, 10)));
}

namespace {
float Arg(RValue* args, int32_t argc, int32_t i) { return static_cast<float>(BRGetReal(args, argc, i)); }

// A bone and a map of the calling instance's skeleton; -1 without a
// skeleton, 0 for an unknown bone or map.
int32_t BoneAndMap(CSkeletonInstance* s, RValue* args, int32_t argc, int32_t* bone, int32_t* map)
{
    // Leaves bone and map unwritten, which is why the callers start them at -1.
    if (!s) return -1;
    *bone = s->FindBone(Str(args, argc, 0));
    *map = BRGetInt32(args, argc, 1);
    return *bone >= 0 && GetDsMap(*map) ? 1 : 0;
}

// Each key present in the map with a number sets its field.
template <size_t N>
void ReadBoneKeys(int32_t map, const char* const (&keys)[N], float* const (&fields)[N])
{
    // The lock is held until the last value has been converted, because the found values live
    // inside the map and another thread could change or free it.
    LockDsMutex();
    CDS_Map* m = GetDsMap(map);
    // The map is fetched again under the lock; if it has gone since BoneAndMap saw it, nothing is
    // read. N is shared by both arrays, so a key without a field does not compile.
    for (size_t i = 0; m && i < N; ++i) {
        RValue key;
        InitValueString(&key, keys[i]);
        const RValue* v = m->FindValue(&key);
        // The key can go at once, since the found value belongs to the map.
        FreeValue(&key);
        // A missing key or a value of another kind leaves the field alone, so a map holding only
        // "x" changes x and nothing else.
        if (v && (v->kind == VALUE_REAL || v->kind == VALUE_INT32 || v->kind == VALUE_INT64 || v->kind == VALUE_BOOL)) {
            *fields[i] = static_cast<float>(ValueToReal(v));
        }
    }
    UnlockDsMutex();
}

// attachment_create and its colour forms: -1 unless an attachment was made.
void CreateAttachment(RValue& result, BRObjectBase* self, int32_t argc, RValue* args, bool coloured)
{
    SetReal(&result, -1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    const CSprite* sprite = SpriteData(BRGetInt32(args, argc, 1));
    const int32_t frame = BRGetInt32(args, argc, 2);
    if (!sprite || frame < 0) return;
    // A wrong kind of sprite is logged and not raised, so the script runs on with -1.
    if (sprite->kind != static_cast<int32_t>(SpriteKind::Bitmap)) {
        g_LogConsole.Output("ERROR: Sprite '%s' is not valid for use as an attachment (must be a bitmap)\n",
                            sprite->name ? sprite->name : "");
        return;
    }
    const std::string name = Str(args, argc, 0);
    // Both forms share arguments 0 to 7. The coloured one adds a colour in 8 and an alpha in 9;
    // the plain one uses white at full alpha.
    const uint32_t colour = coloured ? static_cast<uint32_t>(BRGetInt32(args, argc, 8)) : 0xFFFFFFFFu;
    const float alpha = coloured ? Arg(args, argc, 9) : 1.0f;
    if (s->CreateAttachment(name, sprite, frame, colour, Arg(args, argc, 3), Arg(args, argc, 4), Arg(args, argc, 5),
                            Arg(args, argc, 6), Arg(args, argc, 7), alpha)) {
        SetReal(&result, 1);
    }
}

} // namespace

void F_SkeletonAttachmentSet(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    const std::string slot = Str(args, argc, 0);
    // The kind of argument 1 picks the meaning: a string names an attachment, and anything else is
    // looked up as a sprite index. The count is tested first, so that args[1] exists.
    if (argc > 1 && args[1].kind == VALUE_STRING) {
        s->SetSlotAttachment(slot, Str(args, argc, 1));
    } else if (const CSprite* sprite = SpriteData(BRGetInt32(args, argc, 1))) {
        const std::string name = sprite->name ? sprite->name : "";
        // An attachment is made from the sprite on first use and found again by the sprite's name,
        // so repeated calls do not build a new one each time.
        if (!s->HasAttachment(slot, name)) {
            // Frame 0 of the sprite in white at full alpha, placed by the sprite's own origin.
            s->CreateAttachment(name, sprite, 0, 0xFFFFFFFFu, static_cast<float>(sprite->xOrigin),
                                static_cast<float>(sprite->yOrigin), 1, 1, 0, 1);
        }
        s->SetSlotAttachment(slot, name);
    } else {
        // A number without a sprite behind it gives the slot an empty attachment name.
        s->SetSlotAttachment(slot, "");
    }
    SetReal(&result, 1);
}

void F_SkeletonAttachmentCreate(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    CreateAttachment(result, self, argc, args, false);
}

void F_SkeletonAttachmentCreateColour(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    CreateAttachment(result, self, argc, args, true);
}

void F_SkeletonBoneDataSet(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    CSkeletonInstance* s = SelfSkeleton(self);
    int32_t bone = -1, map = -1;
    const int32_t answer = BoneAndMap(s, args, argc, &bone, &map);
    SetReal(&result, answer);
    if (answer != 1) return;
    // This writes the bone's setup values, the counterpart of what F_SkeletonBoneDataGet reads. No
    // world transform is recomputed here.
    skel::BoneData& b = s->SetupBone(bone);
    static const char* const kKeys[6] = {"length", "x", "y", "angle", "xscale", "yscale"};
    // Keys and fields are matched by position, so both lists must keep the same order.
    ReadBoneKeys(map, kKeys, {&b.length, &b.x, &b.y, &b.rotation, &b.scaleX, &b.scaleY});
}

void F_SkeletonBoneStateSet(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    CSkeletonInstance* s = SelfSkeleton(self);
    int32_t bone = -1, map = -1;
    const int32_t answer = BoneAndMap(s, args, argc, &bone, &map);
    SetReal(&result, answer);
    if (answer != 1) return;
    skel::Bone& b = s->Skeleton()->bones[static_cast<size_t>(bone)];
    static const char* const kKeys[5] = {"x", "y", "angle", "xscale", "yscale"};
    ReadBoneKeys(map, kKeys, {&b.x, &b.y, &b.rotation, &b.scaleX, &b.scaleY});
    // The world positions and axes derive from the local values just written. Without this step
    // F_SkeletonBoneStateGet would still report the old ones, for this bone and for those attached
    // to it.
    s->Skeleton()->UpdateWorldTransform();
}

void F_DrawSkeletonTime(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    const CSprite* sprite = SpriteData(BRGetInt32(args, argc, 0));
    if (!sprite || sprite->kind != static_cast<int32_t>(SpriteKind::Skeletal)) return;
    // No instance takes part: sprite, names and time all come from the arguments.
    DrawSkeletonTime(sprite, Str(args, argc, 1), Str(args, argc, 2), static_cast<uint32_t>(BRGetInt32(args, argc, 9)),
                     Arg(args, argc, 3), Arg(args, argc, 4), Arg(args, argc, 5), Arg(args, argc, 6),
                     Arg(args, argc, 7), Arg(args, argc, 8), Arg(args, argc, 10));
}

void F_DrawSkeletonInstance(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    const int32_t id = BRGetInt32(args, argc, 0);
    // A negative id is not looked up and ends in the "could not find" message.
    CInstance* inst = id >= 0 ? InstanceHash_Find(id) : nullptr;
    if (!inst) {
        g_LogConsole.Output("skeleton_draw_instance: could not find specified instance %d\n", id);
        return;
    }
    CSkeletonInstance* state = GetSkeletonAnimation(inst);
    // Both failures are logged and not raised. The answer is -1 in either case and also after a
    // successful draw.
    if (!state || !state->HasSkeleton()) {
        g_LogConsole.Output("skeleton_draw_instance: specified instance %d does not have skeleton data\n", id);
        return;
    }
    // The colour comes from argument 9 as in the other draws, but is passed after the numbers.
    DrawSkeletonInstance(*state, Str(args, argc, 1), Str(args, argc, 2), Arg(args, argc, 3), Arg(args, argc, 4),
                         Arg(args, argc, 5), Arg(args, argc, 6), Arg(args, argc, 7), Arg(args, argc, 8),
                         static_cast<uint32_t>(BRGetInt32(args, argc, 9)), Arg(args, argc, 10));
}

void F_DrawSkeletonCollision(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    const CSprite* sprite = SpriteData(BRGetInt32(args, argc, 0));
    if (!sprite || sprite->kind != static_cast<int32_t>(SpriteKind::Skeletal)) return;
    // Only one name is taken, so the later arguments sit one place lower than in
    // F_DrawSkeletonTime: the colour is argument 8, not 9. There is no argument after it.
    DrawSkeletonCollision(sprite, Str(args, argc, 1), static_cast<uint32_t>(BRGetInt32(args, argc, 8)),
                          Arg(args, argc, 2), Arg(args, argc, 3), Arg(args, argc, 4), Arg(args, argc, 5),
                          Arg(args, argc, 6), Arg(args, argc, 7));
}

void F_SkeletonAnimationGetEventFrames(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    CSkeletonInstance* s = SelfSkeleton(self);
    const std::vector<float> frames = s ? s->GetEventFrames(Str(args, argc, 0), Str(args, argc, 1))
                                        : std::vector<float>{};
    // No frames, or no skeleton, gives an array holding just -1, so a script can read element 0 in
    // any case.
    if (frames.empty()) return SetResultArrayOfReals(&result, 1, -1.0);
    RefDynamicArrayOfRValue* a = NewArray();
    a->Resize(static_cast<int32_t>(frames.size()));
    for (size_t i = 0; i < frames.size(); ++i) SetReal(&a->m_elements[i], frames[i]);
    // As in F_SkeletonGetBounds, the old value is released just before the finished array takes
    // its place.
    FreeValue(&result);
    result.pArray = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}

void F_SkeletonFindSlot(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    int32_t list;
    if (!ValidList(args, argc, 2, &list)) return;
    auto* inst = static_cast<CInstance*>(self);
    const CSprite* sprite = SpriteData(inst->i_spriteindex);
    // Every check comes before DsListClear, so a call that fails this early leaves the list as it
    // was.
    if (!sprite) return;
    const float px = static_cast<float>(BRGetInt32(args, argc, 0)), py = static_cast<float>(BRGetInt32(args, argc, 1));
    float frame = inst->i_imageindex;
    const int32_t n = s->GetFrameCount(sprite, 0);
    // Wraps the frame into 0 up to n, also for negative numbers, where fmod alone would stay
    // negative. With n = 10, -3 becomes 7 and 23 becomes 3. A count of zero is left out, as fmod
    // by zero gives no number.
    if (n > 0) frame = std::fmod(std::fmod(frame, static_cast<float>(n)) + static_cast<float>(n), static_cast<float>(n));
    DsListClear(list);
    // The names are collected in a vector of their own and not written to the list during the
    // search, so the list can be checked again first.
    const std::vector<std::string> hits = FindSlotsAtPoint(sprite, inst, frame, inst->i_x, inst->i_y,
                                                           inst->i_imagescalex, inst->i_imagescaley,
                                                           inst->i_imageangle, px, py);
    // The instance's events may have freed the list.
    if (!DsListGet(list)) return;
    for (const std::string& name : hits) DsListAddString(list, name.c_str());
    // The count equals the number of names added. If the list has gone, the answer stays 0 even
    // when slots were hit.
    SetReal(&result, static_cast<double>(hits.size()));
}
