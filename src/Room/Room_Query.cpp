// Collision and instance queries. Tree searches only gather their hits; the
// shape tests run after the search, since a test may refresh a stale box and
// re-file that instance, which must not happen while the tree is walked.
#include "Room/Room_Query.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "Code/Code_Conversion.h"
#include "Code/Code_Value.h"
#include "Code/VM_Format.h"
#include "Object/Instance.h"
#include "Object/Object_Main.h"
#include "Room/Room_Collision.h"
#include "Room/Room_Services.h"
#include "Support/Support_DsList.h"

namespace {
using Rect = InstanceTree::Rect;

bool IsId(int32_t target) { return vm::IsInstanceId(target); }

// Candidates of a direct walk in their order: the room's active list, an
// object's instances with its descendants', or one instance by id.
template <typename Visit>
void ForEachCandidate(int32_t target, Visit&& visit)
{
    // Without a running room there are no candidates, so the direct-walk queries return null here
    // without a room check of their own.
    if (!g_RunRoom) return;
    if (target == vm::ScopeNumber(vm::Scope::All)) {
        for (CInstance* inst = g_RunRoom->activeHead; inst;) {
            // The next link is read before the visit, so the walk does not depend on inst still
            // being linked once its test has run.
            CInstance* next = inst->i_next;
            if (inst->Live() && !visit(inst)) return;
            inst = next;
        }
        return;
    }
    // An id gives at most one candidate, so the visitor's answer is ignored. An unknown id or an
    // instance that is not live gives none.
    if (IsId(target)) {
        CInstance* inst = InstanceHash_Find(target);
        if (inst && inst->Live()) visit(inst);
        return;
    }
    const CObject* o = Object_Data(target);
    if (!o) return;
    for (InstanceNode* node = o->allInstances.head; node;) {
        InstanceNode* next = node->next;
        if (node->inst->Live() && !visit(node->inst)) return;
        node = next;
    }
}

// The target filter of tree hits.
bool Selects(const CInstance* inst, int32_t target)
{
    // The tree is searched by area alone, so liveness, object kind and target are all checked
    // here, after the search. The direct walk checks liveness but not the object kind.
    if (!inst->Live() || inst->m_objectKind != OBJECT_KIND_INSTANCE) return false;
    if (target == vm::ScopeNumber(vm::Scope::All)) return true;
    if (IsId(target)) return inst->i_id == target;
    // The instance's own object index is compared first, and ancestry is asked only when that
    // fails. An instance with a null i_object can match by index only.
    return inst->i_objindex == target || (inst->i_object && Object_IsDescendant(inst->i_object, target));
}

// The context is the InstanceHits vector given to the search. The answer is the same for each hit,
// so nothing is filtered at this stage.
bool Gather(CInstance* hit, void* context)
{
    static_cast<InstanceHits*>(context)->push_back(hit);
    return true;
}

// Returns raw candidates: self, dead instances and other objects may be among them. Callers run
// FlushMovedInstances first, so the tree is searched after pending moves were handled.
InstanceHits SearchRect(const Rect& r)
{
    InstanceHits hits;
    int32_t found = 0;
    g_InstanceTree->Search(r, &found, Gather, &hits);
    return hits;
}

// Runs the walk: single form stops at the first match, list form collects.
template <typename Test>
CInstance* Walk(int32_t target, CInstance* self, bool notme, InstanceHits* list, Test&& test)
{
    // Asking for self by id while excluding self can match nothing, so the lookup is skipped.
    if (IsId(target) && notme && self && self->i_id == target) return nullptr;
    CInstance* first = nullptr;
    // In this visitor true means go on and false means stop. Only the single form stops, at its
    // first match. In list form first stays null, so callers must look at the list and not at the
    // returned pointer.
    ForEachCandidate(target, [&](CInstance* inst) {
        if (notme && inst == self) return true;
        if (!test(inst)) return true;
        if (!list) {
            first = inst;
            return false;
        }
        list->push_back(inst);
        return true;
    });
    return first;
}

// The tree-side twin of Walk with the same contract: the first match without a list, null with
// one. Matches come in the order the search reported them, which need not be the room's instance
// order.
template <typename Test>
CInstance* FilterHits(const InstanceHits& hits, int32_t target, CInstance* self, bool notme, InstanceHits* list,
                      Test&& test)
{
    for (CInstance* hit : hits) {
        // The shape test comes last, so it runs only for hits that passed the target and self
        // checks.
        if (!Selects(hit, target) || (notme && hit == self) || !test(hit)) continue;
        if (!list) return hit;
        list->push_back(hit);
    }
    return nullptr;
}

// The corners may come in any order, and each edge is cut to a whole number. The corners (10.7,
// 5.2) and (3.9, -2.5) give left 3, top -2, right 10, bottom 5.
Rect RectOf(float x1, float y1, float x2, float y2)
{
    return {TruncToInt32(std::min(x1, x2)), TruncToInt32(std::min(y1, y2)), TruncToInt32(std::max(x1, x2)),
            TruncToInt32(std::max(y1, y2))};
}

// Orders the edges, since the search wants the lower ones first: a stored box of 20, 5, 10, 9
// becomes 10, 5, 20, 9.
Rect BoxRect(const CInstance* inst)
{
    const int32_t* b = inst->i_bbox;
    return {std::min(b[0], b[2]), std::min(b[1], b[3]), std::max(b[0], b[2]), std::max(b[1], b[3])};
}

// Self tried at (x, y): its box there searches the tree and the hits are
// tested while it stands there; then it goes back.
template <typename Use>
auto AtTrial(CInstance* self, float x, float y, bool refile, bool restoreBox, Use&& use)
{
    // A stale box is refreshed before it is saved; otherwise the copy put back later would not
    // belong to the old position.
    if (self->i_flags & INSTANCE_BBOX_DIRTY) self->Compute_BoundingBox(true);
    const float sx = self->i_x, sy = self->i_y;
    int32_t box[4];
    std::copy(self->i_bbox, self->i_bbox + 4, box);
    self->SetPosition(x, y);
    if (self->i_flags & INSTANCE_BBOX_DIRTY) self->Compute_BoundingBox(refile);
    // The search and the tests both finish before self moves back, because the tests read self's
    // position and box. The result is held by value across the restore.
    const auto result = use(SearchRect(BoxRect(self)));
    self->SetPosition(sx, sy);
    // With restoreBox the saved edges are written back without another computation. Without it the
    // box stays as the second SetPosition left it.
    if (restoreBox) std::copy(box, box + 4, self->i_bbox);
    return result;
}

// The direct walk of a trial position: self stands at (x, y) during it.
template <typename Test>
CInstance* TrialWalk(CInstance* self, int32_t target, InstanceHits* list, float x, float y, Test&& test)
{
    // No box is computed here and no tree is searched; self is only moved for the length of the
    // walk. The walk gets notme as false, so self is offered to the test like the other
    // candidates.
    const float sx = self->i_x, sy = self->i_y;
    self->SetPosition(x, y);
    CInstance* found = Walk(target, self, false, list, test);
    self->SetPosition(sx, sy);
    return found;
}
} // namespace

// Walks the candidates directly, whatever the target, so it needs neither the tree nor a flush of
// moved instances.
CInstance* CollisionPoint(CInstance* self, int32_t target, bool precise, bool notme, InstanceHits* list, float x,
                          float y)
{
    return Walk(target, self, notme, list, [&](CInstance* c) { return c->CollisionPoint(precise, x, y); });
}

CInstance* CollisionEllipse(CInstance* self, int32_t target, bool precise, bool notme, InstanceHits* list, float x1,
                            float y1, float x2, float y2)
{
    return Walk(target, self, notme, list,
                [&](CInstance* c) { return c->CollisionEllipse(precise, x1, y1, x2, y2); });
}

CInstance* InstancePosition(int32_t target, InstanceHits* list, float x, float y)
{
    return Walk(target, nullptr, false, list, [&](CInstance* c) { return c->CollisionPoint(true, x, y); });
}

CInstance* CollisionRectangle(CInstance* self, int32_t target, bool precise, bool notme, InstanceHits* list, float x1,
                              float y1, float x2, float y2)
{
    if (!g_RunRoom) return nullptr;
    auto test = [&](CInstance* c) { return c->CollisionRectangle(precise, x1, y1, x2, y2); };
    // The answer picks the route: NoMatch ends the query, Direct walks the candidates, and
    // anything else searches the tree.
    const TreeQuery how = PrepareTreeForTarget(target, nullptr);
    if (how == TreeQuery::NoMatch) return nullptr;
    if (how == TreeQuery::Direct) return Walk(target, self, notme, list, test);
    FlushMovedInstances();
    // Walk makes this check for itself; the tree route has to repeat it.
    if (IsId(target) && notme && self && self->i_id == target) return nullptr;
    // The tree gets the whole-number rectangle, while the shape test still uses the exact
    // coordinates.
    return FilterHits(SearchRect(RectOf(x1, y1, x2, y2)), target, self, notme, list, test);
}

CInstance* CollisionLine(CInstance* self, int32_t target, bool precise, bool notme, InstanceHits* list, float x1,
                         float y1, float x2, float y2)
{
    if (!g_RunRoom) return nullptr;
    auto test = [&](CInstance* c) { return c->CollisionLine(precise, x1, y1, x2, y2); };
    const TreeQuery how = PrepareTreeForTarget(target, nullptr);
    if (how == TreeQuery::NoMatch) return nullptr;
    if (how == TreeQuery::Direct) return Walk(target, self, notme, list, test);
    FlushMovedInstances();
    if (IsId(target) && notme && self && self->i_id == target) return nullptr;
    const float ax = static_cast<float>(TruncToInt32(x1)), ay = static_cast<float>(TruncToInt32(y1));
    const float bx = static_cast<float>(TruncToInt32(x2)), by = static_cast<float>(TruncToInt32(y2));
    InstanceHits hits;
    int32_t found = 0;
    // The segment is handed over as a start point and an offset, always from the left end, so the
    // horizontal offset is never negative. From (30, 5) to (10, 25) it starts at (10, 25) with
    // offset (20, -20). A vertical line takes the second branch with a horizontal offset of 0.
    if (ax < bx) {
        g_InstanceTree->SearchSegment(ax, ay, bx - ax, by - ay, &found, Gather, &hits);
    } else {
        g_InstanceTree->SearchSegment(bx, by, ax - bx, ay - by, &found, Gather, &hits);
    }
    return FilterHits(hits, target, self, notme, list, test);
}

CInstance* InstancePlace(CInstance* self, int32_t target, InstanceHits* list, float x, float y)
{
    if (!g_RunRoom || !self) return nullptr;
    const TreeQuery how = PrepareTreeForTarget(target, nullptr);
    if (how == TreeQuery::NoMatch) return nullptr;
    auto test = [&](CInstance* c) { return c->CollisionInstance(self, true, true); };
    if (how == TreeQuery::Direct) return TrialWalk(self, target, list, x, y, test);
    FlushMovedInstances();
    // The saved box goes back afterwards, and the trial box is computed with refile false.
    // PlaceEmpty and PlaceFree choose the opposite for both.
    return AtTrial(self, x, y, false, true,
                   [&](const InstanceHits& hits) { return FilterHits(hits, target, self, false, list, test); });
}

bool PlaceEmpty(CInstance* self, int32_t target, float x, float y)
{
    // Nothing to meet means the place is empty, so the early exits answer true where InstancePlace
    // answers null.
    if (!g_RunRoom || !self) return true;
    const TreeQuery how = PrepareTreeForTarget(target, nullptr);
    if (how == TreeQuery::NoMatch) return true;
    auto test = [&](CInstance* c) { return c->CollisionInstance(self, true, true); };
    if (how == TreeQuery::Direct) return TrialWalk(self, target, nullptr, x, y, test) == nullptr;
    FlushMovedInstances();
    return AtTrial(self, x, y, true, false, [&](const InstanceHits& hits) {
        // Self may be among the hits of its own trial box, so a hit with its id does not count as
        // an obstacle.
        return FilterHits(hits, target, self, false, nullptr,
                          [&](CInstance* c) { return c->i_id != self->i_id && test(c); }) == nullptr;
    });
}

bool PlaceFree(CInstance* self, float x, float y)
{
    // Before the first room there is no tree and nothing to meet.
    if (!g_InstanceTree || !self) return true;
    // There is no target to choose a route by, so this query always uses the tree and filters the
    // hits itself.
    FlushMovedInstances();
    return AtTrial(self, x, y, true, false, [&](const InstanceHits& hits) {
        for (CInstance* hit : hits) {
            // Only live, solid instances other than self can block, and the flag checks spare the
            // rest the shape test.
            if (!(hit->i_flags & INSTANCE_SOLID) || !hit->Live() || hit == self || hit->i_id == self->i_id) continue;
            if (hit->CollisionInstance(self, true, true)) return false;
        }
        return true;
    });
}

bool PositionMeeting(int32_t target, float x, float y, int32_t xi, int32_t yi)
{
    if (!g_RunRoom) return false;
    const TreeQuery how = PrepareTreeForTarget(target, nullptr);
    if (how == TreeQuery::NoMatch) return false;
    if (how == TreeQuery::Direct) return InstancePosition(target, nullptr, x, y) != nullptr;
    FlushMovedInstances();
    // The rectangle is a single point. The test below uses the same whole-number point, whereas
    // the direct route above tests the unrounded x and y.
    const InstanceHits hits = SearchRect({xi, yi, xi, yi});
    const float px = static_cast<float>(xi), py = static_cast<float>(yi);
    return FilterHits(hits, target, nullptr, false, nullptr,
                      [&](CInstance* c) { return c->CollisionPoint(true, px, py); }) != nullptr;
}

int32_t InstanceNumber(int32_t target)
{
    CRoom* room = g_RunRoom;
    if (!room) return 0;
    int32_t n = 0;
    if (target == vm::ScopeNumber(vm::Scope::All)) {
        for (CInstance* inst = room->activeHead; inst; inst = inst->i_next) n += inst->Live() ? 1 : 0;
        return n;
    }
    if (IsId(target)) {
        const CInstance* inst = InstanceHash_Find(target);
        return inst && inst->Live() ? 1 : 0;
    }
    const CObject* o = Object_Data(target);
    if (!o) return 0;
    for (InstanceNode* node = o->allInstances.head; node; node = node->next) {
        // Instances marked as having changed object are left out here; the pending lists below can
        // still count them under the object index they now hold.
        if (!(node->inst->i_flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_OBJECT_CHANGED))) ++n;
    }
    for (const PendingInstanceList* pending : {&ChangedObjectList, &ActivationChangeList}) {
        for (int32_t k = 0; k < pending->count; ++k) {
            const CInstance* inst = pending->items[k];
            // Pending instances match on their own object index alone, so one of a descendant
            // object adds nothing here.
            if (inst->Live() && inst->i_objindex == target) ++n;
        }
    }
    return n;
}

namespace {
// Compares squared distances from instance positions, which keeps the order without a square root:
// offsets 3 and 4 give 25. Both comparisons passed in are strict, so the first of equally distant
// instances wins. The caller is not excluded, and an id as target gives null.
template <typename Better>
CInstance* Extreme(int32_t target, float x, float y, float start, Better&& better)
{
    if (!g_RunRoom || IsId(target)) return nullptr;
    CInstance* best = nullptr;
    float bestDistance = start;
    ForEachCandidate(target, [&](CInstance* inst) {
        const float dx = inst->i_x - x, dy = inst->i_y - y;
        const float d = dx * dx + dy * dy;
        if (better(d, bestDistance)) {
            best = inst;
            bestDistance = d;
        }
        return true;
    });
    return best;
}
} // namespace

CInstance* InstanceNearest(int32_t target, float x, float y)
{
    return Extreme(target, x, y, std::numeric_limits<float>::max(), [](float d, float best) { return d < best; });
}

CInstance* InstanceFurthest(int32_t target, float x, float y)
{
    // Starting from -1 lets an instance exactly at the point, with distance 0, still be chosen.
    return Extreme(target, x, y, -1.0f, [](float d, float best) { return d > best; });
}

void AppendCollisionResults(const InstanceHits& found, int32_t list, bool ordered, float x, float y)
{
    if (found.empty()) return;
    CDS_List* dest = DsListGet(list);
    if (!dest) return;
    std::vector<std::pair<int32_t, float>> ids;
    ids.reserve(found.size());
    for (const CInstance* inst : found) {
        const float dx = inst->i_x - x, dy = inst->i_y - y;
        ids.push_back({inst->i_id, dx * dx + dy * dy});
    }
    // Distances were worked out beforehand, so sorting only compares stored numbers: 9 comes
    // before 25. The order among equal distances is not fixed. Unordered results keep the order in
    // which they were found.
    if (ordered) std::sort(ids.begin(), ids.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [id, distance] : ids) {
        RValue v;
        // The list receives instance ids as real numbers, added after whatever it already holds.
        SetReal(&v, id);
        dest->Add(&v);
    }
}
