// Gesture recognition. Each finger keeps a track of its last 63 samples;
// gestures change class as recognition proceeds (an unknown touch becomes a
// tap or a drag, a tap may start a double tap or a drag), each new one with
// a new id. Events queued while the gestures update are dispatched in the
// same step; their maps live until the next step clears the queue.
#include "Object/Object_Gestures.h"

#include <cmath>
#include <memory>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Value.h"
#include "Function/DataStructure_Native.h"
#include "Graphics/Display_Builtins.h"
#include "Graphics/Graphics_Window.h"
#include "IO/IO_Input.h"
#include "IO/LoadSaveFOpen.h"
#include "Object/Instance.h"
#include "Object/Object_Passes.h"
#include "Run/Run_GameHeader.h"
#include "Support/Linux/Timing.h"
#include "Support/Support_DsMap.h"

GestureSettings g_GestureSettings;

namespace {
constexpr int32_t kTouchDevices = 10;
constexpr int kRingSize = 64;
constexpr int32_t kGlobalOffset = 64;
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.295776f;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

enum Subtype : int32_t {
    kTap, kDoubleTap, kDragStart, kDragging, kDragEnd, kFlick,
    kPinchStart, kPinchIn, kPinchOut, kPinchEnd, kRotateStart, kRotating, kRotateEnd, kSubtypeCount
};
enum Kind : int32_t { kUnknown, kKindTap, kKindDoubleTap, kKindDrag, kKindPinch, kKindRotate };

struct Point {
    int32_t x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct TouchSample {
    int64_t time = 0;
    int32_t rawX = 0, rawY = 0;
    float inchX = 0, inchY = 0;
};

float DpiX()
{
    const float d = g_DisplayWindowHooks.dpiX();
    return d > 0 ? d : 96.0f;
}
float DpiY()
{
    const float d = g_DisplayWindowHooks.dpiY();
    return d > 0 ? d : 96.0f;
}

const GestureTouchSource kInputTouches{
    [](int32_t device) { return IO_Button_Down(1, device); },
    [](int32_t device, int32_t* x, int32_t* y) {
        *x = IO_DeviceMouseX(device);
        *y = IO_DeviceMouseY(device);
    }};
const GestureTouchSource* s_touchSource = &kInputTouches;

bool FingerDown(int32_t device) { return s_touchSource->down(device); }
Point RawPosition(int32_t device)
{
    Point p;
    s_touchSource->position(device, &p.x, &p.y);
    return p;
}

TouchSample SampleNow(int64_t now, int32_t device)
{
    const Point p = RawPosition(device);
    return {now, p.x, p.y, p.x / DpiX(), p.y / DpiY()};
}

float InchDistance(Point a, Point b)
{
    const float dx = (a.x - b.x) / DpiX(), dy = (a.y - b.y) / DpiY();
    return std::sqrt(dx * dx + dy * dy);
}

// A ring of 64: head equal to tail is empty, so at most 63 are kept.
struct TouchTrack {
    int32_t device = 0;
    int32_t id = 0;
    TouchSample first;
    TouchSample ring[kRingSize];
    int head = 0, tail = 0;
    bool released = false;

    void Add(const TouchSample& s)
    {
        ring[head] = s;
        head = (head + 1) % kRingSize;
        if (head == tail) tail = (head + 1) % kRingSize;
    }
    bool Empty() const { return head == tail; }
    int Latest() const { return (head + kRingSize - 1) % kRingSize; }
    // The slot before at, -1 at the oldest.
    int Before(int at) const { return at == tail ? -1 : (at + kRingSize - 1) % kRingSize; }
};

struct GestureEvent {
    int32_t subtype;
    int32_t map;
    std::vector<int32_t> instances;
};

std::vector<std::unique_ptr<TouchTrack>> s_tracks;
std::vector<GestureEvent> s_events;
int32_t s_touchCounter = 0;
int32_t s_gestureCounter = 0;
int32_t s_handlerCount = -1;

TouchTrack* TrackById(int32_t id)
{
    for (auto& t : s_tracks)
        if (t->id == id) return t.get();
    return nullptr;
}

void RoomPosition(int32_t view, float x, float y, int32_t* rx, int32_t* ry)
{
    if (view >= 0 && WindowToRoom(view, x, y, rx, ry)) return;
    WindowToRoomAnyView(x, y, rx, ry);
}

struct UnderQuery {
    std::vector<int32_t>* list;
    float x, y;
};

// Appends, without repeats, the instances covering the point whose objects
// have the subtype's event.
void AddInstancesUnder(std::vector<int32_t>& list, float x, float y, int32_t subtype)
{
    int32_t rx, ry;
    RoomPosition(-1, x, y, &rx, &ry);
    UnderQuery q{&list, static_cast<float>(rx), static_cast<float>(ry)};
    ForEachInstanceWithEvent(EventType::Gesture, subtype, Object_TakePass(), [](CInstance* inst, void* data) {
        auto* q = static_cast<UnderQuery*>(data);
        if (!inst->CollisionPoint(true, q->x, q->y)) return;
        for (int32_t id : *q->list)
            if (id == inst->i_id) return;
        q->list->push_back(inst->i_id);
    }, &q);
}

void Queue(int32_t subtype, int32_t map, const std::vector<int32_t>& instances)
{
    s_events.push_back({subtype, map, instances});
}

class Gesture {
public:
    explicit Gesture(int32_t kind_, int64_t now) : id(s_gestureCounter++), kind(kind_), startTime(now), lastTime(now) {}
    virtual ~Gesture() = default;
    virtual void Update(int64_t now) = 0;
    virtual bool UsesDevice(int32_t device) const = 0;
    virtual bool UsesTouch(int32_t touch) const = 0;
    virtual int32_t TouchCount() const = 0;

    int32_t id;
    int32_t kind;
    std::vector<int32_t> instances;
    int32_t state = 0;  // -1: finished
    int64_t startTime, lastTime;
};

std::vector<std::unique_ptr<Gesture>> s_gestures;

void Add(Gesture* g) { s_gestures.emplace_back(g); }

class SingleFinger : public Gesture {
public:
    SingleFinger(int32_t kind_, int64_t now, int32_t device_, Point current_, Point start_)
        : Gesture(kind_, now), device(device_), current(current_), start(start_)
    {
    }
    bool UsesDevice(int32_t d) const override { return d == device; }
    bool UsesTouch(int32_t) const override { return false; }
    int32_t TouchCount() const override { return 1; }

    void UpdatePosition()
    {
        if (!FingerDown(device)) return;
        previous = current;
        current = RawPosition(device);
        delta = {current.x - previous.x, current.y - previous.y};
        if (view == -1) view = FindViewAtWindowPoint(static_cast<float>(current.x), static_cast<float>(current.y));
    }
    float FrameDistance() const { return InchDistance(delta, Point{}); }
    bool Held(int64_t now) const
    {
        return now - startTime <= g_GestureSettings.dragTime && FrameDistance() <= g_GestureSettings.dragDistance;
    }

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
        const double vx = dt > 0 ? std::trunc((current.x - previous.x) / dt) : 0;
        const double vy = dt > 0 ? std::trunc((current.y - previous.y) / dt) : 0;
        const double speed = std::hypot(vx / DpiX(), vy / DpiY());
        const bool flick = speed > g_GestureSettings.flickSpeed;
        const int32_t endMap = BuildEventMap(current, previous);
        DsMapAddInt(endMap, "isflick", flick ? 1 : 0);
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
        if (!FingerDown(device)) {
            std::vector<int32_t> list;
            AddInstancesUnder(list, static_cast<float>(current.x), static_cast<float>(current.y), kDoubleTap);
            Queue(kDoubleTap, BuildEventMap(current, previous), list);
            state = -1;
            return;
        }
        if (Held(now)) return;
        if (!g_GestureSettings.tapCount) {
            Add(new Drag(now, device, start));
            QueueTap(start, previous, 1);
        }
        state = -1;
    }
};

class Tap final : public SingleFinger {
public:
    Tap(int64_t now, int32_t device_, Point current_, Point start_) : SingleFinger(kKindTap, now, device_, current_, start_) {}
    void Update(int64_t now) override
    {
        UpdatePosition();
        if (!g_GestureSettings.tapCount) {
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
                startTime = now;
                state = 1;
            }
            break;
        default:
            break;
        }
    }
};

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
            Add(new Drag(now, device, start));
            state = -1;
        }
    }
};

// Latest sample of a track, or a released finger at (0, 0) on device -1.
struct Finger {
    bool live = false;
    int32_t device = -1;
    TouchSample latest;
    bool moved = false;
};

Finger FingerOf(int32_t touchId)
{
    Finger f;
    const TouchTrack* t = TrackById(touchId);
    if (!t || t->released || t->Empty()) return f;
    f.live = true;
    f.device = t->device;
    const int at = t->Latest();
    f.latest = t->ring[at];
    const int before = t->Before(at);
    f.moved = before >= 0 && (t->ring[before].rawX != f.latest.rawX || t->ring[before].rawY != f.latest.rawY);
    return f;
}

// Angle of the vector from a to b, 0 along +y, growing towards +x... as the
// recognition measures it; false when the points coincide.
bool Theta(float ax, float ay, float bx, float by, double* theta)
{
    const double wx = bx - ax, wy = by - ay;
    const double len = std::sqrt(wx * wx + wy * wy);
    if (len <= 0) return false;
    double t = std::acos(std::clamp(wy / len, -1.0, 1.0));
    if (wx < 0) t = kTwoPi - t;
    *theta = t;
    return true;
}

class TwoFinger : public Gesture {
public:
    TwoFinger(int32_t kind_, int64_t now, int32_t a, int32_t b) : Gesture(kind_, now), touch1(a), touch2(b) {}
    bool UsesDevice(int32_t d) const override
    {
        const TouchTrack* t1 = TrackById(touch1);
        const TouchTrack* t2 = TrackById(touch2);
        return (t1 && t1->device == d) || (t2 && t2->device == d);
    }
    bool UsesTouch(int32_t t) const override { return t == touch1 || t == touch2; }
    int32_t TouchCount() const override { return 2; }

    // Keys up to the finger positions; the caller adds its own.
    int32_t BaseMap(const Finger& f1, const Finger& f2) const
    {
        const int32_t map = DsMapCreate();
        DsMapAddInt(map, "gesture", id);
        DsMapAddInt(map, "touch1", f1.device);
        DsMapAddInt(map, "touch2", f2.device);
        int32_t n = 1;
        for (const Finger* f : {&f1, &f2}) {
            const float x = static_cast<float>(f->latest.rawX), y = static_cast<float>(f->latest.rawY);
            int32_t rx, ry;
            RoomPosition(view, x, y, &rx, &ry);
            float gx, gy;
            WindowToGui(x, y, &gx, &gy);
            const std::string s = std::to_string(n++);
            DsMapAddInt(map, ("posX" + s).c_str(), rx);
            DsMapAddInt(map, ("posY" + s).c_str(), ry);
            DsMapAddInt(map, ("rawposX" + s).c_str(), f->latest.rawX);
            DsMapAddInt(map, ("rawposY" + s).c_str(), f->latest.rawY);
            DsMapAddDouble(map, ("guiposX" + s).c_str(), gx);
            DsMapAddDouble(map, ("guiposY" + s).c_str(), gy);
        }
        return map;
    }
    void AddCentre(int32_t map, const char* name, float x, float y) const
    {
        int32_t rx, ry;
        RoomPosition(view, x, y, &rx, &ry);
        float gx, gy;
        WindowToGui(x, y, &gx, &gy);
        const std::string n = name;
        const std::string cap = std::string(1, static_cast<char>(toupper(name[0]))) + (n.c_str() + 1);
        DsMapAddInt(map, (n + "X").c_str(), rx);
        DsMapAddInt(map, (n + "Y").c_str(), ry);
        DsMapAddDouble(map, ("raw" + n + "X").c_str(), x);
        DsMapAddDouble(map, ("raw" + n + "Y").c_str(), y);
        DsMapAddDouble(map, ("gui" + n + "X").c_str(), gx);
        DsMapAddDouble(map, ("gui" + n + "Y").c_str(), gy);
    }

    int32_t touch1, touch2;
    int32_t view = -1;
};

class Pinch final : public TwoFinger {
public:
    using TwoFinger::TwoFinger;
    void Update(int64_t) override
    {
        const Finger f1 = FingerOf(touch1), f2 = FingerOf(touch2);
        if (state == 0) {
            midX = (f1.latest.rawX + f2.latest.rawX) / 2.0f;
            midY = (f1.latest.rawY + f2.latest.rawY) / 2.0f;
            for (int32_t s : {kPinchIn, kPinchOut, kPinchStart, kPinchEnd}) AddInstancesUnder(instances, midX, midY, s);
            startDistance = lastDistance = Distance(f1, f2);
            view = FindViewAtWindowPoint(midX, midY);
            QueueEvent(kPinchStart, f1, f2, 1, 1);
            state = 1;
            return;
        }
        if (!f1.live || !f2.live) {
            QueueEvent(kPinchEnd, f1, f2, 1, 1);
            state = -1;
            return;
        }
        if (!f1.moved && !f2.moved) return;
        const float distance = Distance(f1, f2);
        const float absolute = startDistance <= 0 ? 1 : distance / startDistance;
        if (lastDistance <= 0) return;
        const float relative = distance / lastDistance;
        lastDistance = distance;
        if (relative > 1) QueueEvent(kPinchOut, f1, f2, relative, absolute);
        else if (relative < 1) QueueEvent(kPinchIn, f1, f2, relative, absolute);
    }

private:
    static float Distance(const Finger& a, const Finger& b)
    {
        return std::hypot(a.latest.inchX - b.latest.inchX, a.latest.inchY - b.latest.inchY);
    }
    void QueueEvent(int32_t subtype, const Finger& f1, const Finger& f2, float relative, float absolute)
    {
        const int32_t map = BaseMap(f1, f2);
        AddCentre(map, "midpoint", midX, midY);
        DsMapAddDouble(map, "relativescale", relative);
        DsMapAddDouble(map, "absolutescale", absolute);
        Queue(subtype, map, instances);
    }
    float midX = 0, midY = 0;
    float startDistance = 0, lastDistance = 0;
};

class Rotate final : public TwoFinger {
public:
    using TwoFinger::TwoFinger;
    void Update(int64_t) override
    {
        const Finger f1 = FingerOf(touch1), f2 = FingerOf(touch2);
        if (state == 0) {
            pivotX = (f1.latest.rawX + f2.latest.rawX) / 2.0f;
            pivotY = (f1.latest.rawY + f2.latest.rawY) / 2.0f;
            for (int32_t s : {kRotating, kRotateStart, kRotateEnd}) AddInstancesUnder(instances, pivotX, pivotY, s);
            double t;
            if (Theta(f1.latest.inchX, f1.latest.inchY, f2.latest.inchX, f2.latest.inchY, &t)) startAngle = lastAngle = t;
            view = FindViewAtWindowPoint(pivotX, pivotY);
            QueueEvent(kRotateStart, f1, f2, 0, 0);
            state = 1;
            return;
        }
        if (!f1.live || !f2.live) {
            QueueEvent(kRotateEnd, f1, f2, 0, static_cast<float>(totalAngle) * kRadiansToDegrees);
            state = -1;
            return;
        }
        double t;
        if (!Theta(f1.latest.inchX, f1.latest.inchY, f2.latest.inchX, f2.latest.inchY, &t) || t == lastAngle) return;
        double delta = t - lastAngle;
        if (delta > kPi) delta -= kTwoPi;
        totalAngle += delta;
        lastAngle = t;
        QueueEvent(kRotating, f1, f2, static_cast<float>(delta) * kRadiansToDegrees,
                   static_cast<float>(totalAngle) * kRadiansToDegrees);
    }

private:
    void QueueEvent(int32_t subtype, const Finger& f1, const Finger& f2, float relative, float absolute)
    {
        const int32_t map = BaseMap(f1, f2);
        AddCentre(map, "pivot", pivotX, pivotY);
        DsMapAddDouble(map, "relativeangle", relative);
        DsMapAddDouble(map, "absoluteangle", absolute);
        Queue(subtype, map, instances);
    }
    float pivotX = 0, pivotY = 0;
    double startAngle = 0, lastAngle = 0, totalAngle = 0;
};

bool DeviceInUse(int32_t device)
{
    for (auto& g : s_gestures)
        if (g->UsesDevice(device)) return true;
    return false;
}

// True when the pair may start a gesture of this kind: none of the kind on
// both ids, and no two-finger gesture holding just one of them.
bool PairFree(int32_t kind, int32_t id1, int32_t id2)
{
    for (auto& g : s_gestures) {
        const bool u1 = g->UsesTouch(id1), u2 = g->UsesTouch(id2);
        if (g->kind == kind && u1 && u2) return false;
        if (g->TouchCount() >= 2 && u1 != u2) return false;
    }
    return true;
}

bool PinchStarts(const TouchTrack& t1, const TouchTrack& t2)
{
    const TouchSample& l1 = t1.ring[t1.Latest()];
    const TouchSample& l2 = t2.ring[t2.Latest()];
    const float m1x = l1.inchX - t1.first.inchX, m1y = l1.inchY - t1.first.inchY;
    const float m2x = l2.inchX - t2.first.inchX, m2y = l2.inchY - t2.first.inchY;
    const float n1 = std::hypot(m1x, m1y), n2 = std::hypot(m2x, m2y);
    const GestureSettings& g = g_GestureSettings;
    if (n1 <= g.pinchDistance && n2 <= g.pinchDistance) return false;
    float ux = l2.inchX - l1.inchX, uy = l2.inchY - l1.inchY;
    const float un = std::hypot(ux, uy);
    if (un > 0) {
        ux /= un;
        uy /= un;
    } else {
        ux = uy = 0;
    }
    const float d1x = n1 > 0 ? m1x / n1 : 0, d1y = n1 > 0 ? m1y / n1 : 0;
    const float d2x = n2 > 0 ? m2x / n2 : 0, d2y = n2 > 0 ? m2y / n2 : 0;
    const float d1 = d1x * ux + d1y * uy;
    const float d2 = -(d2x * ux + d2y * uy);
    const float towards = std::cos(g.pinchAngleTowards * kDegreesToRadians);
    const float away = std::cos(g.pinchAngleAway * kDegreesToRadians);
    const auto along = [&](float d) { return d > towards || d < -away; };
    if (n1 >= 0.001f && n2 >= 0.001f)
        return d1x * d2x + d1y * d2y < -std::cos(g.pinchOppositeAngle * kDegreesToRadians) && (along(d2) || along(d1));
    if (n2 < 0.001f) return along(d1);
    return along(d2);
}

bool RotationStarts(const TouchTrack& t1, const TouchTrack& t2, int64_t now)
{
    if (t1.Empty() || t2.Empty()) return false;
    const int64_t windowStart = now - g_GestureSettings.rotateTime;
    int a = t1.Latest(), b = t2.Latest();
    double total = 0, previous = 0;
    bool haveReference = false;
    int64_t earliest = now;
    for (;;) {
        const TouchSample& s1 = t1.ring[a];
        const TouchSample& s2 = t2.ring[b];
        if (s1.time < windowStart && s2.time < windowStart) {
            earliest = std::min(s1.time, s2.time);
            break;
        }
        double theta;
        if (Theta(s1.inchX, s1.inchY, s2.inchX, s2.inchY, &theta)) {
            if (haveReference) {
                double delta = theta - previous;
                if (delta > kPi) delta -= kTwoPi;
                if (total * (total + delta) < 0) {
                    earliest = std::min(s1.time, s2.time);
                    break;
                }
                total += delta;
            }
            previous = theta;
            haveReference = true;
        }
        const bool back1 = s1.time >= s2.time, back2 = s2.time >= s1.time;
        const int na = back1 ? t1.Before(a) : a, nb = back2 ? t2.Before(b) : b;
        if (na < 0 || nb < 0) {
            earliest = std::min(s1.time, s2.time);
            break;
        }
        a = na;
        b = nb;
    }
    return earliest <= windowStart && std::fabs(total) > g_GestureSettings.rotateAngle * kDegreesToRadians;
}

void UpdateTracks(int64_t now)
{
    for (size_t i = 0; i < s_tracks.size();) {
        if (s_tracks[i]->released) {
            s_tracks.erase(s_tracks.begin() + static_cast<long>(i));
            continue;
        }
        TouchTrack& t = *s_tracks[i];
        if (FingerDown(t.device)) t.Add(SampleNow(now, t.device));
        else t.released = true;
        ++i;
    }
    for (int32_t d = 0; d < kTouchDevices; ++d) {
        if (!FingerDown(d)) continue;
        bool known = false;
        for (auto& t : s_tracks) known = known || t->device == d;
        if (known) continue;
        auto t = std::make_unique<TouchTrack>();
        t->device = d;
        t->id = s_touchCounter++;
        t->first = SampleNow(now, d);
        t->Add(t->first);
        s_tracks.push_back(std::move(t));
    }
}

void ClearEvents()
{
    for (GestureEvent& e : s_events) {
        if (e.map != -1) {
            DsMutexHold hold;
            DestroyDsMapSlot(e.map);
        }
    }
    s_events.clear();
}

void Dispatch()
{
    for (size_t i = 0; i < s_events.size(); ++i) {
        const GestureEvent e = s_events[i];
        g_EventDataMap = e.map;
        const int64_t pass = Object_TakePass();
        for (int32_t id : e.instances) {
            if (id < 0) continue;
            CInstance* inst = InstanceHash_Find(id);
            if (!inst || !inst->PassGateOpen(pass)) continue;
            Perform_Event(inst, inst, EventType::Gesture, e.subtype);
        }
            PerformEventOnEach(EventType::Gesture, e.subtype + kGlobalOffset);
        g_EventDataMap = -1;
    }
}

int32_t HandlerCount()
{
    if (s_handlerCount < 0) {
        s_handlerCount = 0;
        for (int32_t s = 0; s < kSubtypeCount; ++s) {
            for (int32_t sub : {s, s + kGlobalOffset}) {
                if (const auto* list = ObjectEventList(EventType::Gesture, sub)) s_handlerCount += static_cast<int32_t>(list->size());
            }
        }
    }
    return s_handlerCount;
}
} // namespace

void Gesture_Process()
{
    if (!g_GameHeader.newerFormat || HandlerCount() == 0) return;
    ClearEvents();
    const int64_t now = Timing_Time();
    UpdateTracks(now);
    for (size_t i = 0; i < s_gestures.size(); ++i) {
        Gesture* g = s_gestures[i].get();
        g->Update(now);
        g->lastTime = now;
    }
    Dispatch();
    std::erase_if(s_gestures, [](const std::unique_ptr<Gesture>& g) { return g->state == -1; });
    for (int32_t d = 0; d < kTouchDevices; ++d) {
        if (FingerDown(d) && !DeviceInUse(d)) Add(new Unknown(now, d, RawPosition(d)));
    }
    for (size_t i = 0; i < s_tracks.size(); ++i) {
        for (size_t j = i + 1; j < s_tracks.size(); ++j) {
            const TouchTrack& t1 = *s_tracks[i];
            const TouchTrack& t2 = *s_tracks[j];
            if (t1.released || t2.released || t1.Empty() || t2.Empty()) continue;
            if (PairFree(kKindPinch, t1.id, t2.id) && PinchStarts(t1, t2)) Add(new Pinch(kKindPinch, now, t1.id, t2.id));
        }
    }
    for (size_t i = 0; i < s_tracks.size(); ++i) {
        for (size_t j = i + 1; j < s_tracks.size(); ++j) {
            const TouchTrack& t1 = *s_tracks[i];
            const TouchTrack& t2 = *s_tracks[j];
            if (t1.released || t2.released) continue;
            if (PairFree(kKindRotate, t1.id, t2.id) && RotationStarts(t1, t2, now)) Add(new Rotate(kKindRotate, now, t1.id, t2.id));
        }
    }
}

void Gesture_SetTouchSource(const GestureTouchSource* source) { s_touchSource = source ? source : &kInputTouches; }

void Gesture_Clear()
{
    s_gestures.clear();
    ClearEvents();
}

void Gesture_HandlersChanged() { s_handlerCount = -1; }

void Gesture_Reset()
{
    Gesture_Clear();
    s_tracks.clear();
    s_handlerCount = -1;
}

namespace {
int64_t Micros(RValue* args, int32_t argc) { return static_cast<int64_t>(BRGetReal(args, argc, 0) * 1000000.0); }
} // namespace

void F_GestureDragTime(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { g_GestureSettings.dragTime = Micros(args, argc); }
void F_GestureDragDistance(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args) { g_GestureSettings.dragDistance = BRGetFloat(args, 0); }
void F_GestureFlickSpeed(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args) { g_GestureSettings.flickSpeed = BRGetFloat(args, 0); }
void F_GestureDoubleTapTime(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { g_GestureSettings.doubleTapTime = Micros(args, argc); }
void F_GestureDoubleTapDistance(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args) { g_GestureSettings.doubleTapDistance = BRGetFloat(args, 0); }
void F_GesturePinchDistance(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args) { g_GestureSettings.pinchDistance = BRGetFloat(args, 0); }
void F_GesturePinchAngleTowards(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args) { g_GestureSettings.pinchAngleTowards = BRGetFloat(args, 0); }
void F_GesturePinchAngleAway(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args) { g_GestureSettings.pinchAngleAway = BRGetFloat(args, 0); }
void F_GestureRotateTime(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { g_GestureSettings.rotateTime = Micros(args, argc); }
void F_GestureRotateAngle(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue* args) { g_GestureSettings.rotateAngle = BRGetFloat(args, 0); }
void F_GestureTapCount(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { g_GestureSettings.tapCount = BRGetBool(args, argc, 0); }
void F_GestureGetDragTime(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.dragTime / 1000000.0); }
void F_GestureGetDragDistance(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.dragDistance); }
void F_GestureGetFlickSpeed(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.flickSpeed); }
void F_GestureGetDoubleTapTime(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.doubleTapTime / 1000000.0); }
void F_GestureGetDoubleTapDistance(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.doubleTapDistance); }
void F_GestureGetPinchDistance(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.pinchDistance); }
void F_GestureGetPinchAngleTowards(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.pinchAngleTowards); }
void F_GestureGetPinchAngleAway(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.pinchAngleAway); }
void F_GestureGetRotateTime(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.rotateTime / 1000000.0); }
void F_GestureGetRotateAngle(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.rotateAngle); }
void F_GestureGetTapCount(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, g_GestureSettings.tapCount ? 1 : 0); }
