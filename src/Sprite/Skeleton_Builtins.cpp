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
#include "Sprite/Skeleton_Draw.h"
#include "Sprite/Skeleton_Instance.h"
#include "Sprite/Skeleton_Sprite.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Main.h"
#include "Support/Support_DsList.h"
#include "Support/Support_DsMap.h"

namespace {
bool s_blendModes = false;

CSkeletonInstance* SelfSkeleton(BRObjectBase* self)
{
    CInstance* inst = self && self->m_objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(self) : nullptr;
    CSkeletonInstance* s = GetSkeletonAnimation(inst);
    return s && s->HasSkeleton() ? s : nullptr;
}

std::string Str(RValue* args, int32_t argc, int32_t i)
{
    const char* s = BRGetString(args, argc, i);
    return s ? s : "";
}

void ResetImageIndex(BRObjectBase* self, CSkeletonInstance* s)
{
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

template <typename T>
void ListNames(RValue& result, RValue* args, int32_t argc, const char* error, const std::vector<T>& (*items)(const skel::SkeletonData&))
{
    SetReal(&result, -1);
    const CSkeletonSprite* s = SkeletalSprite(args, argc, error);
    if (!s && !SpriteData(BRGetInt32(args, argc, 0))) return;
    int32_t list;
    if (!ValidList(args, argc, 1, &list)) return;
    if (!s || !s->data) return;
    for (const T& item : items(*s->data)) DsListAddString(list, item.name.c_str());
}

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
    SetReal(&result, -1);
    CSkeletonInstance* s = SelfSkeleton(self);
    if (!s) return;
    SetReal(&result, 0);
    const skel::SkeletonData& d = s->Skeleton()->Data();
    const int32_t bone = d.FindBone(Str(args, argc, 0));
    const int32_t map = BRGetInt32(args, argc, 1);
    if (bone < 0 || !DsMapFromHandle(map)) return;
    const skel::BoneData& b = d.bones[static_cast<size_t>(bone)];
    DsMapClear(map);
    DsMapAddDouble(map, "length", b.length);
    DsMapAddDouble(map, "x", b.x);
    DsMapAddDouble(map, "y", b.y);
    DsMapAddDouble(map, "angle", b.rotation);
    DsMapAddDouble(map, "xscale", b.scaleX);
    DsMapAddDouble(map, "yscale", b.scaleY);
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
    if (bone < 0 || !DsMapFromHandle(map)) return;
    const skel::Bone& b = s->Skeleton()->bones[static_cast<size_t>(bone)];
    DsMapClear(map);
    DsMapAddDouble(map, "x", b.x);
    DsMapAddDouble(map, "y", b.y);
    DsMapAddDouble(map, "angle", b.rotation);
    DsMapAddDouble(map, "xscale", b.scaleX);
    DsMapAddDouble(map, "yscale", b.scaleY);
    DsMapAddDouble(map, "worldX", b.worldX);
    DsMapAddDouble(map, "worldY", b.worldY);
    DsMapAddDouble(map, "worldAngleX", std::atan2(b.c, b.a) * 180.0 / 3.14159265358979323846);
    DsMapAddDouble(map, "worldAngleY", std::atan2(b.d, b.b) * 180.0 / 3.14159265358979323846);
    DsMapAddDouble(map, "worldScaleX", std::sqrt(b.a * b.a + b.c * b.c));
    DsMapAddDouble(map, "worldScaleY", std::sqrt(b.b * b.b + b.d * b.d));
    DsMapAddDouble(map, "appliedAngle", b.appliedRotation);
    const int32_t parent = d.bones[static_cast<size_t>(bone)].parent;
    if (parent >= 0) DsMapAddString(map, "parent", d.bones[static_cast<size_t>(parent)].name.c_str());
    SetReal(&result, 1);
}

void F_DrawEnableSkeletonBlendmodes(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    s_blendModes = BRGetBool(args, argc, 0);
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
    if (!s || !s->data) return;
    for (const skel::SlotData& slot : s->data->slots) {
        const int32_t map = DsMapCreate();
        DsMapAddString(map, "name", slot.name.c_str());
        DsMapAddString(map, "bone", s->data->bones[static_cast<size_t>(slot.bone)].name.c_str());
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
    if (!ValidList(args, argc, 0, &list)) return;
    const skel::Skeleton& sk = *s->Skeleton();
    for (size_t i = 0; i < sk.slots.size(); ++i) {
        const skel::SlotData& slot = sk.Data().slots[i];
        const int32_t map = DsMapCreate();
        DsMapAddString(map, "name", slot.name.c_str());
        DsMapAddString(map, "bone", sk.Data().bones[static_cast<size_t>(slot.bone)].name.c_str());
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
    if (!s || s->Bounds().polygons.empty()) return SetResultArrayOfReals(&result, 4, 0.0, 0.0, 0.0, 0.0);
    const skel::Bounds& b = s->Bounds();
    SetResultArrayOfReals(&result, 4, double(b.minX), double(b.minY), double(b.maxX), double(b.maxY));
}

void F_SkeletonGetNumBounds(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t, RValue*)
{
    CSkeletonInstance* s = SelfSkeleton(self);
    SetReal(&result, s ? static_cast<double>(s->Bounds().polygons.size()) : 0);
}

void F_SkeletonGetBounds(RValue& result, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    CSkeletonInstance* s = SelfSkeleton(self);
    const int32_t index = BRGetInt32(args, argc, 0);
    if (!s || index < 0 || static_cast<size_t>(index) >= s->Bounds().polygons.size()) {
        return SetResultArrayOfRealOrString(&result, 2, 0.0, static_cast<const char*>(nullptr), 0.0, "");
    }
    const skel::Bounds::Polygon& p = s->Bounds().polygons[static_cast<size_t>(index)];
    RefDynamicArrayOfRValue* a = NewArray();
    const size_t points = p.points.size() / 2;
    a->Resize(static_cast<int32_t>(2 + 2 * points));
    SetReal(&a->m_elements[0], static_cast<double>(points));
    InitValueString(&a->m_elements[1], p.name.c_str());
    for (size_t i = 0; i < 2 * points; ++i) SetReal(&a->m_elements[2 + i], p.points[i]);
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
    CSkeletonInstance* state = inst && inst->i_spriteindex == index ? GetSkeletonAnimation(inst) : nullptr;
    DrawSkeletonSprite(sprite, Str(args, argc, 1), Str(args, argc, 2), static_cast<uint32_t>(BRGetInt32(args, argc, 9)),
                       state, static_cast<float>(BRGetInt32(args, argc, 3)), static_cast<float>(BRGetReal(args, argc, 4)),
                       static_cast<float>(BRGetReal(args, argc, 5)), static_cast<float>(BRGetReal(args, argc, 6)),
                       static_cast<float>(BRGetReal(args, argc, 7)), static_cast<float>(BRGetReal(args, argc, 8)),
                       static_cast<float>(BRGetReal(args, argc, 10)));
}
