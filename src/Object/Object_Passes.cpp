#include "Object/Object_Passes.h"

#include <unordered_map>

#include "IO/IO_Input.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"
#include "Object/Object_Main.h"
#include "Object/Object_Motion.h"
#include "Runner/Runner_GEN8.h"

namespace {
std::unordered_map<uint64_t, std::vector<int32_t>>& Lists()
{
    static auto* lists = new std::unordered_map<uint64_t, std::vector<int32_t>>();
    return *lists;
}

// The common selection of a pass: each listed object's own instances from
// the head, the successor read before the event runs.
template <class Fn>
void Select(int32_t type, int32_t subtype, int64_t pass, bool rereadCount, Fn fn)
{
    const std::vector<int32_t>* list = ObjectEventList(type, subtype);
    if (!list) return;
    const size_t initial = list->size();
    for (size_t k = 0; k < (rereadCount ? list->size() : initial); ++k) {
        CObject* o = Object_Data((*list)[k]);
        if (!o) continue;
        for (InstanceNode* n = o->ownInstances.head; n;) {
            InstanceNode* next = n->next;
            CInstance* inst = n->inst;
            if (inst->Live() && inst->i_createpass <= pass) fn(inst);
            n = next;
        }
    }
}

int64_t TakePass() { return g_EventPassCounter++; }

void PerformOnEach(int32_t type, int32_t subtype, bool rereadCount = true)
{
    Select(type, subtype, TakePass(), rereadCount,
           [&](CInstance* inst) { Perform_Event(inst, inst, type, subtype); });
}
} // namespace

const std::vector<int32_t>* ObjectEventList(int32_t type, int32_t subtype)
{
    auto it = Lists().find(EventKey(type, subtype));
    return it == Lists().end() || it->second.empty() ? nullptr : &it->second;
}

void Object_RebuildEventLists()
{
    Lists().clear();
    const int32_t n = Object_Count();
    for (int32_t i = 0; i < n; ++i) {
        const CObject* o = Object_Data(i);
        if (!o) continue;
        for (const auto& entry : o->events) Lists()[entry.first].push_back(i);
    }
}

void DoStep(int32_t subtype) { PerformOnEach(3, subtype, false); }

TimelineHooks g_TimelineHooks;

void DoTimelines()
{
    if (!g_EventRoomHooks.activeHead || !g_TimelineHooks.momentCount || !g_TimelineHooks.momentTime ||
        !g_TimelineHooks.performMoment) {
        return;
    }
    const int64_t pass = TakePass();
    for (CInstance* inst = g_EventRoomHooks.activeHead(); inst;) {
        CInstance* next = inst->i_next;
        PathTimelineState* st = inst->i_pathstate;
        const int32_t tl = st ? st->timelineIndex : -1;
        const int32_t n = tl >= 0 ? g_TimelineHooks.momentCount(tl) : 0;
        if (!inst->Live() || !(inst->i_flags & INSTANCE_TIMELINE_RUNNING) || inst->i_createpass > pass || n <= 0) {
            inst = next;
            continue;
        }
        const double P = st->timelinePosition, S = st->timelineSpeed, Q = st->timelinePrevious;
        auto at = [tl](int32_t k) { return g_TimelineHooks.momentTime(tl, k); };
        auto perform = [&](int32_t k) { g_TimelineHooks.performMoment(inst, tl, k); };
        if (S >= 0) {
            // Speed 0 replays what lies between the previous and the current position.
            const double lo = S == 0 ? Q : P, hi = S == 0 ? P : P + S;
            for (int32_t k = 0; k < n; ++k) {
                const double t = at(k);
                if (t >= hi) break;
                if (t >= lo) perform(k);
            }
        } else {
            for (int32_t k = n - 1; k >= 0; --k) {
                const double t = at(k);
                if (t <= P + S) break;
                if (t <= P) perform(k);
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
        Select(2, i, TakePass(), true, [i](CInstance* inst) {
            int32_t t = inst->GetAlarm(i);
            if (t >= 0) inst->SetAlarm(i, --t);
            if (t == 0) Perform_Event(inst, inst, 2, i);
        });
    }
}

void DoAsyncEvent(int32_t subtype)
{
    if (subtype < 60 || subtype > 75 || subtype == 65) return;
    Select(7, subtype, TakePass(), true,
           [subtype](CInstance* inst) { PerformEvent(inst, inst, inst->i_objindex, 7, subtype); });
}

// ---------------------------------------------------------------- keyboard and mouse

void HandleKeyboard()
{
    bool held = false, pressed = false, released = false;
    for (int32_t k = 8; k <= 255; ++k) {
        if (IO_KeyHeld(k) || IO_KeyPressed(k)) {
            PerformOnEach(5, k);
            held = true;
            if (IO_KeyPressed(k)) {
                PerformOnEach(9, k);
                pressed = true;
            }
        }
        if (IO_KeyReleased(k)) {
            PerformOnEach(10, k);
            released = true;
        }
    }
    PerformOnEach(5, held ? 1 : 0);
    PerformOnEach(9, pressed ? 1 : 0);
    PerformOnEach(10, released ? 1 : 0);
}

namespace {
int32_t s_roomMouseX = 0, s_roomMouseY = 0;

void MouseInstanceEventPass(int32_t subtype)
{
    const float x = static_cast<float>(s_roomMouseX), y = static_cast<float>(s_roomMouseY);
    Select(6, subtype, TakePass(), true, [&](CInstance* inst) {
        if (inst->CollisionPoint(true, x, y)) Perform_Event(inst, inst, 6, subtype);
    });
}

void MouseEnterLeavePass()
{
    const int64_t p = TakePass();
    const float x = static_cast<float>(s_roomMouseX), y = static_cast<float>(s_roomMouseY);
    for (int32_t subtype : {10, 11}) {
        const std::vector<int32_t>* list = ObjectEventList(6, subtype);
        if (!list) continue;
        for (size_t k = 0; k < list->size(); ++k) {
            CObject* o = Object_Data((*list)[k]);
            if (!o) continue;
            for (InstanceNode* n = o->ownInstances.head; n; n = n->next) {
                CInstance* inst = n->inst;
                if (!inst->Live() || inst->i_createpass >= p) continue;
                inst->i_createpass = p;
                const uint16_t r = inst->CollisionPoint(true, x, y) ? 1 : 2;
                inst->i_mouseover = static_cast<uint16_t>((((inst->i_mouseover & 3) ^ r) << 2) | r);
            }
        }
    }
    Select(6, 10, TakePass(), true, [](CInstance* inst) {
        if ((inst->i_mouseover & 5) == 5) Perform_Event(inst, inst, 6, 10);
    });
    Select(6, 11, TakePass(), true, [](CInstance* inst) {
        if ((inst->i_mouseover & 10) == 10) Perform_Event(inst, inst, 6, 11);
    });
}

void HeldBlock()
{
    bool any = false;
    for (int32_t b = 1; b <= 3; ++b) {
        if (!IO_ButtonHeld(b) && !IO_ButtonPressed(b)) continue;
        any = true;
        MouseInstanceEventPass(b - 1);
        PerformOnEach(6, 49 + b);
    }
    if (!any) MouseInstanceEventPass(3);
}
} // namespace

void HandleMouse(int32_t roomX, int32_t roomY)
{
    s_roomMouseX = roomX;
    s_roomMouseY = roomY;
    const bool newer = g_GameHeader.newerFormat;
    if (!newer) HeldBlock();
    for (int32_t b = 1; b <= 3; ++b) {
        if (!IO_ButtonPressed(b)) continue;
        MouseInstanceEventPass(b + 3);
        PerformOnEach(6, 12);
        PerformOnEach(6, 52 + b);
    }
    if (newer) HeldBlock();
    for (int32_t b = 1; b <= 3; ++b) {
        if (!IO_ButtonReleased(b)) continue;
        MouseInstanceEventPass(b + 6);
        PerformOnEach(6, 13);
        PerformOnEach(6, 55 + b);
    }
    MouseEnterLeavePass();
    if (IO_WheelUp()) PerformOnEach(6, 60);
    if (IO_WheelDown()) PerformOnEach(6, 61);
}

// ---------------------------------------------------------------- room edges

namespace {
bool HasShape(const CInstance* inst) { return SpriteExists(inst->i_spriteindex) || SpriteExists(inst->i_maskindex); }
} // namespace

void DoRoomEdgeEvents(float W, float H)
{
    Select(7, 0, TakePass(), true, [W, H](CInstance* inst) {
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
        if (!(inst->i_flags & INSTANCE_OUTSIDE_ROOM)) Perform_Event(inst, inst, 7, 0);
        inst->i_flags |= INSTANCE_OUTSIDE_ROOM;
    });
    Select(7, 1, TakePass(), true, [W, H](CInstance* inst) {
        bool hit;
        if (HasShape(inst)) {
            inst->RefreshBoundingBox();
            const int32_t* b = inst->i_bbox;
            hit = !(b[0] >= 0 && b[2] <= W && b[1] >= 0 && b[3] <= H);
        } else {
            hit = inst->i_x < 0 || inst->i_x > W || inst->i_y < 0 || inst->i_y > H;
        }
        if (hit) Perform_Event(inst, inst, 7, 1);
    });
}
