// CInstance: one live copy of an object definition. A script object of kind 1
// whose user variables live in its member map and whose built-in variables
// are native fields; the table of every instance by id; the event pass counter.
#pragma once
#include <cstdint>

#include "Code/Code_Object.h"
#include "Platform/Prefetch.h"

class CObject;
class CInstance;

constexpr uint32_t INSTANCE_DESTROYED = 0x1;
constexpr uint32_t INSTANCE_DEACTIVATED = 0x2;
constexpr uint32_t INSTANCE_CREATED = 0x4;
constexpr uint32_t INSTANCE_BBOX_DIRTY = 0x8;
constexpr uint32_t INSTANCE_VISIBLE = 0x10;
constexpr uint32_t INSTANCE_SOLID = 0x20;
constexpr uint32_t INSTANCE_PERSISTENT = 0x40;
// The step's last walk found the image animation one that a catch-up can
// repeat (i_prepstep, see CatchUpPrep); read only while the instance has a
// sprite (without one it may be left over); never written to saved games.
constexpr uint32_t INSTANCE_IMAGE_REPLAY = 0x80;
constexpr uint32_t INSTANCE_CARRIED = 0x100;
constexpr uint32_t INSTANCE_PRECISE = 0x200;
constexpr uint32_t INSTANCE_ON_LAYER = 0x400;
constexpr uint32_t INSTANCE_TIMELINE_RUNNING = 0x800;
constexpr uint32_t INSTANCE_TIMELINE_LOOP = 0x1000;
constexpr uint32_t INSTANCE_OUTSIDE_ROOM = 0x2000;
constexpr uint32_t INSTANCE_SIMPLE_TRANSFORM = 0x4000;
constexpr uint32_t INSTANCE_IN_TREE = 0x8000;
// Set together when the instance was created with a variables struct.
constexpr uint32_t INSTANCE_CREATION_VARIABLES = 0x10000 | 0x20000;
constexpr uint32_t INSTANCE_IN_SEQUENCE = 0x20000;
constexpr uint32_t INSTANCE_OBJECT_CHANGED = 0x40000;
// Set while the room keeps the instance in its deactivated list.
constexpr uint32_t INSTANCE_IN_DEACTIVATED_LIST = 0x80000;
// Transient: the destroy events are running or ran (they run once), and the
// instance stands in ActivationChangeList (so that it is entered once).
constexpr uint32_t INSTANCE_DESTROY_IN_PROGRESS = 0x100000;
constexpr uint32_t INSTANCE_ACTIVATION_QUEUED = 0x200000;
// Set while i_pathstate exists, so that the walks learn it from the line
// they read anyway; never written to saved games.
constexpr uint32_t INSTANCE_PATH_STATE = 0x400000;

// Path and timeline state, made on the first write to any of its fields.
struct PathTimelineState {
    int32_t pathIndex = -1;
    float pathPosition = 0, pathPositionPrevious = 0, pathSpeed = 0, pathScale = 0, pathOrientation = 0;
    int32_t pathEndAction = 0;
    float pathStartX = 0, pathStartY = 0;
    int32_t timelineIndex = -1;
    float timelinePrevious = 0, timelinePosition = 0, timelineSpeed = 1;
};

// A node of an object's instance list (InstanceList); an instance holds the
// node of its object's own list inside itself (inst null while it is free).
struct InstanceNode {
    InstanceNode* next;
    InstanceNode* prev;
    CInstance* inst;
};

// A link of an intrusive list; an unlinked link points to itself. Each
// kind of link has one list to be on.
struct InstanceLink {
    InstanceLink* next;
    InstanceLink* prev;
    CInstance* inst;  // the instance the link is part of
    bool Linked() const { return next != this; }
    // Takes the link off its list; one already off stays as it is.
    void Unlink()
    {
        prev->next = next;
        next->prev = prev;
        next = prev = this;
    }
};

// The instance tree's bookkeeping, installed by the rooms (no-ops until then):
// a position, sprite, mask, scale, angle, solidity or object change marks an
// instance moved; a box recomputed with tree update re-files it from its old
// box; clearing "solid" takes it out of the tree unless it belongs there
// anyway; remove forgets an instance that is freed while still filed.
struct InstanceTreeHooks {
    void (*markMoved)(CInstance* inst) = [](CInstance*) {};
    void (*boxChanged)(CInstance* inst, const int32_t oldBox[4]) = [](CInstance*, const int32_t*) {};
    void (*solidCleared)(CInstance* inst) = [](CInstance*) {};
    void (*remove)(CInstance* inst) = [](CInstance*) {};
};
extern InstanceTreeHooks g_InstanceTreeHooks;

// The skeleton state an instance holds in i_skeleton belongs to the sprites:
// they free it with the instance and when its sprite changes (no-op until
// installed).
// For an instance whose collision sprite is skeletal: frameCount gives its
// image count (-1: the sprite's); box poses the skeleton and gives its
// polygons' box (false: the sprite's box); collide tests a shape (kind 0
// point, 1 line, 2 rectangle, 3 ellipse) and collideInstance two instances
// against the polygons, -1 when there are none and the boxes decide.
struct InstanceSkeletonHooks {
    void (*free)(CInstance* inst) = [](CInstance*) {};
    // to gets a state copied from from's (both hold the same sprite).
    void (*copy)(CInstance* to, const CInstance* from) = [](CInstance*, const CInstance*) {};
    int32_t (*frameCount)(CInstance* inst) = [](CInstance*) { return -1; };
    bool (*box)(CInstance* inst, int32_t box[4]) = [](CInstance*, int32_t*) { return false; };
    int32_t (*collide)(CInstance* inst, int32_t kind, float x1, float y1, float x2, float y2) =
        [](CInstance*, int32_t, float, float, float, float) { return -1; };
    int32_t (*collideInstance)(CInstance* a, CInstance* b) = [](CInstance*, CInstance*) { return -1; };
};
extern InstanceSkeletonHooks g_InstanceSkeletonHooks;
// The physics area's part in an instance's life, installed by it (no-ops until
// then): body makes the body of an instance of an object with physics
// settings in the running room's world; release destroys the body of an
// instance that leaves, on the main thread.
// The physics built-in variables, in the order of their names
// (kPhysicsVariableNames); the first kPhysicsWritable can be written.
enum class PhysicsVar {
    Rotation, PositionX, PositionY, AngularVelocity, LinearVelocityX, LinearVelocityY, SpeedX, SpeedY,
    AngularDamping, LinearDamping, Bullet, FixedRotation, Active,
    Mass, Inertia, ComX, ComY, Speed, Dynamic, Kinematic, Sleeping, PositionXPrevious, PositionYPrevious,
    CollisionPoints, CollisionX, CollisionY, ColNormalX, ColNormalY, Count
};
inline constexpr int kPhysicsWritable = static_cast<int>(PhysicsVar::Active) + 1;
extern const char* const kPhysicsVariableNames[static_cast<int>(PhysicsVar::Count)];
struct InstancePhysicsHooks {
    void (*body)(CInstance* inst) = [](CInstance*) {};
    void (*release)(CInstance* inst) = [](CInstance*) {};
    // The variables: undefined and a refusal until physics is installed.
    bool (*get)(CInstance* inst, PhysicsVar var, int32_t index, RValue* r);
    bool (*set)(CInstance* inst, PhysicsVar var, int32_t index, RValue* v);
    // The position or image angle of an instance with a body was written:
    // the world's sync after its next step visits the body even if it
    // sleeps, and puts the instance back where the body is.
    void (*moved)(CInstance* inst) = [](CInstance*) {};
};
extern InstancePhysicsHooks g_InstancePhysicsHooks;
// How many instances hold a body (kept by the physics area): while none
// does, a write of a position costs no look at the instance's body.
extern int32_t g_InstanceBodies;

// See CatchUpPrep below.
extern uint64_t g_PrepSkips;
extern bool g_PrepBehind;
void CatchUpPrepSlow(CInstance* inst);

class alignas(64) CInstance : public BRObjectBase {
public:
    CInstance(int32_t id, int32_t objectIndex, bool addToObjectList, float x, float y);
    ~CInstance() override;
    void DeleteSelf() override;
    void Free(bool keepMap) override;
    void FreeFromGCThread(bool keepMap, GCDeferralContext* context) override;
    void DetachWeakRefs() override;
    // The base's cells, and the creation-variables struct it holds.
    bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;

    // Instances start on a cache line (the class is aligned to 64), and the
    // fields are placed by line: with 10,000 instances each line that the
    // walks of a frame touch in every instance is a miss.
    // Line 2 (from offset 160, behind the object base's member-read fields
    // in the same line): what an event pass reads besides the flags before
    // the event's script reads its members. The path state is read only
    // where the flags say it exists (INSTANCE_PATH_STATE).
    CObject* i_object = nullptr;
    int32_t i_id;
    int32_t i_objindex;
    // The first event pass that may run the instance's events, with
    // kPassGateClosed added while it is destroyed or deactivated: a pass
    // learns both from this line alone (see PassGateOpen).
    int64_t i_createpass;
    PathTimelineState* i_pathstate = nullptr;
    // Line 3: all that the step's preparation (image animation included),
    // motion, the sweep of destroyed instances and the draw's walks (both
    // ways along the active list) read, and the event passes' flags: each
    // of those walks reads one line.
    uint32_t i_flags = 0;
    int32_t i_spriteindex = -1;
    CInstance* i_next = nullptr;
    float i_x, i_y, i_xprevious, i_yprevious;
    float i_hspeed = 0, i_vspeed = 0, i_friction = 0, i_gravity = 0;
    CInstance* i_prev = nullptr;
    float i_imageindex = 0, i_imagespeed = 1;
    // Lines 4 and 5: the node of its object's own list, which the event
    // passes walk, then the first members the instance makes (from offset
    // 280, see InstanceMemberCells): an event pass and its script's reads of
    // those members touch no line outside the instance.
    InstanceNode i_ownnode = {nullptr, nullptr, nullptr};
    InstanceMemberCells i_members = {{kNoMemberId, kNoMemberId}, {}, {kNoMemberId, kNoMemberId, kNoMemberId, kNoMemberId}, {}};
    // The rest; the collision pass reads the mask and its pass beside the box.
    // Line 6 (from offset 384): the collision pass reads the mask and its
    // pass beside the box, the draw the image's transform.
    int32_t i_maskindex = -1;
    int32_t i_collisionpass = -1;  // the collision pass of its last search
    int32_t i_bbox[4] = {0, 0, 0, 0};
    void* i_skeleton = nullptr;
    BRObjectBase* i_sequence = nullptr;
    float i_imagescalex = 1, i_imagescaley = 1, i_imageangle = 0, i_imagealpha = 1;
    uint32_t i_imageblend = 0xFFFFFF;
    // With INSTANCE_IMAGE_REPLAY: what one preparation adds to the image
    // index, as the last walk computed it. Beside the angle, as the physics
    // sync's catch-up reads it for every body it moves.
    float i_prepstep = 0;
    // Lines 7 and 8: the rest.
    float i_xstart, i_ystart;
    int32_t i_timer[12];
    float i_direction = 0, i_speed = 0, i_gravitydir = 270;
    int32_t i_layer = -1;
    CObject* i_origobject = nullptr;
    InstanceLink i_withlink;
    float i_depth = 0;
    float i_sortdepth = 0;
    // The head in the sprite's own sequence, for sprites whose frames come
    // from one, and its direction (-1 after a ping-pong turn).
    float i_sequenceHead = 0, i_sequenceDirection = 1;
    bool i_createevents = false;
    uint16_t i_mouseover = 2;
    // Line 9 (from offset 576): what the physics sync reads and writes of an
    // instance it moves besides the lines above, so that a moved body costs
    // one line more than its position and angle: the instance tree's
    // moved-instance and collision-check lists (and their neighbours' links,
    // which the move to a list's front writes), the body's owner and the
    // catch-up's stamp.
    alignas(64) InstanceLink i_movedlink;
    InstanceLink i_collisionlink;
    // The physics object that owns the instance's body (the physics area's
    // CPhysicsObject); null without one.
    void* i_physics = nullptr;
    // The count of left-out preparations (g_PrepSkips) this instance has
    // caught up to, or kPrepIdle while it stands in a room that is not
    // running. Away from the lines the step's walks read: only a catch-up
    // reads it.
    uint64_t i_prepstamp;
    // Where the pending lists that mark their entries last put this instance
    // (PendingInstanceList): a hint that spares their searches.
    struct PendingMark {
        uint32_t epoch = 0;
        int32_t position = 0;
    };
    PendingMark i_pendingmarks[2];

    void SetObjectIndex(int32_t objectIndex, bool addToObjectList);
    int32_t GetAlarm(int32_t n) const { return static_cast<uint32_t>(n) < 12 ? i_timer[n] : -1; }
    void SetAlarm(int32_t n, int32_t value)
    {
        if (static_cast<uint32_t>(n) < 12) i_timer[n] = value;
    }
    // Motion, geometry and collision tests (Object_Motion.cpp).
    void SetPosition(float x, float y);
    void SetSpeed(float speed);
    void SetDirection(float direction);
    void SetHSpeed(float h);
    void SetVSpeed(float v);
    void AddMotion(float direction, float amount);
    // A new sprite: an image index past its frames starts again at 0.
    void SetSpriteIndex(int32_t sprite);
    void ApplyFrictionGravity();
    void Compute_BoundingBox(bool updateTree);
    // Brings a stale box up to date (flag 0x8).
    void RefreshBoundingBox()
    {
        if (i_flags & INSTANCE_BBOX_DIRTY) Compute_BoundingBox(true);
    }
    int32_t GetImageNumber() const;
    bool CollisionPoint(bool precise, float px, float py);
    bool CollisionRectangle(bool precise, float x1, float y1, float x2, float y2);
    bool CollisionEllipse(bool precise, float x1, float y1, float x2, float y2);
    bool CollisionLine(bool precise, float x1, float y1, float x2, float y2);
    bool CollisionInstance(CInstance* other, bool precise, bool refreshBoxes);
    // Makes the path state on first use; both keep INSTANCE_PATH_STATE.
    PathTimelineState* PathState();
    void DropPathState();
    bool HasPathState() const { return (i_flags & INSTANCE_PATH_STATE) != 0; }
    // Object change (Instance_Change.cpp): the definition and its settings
    // change now; the object lists follow in RelinkAfterChange when the phase
    // ends, which also re-sorts the active list through g_InstanceRoomHooks.resort.
    void ChangeObject(int32_t objectIndex);
    void RelinkAfterChange();
    void SetDeactivated(bool deactivated);
    // Copies other's state and variables (instance copy, carried instances).
    void Assign(CInstance* other, bool addToObjectList);
    bool Live() const { return (i_flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) == 0; }
    // Live() and made before the pass, from the line at 128 alone.
    bool PassGateOpen(int64_t pass) const { return i_createpass <= pass; }
    int64_t CreatePass() const { return i_createpass & ~kPassGateClosed; }
    void SetCreatePass(int64_t pass) { i_createpass = pass | (i_createpass & kPassGateClosed); }
    // The destroyed and deactivated flags change only through here (or with
    // SyncPassGate after), so that the gate follows them. The step prepares
    // live instances only: one that stops takes the preparations it missed
    // first, one that starts again counts from now (see CatchUpPrep).
    void SetLifeFlag(uint32_t flag, bool on)
    {
        const bool was = Live();
        if (on && was && g_PrepBehind) CatchUpPrepSlow(this);
        i_flags = on ? (i_flags | flag) : (i_flags & ~flag);
        if (!was && Live()) i_prepstamp = g_PrepSkips;
        SyncPassGate();
    }
    void SyncPassGate() { i_createpass = CreatePass() | (Live() ? 0 : kPassGateClosed); }
    // Past any pass number the counter reaches.
    static constexpr int64_t kPassGateClosed = int64_t(1) << 62;

private:
    void Teardown();
    bool m_tornDown = false;
};

// Every write of an instance's position or image angle outside the physics
// sync comes through here (the sync skips sleeping bodies otherwise).
inline void NotePhysicsMove(CInstance* inst)
{
    if (g_InstanceBodies > 0 && inst->i_physics) g_InstancePhysicsHooks.moved(inst);
}

// For walks of the active list, which read one line of each instance: the
// list cannot be read ahead faster than it is walked, but instances made
// one after another lie at nearly even distances (the allocator's blocks
// and what was made between them repeat), so the way the last 32 steps
// went is taken as the way the next 32 go, and the line there is asked
// for early: far enough ahead to cover a miss to memory, where eight steps
// were not. A wrong guess costs a prefetch of a line nobody reads.
class StrideGuess {
public:
    // Where the next 32 steps from next lead, or 0 before there is a guess.
    uintptr_t Ahead(const void* next)
    {
        // In integers: the guess may point anywhere.
        const uintptr_t at = reinterpret_cast<uintptr_t>(next);
        const uintptr_t back = m_seen[m_k];
        m_seen[m_k] = at;
        m_k = (m_k + 1) & (kSteps - 1);
        return back && at ? at + (at - back) : 0;
    }

private:
    static constexpr uint32_t kSteps = 32;
    uintptr_t m_seen[kSteps] = {};
    uint32_t m_k = 0;
};

class WalkAhead {
public:
    void Step(const CInstance* next)
    {
        if (const uintptr_t guess = m_guess.Ahead(next)) PrefetchLine(reinterpret_cast<const void*>(guess + 192));
    }

private:
    StrideGuess m_guess;
};


// Every instance of the game by id, deactivated ones included.
CInstance* InstanceHash_Find(int32_t id);
void InstanceHash_Add(CInstance* inst);
void InstanceHash_Remove(CInstance* inst);
int32_t InstanceHash_Count();
// Shutdown: deletes every instance still in the table.
void InstanceHashFreeAll();
// Changes an instance's id, moving its table entry when asked.
void InstanceSetId(CInstance* inst, int32_t id, bool updateTable);

// Instances whose object or activation changed in the current phase; the
// end-of-phase flush relinks them.
// A list given a mark slot (0 or 1) notes each entry's position in the
// instance, so finding an entry costs nothing however long the list is; a
// mark that does not match (the list was emptied or shifted) falls back to
// the search.
struct PendingInstanceList {
    CInstance** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t markSlot = -1;
    uint32_t epoch = 1;
    void AppendOnce(CInstance* inst);
    // Without the search: the caller knows it is not there.
    void Append(CInstance* inst);
    bool Contains(const CInstance* inst) const;
    void Remove(CInstance* inst);
    // Empties the list, keeping its store.
    void Reset();
    void Clear();
};
extern PendingInstanceList ChangedObjectList;
extern PendingInstanceList ActivationChangeList;
// Instances whose depth changed; re-sorted when the phase ends.
extern PendingInstanceList DepthChangedList;
// The "layer" variable as the layers see it (installed by the rooms): the
// layer a script may name, and moving the instance to another one. Without
// layers it is the instance's own layer id.
struct InstanceLayerHooks {
    int32_t (*get)(CInstance* inst) = [](CInstance* inst) {
        return (inst->i_flags & INSTANCE_ON_LAYER) ? inst->i_layer : -1;
    };
    void (*set)(CInstance* inst, int32_t layer) = [](CInstance* inst, int32_t layer) { inst->i_layer = layer; };
};
extern InstanceLayerHooks g_InstanceLayerHooks;

// What an instance asks of its room (installed by the rooms).
struct InstanceRoomHooks {
    // Re-inserts an instance whose object changed into the running room's
    // active list by depth; nothing without a running room.
    void (*resort)(CInstance* inst) = [](CInstance*) {};
};
extern InstanceRoomHooks g_InstanceRoomHooks;

// Takes an instance that is being freed out of the three lists, and out of
// the lists of its old object when its object change is still pending. The
// cached activation sets become stale, so none of them holds it afterwards.
// Not for use while an object's instance list is walked.
void RemoveFromDeferredLists(CInstance* inst);

// The cached active and deactivated sets of the activation commands must be
// rebuilt before use: set when an instance's activation changes and when one
// is destroyed or leaves its room.
extern bool g_ActiveSetStale;
extern bool g_DeactivatedSetStale;
// Set whenever an instance gets the destroyed flag: the step's sweep of
// destroyed instances walks every instance (a cache miss each), so it runs
// only when this is set; the sweep of the running room clears it.
extern bool g_InstancesDestroyed;
// Moves on whenever what the draw's layer walk may find changes: an
// instance's visibility or activation, or a layer's elements. The walk
// skips a layer's leading elements that drew nothing while it stands.
extern uint64_t g_DrawnSetEpoch;
inline void NoteDrawnSetChange() { ++g_DrawnSetEpoch; }
// Moves on whenever an instance may have been set moving: a speed, friction
// or gravity other than 0, a path state, a position that is not a number, an
// instance that joins an active list or is activated, a copy or a load. The
// motion walk, which reads a line of every instance, is left out while it
// stands since a walk of the same room found every instance at rest.
extern uint64_t g_MotionWakeEpoch;
inline void NoteMotionWake() { ++g_MotionWakeEpoch; }

// The step's preparation of every live instance of the running room's active
// list (previous position; image index: see RunStep) is left out while it
// would not move a path, note a running time line or animate a sprite other
// than the way a catch-up can repeat (INSTANCE_IMAGE_REPLAY): its walk reads
// a line of every instance. Moves on whenever such work may have
// appeared: a sprite, an image index or speed, a path state or a running time
// line set, a sprite's frames changed, an object's events or parent changed,
// an instance that joins an active list or is activated, a copy, a load, a
// room change.
extern uint64_t g_PrepWakeEpoch;
inline void NotePrepWake() { ++g_PrepWakeEpoch; }
// Each left-out preparation counts in g_PrepSkips; an instance takes the ones
// it missed (those past its stamp) before anything reads or writes what they
// set, coming out as the walk would have left it. g_PrepBehind: some were
// left out since the last walk, which catches every instance up.
// Tests: the walk is never left out.
extern bool g_PrepAlwaysWalk;
constexpr uint64_t kPrepIdle = UINT64_MAX;
// The values are fixed already, so a reader of a const instance may take
// them: the catch-up only writes them down.
inline void CatchUpPrep(const CInstance* inst)
{
    if (g_PrepBehind) CatchUpPrepSlow(const_cast<CInstance*>(inst));
}
// The image index alone, for the draws and mask tests: with a sprite it
// stood still in the steps left out unless its animation is one the catch-up
// repeats, so the stamp's line is read only then.
inline void CatchUpImageIndex(const CInstance* inst)
{
    if (inst->i_spriteindex < 0 || (inst->i_flags & INSTANCE_IMAGE_REPLAY)) CatchUpPrep(inst);
}
// Prepared from now on (joins the running room, activated, loaded): the
// time before does not count.
inline void StartPrep(CInstance* inst) { inst->i_prepstamp = g_PrepSkips; }
// Stands in a room that is not running, up to date.
inline void IdlePrep(CInstance* inst)
{
    CatchUpPrep(inst);
    inst->i_prepstamp = kPrepIdle;
}

extern int64_t g_EventPassCounter;
// The last instance id given out (set from the header's counter).
extern int32_t g_LastInstanceId;
// Gives out the next id. The counter comes from the package or a saved game:
// past the largest integer it wraps, as the machine's 32-bit add does.
inline int32_t NextInstanceId()
{
    g_LastInstanceId = static_cast<int32_t>(static_cast<uint32_t>(g_LastInstanceId) + 1u);
    return g_LastInstanceId;
}
