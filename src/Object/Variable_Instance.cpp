// The instance built-in variables: getters and setters over the native fields
// of the instance that is self.
#include "Object/Variable_Instance.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "Code/Code_Conversion.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Code/Variable_Table.h"
#include "IO/LoadSaveFOpen.h"
#include "Object/Instance.h"
#include "Object/Object_Passes.h"
#include "Object/Object_Main.h"
#include "Object/Object_Motion.h"
#include "Run/Run_Timing.h"

namespace {
// The kind tag is tested before the static_cast because the cast itself checks nothing at run
// time. A null self or an object of another kind gives null, which INST_OR_FAIL turns into a false
// return.
CInstance* I(BRObjectBase* self)
{
    return self && self->m_objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(self) : nullptr;
}
// ValueToReal yields a double and this narrows it, so a variable kept in a float field can read
// back slightly changed: 0.1 stored through it returns as about 0.10000000149.
float Float(RValue* v) { return static_cast<float>(ValueToReal(v)); }
// Rounds to the nearest integer after narrowing to float; in the default rounding mode halves go
// to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Whole numbers above 16777216 can lose
// their last digits in the float step: 16777217 becomes 16777216.
int32_t IntF(RValue* v) { return static_cast<int32_t>(lrintf(Float(v))); }
// Rounds like IntF but straight from the double, so large whole numbers keep their digits.
int32_t Int(RValue* v) { return static_cast<int32_t>(lrint(ValueToReal(v))); }
// True when the rounded value is not 0, so 0.5 is false (it rounds to 0), while 0.6 and -1 are
// true.
bool Bool(RValue* v) { return IntF(v) != 0; }
// The comma expression stores the number and then yields true, which lets a getter write its
// result and report success in a single return.
bool Real(RValue* r, double d) { return SetReal(r, d), true; }

// Declares the instance under the given name and leaves the calling accessor with false when self
// is not one. It expands to two statements, so it has to stand in a block of its own and cannot be
// the body of an unbraced if.
#define INST_OR_FAIL(name)     \
    CInstance* name = I(self); \
    if (!name) return false

// Plain float fields: getter and setter in one go; `first` runs before a
// read or a store, `then` after a store.
#define FLOAT_FIELD_AROUND(getName, setName, field, first, then)              \
    bool getName(BRObjectBase* self, int32_t, RValue* r)                      \
    {                                                                          \
        INST_OR_FAIL(i);                                                       \
        first;                                                                 \
        return Real(r, i->field);                                              \
    }                                                                          \
    bool setName(BRObjectBase* self, int32_t, RValue* v)                      \
    {                                                                          \
        INST_OR_FAIL(i);                                                       \
        first;                                                                 \
        i->field = Float(v);                                                   \
        then;                                                                  \
        return true;                                                           \
    }
// The (void)0 fills the unused `first` slot with a statement that does nothing, since the macro
// body puts a semicolon after it.
#define FLOAT_FIELD_THEN(getName, setName, field, then) FLOAT_FIELD_AROUND(getName, setName, field, (void)0, then)
// For fields that nothing else has to follow: the setter is a bare store, with no dirty flag, hook
// or wake-up.
#define FLOAT_FIELD(getName, setName, field) FLOAT_FIELD_THEN(getName, setName, field, (void)0)

// What the step's preparation sets: the ones it left out come first.
FLOAT_FIELD_AROUND(GetXPrev, SetXPrev, i_xprevious, CatchUpPrep(i), (void)0)
FLOAT_FIELD_AROUND(GetYPrev, SetYPrev, i_yprevious, CatchUpPrep(i), (void)0)
FLOAT_FIELD(GetXStart, SetXStart, i_xstart)
FLOAT_FIELD(GetYStart, SetYStart, i_ystart)
// Friction and gravity other than 0 set the instance moving.
#define MOTION_FIELD(getName, setName, field) \
    FLOAT_FIELD_THEN(getName, setName, field, if (i->field != 0) NoteMotionWake())
MOTION_FIELD(GetFriction, SetFriction, i_friction)
MOTION_FIELD(GetGravity, SetGravity, i_gravity)
FLOAT_FIELD(GetGravityDir, SetGravityDir, i_gravitydir)
// A sprite's index set or set moving may wrap in the next preparation, even
// at speed 0; one without a sprite only moves, which a catch-up can do.
#define IMAGE_FIELD(getName, setName, field) \
    FLOAT_FIELD_AROUND(getName, setName, field, CatchUpPrep(i), if (i->i_spriteindex >= 0) NotePrepWake())
IMAGE_FIELD(GetImageSpeed, SetImageSpeed, i_imagespeed)

bool GetX(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); return Real(r, i->i_x); }
// Position is changed through SetPosition, with the other coordinate passed back unchanged, and
// not by a direct store as the plain float fields are. A new way of moving an instance from here
// should take the same route.
bool SetX(BRObjectBase* self, int32_t, RValue* v) { INST_OR_FAIL(i); i->SetPosition(Float(v), i->i_y); return true; }
bool GetY(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); return Real(r, i->i_y); }
bool SetY(BRObjectBase* self, int32_t, RValue* v) { INST_OR_FAIL(i); i->SetPosition(i->i_x, Float(v)); return true; }
bool GetHSpeed(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); return Real(r, i->i_hspeed); }
// The four motion variables hspeed, vspeed, direction and speed describe one velocity in two
// forms, so each setter calls the instance's own method instead of writing its field alone. A bare
// store would leave the other form out of step.
bool SetHSpeed(BRObjectBase* self, int32_t, RValue* v) { INST_OR_FAIL(i); i->SetHSpeed(Float(v)); return true; }
bool GetVSpeed(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); return Real(r, i->i_vspeed); }
bool SetVSpeed(BRObjectBase* self, int32_t, RValue* v) { INST_OR_FAIL(i); i->SetVSpeed(Float(v)); return true; }
bool GetDirection(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); return Real(r, i->i_direction); }
bool SetDirection(BRObjectBase* self, int32_t, RValue* v) { INST_OR_FAIL(i); i->SetDirection(Float(v)); return true; }
bool GetSpeed(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); return Real(r, i->i_speed); }
bool SetSpeed(BRObjectBase* self, int32_t, RValue* v) { INST_OR_FAIL(i); i->SetSpeed(Float(v)); return true; }

// Reads a bit of i_flags as 1 or 0; it is registered without a setter.
bool GetInTree(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); return Real(r, (i->i_flags & INSTANCE_IN_TREE) ? 1 : 0); }
bool GetObjectIndex(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); return Real(r, i->i_objindex); }
bool GetId(BRObjectBase* self, int32_t, RValue* r)
{
    INST_OR_FAIL(i);
    // An instance whose class name is exactly "Object" reports -1 in place of its i_id. The null
    // test comes first because strcmp needs a valid string.
    return Real(r, i->m_className && strcmp(i->m_className, "Object") == 0 ? -1 : i->i_id);
}
bool GetAlarm(BRObjectBase* self, int32_t index, RValue* r)
{
    INST_OR_FAIL(i);
    // The cast to unsigned folds both range checks into one: -1 becomes 4294967295, which is not
    // below 12. An index outside 0 to 11 therefore reads alarm 0 and raises no error.
    return Real(r, i->GetAlarm(static_cast<uint32_t>(index) < 12 ? index : 0));
}
bool SetAlarm(BRObjectBase* self, int32_t index, RValue* v)
{
    INST_OR_FAIL(i);
    // A bad index falls back to alarm 0, just as in GetAlarm, so the write lands there. The value
    // is cut towards zero and not rounded: 2.9 sets 2, and -0.5 sets 0.
    i->SetAlarm(static_cast<uint32_t>(index) < 12 ? index : 0, static_cast<int32_t>(std::trunc(ValueToReal(v))));
    return true;
}

// Shared by the variables that are one bit of i_flags; the result is 1 or 0 whatever the bit's
// position in the mask.
bool GetFlag(BRObjectBase* self, RValue* r, uint32_t flag) { INST_OR_FAIL(i); return Real(r, (i->i_flags & flag) ? 1 : 0); }
// Changes only the bits in the mask and keeps the rest of i_flags. It does the instance check
// itself, so callers can return its result directly.
bool SetFlag(BRObjectBase* self, bool on, uint32_t flag)
{
    INST_OR_FAIL(i);
    i->i_flags = on ? (i->i_flags | flag) : (i->i_flags & ~flag);
    return true;
}
bool GetSolid(BRObjectBase* self, int32_t, RValue* r) { return GetFlag(self, r, INSTANCE_SOLID); }
// Both flag changes are made before the tree hook is called, so the hook finds the instance in its
// new state. Turning solid on also marks the bounding box dirty and reports a move; turning it off
// only calls solidCleared. The hooks run even when the value was already the same.
bool SetSolid(BRObjectBase* self, int32_t, RValue* v)
{
    const bool on = Bool(v);
    if (on) SetFlag(self, true, INSTANCE_BBOX_DIRTY);
    SetFlag(self, on, INSTANCE_SOLID);
    INST_OR_FAIL(i);
    if (on) g_InstanceTreeHooks.markMoved(i); else g_InstanceTreeHooks.solidCleared(i);
    return true;
}
bool GetVisible(BRObjectBase* self, int32_t, RValue* r) { return GetFlag(self, r, INSTANCE_VISIBLE); }
bool SetVisible(BRObjectBase* self, int32_t, RValue* v)
{
    // Noted on every write, even one that leaves the flag as it was, since the old value is not
    // compared.
    NoteDrawnSetChange();
    return SetFlag(self, Bool(v), INSTANCE_VISIBLE);
}
bool GetPersistent(BRObjectBase* self, int32_t, RValue* r) { return GetFlag(self, r, INSTANCE_PERSISTENT); }
bool SetPersistent(BRObjectBase* self, int32_t, RValue* v) { return SetFlag(self, Bool(v), INSTANCE_PERSISTENT); }

bool GetDepth(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); return Real(r, i->i_depth); }
// The new depth is stored at once, and the instance is put on DepthChangedList for whoever handles
// that list. Writing the depth it already has does nothing, so repeated equal writes in a step add
// no work. A NaN on either side counts as a change.
bool SetDepth(BRObjectBase* self, int32_t, RValue* v)
{
    INST_OR_FAIL(i);
    const float d = Float(v);
    if (d != i->i_depth || std::isnan(d) || std::isnan(i->i_depth)) {
        i->i_depth = d;
        DepthChangedList.AppendOnce(i);
    }
    return true;
}

// The setters in this area only mark the box dirty, so it has to be refreshed before an edge is
// read. The index k runs 0 left, 1 top, 2 right, 3 bottom, which is why the right edge asks for 2
// and the top edge for 1.
bool GetBBox(BRObjectBase* self, RValue* r, int k)
{
    INST_OR_FAIL(i);
    i->RefreshBoundingBox();
    return Real(r, i->i_bbox[k]);
}
bool GetImageNumber(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); return Real(r, i->GetImageNumber()); }
bool GetBBoxLeft(BRObjectBase* self, int32_t, RValue* r) { return GetBBox(self, r, 0); }
bool GetBBoxRight(BRObjectBase* self, int32_t, RValue* r) { return GetBBox(self, r, 2); }
bool GetBBoxTop(BRObjectBase* self, int32_t, RValue* r) { return GetBBox(self, r, 1); }
bool GetBBoxBottom(BRObjectBase* self, int32_t, RValue* r) { return GetBBox(self, r, 3); }

bool GetSpriteIndex(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); return Real(r, i->i_spriteindex); }
// Goes through the instance's method and not a plain store, unlike image_index and image_speed,
// which write their fields directly.
bool SetSpriteIndex(BRObjectBase* self, int32_t, RValue* v) { INST_OR_FAIL(i); i->SetSpriteIndex(ValueToInt32(v)); return true; }
IMAGE_FIELD(GetImageIndex, SetImageIndex, i_imageindex)
bool GetImageSingle(BRObjectBase* self, int32_t, RValue* r)
{
    // One variable stands for two fields: while image_speed is not 0 the result is -1, otherwise
    // it is the current image index. The catch-up runs first because the skipped preparation can
    // still change the index.
    INST_OR_FAIL(i);
    CatchUpPrep(i);
    return Real(r, i->i_imagespeed != 0 ? -1 : i->i_imageindex);
}
// The reverse of GetImageSingle. Writing 3 sets the index to 3 and the speed to 0, so it reads
// back as 3; writing -1 sets the speed to 1, keeps the current index and reads back as -1. Any
// other negative value acts like -1.
bool SetImageSingle(BRObjectBase* self, int32_t, RValue* v)
{
    INST_OR_FAIL(i);
    const double d = ValueToReal(v);
    // Has to come before the stores below: preparation still owed to the instance must work with
    // the old index and speed, not with the new ones.
    CatchUpPrep(i);
    if (i->i_spriteindex >= 0) NotePrepWake();
    if (d < 0) {
        i->i_imagespeed = 1;
    } else {
        i->i_imageindex = static_cast<float>(d);
        i->i_imagespeed = 0;
    }
    return true;
}
// The instance's sprite size and origin, scaled; 0 without a sprite.
const SpriteGeometry* OwnSprite(const CInstance* i)
{
    // The hook is asked only for an index of 0 or more. Callers must also allow for null, which
    // they read as size or origin 0.
    return i->i_spriteindex >= 0 ? g_SpriteGeometryHooks.geometry(i->i_spriteindex) : nullptr;
}
// The scale keeps its sign, so a mirrored sprite has a negative width: 32 wide at a scale of -2
// gives -64. Rotation is not taken into account here or in the three getters below.
bool GetSpriteWidth(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); const SpriteGeometry* g = OwnSprite(i); return Real(r, g ? g->width * i->i_imagescalex : 0); }
bool GetSpriteHeight(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); const SpriteGeometry* g = OwnSprite(i); return Real(r, g ? g->height * i->i_imagescaley : 0); }
bool GetSpriteXOffset(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); const SpriteGeometry* g = OwnSprite(i); return Real(r, g ? g->originX * i->i_imagescalex : 0); }
bool GetSpriteYOffset(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); const SpriteGeometry* g = OwnSprite(i); return Real(r, g ? g->originY * i->i_imagescaley : 0); }

// Recomputes the flag from all five fields, so it must run after the store in each setter of
// scale, angle, alpha or blend; a setter that skipped it would leave a stale flag. The comparisons
// are exact: an angle of 360 does not count as simple, although it looks the same as 0.
void SimpleTransform(CInstance* i)
{
    const bool simple = i->i_imagescalex == 1 && i->i_imagescaley == 1 && i->i_imageangle == 0 &&
                        i->i_imagealpha == 1 && i->i_imageblend == 0xFFFFFF;
    i->i_flags = simple ? (i->i_flags | INSTANCE_SIMPLE_TRANSFORM) : (i->i_flags & ~INSTANCE_SIMPLE_TRANSFORM);
}
bool GetXScale(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); return Real(r, i->i_imagescalex); }
// A scale changes the area the instance covers, so besides the transform flag the box is marked
// dirty and the tree is told of a move. The flag is set before the hook, so the hook already sees
// the box as out of date.
bool SetXScale(BRObjectBase* self, int32_t, RValue* v) { INST_OR_FAIL(i); i->i_imagescalex = Float(v); SimpleTransform(i); i->i_flags |= INSTANCE_BBOX_DIRTY; g_InstanceTreeHooks.markMoved(i); return true; }
bool GetYScale(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); return Real(r, i->i_imagescaley); }
bool SetYScale(BRObjectBase* self, int32_t, RValue* v) { INST_OR_FAIL(i); i->i_imagescaley = Float(v); SimpleTransform(i); i->i_flags |= INSTANCE_BBOX_DIRTY; g_InstanceTreeHooks.markMoved(i); return true; }
bool GetAngle(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); return Real(r, i->i_imageangle); }
// Does what the scale setters do and also notes the move for physics, which the scale setters do
// not.
bool SetAngle(BRObjectBase* self, int32_t, RValue* v) { INST_OR_FAIL(i); i->i_imageangle = Float(v); SimpleTransform(i); i->i_flags |= INSTANCE_BBOX_DIRTY; g_InstanceTreeHooks.markMoved(i); NotePhysicsMove(i); return true; }
bool GetAlpha(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); return Real(r, i->i_imagealpha); }
// Alpha and blend change how the instance looks but not the area it covers, so these two setters
// leave the bounding box and the tree alone.
bool SetAlpha(BRObjectBase* self, int32_t, RValue* v) { INST_OR_FAIL(i); i->i_imagealpha = Float(v); SimpleTransform(i); return true; }
bool GetBlend(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); return Real(r, i->i_imageblend); }
bool SetBlend(BRObjectBase* self, int32_t, RValue* v) { INST_OR_FAIL(i); i->i_imageblend = BRGetUint32(v, 0); SimpleTransform(i); return true; }
bool GetMask(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); return Real(r, i->i_maskindex); }
bool SetMask(BRObjectBase* self, int32_t, RValue* v)
{
    INST_OR_FAIL(i);
    // The mask index is rounded, and only a real change marks the box dirty and notifies the tree,
    // unlike the scale and angle setters, which do so on every write.
    const int32_t m = IntF(v);
    if (m != i->i_maskindex) {
        i->i_maskindex = m;
        i->i_flags |= INSTANCE_BBOX_DIRTY;
        g_InstanceTreeHooks.markMoved(i);
    }
    return true;
}

// Path and timeline state: readers see the defaults while the record is absent.
bool GetPathIndex(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); return Real(r, i->i_pathstate ? i->i_pathstate->pathIndex : -1); }
// A read never needs the record: it gives the `absent` value while i_pathstate is null. A write
// goes through PathState(), not the raw pointer, which may be null. With `clamp` set the value is
// held to 0 to 1, so 1.5 stores 1 and -0.2 stores 0; without it the value is stored as given.
#define PATH_FLOAT(getName, setName, field, absent, clamp)                                   \
    bool getName(BRObjectBase* self, int32_t, RValue* r)                                     \
    {                                                                                         \
        INST_OR_FAIL(i);                                                                      \
        return Real(r, i->i_pathstate ? i->i_pathstate->field : (absent));                    \
    }                                                                                         \
    bool setName(BRObjectBase* self, int32_t, RValue* v)                                     \
    {                                                                                         \
        INST_OR_FAIL(i);                                                                      \
        float f = Float(v);                                                                   \
        if (clamp) f = f < 0 ? 0.0f : (f > 1 ? 1.0f : f);                                     \
        i->PathState()->field = f;                                                            \
        return true;                                                                          \
    }
// The two positions are clamped to 0 to 1. Speed, scale, orientation and the timeline values are
// not, so they may be negative or above 1. The timeline fields sit in the same record as the path
// fields, so setting either kind goes through the same PathState().
PATH_FLOAT(GetPathPos, SetPathPos, pathPosition, 0, true)
PATH_FLOAT(GetPathPosPrev, SetPathPosPrev, pathPositionPrevious, 0, true)
PATH_FLOAT(GetPathSpeed, SetPathSpeed, pathSpeed, 0, false)
PATH_FLOAT(GetPathScale, SetPathScale, pathScale, 0, false)
PATH_FLOAT(GetPathOrient, SetPathOrient, pathOrientation, 0, false)
PATH_FLOAT(GetTimelinePos, SetTimelinePos, timelinePosition, -1, false)
PATH_FLOAT(GetTimelineSpeed, SetTimelineSpeed, timelineSpeed, -1, false)
bool GetPathEnd(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); return Real(r, i->i_pathstate ? i->i_pathstate->pathEndAction : 0); }
// The action is rounded to an integer and stored without a range check.
bool SetPathEnd(BRObjectBase* self, int32_t, RValue* v) { INST_OR_FAIL(i); i->PathState()->pathEndAction = IntF(v); return true; }
bool GetTimelineIndex(BRObjectBase* self, int32_t, RValue* r) { INST_OR_FAIL(i); return Real(r, i->i_pathstate ? i->i_pathstate->timelineIndex : -1); }
// Only the index is stored: the timeline position and the running flag keep their values, so
// switching timelines does not start again from the beginning by itself.
bool SetTimelineIndex(BRObjectBase* self, int32_t, RValue* v) { INST_OR_FAIL(i); i->PathState()->timelineIndex = IntF(v); return true; }
// Running and loop are bits of i_flags and not part of the path record, so they can be read and
// set while that record is absent.
bool GetTimelineRunning(BRObjectBase* self, int32_t, RValue* r) { return GetFlag(self, r, INSTANCE_TIMELINE_RUNNING); }
bool SetTimelineRunning(BRObjectBase* self, int32_t, RValue* v)
{
    // On means a rounded value of at least 1, so -1 is off here, while Bool, used for solid and
    // visible, would take it as on. 0.5 rounds to 0 and is off too.
    const bool on = Int(v) >= 1;
    // A timeline that starts running needs the step's preparation to look at the instance again;
    // stopping one needs no such note.
    if (on) NotePrepWake();
    return SetFlag(self, on, INSTANCE_TIMELINE_RUNNING);
}
bool GetTimelineLoop(BRObjectBase* self, int32_t, RValue* r) { return GetFlag(self, r, INSTANCE_TIMELINE_LOOP); }
bool SetTimelineLoop(BRObjectBase* self, int32_t, RValue* v) { return SetFlag(self, Int(v) >= 1, INSTANCE_TIMELINE_LOOP); }

// Outside their asynchronous events the data handles read -1.
bool GetNoHandle(BRObjectBase*, int32_t, RValue* r) { return Real(r, -1); }
// The value is global, so self is not used and every instance reads the same handle.
bool GetEventData(BRObjectBase*, int32_t, RValue* r) { return Real(r, g_EventDataMap); }
// The map of the asynchronous event being delivered; -1 outside one.
bool GetAsyncLoad(BRObjectBase*, int32_t, RValue* r) { return Real(r, g_AsyncLoadMap); }

// Physics belongs to its own area, which reads and writes these through its
// hooks.
template <PhysicsVar V>
bool GetPhysicsVar(BRObjectBase* self, int32_t index, RValue* r)
{
    // The variable is a template argument because a registered getter has a fixed signature with
    // no room to say which one is meant; each PhysicsVar thus gets its own function. The hook's
    // result is passed back as the success value.
    INST_OR_FAIL(i);
    return g_InstancePhysicsHooks.get(i, V, index, r);
}
template <PhysicsVar V>
bool SetPhysicsVar(BRObjectBase* self, int32_t index, RValue* v)
{
    INST_OR_FAIL(i);
    return g_InstancePhysicsHooks.set(i, V, index, v);
}
// Adds one variable for each N, in order. N serves both as the index into kPhysicsVariableNames
// and as the PhysicsVar value, so the two must list the variables in the same order. The writable
// ones must come first: from kPhysicsWritable on, a variable is added without a setter.
template <int... N>
void AddPhysicsVariables(std::integer_sequence<int, N...>)
{
    (BuiltinVariable_Add(kPhysicsVariableNames[N], GetPhysicsVar<static_cast<PhysicsVar>(N)>,
                         N < kPhysicsWritable ? SetPhysicsVar<static_cast<PhysicsVar>(N)> : nullptr),
     ...);
}

bool GetLayer(BRObjectBase* self, int32_t, RValue* r)
{
    INST_OR_FAIL(i);
    return Real(r, g_InstanceLayerHooks.get(i));
}
bool SetLayer(BRObjectBase* self, int32_t, RValue* v)
{
    INST_OR_FAIL(i);
    // The layer number is cut towards zero, not rounded as a mask or timeline index is: 2.9
    // selects 2. The hook alone applies the change; nothing is stored here.
    const int32_t layer = static_cast<int32_t>(std::trunc(ValueToReal(v)));
    g_InstanceLayerHooks.set(i, layer);
    return true;
}
bool GetInSequence(BRObjectBase* self, int32_t, RValue* r) { return GetFlag(self, r, INSTANCE_IN_SEQUENCE); }
bool GetSequenceInstance(BRObjectBase* self, int32_t, RValue* r)
{
    INST_OR_FAIL(i);
    // No sequence is a normal answer, not a failure: the result is undefined and the getter still
    // returns true.
    if (!i->i_sequence) return SetUndefined(r), true;
    // The value is filled in by hand as an object reference. All three fields must be set, since r
    // may still hold an earlier value of another kind.
    r->pObj = i->i_sequence;
    r->flags = 0;
    r->kind = VALUE_OBJECT;
    return true;
}
bool GetOne(BRObjectBase*, int32_t, RValue* r) { return Real(r, 1); }
bool GetZeroAny(BRObjectBase*, int32_t, RValue* r) { return Real(r, 0); }
// Reads the run loop's step delta and not a clock, and does not depend on self.
bool GetDeltaTime(BRObjectBase*, int32_t, RValue* r) { return Real(r, static_cast<double>(Run_StepDelta())); }
} // namespace

// Ties each name to its accessors. A nullptr setter means the variable can be read but has no way
// to be written, which suits values worked out elsewhere, such as the bounding box. A new variable
// needs a line here, or its accessors are never reached by name.
void RegisterInstanceBuiltinVariables()
{
    BuiltinVariable_Add("x", GetX, SetX);
    BuiltinVariable_Add("y", GetY, SetY);
    BuiltinVariable_Add("xprevious", GetXPrev, SetXPrev);
    BuiltinVariable_Add("yprevious", GetYPrev, SetYPrev);
    BuiltinVariable_Add("xstart", GetXStart, SetXStart);
    BuiltinVariable_Add("ystart", GetYStart, SetYStart);
    BuiltinVariable_Add("hspeed", GetHSpeed, SetHSpeed);
    BuiltinVariable_Add("vspeed", GetVSpeed, SetVSpeed);
    BuiltinVariable_Add("direction", GetDirection, SetDirection);
    BuiltinVariable_Add("speed", GetSpeed, SetSpeed);
    BuiltinVariable_Add("friction", GetFriction, SetFriction);
    BuiltinVariable_Add("gravity", GetGravity, SetGravity);
    BuiltinVariable_Add("gravity_direction", GetGravityDir, SetGravityDir);
    BuiltinVariable_Add("in_collision_tree", GetInTree, nullptr);
    BuiltinVariable_Add("object_index", GetObjectIndex, nullptr);
    BuiltinVariable_Add("id", GetId, nullptr);
    // One pair of accessors serves the whole array: the element arrives as their index argument,
    // which most of the other accessors ignore.
    BuiltinVariable_Add("alarm", GetAlarm, SetAlarm);
    BuiltinVariable_Add("solid", GetSolid, SetSolid);
    BuiltinVariable_Add("visible", GetVisible, SetVisible);
    BuiltinVariable_Add("persistent", GetPersistent, SetPersistent);
    BuiltinVariable_Add("depth", GetDepth, SetDepth);
    BuiltinVariable_Add("bbox_left", GetBBoxLeft, nullptr);
    BuiltinVariable_Add("bbox_right", GetBBoxRight, nullptr);
    BuiltinVariable_Add("bbox_top", GetBBoxTop, nullptr);
    BuiltinVariable_Add("bbox_bottom", GetBBoxBottom, nullptr);
    BuiltinVariable_Add("sprite_index", GetSpriteIndex, SetSpriteIndex);
    BuiltinVariable_Add("image_index", GetImageIndex, SetImageIndex);
    BuiltinVariable_Add("image_single", GetImageSingle, SetImageSingle);
    BuiltinVariable_Add("image_number", GetImageNumber, nullptr);
    BuiltinVariable_Add("sprite_width", GetSpriteWidth, nullptr);
    BuiltinVariable_Add("sprite_height", GetSpriteHeight, nullptr);
    BuiltinVariable_Add("sprite_xoffset", GetSpriteXOffset, nullptr);
    BuiltinVariable_Add("sprite_yoffset", GetSpriteYOffset, nullptr);
    BuiltinVariable_Add("image_xscale", GetXScale, SetXScale);
    BuiltinVariable_Add("image_yscale", GetYScale, SetYScale);
    BuiltinVariable_Add("image_angle", GetAngle, SetAngle);
    BuiltinVariable_Add("image_alpha", GetAlpha, SetAlpha);
    BuiltinVariable_Add("image_blend", GetBlend, SetBlend);
    BuiltinVariable_Add("image_speed", GetImageSpeed, SetImageSpeed);
    BuiltinVariable_Add("mask_index", GetMask, SetMask);
    // Registered without a setter, unlike timeline_index, so the path itself cannot be changed by
    // assigning here, though its position, speed and scale can.
    BuiltinVariable_Add("path_index", GetPathIndex, nullptr);
    BuiltinVariable_Add("path_position", GetPathPos, SetPathPos);
    BuiltinVariable_Add("path_positionprevious", GetPathPosPrev, SetPathPosPrev);
    BuiltinVariable_Add("path_speed", GetPathSpeed, SetPathSpeed);
    BuiltinVariable_Add("path_scale", GetPathScale, SetPathScale);
    BuiltinVariable_Add("path_orientation", GetPathOrient, SetPathOrient);
    BuiltinVariable_Add("path_endaction", GetPathEnd, SetPathEnd);
    BuiltinVariable_Add("timeline_index", GetTimelineIndex, SetTimelineIndex);
    BuiltinVariable_Add("timeline_position", GetTimelinePos, SetTimelinePos);
    BuiltinVariable_Add("timeline_speed", GetTimelineSpeed, SetTimelineSpeed);
    BuiltinVariable_Add("timeline_running", GetTimelineRunning, SetTimelineRunning);
    BuiltinVariable_Add("timeline_loop", GetTimelineLoop, SetTimelineLoop);
    BuiltinVariable_Add("async_load", GetAsyncLoad, nullptr);
    BuiltinVariable_Add("event_data", GetEventData, nullptr);
    BuiltinVariable_Add("iap_data", GetNoHandle, nullptr);
    // The sequence runs from 0 to PhysicsVar::Count - 1, so a new enumerator before Count is
    // registered by itself, provided its name is added at the same place in kPhysicsVariableNames.
    AddPhysicsVariables(std::make_integer_sequence<int, static_cast<int>(PhysicsVar::Count)>());
    // A constant 0, as webgl_enabled is a constant 1; neither looks at the instance or at any
    // setting.
    BuiltinVariable_Add("display_aa", GetZeroAny, nullptr);
    BuiltinVariable_Add("delta_time", GetDeltaTime, nullptr);
    BuiltinVariable_Add("webgl_enabled", GetOne, nullptr);
    BuiltinVariable_Add("layer", GetLayer, SetLayer);
    BuiltinVariable_Add("in_sequence", GetInSequence, nullptr);
    BuiltinVariable_Add("sequence_instance", GetSequenceInstance, nullptr);
}
