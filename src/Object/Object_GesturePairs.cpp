// The two-finger gestures: when a pair of tracks starts a pinch or a
// rotation, and the pinch and rotate gestures that follow the pair.
#include "Object/Object_GestureShared.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Function/DataStructure_Native.h"
#include "Graphics/Graphics_Window.h"
#include "Support/Support_DsMap.h"

namespace gestures {
namespace {
// Angle of the vector from a to b, 0 along +y, growing towards +x... as the
// recognition measures it; false when the points coincide.
bool Theta(float ax, float ay, float bx, float by, double* theta)
{
    const double wx = bx - ax, wy = by - ay;
    const double len = std::sqrt(wx * wx + wy * wy);
    // Coinciding points have no direction; *theta is left unwritten, so callers must test the
    // result before using it.
    if (len <= 0) return false;
    // The clamp keeps a quotient that rounding pushed just past 1 from turning acos into NaN.
    double t = std::acos(std::clamp(wy / len, -1.0, 1.0));
    // acos covers only half a turn, so the sign of wx picks the other half: b at (1, 0) from a
    // gives pi/2, b at (-1, 0) gives 3pi/2.
    if (wx < 0) t = kTwoPi - t;
    *theta = t;
    return true;
}

// Holds the pair by track id, not by device. A finger that lifts and returns gets a new track id,
// so it can't slip back into an old pinch or rotation.
class TwoFinger : public Gesture {
public:
    TwoFinger(int32_t kind_, int64_t now, int32_t a, int32_t b) : Gesture(kind_, now), touch1(a), touch2(b) {}
    bool UsesDevice(int32_t d) const override
    {
        // Either track may be gone by now, as UpdateTracks erases released ones; a missing track
        // simply matches no device.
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
        // The suffix counts from 1, so the first finger fills posX1, rawposX1 and guiposX1 and the
        // second posX2 and so on. A lifted finger comes from FingerOf as device -1 at (0, 0), and
        // those values go into the map.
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
        // The centre is given in window pixels and stored three ways, in room, raw and GUI
        // coordinates; for "pivot" the keys are pivotX, rawpivotX and guipivotX, and likewise for
        // Y.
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

// Runs through state 0 (start not yet queued), 1 (following) and -1 (finished). Midpoint, view and
// instance list are fixed in state 0, so later events go to the same instances even when the
// fingers wander off them.
class Pinch final : public TwoFinger {
public:
    using TwoFinger::TwoFinger;
    void Update(int64_t) override
    {
        const Finger f1 = FingerOf(touch1), f2 = FingerOf(touch2);
        if (state == 0) {
            midX = (f1.latest.rawX + f2.latest.rawX) / 2.0f;
            midY = (f1.latest.rawY + f2.latest.rawY) / 2.0f;
            // Collects for all four pinch subtypes at once, so an instance that handles only
            // kPinchEnd is in the list from the start.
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
        // A finger counts as moved when its two latest samples differ, so a resting pair queues
        // nothing.
        if (!f1.moved && !f2.moved) return;
        const float distance = Distance(f1, f2);
        // Absolute compares with the start of the pinch, relative with the last measured distance.
        // Starting at 2 inches, last at 3 and now at 3.3, absolute is 1.65 and relative 1.1, which
        // queues kPinchOut.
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
        // Measured in inches, so the scale stays right on a display whose horizontal and vertical
        // DPI differ.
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

// Has the same three states as Pinch. Pivot, view and instances are fixed on the first update, and
// the turn is then summed step by step in radians.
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
            // If the fingers coincide at the start there is no angle to measure, and lastAngle
            // keeps its initial 0.
            if (Theta(f1.latest.inchX, f1.latest.inchY, f2.latest.inchX, f2.latest.inchY, &t)) startAngle = lastAngle = t;
            view = FindViewAtWindowPoint(pivotX, pivotY);
            QueueEvent(kRotateStart, f1, f2, 0, 0);
            state = 1;
            return;
        }
        if (!f1.live || !f2.live) {
            // The end event has no step of its own, so its relative angle is 0 while the absolute
            // angle carries the whole sum.
            QueueEvent(kRotateEnd, f1, f2, 0, static_cast<float>(totalAngle) * kRadiansToDegrees);
            state = -1;
            return;
        }
        double t;
        // Coinciding fingers or an unchanged angle queue nothing and leave lastAngle alone, so the
        // next step is measured from the last usable angle.
        if (!Theta(f1.latest.inchX, f1.latest.inchY, f2.latest.inchX, f2.latest.inchY, &t) || t == lastAngle) return;
        double delta = t - lastAngle;
        if (delta > kPi) delta -= kTwoPi;
        totalAngle += delta;
        lastAngle = t;
        // The sums are in radians but the map takes degrees: a step of 0.1 is reported as about
        // 5.73.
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

// True when the pair may start a gesture of this kind: none of the kind on
// both ids, and no two-finger gesture holding just one of them.
bool PairFree(int32_t kind, int32_t id1, int32_t id2)
{
    for (auto& g : s_gestures) {
        const bool u1 = g->UsesTouch(id1), u2 = g->UsesTouch(id2);
        // Only the same kind blocks here, so a pinch and a rotation can run on the same pair
        // together.
        if (g->kind == kind && u1 && u2) return false;
        // With a pinch on ids 1 and 2, the pair 2 and 3 is refused, as it would share one finger.
        // Single-finger gestures have a TouchCount of 1 and never block a pair.
        if (g->TouchCount() >= 2 && u1 != u2) return false;
    }
    return true;
}

// Judges the movement of each finger since it touched down. At least one must have gone further
// than pinchDistance, and the direction must lie close enough to the line joining the two. Both
// tracks must hold a sample, which StartTwoFinger checks first.
bool PinchStarts(const TouchTrack& t1, const TouchTrack& t2)
{
    const TouchSample& l1 = t1.ring[t1.Latest()];
    const TouchSample& l2 = t2.ring[t2.Latest()];
    // Measured from first, which is kept outside the ring and so survives when old samples are
    // overwritten.
    const float m1x = l1.inchX - t1.first.inchX, m1y = l1.inchY - t1.first.inchY;
    const float m2x = l2.inchX - t2.first.inchX, m2y = l2.inchY - t2.first.inchY;
    const float n1 = std::hypot(m1x, m1y), n2 = std::hypot(m2x, m2y);
    const GestureSettings& g = g_GestureSettings;
    if (n1 <= g.pinchDistance && n2 <= g.pinchDistance) return false;
    // Unit vector from finger 1 to finger 2; it becomes zero when they coincide, which avoids a
    // division by zero.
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
    // Negated because finger 2 approaches finger 1 against the axis. Both d1 and d2 are thus 1 for
    // moving straight at the other finger and -1 for moving straight away.
    const float d2 = -(d2x * ux + d2y * uy);
    const float towards = std::cos(g.pinchAngleTowards * kDegreesToRadians);
    const float away = std::cos(g.pinchAngleAway * kDegreesToRadians);
    // With both angles at 45 degrees the limits are about 0.707: 0.9 counts as towards, -0.9 as
    // away, and 0.3 as sideways movement, which is no pinch.
    const auto along = [&](float d) { return d > towards || d < -away; };
    // When both fingers moved, they must also move against each other. With pinchOppositeAngle at
    // 45, a dot product of -0.8 passes and -0.5 doesn't, which keeps out two fingers sliding the
    // same way.
    if (n1 >= 0.001f && n2 >= 0.001f)
        return d1x * d2x + d1y * d2y < -std::cos(g.pinchOppositeAngle * kDegreesToRadians) && (along(d2) || along(d1));
    // One finger is resting and has no usable direction, so the moving one decides alone.
    if (n2 < 0.001f) return along(d1);
    return along(d2);
}

// Walks both rings from newest to oldest and adds up the change of angle. Going backwards flips
// the sign of the turn, which doesn't matter because only its size is tested.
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
        // Both samples are older than the window, so the whole of rotateTime has been covered and
        // the walk can stop.
        if (s1.time < windowStart && s2.time < windowStart) {
            earliest = std::min(s1.time, s2.time);
            break;
        }
        double theta;
        if (Theta(s1.inchX, s1.inchY, s2.inchX, s2.inchY, &theta)) {
            if (haveReference) {
                double delta = theta - previous;
                if (delta > kPi) delta -= kTwoPi;
                // The sum would change sign, meaning the fingers turned back on themselves; only
                // the part after the reversal counts.
                if (total * (total + delta) < 0) {
                    earliest = std::min(s1.time, s2.time);
                    break;
                }
                total += delta;
            }
            previous = theta;
            haveReference = true;
        }
        // Steps back whichever sample is newer, or both when their times match, to keep the two
        // rings aligned in time.
        const bool back1 = s1.time >= s2.time, back2 = s2.time >= s1.time;
        const int na = back1 ? t1.Before(a) : a, nb = back2 ? t2.Before(b) : b;
        if (na < 0 || nb < 0) {
            earliest = std::min(s1.time, s2.time);
            break;
        }
        a = na;
        b = nb;
    }
    // The turn must reach back over the full window as well as be large enough, so a fast twist by
    // fingers that have just landed has to wait until rotateTime has passed.
    return earliest <= windowStart && std::fabs(total) > g_GestureSettings.rotateAngle * kDegreesToRadians;
}
} // namespace

// Tries each unordered pair of tracks once, first for pinches and then for rotations.
void StartTwoFinger(int64_t now)
{
    for (size_t i = 0; i < s_tracks.size(); ++i) {
        for (size_t j = i + 1; j < s_tracks.size(); ++j) {
            const TouchTrack& t1 = *s_tracks[i];
            const TouchTrack& t2 = *s_tracks[j];
            // PinchStarts reads the latest samples without testing for an empty ring, so empty
            // tracks must be dropped here; RotationStarts makes that test itself.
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
} // namespace gestures
