// Animation curves: the objects, the curve table, and the sample cache of a
// channel with its three builders and the evaluation that reads it.
#include "Animation/AnimCurve.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Code/Code_GC.h"
#include "Code/Code_ScriptRef.h"
#include "Platform/Console.h"

namespace {
// Holds script-visible animation curves and turns a channel's control points into samples that can
// be searched quickly. ChannelEvaluate first calls EnsureCache, which runs BuildChannelCache when
// the cache is empty or a point has changed, and then interpolates between two neighbouring
// samples. Change stamps link the levels: a channel takes the newest stamp of its points, a curve
// that of its channels. The table maps an index to a curve and works beside the collector's root
// container, so a curve enters and leaves both together.
std::vector<CAnimCurve*> s_curves;
int32_t s_curveCount = 0;

struct ScratchPoint {
    double x, y;
};
// Shared by every Catmull-Rom build; it only grows.
std::vector<ScratchPoint> s_splineScratch;

// One sample per point is enough, because ChannelEvaluate already interpolates in a straight line
// between samples; iterations plays no part here.
void BuildLinearCache(CAnimCurveChannel* ch)
{
    for (const CCurvePoint* p : ch->points) {
        if (p) ch->cache.push_back({p->posx, p->value});
    }
}

// Centripetal Catmull-Rom in the Barry-Goldman form, on values normalised to
// [0, 1] so the parametrisation does not depend on the value scale.
void BuildCatmullRomCache(CAnimCurveChannel* ch)
{
    std::vector<const CCurvePoint*> pts;
    for (const CCurvePoint* p : ch->points) {
        if (p) pts.push_back(p);
    }
    const size_t n = pts.size();
    if (n <= 1) {
        g_LogConsole.Output("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n");
        return;
    }
    float lo = FLT_MAX, hi = FLT_MIN;
    for (const CCurvePoint* p : pts) {
        lo = std::min(lo, p->value);
        hi = std::max(hi, p->value);
    }
    // The floor of 1 keeps a flat curve from dividing by zero. With values from 0 to 10 the range
    // is 10, so 5 is stored as 0.5 and comes back below as 0.5 * 10 + 0.
    const float range = std::max(hi - lo, 1.0f);
    s_splineScratch.resize(std::max(s_splineScratch.size(), n + 2));
    // Take this pointer only after the resize, which may move the storage.
    ScratchPoint* s = s_splineScratch.data();
    for (size_t i = 0; i < n; ++i) s[i + 1] = {pts[i]->posx, static_cast<float>((pts[i]->value - lo) / range)};
    // Each segment needs a neighbour on both sides, so the first and last points are doubled.
    // Point i therefore sits at s[i + 1], and segment j runs from s[j + 1] to s[j + 2].
    s[0] = s[1];
    s[n + 1] = s[n];
    auto knot = [](const ScratchPoint& a, const ScratchPoint& b) {
        double d = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
        // The doubled end points have distance 0, which would give equal knots and a division by
        // zero in the mixes. The substitute gives a knot step of 0.0001^0.25 = 0.1.
        if (d == 0) d = 0.0001;
        // d is the squared distance, so the fourth root yields the square root of the distance,
        // which is the centripetal spacing.
        return std::pow(d, 0.25);
    };
    auto mix = [](double wa, const ScratchPoint& a, double wb, const ScratchPoint& b) {
        return ScratchPoint{wa * a.x + wb * b.x, wa * a.y + wb * b.y};
    };
    const int32_t iterations = std::clamp(ch->iterations, 0, kMaxCurveIterations);
    for (size_t j = 0; j + 1 < n; ++j) {
        const ScratchPoint& p0 = s[j];
        const ScratchPoint& p1 = s[j + 1];
        const ScratchPoint& p2 = s[j + 2];
        const ScratchPoint& p3 = s[j + 3];
        const double t1 = knot(p0, p1);
        const double t2 = t1 + knot(p1, p2);
        const double t3 = t2 + knot(p2, p3);
        float previousX = static_cast<float>(p1.x);
        for (int32_t k = 0; k < iterations; ++k) {
            // t starts at t1 and stops short of t2, so a segment's end point is supplied by the
            // next segment's first sample. Three points with 16 iterations give 2 * 16 + 1 = 33
            // samples, counting the final push after the loops.
            const double t = t1 + k * (t2 - t1) / iterations;
            const ScratchPoint a1 = mix((t1 - t) / t1, p0, t / t1, p1);
            const ScratchPoint a2 = mix((t2 - t) / (t2 - t1), p1, (t - t1) / (t2 - t1), p2);
            const ScratchPoint a3 = mix((t3 - t) / (t3 - t2), p2, (t - t2) / (t3 - t2), p3);
            const ScratchPoint b1 = mix((t2 - t) / t2, a1, t / t2, a2);
            const ScratchPoint b2 = mix((t3 - t) / (t3 - t1), a2, (t - t1) / (t3 - t1), a3);
            const ScratchPoint c = mix((t2 - t) / (t2 - t1), b1, (t - t1) / (t2 - t1), b2);
            // x never decreases, so the evaluation's binary search holds.
            float x = std::max(static_cast<float>(c.x), previousX);
            // Capping at the segment's end keeps an overshoot from passing the next segment's
            // first sample.
            x = std::min(x, static_cast<float>(p2.x));
            previousX = x;
            ch->cache.push_back({x, static_cast<float>(c.y * range + lo)});
        }
    }
    ch->cache.push_back({pts[n - 1]->posx, pts[n - 1]->value});
}

void BuildBezierCache(CAnimCurveChannel* ch)
{
    std::vector<const CCurvePoint*> pts;
    for (const CCurvePoint* p : ch->points) {
        if (p) pts.push_back(p);
    }
    const size_t n = pts.size();
    if (n <= 1) {
        g_LogConsole.Output("Cannot evaluate bezier animation curve, a minimum of 2 points is required\n");
        return;
    }
    // Below 1 there would be no steps to divide by; the cache then holds just the last point, and
    // the channel evaluates to that value everywhere.
    if (ch->iterations >= 1) {
        const int32_t steps = 2 * std::min(ch->iterations, kMaxCurveIterations);
        for (size_t i = 0; i + 1 < n; ++i) {
            const CCurvePoint* a = pts[i];
            const CCurvePoint* b = pts[i + 1];
            const double x0 = a->posx, y0 = a->value;
            const double x1 = x0 + a->outHandleX, y1 = y0 + a->outHandleY;
            const double x3 = b->posx, y3 = b->value;
            const double x2 = x3 + b->inHandleX, y2 = y3 + b->inHandleY;
            for (int32_t j = 0; j < steps; ++j) {
                // Samples are even in u, not in x. From (0,0) to (1,1) with handles (0.5,0) and
                // (-0.5,0), u = 0.25 gives x = 0.296875 and y = 0.15625.
                const double u = static_cast<double>(j) / steps;
                const double v = 1 - u;
                const double w0 = v * v * v, w1 = 3 * v * v * u, w2 = 3 * v * u * u, w3 = u * u * u;
                ch->cache.push_back({static_cast<float>(w0 * x0 + w1 * x1 + w2 * x2 + w3 * x3),
                                     static_cast<float>(w0 * y0 + w1 * y1 + w2 * y2 + w3 * y3)});
            }
        }
    }
    ch->cache.push_back({pts[n - 1]->posx, pts[n - 1]->value});
}
} // namespace

// ---------------------------------------------------------------- objects

CCurvePoint::CCurvePoint()
{
    m_objectKind = OBJECT_KIND_ANIMCURVE_POINT;
    BindSequenceClass(this, "CurvePoint", "CurvePointPrototype");
}

CAnimCurveChannel::CAnimCurveChannel()
{
    m_objectKind = OBJECT_KIND_ANIMCURVE_CHANNEL;
    BindSequenceClass(this, "AnimationCurveChannel", "AnimationCurveChannelPrototype");
}

bool CAnimCurveChannel::Mark(uint32_t* bitmap, int32_t bitmapSize)
{
    if (!CSequenceBaseClass::Mark(bitmap, bitmapSize)) return false;
    for (CCurvePoint* p : points) MarkGray(p, false);
    return true;
}

// One changed point is enough to rebuild the whole cache, so the scan stops there;
// BuildChannelCache also brings modifiedStamp forward.
void CAnimCurveChannel::Rebuild()
{
    for (CCurvePoint* p : points) {
        if (p && p->ChangedSince(modifiedStamp)) {
            BuildChannelCache(this);
            return;
        }
    }
}

// EnsureCache compares the points' stamps only, so code that sets type or iterations must call
// this, or the old samples stay in use.
void CAnimCurveChannel::Invalidate()
{
    cache.clear();
    Touch();
}

void CAnimCurveChannel::SetPoints(std::vector<CCurvePoint*> newPoints)
{
    points = std::move(newPoints);
    // The write barrier tells the collector about references stored in an object it may already
    // have marked; without it a new point could be missed and collected.
    for (CCurvePoint* p : points) GCWriteBarrier(this, p);
    Invalidate();
}

void CAnimCurveChannel::EnsureCache()
{
    if (cache.empty()) {
        BuildChannelCache(this);
        modifiedStamp = GetChangeStamp();
        return;
    }
    // Nothing has changed since the last scan, so repeated evaluations skip the walk over the
    // points.
    if (checkedStamp >= GetChangeStamp()) return;
    for (CCurvePoint* p : points) {
        if (p && p->ChangedSince(modifiedStamp)) {
            BuildChannelCache(this);
            modifiedStamp = GetChangeStamp();
            break;
        }
    }
    checkedStamp = GetChangeStamp();
}

CAnimCurve::CAnimCurve()
{
    m_objectKind = OBJECT_KIND_ANIMCURVE;
    BindSequenceClass(this, "AnimationCurve", "AnimationCurvePrototype");
}

bool CAnimCurve::Mark(uint32_t* bitmap, int32_t bitmapSize)
{
    if (!CSequenceBaseClass::Mark(bitmap, bitmapSize)) return false;
    for (CAnimCurveChannel* c : channels) MarkGray(c, false);
    return true;
}

void CAnimCurve::Rebuild()
{
    // The old stamp is kept aside because modifiedStamp rises inside the loop, and each channel
    // must be compared with the same value.
    const int32_t since = modifiedStamp;
    for (CAnimCurveChannel* c : channels) {
        if (c && c->ChangedSince(since)) modifiedStamp = std::max(modifiedStamp, c->modifiedStamp);
    }
}

void CAnimCurve::DetachWeakRefs()
{
    // AnimCurve_Free leaves index set, and the slot may since hold another curve. If A leaves slot
    // 2 and B takes it, detaching A must neither empty B's slot nor lower the count again.
    if (index >= 0 && static_cast<size_t>(index) < s_curves.size() && s_curves[static_cast<size_t>(index)] == this) {
        s_curves[static_cast<size_t>(index)] = nullptr;
        --s_curveCount;
        RemoveFromObjectContainer(this);
    }
    CSequenceBaseClass::DetachWeakRefs();
}

void CAnimCurve::SetChannels(std::vector<CAnimCurveChannel*> newChannels)
{
    channels = std::move(newChannels);
    for (CAnimCurveChannel* c : channels) GCWriteBarrier(this, c);
    Touch();
}

// ---------------------------------------------------------------- the cache

void BuildChannelCache(CAnimCurveChannel* ch)
{
    // The builders only append, so old samples must go first.
    ch->cache.clear();
    switch (static_cast<CurveChannelType>(ch->type)) {
    case CurveChannelType::CatmullRom:
        BuildCatmullRomCache(ch);
        break;
    case CurveChannelType::Bezier:
        BuildBezierCache(ch);
        break;
    // Linear and any unknown type value both end up here.
    default:
        BuildLinearCache(ch);
        break;
    }
    for (const CCurvePoint* p : ch->points) {
        if (p) ch->modifiedStamp = std::max(ch->modifiedStamp, p->modifiedStamp);
    }
}

float ChannelEvaluate(CAnimCurveChannel* ch, float x)
{
    ch->EnsureCache();
    const std::vector<CurveSample>& s = ch->cache;
    // Fewer than two samples give no segment to read: none is 0, one its value.
    if (s.empty()) return 0;
    if (s.size() == 1) return s[0].y;
    x = std::clamp(x, 0.0f, 1.0f);
    int32_t last = static_cast<int32_t>(s.size()) - 1;
    int32_t lo = 0;
    int32_t probe = last / 2;
    // The answer stays between lo and last, and lo stays below last, so lo + 1 is a valid index.
    // For samples at 0, 0.25, 0.5, 0.75 and 1 with x = 0.6, the probes are 2, then 3, then 2
    // again, which ends the search on the segment from 0.5 to 0.75.
    while (probe != lo) {
        if (x >= s[static_cast<size_t>(probe)].x) {
            lo = probe;
        } else {
            last = probe;
        }
        probe = (last + lo) / 2;
    }
    const CurveSample& a = s[static_cast<size_t>(lo)];
    const CurveSample& b = s[static_cast<size_t>(lo) + 1];
    // Two samples may share an x, which would make the division below fail.
    if (a.x == b.x) return a.y;
    return a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
}

// ---------------------------------------------------------------- the table

CAnimCurve* AnimCurve_New()
{
    auto* curve = new CAnimCurve();
    size_t slot = 0;
    while (slot < s_curves.size() && s_curves[slot]) ++slot;
    // Gaps are filled first: with slots 0 and 2 taken, the new curve gets index 1. The table grows
    // only when it has no gap, and existing indices never shift.
    if (slot == s_curves.size()) s_curves.push_back(nullptr);
    s_curves[slot] = curve;
    curve->index = static_cast<int32_t>(slot);
    ++s_curveCount;
    AddToObjectContainer(curve);
    return curve;
}

CAnimCurve* AnimCurveData(int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < s_curves.size() ? s_curves[static_cast<size_t>(index)] : nullptr;
}

bool AnimCurveExists(int32_t index) { return AnimCurveData(index) != nullptr; }

// Counts slots, empty ones included, so it is the upper bound for a walk over indices; check each
// with AnimCurveExists.
int32_t AnimCurveCount() { return static_cast<int32_t>(s_curves.size()); }

// With duplicate names the lowest index wins.
int32_t AnimCurveFindIndex(const char* name)
{
    if (!name) return -1;
    for (size_t i = 0; i < s_curves.size(); ++i) {
        if (s_curves[i] && s_curves[i]->name == name) return static_cast<int32_t>(i);
    }
    return -1;
}

// Deletes nothing: the curve merely stops being a root, and the collector decides its fate. A
// curve that is not in its own slot is ignored, so a second call does no harm.
void AnimCurve_Free(CAnimCurve* curve)
{
    if (!curve || AnimCurveData(curve->index) != curve) return;
    s_curves[static_cast<size_t>(curve->index)] = nullptr;
    --s_curveCount;
    RemoveFromObjectContainer(curve);
}

void AnimCurve_FreeAll()
{
    for (CAnimCurve* c : s_curves) {
        if (c) RemoveFromObjectContainer(c);
    }
    s_curves.clear();
    s_curveCount = 0;
}
