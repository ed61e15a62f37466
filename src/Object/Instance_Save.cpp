// An instance as a saved-game record: written from a live instance, read into
// a staged record that is checked before it is applied.
#include "Object/Instance_Save.h"

#include <algorithm>

#include "Code/Code_Conversion.h"
#include "Code/Code_HashMap.h"
#include "Code/Code_Object.h"
#include "Object/Object_Main.h"
#include "Run/Run_SaveStream.h"

namespace {
// The fixed part of a record, in bytes: what a count of records is checked against.
constexpr size_t kFixedRecordBytes = 4 * 47;
} // namespace

// Writes the fields in exactly the order Instance_ReadRecord takes them. The stream carries no
// field names, so a change to order or type here must be made there too.
void Instance_Serialise(CInstance* inst, SaveStream* s)
{
    // Left-out steps still have to reach the previous position and image index, and the bounding
    // box may be out of date; both are settled before any field is written.
    CatchUpPrep(inst);
    inst->RefreshBoundingBox();
    s->PutS32(inst->i_id);
    // These two flags describe state held by the running instance. Whether a path state exists is
    // written as its own bool further down.
    s->PutU32(inst->i_flags & ~(INSTANCE_PATH_STATE | INSTANCE_IMAGE_REPLAY));
    s->PutS32(inst->i_objindex);
    s->PutS32(inst->i_spriteindex);
    for (float f : {inst->i_imageindex, inst->i_imagespeed, inst->i_imagescalex, inst->i_imagescaley, inst->i_imageangle,
                    inst->i_imagealpha}) {
        s->PutF32(f);
    }
    s->PutU32(inst->i_imageblend);
    s->PutS32(inst->i_maskindex);
    s->PutF32(inst->i_depth);
    for (float f : {inst->i_x, inst->i_y, inst->i_xstart, inst->i_ystart, inst->i_xprevious, inst->i_yprevious, inst->i_direction,
                    inst->i_speed, inst->i_friction, inst->i_gravitydir, inst->i_gravity, inst->i_hspeed, inst->i_vspeed}) {
        s->PutF32(f);
    }
    for (int32_t b : inst->i_bbox) s->PutS32(b);
    s->PutBool((inst->i_flags & INSTANCE_PERSISTENT) != 0);
    for (int32_t a : inst->i_timer) s->PutS32(a);
    const PathTimelineState* p = inst->i_pathstate;
    // The thirteen path and timeline values follow only when this is true, so the reader must test
    // it before going on.
    s->PutBool(p != nullptr);
    if (p) {
        s->PutS32(p->pathIndex);
        for (float f : {p->pathPosition, p->pathPositionPrevious, p->pathSpeed, p->pathScale, p->pathOrientation}) s->PutF32(f);
        s->PutS32(p->pathEndAction);
        s->PutF32(p->pathStartX);
        s->PutF32(p->pathStartY);
        s->PutS32(p->timelineIndex);
        s->PutF32(p->timelinePrevious);
        s->PutF32(p->timelinePosition);
        s->PutF32(p->timelineSpeed);
    }
    s->PutS32(inst->i_layer);
    // Collected first because the count has to precede the entries. The pointers lead into the
    // instance's own map, which must not change until the loop below is done. Without a map the
    // count is 0.
    std::vector<std::pair<int32_t, RValue*>> vars;
    if (IntHashMap* map = inst->m_vars) map->ForEach([&vars](int32_t key, RValue* value) { vars.emplace_back(key, value); });
    s->PutS32(static_cast<int32_t>(vars.size()));
    for (const auto& [slot, value] : vars) {
        s->PutS32(slot);
        WriteValueToBuffer(value, s);
    }
}

// Fills only the staged record and touches no instance. After a false return the record may
// already hold variables, which Instance_FreeRecord releases.
bool Instance_ReadRecord(SaveStream* s, SavedInstance* r)
{
    r->id = s->GetS32();
    r->flags = s->GetU32();
    r->objectIndex = s->GetS32();
    r->spriteIndex = s->GetS32();
    for (float* f : {&r->imageIndex, &r->imageSpeed, &r->xscale, &r->yscale, &r->angle, &r->alpha}) *f = s->GetF32();
    r->blend = s->GetU32();
    r->maskIndex = s->GetS32();
    r->depth = s->GetF32();
    for (float* f : {&r->x, &r->y, &r->xstart, &r->ystart, &r->xprevious, &r->yprevious, &r->direction, &r->speed,
                     &r->friction, &r->gravityDirection, &r->gravity, &r->hspeed, &r->vspeed}) {
        *f = s->GetF32();
    }
    for (int32_t& b : r->bbox) b = s->GetS32();
    r->persistent = s->GetBool();
    for (int32_t& a : r->alarms) a = s->GetS32();
    r->hasPathState = s->GetBool();
    if (r->hasPathState) {
        PathTimelineState& p = r->path;
        p.pathIndex = s->GetS32();
        for (float* f : {&p.pathPosition, &p.pathPositionPrevious, &p.pathSpeed, &p.pathScale, &p.pathOrientation}) *f = s->GetF32();
        p.pathEndAction = s->GetS32();
        p.pathStartX = s->GetF32();
        p.pathStartY = s->GetF32();
        p.timelineIndex = s->GetS32();
        p.timelinePrevious = s->GetF32();
        p.timelinePosition = s->GetF32();
        p.timelineSpeed = s->GetF32();
        // Keeps positions within the path whatever the stream held: 1.5 becomes 1, -0.2 becomes 0.
        p.pathPosition = std::clamp(p.pathPosition, 0.0f, 1.0f);
        p.pathPositionPrevious = std::clamp(p.pathPositionPrevious, 0.0f, 1.0f);
    }
    r->layer = s->GetS32();
    const int32_t count = s->GetS32();
    // Each variable is taken as at least 8 bytes, 4 of them its slot. With 80 bytes left a count
    // of 11 is refused, before the loop makes the vector grow.
    if (s->Failed() || count < 0 || static_cast<size_t>(count) > (s->Bytes().size() - s->Position()) / 8) return false;
    if (!Object_Exists(r->objectIndex)) return false;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t slot = s->GetS32();
        RValue v;
        SetUndefined(&v);
        ReadValueFromBuffer(&v, s);
        // Stored before the check, so that a value read just before a failure also belongs to the
        // record and gets freed with it.
        r->variables.emplace_back(slot, v);
        if (s->Failed() || slot < 0) return false;
    }
    return true;
}

// Clearing the vector makes a second call harmless, as it does after Instance_ApplyRecord, which
// empties it too.
void Instance_FreeRecord(SavedInstance* r)
{
    for (auto& [slot, value] : r->variables) FreeValue(&value);
    r->variables.clear();
}

// Expects a record that Instance_ReadRecord accepted. The record's id and object index are not
// applied here; inst keeps its own. Afterwards the record has no variables left.
void Instance_ApplyRecord(CInstance* inst, SavedInstance* r)
{
    // The layer flag stays as the instance has it; the path state's follows
    // the record's path state below.
    constexpr uint32_t kOwn = INSTANCE_ON_LAYER | INSTANCE_PATH_STATE | INSTANCE_IMAGE_REPLAY;
    // What was under way when the game was saved (a destroy, in the event
    // that saved; a change of object waiting for its phase's end) ended
    // with that run: taken on, it would stop any later destroy, or keep the
    // instance out of its object's count for good.
    constexpr uint32_t kUnderWay = INSTANCE_DESTROY_IN_PROGRESS | INSTANCE_OBJECT_CHANGED;
    inst->i_flags = (r->flags & ~(kOwn | kUnderWay)) | (inst->i_flags & kOwn);
    inst->SyncPassGate();
    NoteDrawnSetChange();
    if (inst->i_flags & INSTANCE_DESTROYED) g_InstancesDestroyed = true;
    // The separate bool has the last word over the persistent bit that came in with the flags.
    if (r->persistent) {
        inst->i_flags |= INSTANCE_PERSISTENT;
    } else {
        inst->i_flags &= ~INSTANCE_PERSISTENT;
    }
    inst->i_spriteindex = r->spriteIndex;
    inst->i_imageindex = r->imageIndex;
    inst->i_imagespeed = r->imageSpeed;
    inst->i_imagescalex = r->xscale;
    inst->i_imagescaley = r->yscale;
    inst->i_imageangle = r->angle;
    inst->i_imagealpha = r->alpha;
    inst->i_imageblend = r->blend;
    inst->i_maskindex = r->maskIndex;
    inst->i_depth = r->depth;
    inst->i_x = r->x;
    inst->i_y = r->y;
    inst->i_xstart = r->xstart;
    inst->i_ystart = r->ystart;
    inst->i_xprevious = r->xprevious;
    inst->i_yprevious = r->yprevious;
    inst->i_direction = r->direction;
    inst->i_speed = r->speed;
    inst->i_friction = r->friction;
    inst->i_gravitydir = r->gravityDirection;
    inst->i_gravity = r->gravity;
    inst->i_hspeed = r->hspeed;
    inst->i_vspeed = r->vspeed;
    NoteMotionWake();
    // No catch-up of inst is needed before this: the previous position and image index that
    // left-out steps would change have just been replaced from the record.
    StartPrep(inst);
    NotePrepWake();
    for (int i = 0; i < 4; ++i) inst->i_bbox[i] = r->bbox[i];
    for (int i = 0; i < 12; ++i) inst->i_timer[i] = r->alarms[i];
    // The path's start point comes from the record as well, unlike in CInstance::Assign, where the
    // target keeps its own.
    if (r->hasPathState) {
        *inst->PathState() = r->path;
    } else {
        inst->DropPathState();
    }
    inst->i_layer = r->layer;
    // Variables that inst has but the record lacks are left as they are. The record's value is
    // freed even when no cell was obtained, and the clear below keeps it from being freed again.
    for (auto& [slot, value] : r->variables) {
        if (RValue* cell = inst->FindOrAllocVar(slot)) AssignValue(cell, &value);
        FreeValue(&value);
    }
    r->variables.clear();
}
