// The skeleton built-ins of the graphics group: bindings over the calling
// instance's skeleton state and a skeletal sprite's data
// (Skeleton_Builtins.cpp); the graphics group's table lists them.
#pragma once
#include <cstdint>

// Declares a set of script-callable functions that share one signature, plus a plain C++ query for
// a blend-mode flag. The two object types are only named here, which is enough because the
// declarations use them by reference or pointer; code that looks inside them needs their full
// definitions. A call hands its value back through the result reference, since the functions
// return void.
struct RValue;
class BRObjectBase;

// One parameter list for the whole group, so a change here reaches all the declarations at once.
// Each definition must change with it: one with different parameters would count as a separate
// overload and leave the declared function undefined at link time. The macro is not undefined at
// the end, so it stays visible to whatever includes this header.
#define SKELETON_BUILTIN(name) \
    void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
SKELETON_BUILTIN(F_SkeletonAnimationSet);
SKELETON_BUILTIN(F_SkeletonAnimationGet);
SKELETON_BUILTIN(F_SkeletonAnimationMix);
SKELETON_BUILTIN(F_SkeletonAnimationSetExt);
SKELETON_BUILTIN(F_SkeletonAnimationGetExt);
SKELETON_BUILTIN(F_SkeletonAnimationGetDuration);
SKELETON_BUILTIN(F_SkeletonAnimationGetFrames);
SKELETON_BUILTIN(F_SkeletonAnimationClear);
SKELETON_BUILTIN(F_SkeletonSkinSet);
SKELETON_BUILTIN(F_SkeletonSkinGet);
SKELETON_BUILTIN(F_SkeletonAttachmentGet);
SKELETON_BUILTIN(F_SkeletonCollisionDrawSet);
SKELETON_BUILTIN(F_SkeletonBoneDataGet);
SKELETON_BUILTIN(F_SkeletonBoneStateGet);
SKELETON_BUILTIN(F_DrawEnableSkeletonBlendmodes);
SKELETON_BUILTIN(F_DrawGetEnableSkeletonBlendmodes);
SKELETON_BUILTIN(F_SkeletonAnimationList);
SKELETON_BUILTIN(F_SkeletonSkinList);
SKELETON_BUILTIN(F_SkeletonBoneList);
SKELETON_BUILTIN(F_SkeletonSlotList);
SKELETON_BUILTIN(F_SkeletonSlotData);
SKELETON_BUILTIN(F_SkeletonSlotDataInstance);
SKELETON_BUILTIN(F_SkeletonSlotColourSet);
SKELETON_BUILTIN(F_SkeletonSlotColourGet);
SKELETON_BUILTIN(F_SkeletonSlotAlphaGet);
SKELETON_BUILTIN(F_SkeletonAnimationGetFrame);
SKELETON_BUILTIN(F_SkeletonAnimationSetFrame);
SKELETON_BUILTIN(F_SkeletonGetMinmax);
SKELETON_BUILTIN(F_SkeletonGetNumBounds);
SKELETON_BUILTIN(F_SkeletonGetBounds);
SKELETON_BUILTIN(F_DrawSkeleton);
SKELETON_BUILTIN(F_SkeletonAttachmentSet);
SKELETON_BUILTIN(F_SkeletonAttachmentCreate);
SKELETON_BUILTIN(F_SkeletonAttachmentCreateColour);
SKELETON_BUILTIN(F_SkeletonBoneDataSet);
SKELETON_BUILTIN(F_SkeletonBoneStateSet);
SKELETON_BUILTIN(F_DrawSkeletonTime);
SKELETON_BUILTIN(F_DrawSkeletonInstance);
SKELETON_BUILTIN(F_DrawSkeletonCollision);
SKELETON_BUILTIN(F_SkeletonAnimationGetEventFrames);
SKELETON_BUILTIN(F_SkeletonFindSlot);

// The skeleton blend-mode flag that skeleton drawing reads.
bool SkeletonBlendModesEnabled();
