// The instance tree's bookkeeping and the collision pass. Instances are
// re-filed lazily: a change only puts them on the moved-instance list, and
// one flush before each tree query or pass brings the tree up to date.
#include "Room/Room_Collision.h"

#include <cstring>
#include <vector>

#include "Code/VM_Format.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Object/Object_Main.h"
#include "Object/Object_Motion.h"
#include "Room/Room_Services.h"

InstanceTree* g_InstanceTree = nullptr;
bool g_AllInstancesInTree = false;
int32_t g_CollisionPassNumber = 0;
SkeletonBoundsHooks g_SkeletonBoundsHooks;

namespace {
using Rect = InstanceTree::Rect;
constexpr int32_t kNodeReserve = 1024;

// Circular lists with a sentinel head; a link is on the list of its kind
// when it does not point to itself.
InstanceLink s_moved = {&s_moved, &s_moved, nullptr};
InstanceLink s_check = {&s_check, &s_check, nullptr};

struct Pair {
    CInstance* searcher;
    CInstance* hit;
};
std::vector<Pair> s_pairs;

// Takes l off the list it is on without a test: an unlinked link points to
// itself, so the same two writes leave it as it was.
void PushFront(InstanceLink* list, InstanceLink* l)
{
    InstanceLink* const next = l->next;
    InstanceLink* const prev = l->prev;
    prev->next = next;
    next->prev = prev;
    l->next = list->next;
    l->prev = list;
    list->next->prev = l;
    list->next = l;
}

void UnlinkAll(InstanceLink* list)
{
    while (list->next != list) list->next->Unlink();
}

bool TakesPart(const CObject* o) { return o && (o->flags & OBJECT_FLAG_COLLISIONS); }
bool Marked(const CObject* o) { return o && (o->flags & OBJECT_FLAG_IN_TREE); }

Rect BoxOf(const int32_t* b)
{
    return {b[0] < b[2] ? b[0] : b[2], b[1] < b[3] ? b[1] : b[3], b[0] < b[2] ? b[2] : b[0], b[1] < b[3] ? b[3] : b[1]};
}

bool SameRect(const Rect& a, const Rect& b)
{
    return a.minX == b.minX && a.minY == b.minY && a.maxX == b.maxX && a.maxY == b.maxY;
}

InstanceTree* Tree()
{
    if (!g_InstanceTree) g_InstanceTree = new InstanceTree(kNodeReserve);
    return g_InstanceTree;
}

void FreshTree()
{
    delete g_InstanceTree;
    g_InstanceTree = new InstanceTree(kNodeReserve);
}

// Removes with the stored box, else with the root's cover, which finds the
// instance wherever a stale box left it.
void RemoveFromTree(CInstance* inst, const Rect& box)
{
    InstanceTree* t = g_InstanceTree;
    if (t->Remove(box, inst) && t->Root()->count > 0) t->Remove(InstanceTree::Cover(t->Root()), inst);
}

// Filing for a query: the box without tree update, then into the tree.
void InsertForQuery(CInstance* inst)
{
    if (inst->i_flags & INSTANCE_BBOX_DIRTY) inst->Compute_BoundingBox(false);
    Tree()->Insert(BoxOf(inst->i_bbox), inst, 0);
    inst->i_flags |= INSTANCE_IN_TREE;
}

bool Unfiled(const CInstance* inst)
{
    return (inst->i_flags & (INSTANCE_IN_TREE | INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) == 0;
}

void MarkForQueries(CObject* o)
{
    if (TakesPart(o) || Marked(o)) return;
    o->flags |= OBJECT_FLAG_IN_TREE;
    for (auto& [index, child] : o->children) MarkForQueries(child);
}

// Whether either object has a collision event with the other. Most hits of a
// pass repeat the last pair of objects, so its answer is kept; no event code
// runs during the searches, so it cannot go stale within them.
struct PairEvents {
    const CObject* a = nullptr;
    const CObject* b = nullptr;
    int32_t ai = 0, bi = 0;
    bool answer = false;

    bool Ask(const CInstance* searcher, const CInstance* hit)
    {
        const CObject* oa = searcher->i_object;
        const CObject* ob = hit->i_object;
        if (oa == a && ob == b && searcher->i_objindex == ai && hit->i_objindex == bi && oa) return answer;
        a = oa;
        b = ob;
        ai = searcher->i_objindex;
        bi = hit->i_objindex;
        answer = (oa && oa->HasEvent(EventType::Collision, bi)) || (ob && ob->HasEvent(EventType::Collision, ai));
        return answer;
    }
};
PairEvents s_pairEvents;

// A search only gathers its hits; they are read after it, fetched together,
// in the order found (the search callback reads nothing of them, so many
// cache misses overlap instead of one waiting for the next).
std::vector<CInstance*> s_hits;

bool GatherHit(CInstance* hit, void*)
{
    s_hits.push_back(hit);
    return true;
}

// The collision fields sit together from i_object to i_bbox.
void Prefetch(const CInstance* inst)
{
    __builtin_prefetch(&inst->i_object);
    __builtin_prefetch(&inst->i_bbox[3]);
}

void CollectCollisionPairs(CInstance* searcher)
{
    for (CInstance* hit : s_hits) Prefetch(hit);
    for (CInstance* hit : s_hits) {
        if (hit == searcher || hit->i_collisionpass == g_CollisionPassNumber) continue;
        if (s_pairEvents.Ask(searcher, hit)) s_pairs.push_back({searcher, hit});
    }
}

void BackToPrevious(CInstance* inst)
{
    CatchUpPrep(inst);
    inst->SetPosition(inst->i_xprevious, inst->i_yprevious);
    if (PathTimelineState* p = inst->i_pathstate; p && p->pathIndex >= 0) p->pathPosition = p->pathPositionPrevious;
}

void DispatchCollisionPair(CInstance* a, CInstance* b)
{
    if (!a->CollisionInstance(b, true, false)) return;
    if ((a->i_flags | b->i_flags) & INSTANCE_DEACTIVATED) return;
    if (TakesPart(b->i_object)) PushFront(&s_check, &b->i_collisionlink);
    if ((a->i_flags | b->i_flags) & INSTANCE_SOLID) {
        BackToPrevious(a);
        BackToPrevious(b);
    }
    Perform_Event(a, b, EventType::Collision, b->i_objindex);
    Perform_Event(b, a, EventType::Collision, a->i_objindex);
    if ((a->i_flags | b->i_flags) & INSTANCE_SOLID) {
        for (CInstance* inst : {a, b}) {
            AdvancePath(inst);
            inst->SetPosition(inst->i_x + inst->i_hspeed, inst->i_y + inst->i_vspeed);
        }
        if (a->CollisionInstance(b, true, true)) {
            BackToPrevious(a);
            BackToPrevious(b);
        }
    }
}

// A skeletal sprite with a skeleton state: its box follows the pose.
bool PosedSkeleton(const CInstance* inst)
{
    if (!inst->i_skeleton) return false;
    const SpriteGeometry* g = g_SpriteGeometryHooks.geometry(inst->i_spriteindex);
    return g && g->kind == 2;
}

void SolidCleared(CInstance* inst)
{
    if (g_AllInstancesInTree || TakesPart(inst->i_object) || Marked(inst->i_object)) return;
    RemoveInstanceFromTree(inst);
}
} // namespace

void MarkInstanceMoved(CInstance* inst)
{
    const CObject* o = inst->i_object;
    if (!o) return;
    // Read once: for all the compiler knows, the links written below alias it.
    const uint32_t flags = o->flags;
    if ((flags & (OBJECT_FLAG_COLLISIONS | OBJECT_FLAG_IN_TREE)) || (inst->i_flags & INSTANCE_SOLID)) {
        PushFront(&s_moved, &inst->i_movedlink);
    }
    if (!(flags & OBJECT_FLAG_COLLISIONS)) return;
    // A room with a physics world runs no collision pass, and keeps its world
    // until the room goes, after its end has emptied the list (or with the
    // whole game, whose next room files every instance again): while it runs
    // the check list's order is never read, so one already on it stays put.
    if (inst->i_collisionlink.Linked() && g_RunRoom && g_RunRoom->physicsWorld) return;
    PushFront(&s_check, &inst->i_collisionlink);
}

void AddToCollisionList(CInstance* inst)
{
    if (TakesPart(inst->i_object)) PushFront(&s_check, &inst->i_collisionlink);
}

void AddInstanceToTree(CInstance* inst)
{
    Tree();
    inst->Compute_BoundingBox(true);
    AddToCollisionList(inst);
}

void UpdateInstanceInTree(CInstance* inst, const int32_t oldBox[4])
{
    const bool inTree = (inst->i_flags & INSTANCE_IN_TREE) != 0;
    if (!inTree && !inst->Live()) return;
    // The tree holds instances of the running room only: one filed outside a
    // room would outlive its removal.
    if (!g_RunRoom) return;
    const CObject* o = inst->i_object;
    if (!o) return;
    if (!(inst->i_flags & INSTANCE_SOLID) && !TakesPart(o) && !Marked(o) && !g_AllInstancesInTree) return;
    InstanceTree* t = Tree();
    const Rect before = BoxOf(oldBox), now = BoxOf(inst->i_bbox);
    if (inTree && SameRect(before, now)) return;
    if (inTree) RemoveFromTree(inst, before);
    t->Insert(now, inst, 0);
    inst->i_flags |= INSTANCE_IN_TREE;
}

void RemoveInstanceFromTree(CInstance* inst)
{
    if (g_InstanceTree && (inst->i_flags & INSTANCE_IN_TREE)) RemoveFromTree(inst, BoxOf(inst->i_bbox));
    inst->i_flags &= ~INSTANCE_IN_TREE;
    inst->i_movedlink.Unlink();
    inst->i_collisionlink.Unlink();
}

void ResetInstanceTree()
{
    FreshTree();
    UnlinkAll(&s_moved);
    UnlinkAll(&s_check);
    if (CRoom* room = g_RunRoom) {
        for (CInstance* list : {room->activeHead, room->deactivatedHead}) {
            for (CInstance* inst = list; inst; inst = inst->i_next) inst->i_flags &= ~INSTANCE_IN_TREE;
        }
    }
}

void DropInstanceTree()
{
    delete g_InstanceTree;
    g_InstanceTree = nullptr;
}

void RebuildInstanceTree(bool clearQueryMarks, bool keepBoxes)
{
    FreshTree();
    CRoom* room = g_RunRoom;
    if (!room) return;
    if (clearQueryMarks) {
        for (int32_t i = 0, n = Object_Count(); i < n; ++i) {
            if (CObject* o = Object_Data(i)) o->flags &= ~OBJECT_FLAG_IN_TREE;
        }
    }
    for (CInstance* inst = room->activeHead; inst; inst = inst->i_next) {
        inst->i_flags &= ~INSTANCE_IN_TREE;
        if (keepBoxes && !(inst->i_flags & INSTANCE_BBOX_DIRTY)) {
            // A loaded game brings its boxes with it: they are filed as saved.
            if (inst->Live() && inst->i_object && CollisionSprite(inst)) UpdateInstanceInTree(inst, inst->i_bbox);
            AddToCollisionList(inst);
            continue;
        }
        inst->i_flags |= INSTANCE_BBOX_DIRTY;
        MarkInstanceMoved(inst);
        if (inst->Live() && inst->i_object) inst->Compute_BoundingBox(true);
    }
    for (CInstance* inst = room->deactivatedHead; inst; inst = inst->i_next) inst->i_flags &= ~INSTANCE_IN_TREE;
}

TreeQuery PrepareTreeForTarget(int32_t target, CObject** object)
{
    if (object) *object = nullptr;
    if (vm::IsInstanceId(target)) return TreeQuery::Direct;
    Tree();
    if (target == vm::ScopeNumber(vm::Scope::All)) {
        if (g_AllInstancesInTree) return TreeQuery::Tree;
        g_AllInstancesInTree = true;
        for (int32_t i = 0, n = Object_Count(); i < n; ++i) {
            CObject* o = Object_Data(i);
            if (!o || TakesPart(o) || Marked(o)) continue;
            o->flags |= OBJECT_FLAG_IN_TREE;
            for (InstanceNode* node = o->ownInstances.head; node; node = node->next) {
                CInstance* inst = node->inst;
                if (Unfiled(inst) && CollisionSprite(inst)) InsertForQuery(inst);
            }
        }
        return TreeQuery::Tree;
    }
    CObject* o = Object_Data(target);
    if (!o) return TreeQuery::NoMatch;
    if (object) *object = o;
    if (o->allInstances.count == 0) return TreeQuery::NoMatch;
    if (o->allInstances.count < g_InstanceTree->Root()->level) return TreeQuery::Direct;
    if (TakesPart(o) || Marked(o) || g_AllInstancesInTree) return TreeQuery::Tree;
    MarkForQueries(o);
    for (InstanceNode* node = o->allInstances.head; node; node = node->next) {
        if (Unfiled(node->inst)) InsertForQuery(node->inst);
    }
    return TreeQuery::Tree;
}

void FlushMovedInstances()
{
    for (InstanceLink* l = s_moved.next; l != &s_moved;) {
        InstanceLink* next = l->next;
        CInstance* inst = l->inst;
        if (next != &s_moved) Prefetch(next->inst);
        if (inst->Live()) {
            if (PosedSkeleton(inst)) {
                int32_t old[4];
                std::memcpy(old, inst->i_bbox, sizeof old);
                if (g_SkeletonBoundsHooks.boundingBox(inst, inst->i_bbox)) {
                    inst->i_flags &= ~INSTANCE_BBOX_DIRTY;
                } else {
                    inst->Compute_BoundingBox(true);
                }
                UpdateInstanceInTree(inst, old);
            } else {
                inst->Compute_BoundingBox(true);
            }
        }
        l->Unlink();
        l = next;
    }
}

void CollisionEventPass()
{
    s_pairs.clear();
    std::vector<CInstance*> keep;
    if (g_InstanceTree) {
        FlushMovedInstances();
        s_pairEvents = PairEvents{};
        while (s_check.next != &s_check) {
            CInstance* inst = s_check.next->inst;
            if (!inst->Live()) {
                inst->i_collisionlink.Unlink();
                continue;
            }
            if (s_check.next->next != &s_check) Prefetch(s_check.next->next->inst);
            int32_t found = 0;
            s_hits.clear();
            g_InstanceTree->Search(BoxOf(inst->i_bbox), &found, GatherHit, nullptr);
            CollectCollisionPairs(inst);
            inst->i_collisionlink.Unlink();
            // A precise mask that animates may start to touch without moving.
            if (inst->i_flags & INSTANCE_PRECISE) {
                const SpriteGeometry* g = CollisionSprite(inst);
                if (g && g->frames >= 2) keep.push_back(inst);
            }
            inst->i_collisionpass = g_CollisionPassNumber;
        }
    }
    ++g_CollisionPassNumber;
    UnlinkAll(&s_check);
    for (auto it = keep.rbegin(); it != keep.rend(); ++it) PushFront(&s_check, &(*it)->i_collisionlink);
    // Event code may move, create and destroy instances: the pairs were
    // collected first, and a pair whose instances stopped touching is skipped.
    for (size_t k = 0; k < s_pairs.size(); ++k) {
        if (k + 4 < s_pairs.size()) {
            Prefetch(s_pairs[k + 4].searcher);
            Prefetch(s_pairs[k + 4].hit);
        }
        DispatchCollisionPair(s_pairs[k].searcher, s_pairs[k].hit);
    }
    s_pairs.clear();
}

void Collision_Install()
{
    g_InstanceTreeHooks.markMoved = MarkInstanceMoved;
    g_InstanceTreeHooks.boxChanged = UpdateInstanceInTree;
    g_InstanceTreeHooks.solidCleared = SolidCleared;
    g_InstanceTreeHooks.remove = RemoveInstanceFromTree;
}
