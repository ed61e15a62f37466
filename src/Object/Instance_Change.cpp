// Changing an instance's object, its activation and copying one instance
// into another.
#include <cstring>

#include "Object/Instance.h"
#include "Object/Object_Main.h"

InstanceRoomHooks g_InstanceRoomHooks;

void CInstance::ChangeObject(int32_t objectIndex)
{
    ChangedObjectList.AppendOnce(this);
    CatchUpPrep(this);
    i_objindex = objectIndex;
    i_flags |= INSTANCE_OBJECT_CHANGED;
    if (!i_origobject) i_origobject = i_object;
    CObject* o = Object_Data(objectIndex);
    i_object = o;
    if (!o) return;
    i_maskindex = o->mask;
    i_flags = o->Solid() ? (i_flags | INSTANCE_SOLID) : (i_flags & ~INSTANCE_SOLID);
    i_flags = o->Visible() ? (i_flags | INSTANCE_VISIBLE) : (i_flags & ~INSTANCE_VISIBLE);
    NoteDrawnSetChange();
    i_flags = o->Persistent() ? (i_flags | INSTANCE_PERSISTENT) : (i_flags & ~INSTANCE_PERSISTENT);
    i_spriteindex = o->sprite;
    NotePrepWake();
    i_flags |= INSTANCE_BBOX_DIRTY;
    g_InstanceTreeHooks.markMoved(this);
}

void CInstance::RelinkAfterChange()
{
    // The lists of the old definition still hold the instance until now.
    if (i_origobject) i_origobject->RemoveInstance(this);
    i_origobject = nullptr;
    // An instance in the deactivated list joins its object's lists when it is
    // reactivated.
    if (i_object && !(i_flags & INSTANCE_IN_DEACTIVATED_LIST)) i_object->AddInstance(this);
    // Only an instance on the active list has a place there to change.
    if (!(i_flags & (INSTANCE_DEACTIVATED | INSTANCE_IN_DEACTIVATED_LIST))) g_InstanceRoomHooks.resort(this);
}

void CInstance::SetDeactivated(bool deactivated)
{
    const bool was = (i_flags & INSTANCE_DEACTIVATED) != 0;
    if (was == deactivated) return;
    SetLifeFlag(INSTANCE_DEACTIVATED, deactivated);
    NoteDrawnSetChange();
    g_ActiveSetStale = g_DeactivatedSetStale = true;
    if (!deactivated) {
        i_flags |= INSTANCE_BBOX_DIRTY;
        g_InstanceTreeHooks.markMoved(this);
        NoteMotionWake();
        NotePrepWake();
    }
}

void CInstance::Assign(CInstance* other, bool addToObjectList)
{
    if (!other || other == this) return;
    NoteMotionWake();
    NotePrepWake();
    // Every field a preparation sets comes from other, as it stands now.
    CatchUpPrep(other);
    StartPrep(this);
    if (i_object) i_object->RemoveInstance(this);
    i_object = nullptr;
    i_id = other->i_id;
    if (i_skeleton) g_InstanceSkeletonHooks.free(this);
    i_spriteindex = other->i_spriteindex;
    if (other->i_skeleton) g_InstanceSkeletonHooks.copy(this, other);
    i_imageindex = other->i_imageindex;
    i_imagespeed = other->i_imagespeed;
    i_imagescalex = other->i_imagescalex;
    i_imagescaley = other->i_imagescaley;
    i_maskindex = other->i_maskindex;
    i_depth = other->i_depth;
    i_imageangle = other->i_imageangle;
    i_imagealpha = other->i_imagealpha;
    i_imageblend = other->i_imageblend;
    i_x = other->i_x;
    i_y = other->i_y;
    i_xstart = other->i_xstart;
    i_ystart = other->i_ystart;
    i_xprevious = other->i_xprevious;
    i_yprevious = other->i_yprevious;
    i_direction = other->i_direction;
    i_speed = other->i_speed;
    i_friction = other->i_friction;
    i_gravitydir = other->i_gravitydir;
    i_gravity = other->i_gravity;
    i_hspeed = other->i_hspeed;
    i_vspeed = other->i_vspeed;
    memcpy(i_bbox, other->i_bbox, sizeof i_bbox);
    i_objindex = other->i_objindex;
    i_object = other->i_object;
    if (i_object && addToObjectList) i_object->AddInstance(this);
    memcpy(i_timer, other->i_timer, sizeof i_timer);
    // Variables: the copy shares strings and arrays until either side writes.
    FreeVars(false, nullptr);
    CopyVars(other);
    // Whether this instance is filed in the instance tree, has a path state
    // and a step of its image animation to repeat, is its own state.
    constexpr uint32_t kOwn = INSTANCE_IN_TREE | INSTANCE_PATH_STATE | INSTANCE_IMAGE_REPLAY;
    i_flags = (other->i_flags & ~kOwn) | (i_flags & kOwn);
    SyncPassGate();
    NoteDrawnSetChange();
    if (i_flags & INSTANCE_DESTROYED) g_InstancesDestroyed = true;
    if (other->i_pathstate) {
        PathTimelineState* p = PathState();
        const PathTimelineState& q = *other->i_pathstate;
        const float startX = p->pathStartX, startY = p->pathStartY;
        *p = q;
        p->pathStartX = startX;
        p->pathStartY = startY;
        p->pathPosition = p->pathPosition < 0 ? 0.0f : (p->pathPosition > 1 ? 1.0f : p->pathPosition);
    }
    i_layer = other->i_layer;
    g_InstanceTreeHooks.markMoved(this);
}
