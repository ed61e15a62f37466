// The single-finger gestures: an unknown touch becomes a tap or a drag, a tap
// may count on or start a double tap, and a drag released fast ends in a flick.
#include "Object/Object_GestureShared.h"

#include <cmath>
#include <vector>

#include "Function/DataStructure_Native.h"
#include "Graphics/Graphics_Window.h"
#include "Support/Support_DsMap.h"

namespace gestures {
namespace {
// Follows one finger by its device number from press to last event. StartSingleFinger adds an
// Unknown, which hands over to a Tap on release or to a Drag once it is no longer Held; a Tap may
// go on to add a DoubleTap or a Drag, and a DoubleTap a Drag. A gesture ends by setting its state
// to -1. The base class keeps this frame's position and the previous one, and every Update calls
// UpdatePosition first because the decisions after it read them.
class SingleFinger : public Gesture {
public:
    SingleFinger(int32_t kind_, int64_t now, int32_t device_, Point current_, Point start_)
        : Gesture(kind_, now), device(device_), current(current_), start(start_)
    {
    }
    bool UsesDevice(int32_t d) const override { return d == device; }
    // These gestures know devices, not track ids, so they never keep PairFree from starting a
    // pinch or rotation.
    bool UsesTouch(int32_t) const override { return false; }
    int32_t TouchCount() const override { return 1; }

    void UpdatePosition()
    {
        // With the finger up, current, previous and delta keep their last values, so Drag can
        // still work out the release speed.
        if (!FingerDown(device)) return;
        previous = current;
        current = RawPosition(device);
        delta = {current.x - previous.x, current.y - previous.y};
        // Looked up until a view is found and then kept, so one gesture reports its positions in
        // the same view throughout.
        if (view == -1) view = FindViewAtWindowPoint(static_cast<float>(current.x), static_cast<float>(current.y));
    }
    float FrameDistance() const { return InchDistance(delta, Point{}); }
    bool Held(int64_t now) const
    {
        // Tests the movement of the latest frame, not the distance from the start. A slow drift
        // therefore stays held until dragTime runs out, while one quick jerk ends the hold at
        // once.
        return now - startTime <= g_GestureSettings.dragTime && FrameDistance() <= g_GestureSettings.dragDistance;
    }

    // p is the reported position and q the one the diff keys are measured from; passing the same
    // point twice, as for kDragStart, gives differences of 0.
    int32_t BuildEventMap(Point p, Point q) const
    {
        int32_t px, py, qx, qy, sx, sy;
        RoomPosition(view, static_cast<float>(p.x), static_cast<float>(p.y), &px, &py);
        RoomPosition(view, static_cast<float>(q.x), static_cast<float>(q.y), &qx, &qy);
        RoomPosition(view, static_cast<float>(start.x), static_cast<float>(start.y), &sx, &sy);
        float gx, gy, gqx, gqy, gsx, gsy;
        WindowToGui(static_cast<float>(p.x), static_cast<float>(p.y), &gx, &gy);
        WindowToGui(static_cast<float>(q.x), static_cast<float>(q.y), &gqx, &gqy);
        WindowToGui(static_cast<float>(start.x), static_cast<float>(start.y), &gsx, &gsy);
        const int32_t map = DsMapCreate();
        DsMapAddInt(map, "gesture", id);
        DsMapAddInt(map, "touch", device);
        DsMapAddInt(map, "posX", px);
        DsMapAddInt(map, "posY", py);
        DsMapAddInt(map, "rawposX", p.x);
        DsMapAddInt(map, "rawposY", p.y);
        DsMapAddDouble(map, "guiposX", gx);
        DsMapAddDouble(map, "guiposY", gy);
        DsMapAddInt(map, "diffX", px - qx);
        DsMapAddInt(map, "diffY", py - qy);
        DsMapAddInt(map, "rawdiffX", p.x - q.x);
        DsMapAddInt(map, "rawdiffY", p.y - q.y);
        DsMapAddDouble(map, "guidiffX", gx - gqx);
        DsMapAddDouble(map, "guidiffY", gy - gqy);
        DsMapAddInt(map, "rawstartposX", start.x);
        DsMapAddInt(map, "rawstartposY", start.y);
        DsMapAddDouble(map, "guistartposX", gsx);
        DsMapAddDouble(map, "guistartposY", gsy);
        DsMapAddInt(map, "viewstartposX", sx);
        DsMapAddInt(map, "viewstartposY", sy);
        return map;
    }

    void QueueTap(Point at, Point prev, int32_t count)
    {
        std::vector<int32_t> list;
        // Instances are looked up afresh for each tap, unlike a drag, which keeps the list from
        // its start.
        AddInstancesUnder(list, static_cast<float>(at.x), static_cast<float>(at.y), kTap);
        const int32_t map = BuildEventMap(at, prev);
        DsMapAddInt(map, "tapcount", count);
        Queue(kTap, map, list);
    }

    int32_t device;
    int32_t view = -1;
    Point current, previous, start, delta;
    int32_t tapCount = 0;
};

class Drag final : public SingleFinger {
public:
    Drag(int64_t now, int32_t device_, Point at) : SingleFinger(kKindDrag, now, device_, at, at) {}
    void Update(int64_t now) override
    {
        UpdatePosition();
        if (state == 0) {
            // Collected once, under the start point, for all four subtypes; the drag stays with
            // these instances wherever the finger goes.
            for (int32_t s : {kDragStart, kDragging, kDragEnd, kFlick})
                AddInstancesUnder(instances, static_cast<float>(start.x), static_cast<float>(start.y), s);
            Queue(kDragStart, BuildEventMap(start, start), instances);
            state = 1;
            return;
        }
        if (FingerDown(device)) {
            if (current == previous) return;
            Queue(kDragging, BuildEventMap(current, previous), instances);
            return;
        }
        const double dt = (now - lastTime) / 1e6;
        // Pixels per second, truncated to a whole number, and 0 if no time has passed. A last move
        // of 30 pixels over 16000 microseconds gives 1875, or about 19.5 inches per second at 96
        // DPI.
        const double vx = dt > 0 ? std::trunc((current.x - previous.x) / dt) : 0;
        const double vy = dt > 0 ? std::trunc((current.y - previous.y) / dt) : 0;
        const double speed = std::hypot(vx / DpiX(), vy / DpiY());
        const bool flick = speed > g_GestureSettings.flickSpeed;
        const int32_t endMap = BuildEventMap(current, previous);
        DsMapAddInt(endMap, "isflick", flick ? 1 : 0);
        // Adds the instances under the release point before kDragEnd is queued, so on a flick both
        // events get the longer list.
        if (flick) AddInstancesUnder(instances, static_cast<float>(current.x), static_cast<float>(current.y), kFlick);
        Queue(kDragEnd, endMap, instances);
        if (flick) Queue(kFlick, BuildEventMap(current, previous), instances);
        state = -1;
    }
};

class DoubleTap final : public SingleFinger {
public:
    DoubleTap(int64_t now, int32_t device_, Point at) : SingleFinger(kKindDoubleTap, now, device_, at, at) {}
    void Update(int64_t now) override
    {
        UpdatePosition();
        // The event belongs to the second release, not to the second press.
        if (!FingerDown(device)) {
            std::vector<int32_t> list;
            AddInstancesUnder(list, static_cast<float>(current.x), static_cast<float>(current.y), kDoubleTap);
            Queue(kDoubleTap, BuildEventMap(current, previous), list);
            state = -1;
            return;
        }
        if (Held(now)) return;
        // The second press turned out to be a drag. Without counting, the first tap was held back
        // by Tap and must be reported now; with counting, Tap has reported it and adds the Drag
        // itself, so doing either here would double it.
        if (!g_GestureSettings.tapCount) {
            Add(new Drag(now, device, start));
            QueueTap(start, previous, 1);
        }
        state = -1;
    }
};

// Created on release, so startTime is the moment the finger lifted and doubleTapTime runs from
// there. Without counting it waits for a second press before reporting; with counting it reports
// at once and cycles between states 1 (finger up) and 2 (down again).
class Tap final : public SingleFinger {
public:
    Tap(int64_t now, int32_t device_, Point current_, Point start_) : SingleFinger(kKindTap, now, device_, current_, start_) {}
    void Update(int64_t now) override
    {
        UpdatePosition();
        if (!g_GestureSettings.tapCount) {
            // No second press came in time, so the tap held back until now is reported as a single
            // one.
            if (now - startTime > g_GestureSettings.doubleTapTime) {
                QueueTap(current, previous, 1);
                state = -1;
            } else if (FingerDown(device)) {
                if (InchDistance(start, current) < g_GestureSettings.doubleTapDistance) Add(new DoubleTap(now, device, current));
                else QueueTap(current, previous, 1);
                state = -1;
            }
            return;
        }
        switch (state) {
        case 0:
            tapCount = 1;
            QueueTap(current, previous, tapCount);
            startTime = now;
            state = 1;
            break;
        case 1:
            if (now - startTime > g_GestureSettings.doubleTapTime) {
                state = -1;
            } else if (FingerDown(device)) {
                if (InchDistance(start, current) < g_GestureSettings.doubleTapDistance) {
                    startTime = now;
                    state = 2;
                    // Only the second press of a series adds a DoubleTap. Three quick taps give
                    // kTap with counts 1, 2 and 3, and one kDoubleTap at the second release.
                    if (tapCount == 1) Add(new DoubleTap(now, device, current));
                } else {
                    state = -1;
                }
            }
            break;
        case 2:
            if (FingerDown(device)) {
                if (Held(now)) break;
                Add(new Drag(now, device, start));
                state = -1;
            } else {
                ++tapCount;
                QueueTap(current, previous, tapCount);
                // Restarts the wait at each release, so a series can go on as long as every gap
                // stays within doubleTapTime.
                startTime = now;
                state = 1;
            }
            break;
        default:
            break;
        }
    }
};

// Queues no event itself; it waits until release or the end of the hold shows what the touch is.
class Unknown final : public SingleFinger {
public:
    Unknown(int64_t now, int32_t device_, Point at) : SingleFinger(kUnknown, now, device_, at, at) {}
    void Update(int64_t now) override
    {
        UpdatePosition();
        if (!FingerDown(device)) {
            Add(new Tap(now, device, current, start));
            state = -1;
        } else if (!Held(now)) {
            // Passes start, not current, so the drag begins where the finger first touched.
            Add(new Drag(now, device, start));
            state = -1;
        }
    }
};
} // namespace

void StartSingleFinger(int64_t now, int32_t device) { Add(new Unknown(now, device, RawPosition(device))); }
} // namespace gestures
