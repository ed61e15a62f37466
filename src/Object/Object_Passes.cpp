// The per-step event passes over instances: the per-event object lists and
// the walks of the step, alarm, asynchronous and input events.
#include "Object/Object_Passes.h"
#include "Object/Object_Gestures.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "IO/IO_Input.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Object/Object_EventRow.h"
#include "Object/Object_Main.h"
#include "Object/Object_Motion.h"
#include "Run/Run_GameHeader.h"

namespace {
std::unordered_map<uint64_t, std::vector<int32_t>>& Lists()
{
    static auto* lists = new std::unordered_map<uint64_t, std::vector<int32_t>>();
    return *lists;
}

// What a pass reads of an instance lies in its line at 128 (whether it may
// run, the member-read fields), in the line at 256 that holds its node and
// first two members, the line at 320 with three more, and past five members
// in its table of member cells; an event's script most often reads the
// position too, in the line at 192. With thousands of instances each is a
// miss. The walk asks for them ahead in stages, each stage's address read
// from what the stage before brought in: the node three ahead, the lines of
// the instance two ahead (the one at 320 when its first two member places are
// taken: most likely it has more), and the member table of the next one. All
// of it is read before the event runs, from nodes and instances valid at that
// moment.
inline void PrefetchAhead(const InstanceNode* next)
{
    if (!next) return;
    if (next->inst->m_idCells) PrefetchLine(next->inst->m_idCells);
    const InstanceNode* second = next->next;
    if (!second) return;
    if (second->next) PrefetchLine(second->next);
    const char* inst = reinterpret_cast<const char*>(second->inst);
    PrefetchLine(inst + 128);
    PrefetchLine(inst + 192);
    if (second->inst->i_members.idsA[1] != kNoMemberId) PrefetchLine(inst + 320);
}

// The stages above reach at most three nodes ahead, and each waits on the
// line the last brought in: with the draw phase on, the frame has pushed the
// instances out of every cache and the walk stalls on the node it chases.
// An object's instances made one after another lie at nearly even distances
// (as WalkAhead assumes for the active list), so the lines of the instance
// the last 32 steps' stride points at are asked for 32 nodes ahead: the
// node's (with the first members), the member-read fields' and the flags'.
// A wrong guess costs prefetches of lines nobody reads.
class NodeWalkAhead {
public:
    void Step(const InstanceNode* next)
    {
        const uintptr_t node = m_guess.Ahead(next);
        if (!node) return;
        PrefetchLine(reinterpret_cast<const void*>(node));
        PrefetchLine(reinterpret_cast<const void*>(node - kNodeOffset + 128));
        PrefetchLine(reinterpret_cast<const void*>(node - kNodeOffset + 192));
    }

private:
    static constexpr uintptr_t kNodeOffset = 256;  // of i_ownnode in the instance
    StrideGuess m_guess;
};

// The common selection of a pass: each listed object's own instances from
// the head, the successor read before the event runs; row(index) gives what
// runs the instances of object index (an EventRow, or one function for all).
template <class Rows>
void SelectRows(EventType type, int32_t subtype, int64_t pass, bool rereadCount, Rows rows)
{
    const std::vector<int32_t>* list = ObjectEventList(type, subtype);
    if (!list) return;
    // Without rereading, the walk ends with the object last on the list as it starts.
    const int32_t last = list->back();
    int32_t walked = -1;
    uint64_t epoch = g_ObjectEventsEpoch;
    for (size_t k = 0;; ++k) {
        // An event that rebuilt the lists (an object deleted or given another
        // parent) freed the one being walked, and the new one may have gained
        // or lost objects before the place: the walk goes on after the object
        // it walked last, so that none runs again or is left out.
        if (__builtin_expect(g_ObjectEventsEpoch != epoch, 0)) {
            epoch = g_ObjectEventsEpoch;
            list = ObjectEventList(type, subtype);
            if (!list) return;
            k = static_cast<size_t>(std::upper_bound(list->begin(), list->end(), walked) - list->begin());
        }
        if (k >= list->size()) return;
        const int32_t index = (*list)[k];
        if (!rereadCount && index > last) return;
        walked = index;
        CObject* o = Object_Data(index);
        if (!o) continue;
        auto&& row = rows(index);
        NodeWalkAhead ahead;
        for (InstanceNode* n = o->ownInstances.head; n;) {
            InstanceNode* next = n->next;
            CInstance* inst = n->inst;
            ahead.Step(next);
            PrefetchAhead(next);
            if (inst->PassGateOpen(pass)) row(inst);
            n = next;
        }
    }
}

template <class Fn>
void Select(EventType type, int32_t subtype, int64_t pass, bool rereadCount, Fn fn)
{
    SelectRows(type, subtype, pass, rereadCount, [&fn](int32_t) -> Fn& { return fn; });
}

int64_t TakePass() { return g_EventPassCounter++; }

void PerformOnEach(EventType type, int32_t subtype, bool rereadCount = true)
{
    EventPass pass(type, subtype);
    SelectRows(type, subtype, TakePass(), rereadCount, [&pass](int32_t index) { return EventRow(pass, index); });
}
} // namespace

int64_t Object_TakePass() { return TakePass(); }

void ForEachInstanceWithEvent(EventType type, int32_t subtype, int64_t pass, void (*fn)(CInstance*, void*), void* data)
{
    Select(type, subtype, pass, true, [&](CInstance* inst) { fn(inst, data); });
}

void PerformEventOnEach(EventType type, int32_t subtype) { PerformOnEach(type, subtype); }

const std::vector<int32_t>* ObjectEventList(EventType type, int32_t subtype)
{
    auto it = Lists().find(EventKey(type, subtype));
    return it == Lists().end() || it->second.empty() ? nullptr : &it->second;
}

void Object_RebuildEventLists()
{
    ++g_ObjectEventsEpoch;
    Lists().clear();
    Gesture_HandlersChanged();
    // Each list holds its objects by rising index, which a walk that finds
    // the lists rebuilt under it goes by.
    const int32_t n = Object_Count();
    for (int32_t i = 0; i < n; ++i) {
        const CObject* o = Object_Data(i);
        if (!o) continue;
        for (const auto& entry : o->events) Lists()[entry.first].push_back(i);
    }
    // Both sides of every collision event take part in the collision pass.
    for (int32_t i = 0; i < n; ++i) {
        CObject* o = Object_Data(i);
        if (!o) continue;
        for (const auto& entry : o->events) {
            if (EventKeyType(entry.first) != EventType::Collision) continue;
            o->flags |= OBJECT_FLAG_COLLISIONS;
            if (CObject* t = Object_Data(static_cast<int32_t>(static_cast<uint32_t>(entry.first)))) {
                t->flags |= OBJECT_FLAG_COLLISIONS;
            }
        }
    }
}

void DoStep(int32_t subtype) { PerformOnEach(EventType::Step, subtype, false); }

TimelineHooks g_TimelineHooks;

void DoTimelines()
{
    const int64_t pass = TakePass();
    for (CInstance* inst = g_EventRoomHooks.activeHead(); inst;) {
        CInstance* next = inst->i_next;
        PathTimelineState* st = inst->HasPathState() ? inst->i_pathstate : nullptr;
        const int32_t tl = st ? st->timelineIndex : -1;
        const int32_t n = tl >= 0 ? g_TimelineHooks.momentCount(tl) : 0;
        if (!inst->Live() || !(inst->i_flags & INSTANCE_TIMELINE_RUNNING) || inst->CreatePass() > pass || n <= 0) {
            inst = next;
            continue;
        }
        const double P = st->timelinePosition, S = st->timelineSpeed, Q = st->timelinePrevious;
        auto at = [tl](int32_t k) { return g_TimelineHooks.momentTime(tl, k); };
        // A moment may add or clear moments of its own timeline: the walk goes
        // on from the moment's time, not its index, so that the moments the
        // list shifted under it run once, neither skipped nor again. An
        // instance a moment destroyed or deactivated runs no more of them.
        auto perform = [&](int32_t k, int32_t step) {
            const double t = at(k);
            g_TimelineHooks.performMoment(inst, tl, k);
            const int32_t count = g_TimelineHooks.momentCount(tl);
            if (!inst->Live()) return step > 0 ? count : -1;
            if (k < count && at(k) == t) return k + step;
            int32_t i = 0;
            while (i < count && at(i) <= t) ++i;
            return step > 0 ? i : i - 1 - (i > 0 && at(i - 1) == t);
        };
        if (S >= 0) {
            // Speed 0 replays what lies between the previous and the current position.
            const double lo = S == 0 ? Q : P, hi = S == 0 ? P : P + S;
            for (int32_t k = 0; k < g_TimelineHooks.momentCount(tl);) {
                const double t = at(k);
                if (t >= hi) break;
                k = t >= lo ? perform(k, 1) : k + 1;
            }
        } else {
            for (int32_t k = n - 1; k >= 0;) {
                const double t = at(k);
                if (t <= P + S) break;
                k = t <= P ? perform(k, -1) : k - 1;
            }
        }
        st = inst->PathState();
        if (st->timelinePosition == static_cast<float>(P)) st->timelinePosition = static_cast<float>(P + S);
        st->timelinePrevious = static_cast<float>(P);
        if (inst->i_flags & INSTANCE_TIMELINE_LOOP) {
            const double last = at(n - 1);
            if (S >= 0 && st->timelinePosition > last) st->timelinePosition = 0;
            if (S < 0 && st->timelinePosition < 0) st->timelinePosition = static_cast<float>(last);
        }
        inst = next;
    }
}

void DoAlarms()
{
    for (int32_t i = 0; i < 12; ++i) {
        EventPass pass(EventType::Alarm, i);
        Select(EventType::Alarm, i, TakePass(), true, [i, &pass](CInstance* inst) {
            int32_t t = inst->GetAlarm(i);
            if (t >= 0) inst->SetAlarm(i, --t);
            if (t == 0) pass.Perform(inst);
        });
    }
}

void DoAsyncEvent(int32_t subtype)
{
    if (subtype < kAsyncImageLoad || subtype > kAsyncSystem || subtype == 65) return;
    Select(EventType::Other, subtype, TakePass(), true,
           [subtype](CInstance* inst) { PerformEvent(inst, inst, inst->i_objindex, EventType::Other, subtype); });
}

void DoBroadcastMessageEvent()
{
    Select(EventType::Other, kAsyncBroadcast, TakePass(), true, [](CInstance* inst) {
        PerformEvent(inst, inst, inst->i_objindex, EventType::Other, kAsyncBroadcast);
    });
}

// ---------------------------------------------------------------- keyboard and mouse

void HandleKeyboard()
{
    bool held = false, pressed = false, released = false;
    for (int32_t k = 8; k <= 255; ++k) {
        if (IO_KeyHeld(k) || IO_KeyPressed(k)) {
            PerformOnEach(EventType::Keyboard, k);
            held = true;
            if (IO_KeyPressed(k)) {
                PerformOnEach(EventType::KeyPressed, k);
                pressed = true;
            }
        }
        if (IO_KeyReleased(k)) {
            PerformOnEach(EventType::KeyReleased, k);
            released = true;
        }
    }
    PerformOnEach(EventType::Keyboard, held ? 1 : 0);
    PerformOnEach(EventType::KeyPressed, pressed ? 1 : 0);
    PerformOnEach(EventType::KeyReleased, released ? 1 : 0);
}

namespace {
int32_t s_roomMouseX = 0, s_roomMouseY = 0;

void MouseInstanceEventPass(int32_t subtype)
{
    const float x = static_cast<float>(s_roomMouseX), y = static_cast<float>(s_roomMouseY);
    Select(EventType::Mouse, subtype, TakePass(), true, [&](CInstance* inst) {
        if (inst->CollisionPoint(true, x, y)) Perform_Event(inst, inst, EventType::Mouse, subtype);
    });
}

void MouseEnterLeavePass()
{
    const int64_t p = TakePass();
    const float x = static_cast<float>(s_roomMouseX), y = static_cast<float>(s_roomMouseY);
    for (int32_t subtype : {kMouseEnter, kMouseLeave}) {
        const std::vector<int32_t>* list = ObjectEventList(EventType::Mouse, subtype);
        if (!list) continue;
        for (size_t k = 0; k < list->size(); ++k) {
            CObject* o = Object_Data((*list)[k]);
            if (!o) continue;
            for (InstanceNode* n = o->ownInstances.head; n; n = n->next) {
                CInstance* inst = n->inst;
                if (!inst->Live() || inst->CreatePass() >= p) continue;
                inst->SetCreatePass(p);
                const uint16_t r = inst->CollisionPoint(true, x, y) ? 1 : 2;
                inst->i_mouseover = static_cast<uint16_t>((((inst->i_mouseover & 3) ^ r) << 2) | r);
            }
        }
    }
    Select(EventType::Mouse, kMouseEnter, TakePass(), true, [](CInstance* inst) {
        if ((inst->i_mouseover & 5) == 5) Perform_Event(inst, inst, EventType::Mouse, kMouseEnter);
    });
    Select(EventType::Mouse, kMouseLeave, TakePass(), true, [](CInstance* inst) {
        if ((inst->i_mouseover & 10) == 10) Perform_Event(inst, inst, EventType::Mouse, kMouseLeave);
    });
}

void HeldBlock()
{
    bool any = false;
    for (int32_t b = 1; b <= 3; ++b) {
        if (!IO_ButtonHeld(b) && !IO_ButtonPressed(b)) continue;
        any = true;
        MouseInstanceEventPass(kMouseLeftButton + b - 1);
        PerformOnEach(EventType::Mouse, kMouseGlobalLeftButton + b - 1);
    }
    if (!any) MouseInstanceEventPass(kMouseNoButton);
}
} // namespace

void HandleMouse(int32_t roomX, int32_t roomY)
{
    Gesture_Process();
    s_roomMouseX = roomX;
    s_roomMouseY = roomY;
    const bool newer = g_GameHeader.newerFormat;
    if (!newer) HeldBlock();
    for (int32_t b = 1; b <= 3; ++b) {
        if (!IO_ButtonPressed(b)) continue;
        MouseInstanceEventPass(kMouseLeftPress + b - 1);
        PerformOnEach(EventType::Mouse, kMouseGlobalPress);
        PerformOnEach(EventType::Mouse, kMouseGlobalLeftPress + b - 1);
    }
    if (newer) HeldBlock();
    for (int32_t b = 1; b <= 3; ++b) {
        if (!IO_ButtonReleased(b)) continue;
        MouseInstanceEventPass(kMouseLeftRelease + b - 1);
        PerformOnEach(EventType::Mouse, kMouseGlobalRelease);
        PerformOnEach(EventType::Mouse, kMouseGlobalLeftRelease + b - 1);
    }
    MouseEnterLeavePass();
    if (IO_WheelUp()) PerformOnEach(EventType::Mouse, kMouseWheelUp);
    if (IO_WheelDown()) PerformOnEach(EventType::Mouse, kMouseWheelDown);
}

// ---------------------------------------------------------------- room edges

namespace {
bool HasShape(const CInstance* inst) { return SpriteExists(inst->i_spriteindex) || SpriteExists(inst->i_maskindex); }
} // namespace

void DoRoomEdgeEvents(float W, float H)
{
    Select(EventType::Other, kOtherOutsideRoom, TakePass(), true, [W, H](CInstance* inst) {
        bool inside;
        if (HasShape(inst)) {
            inst->RefreshBoundingBox();
            const int32_t* b = inst->i_bbox;
            inside = b[2] >= 0 && b[0] <= W && b[3] >= 0 && b[1] <= H;
        } else {
            inside = inst->i_x >= 0 && inst->i_x <= W && inst->i_y >= 0 && inst->i_y <= H;
        }
        if (inside) {
            inst->i_flags &= ~INSTANCE_OUTSIDE_ROOM;
            return;
        }
        if (!(inst->i_flags & INSTANCE_OUTSIDE_ROOM)) Perform_Event(inst, inst, EventType::Other, kOtherOutsideRoom);
        inst->i_flags |= INSTANCE_OUTSIDE_ROOM;
    });
    Select(EventType::Other, kOtherBoundary, TakePass(), true, [W, H](CInstance* inst) {
        bool hit;
        if (HasShape(inst)) {
            inst->RefreshBoundingBox();
            const int32_t* b = inst->i_bbox;
            hit = !(b[0] >= 0 && b[2] <= W && b[1] >= 0 && b[3] <= H);
        } else {
            hit = inst->i_x < 0 || inst->i_x > W || inst->i_y < 0 || inst->i_y > H;
        }
        if (hit) Perform_Event(inst, inst, EventType::Other, kOtherBoundary);
    });
}

// ---------------------------------------------------------------- views

namespace {
void RectOfCorners(ViewEventArea& v)
{
    v.left = std::trunc(*std::min_element(v.cx, v.cx + 4));
    v.right = std::trunc(*std::max_element(v.cx, v.cx + 4));
    v.top = std::trunc(*std::min_element(v.cy, v.cy + 4));
    v.bottom = std::trunc(*std::max_element(v.cy, v.cy + 4));
    v.rotated = true;
}

// Side of a point for edge i: negative toward the view's inside.
double Side(const ViewEventArea& v, int i, double px, double py)
{
    const int j = (i + 1) & 3;
    const double ex = v.cx[j] - v.cx[i], ey = v.cy[j] - v.cy[i];
    return (py - v.cy[i]) * ex - (px - v.cx[i]) * ey;
}

// Every corner of the box on the outer side of one edge (touching included).
bool BoxBeyondAnEdge(const ViewEventArea& v, const double* bx, const double* by)
{
    for (int i = 0; i < 4; ++i) {
        bool all = true;
        for (int k = 0; k < 4 && all; ++k) all = Side(v, i, bx[k], by[k]) >= 0;
        if (all) return true;
    }
    return false;
}

bool BoxInsideEveryEdge(const ViewEventArea& v, const double* bx, const double* by)
{
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 4; ++k) {
            if (Side(v, i, bx[k], by[k]) > 0) return false;
        }
    }
    return true;
}

void BoxCorners(const CInstance* inst, double* bx, double* by)
{
    const double l = inst->i_bbox[0], t = inst->i_bbox[1], r = inst->i_bbox[2], b = inst->i_bbox[3];
    const double xs[4] = {l, r, r, l}, ys[4] = {t, t, b, b};
    std::copy(xs, xs + 4, bx);
    std::copy(ys, ys + 4, by);
}
} // namespace

ViewEventArea ViewEventAreaFromRect(double x, double y, double w, double h, double angle)
{
    ViewEventArea v;
    if (angle <= 0.0001) {
        v.left = std::nearbyint(x);
        v.top = std::nearbyint(y);
        v.right = std::nearbyint(x + w);
        v.bottom = std::nearbyint(y + h);
        return v;
    }
    const double mx = x + w / 2, my = y + h / 2, w2 = w / 2, h2 = h / 2;
    const double a = -angle * 3.1415927 / 180.0;
    const double s = std::sin(a), c = std::cos(a);
    const double dx[4] = {-c * w2 + s * h2, c * w2 + s * h2, c * w2 - s * h2, -c * w2 - s * h2};
    const double dy[4] = {s * w2 + c * h2, -s * w2 + c * h2, -s * w2 - c * h2, s * w2 - c * h2};
    for (int k = 0; k < 4; ++k) {
        v.cx[k] = mx + dx[k];
        v.cy[k] = my + dy[k];
    }
    RectOfCorners(v);
    return v;
}

ViewEventArea ViewEventAreaFromCamera(const double A[2], const double B[2], const double C[2])
{
    ViewEventArea v;
    const double sa[4] = {-1, 1, 1, -1}, sb[4] = {1, 1, -1, -1};
    for (int k = 0; k < 4; ++k) {
        v.cx[k] = C[0] + sa[k] * A[0] + sb[k] * B[0];
        v.cy[k] = C[1] + sa[k] * A[1] + sb[k] * B[1];
    }
    RectOfCorners(v);
    return v;
}

void DoViewEvents(const ViewEventArea* const areas[8])
{
    for (int32_t k = 0; k < 8; ++k) {
        if (!areas[k]) continue;
        const ViewEventArea& v = *areas[k];
        Select(EventType::Other, kOtherOutsideView0 + k, TakePass(), true, [&v, k](CInstance* inst) {
            bool outside;
            if (HasShape(inst)) {
                inst->RefreshBoundingBox();
                const int32_t* b = inst->i_bbox;
                outside = b[2] < v.left || b[0] > v.right || b[3] < v.top || b[1] > v.bottom;
                if (!outside && v.rotated) {
                    double bx[4], by[4];
                    BoxCorners(inst, bx, by);
                    outside = BoxBeyondAnEdge(v, bx, by);
                }
            } else {
                const double x = inst->i_x, y = inst->i_y;
                outside = x < v.left || x > v.right || y < v.top || y > v.bottom;
                // A point on an edge counts as inside, as it does for an upright view.
                for (int i = 0; i < 4 && !outside && v.rotated; ++i) outside = Side(v, i, x, y) > 0;
            }
            if (outside) Perform_Event(inst, inst, EventType::Other, kOtherOutsideView0 + k);
        });
        Select(EventType::Other, kOtherBoundaryView0 + k, TakePass(), true, [&v, k](CInstance* inst) {
            if (!HasShape(inst)) return;
            inst->RefreshBoundingBox();
            const int32_t* b = inst->i_bbox;
            if (b[2] < v.left || b[0] > v.right || b[3] < v.top || b[1] > v.bottom) return;
            bool fires;
            if (!v.rotated) {
                fires = !(b[0] > v.left && b[2] < v.right && b[1] > v.top && b[3] < v.bottom);
            } else {
                double bx[4], by[4];
                BoxCorners(inst, bx, by);
                fires = !(BoxBeyondAnEdge(v, bx, by) || BoxInsideEveryEdge(v, bx, by));
            }
            if (fires) Perform_Event(inst, inst, EventType::Other, kOtherBoundaryView0 + k);
        });
    }
}
