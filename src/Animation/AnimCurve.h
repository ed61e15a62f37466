// Animation curves: the collected curve, channel and point objects, the
// global curve table, and a channel's sample cache (linear, centripetal
// Catmull-Rom or cubic Bezier) that evaluation reads by binary search.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Animation/Sequence_Base.h"

enum class CurveChannelType : int32_t { Linear = 0, CatmullRom = 1, Bezier = 2 };

// The most samples per segment a channel's cache is built with. Curves use
// 16; a package that asks for more is refused, and a larger number set by a
// script builds this many, so a cache stays within a few kilobytes a point.
constexpr int32_t kMaxCurveIterations = 1024;

class CCurvePoint : public CSequenceBaseClass {
public:
    CCurvePoint();
    float posx = 0, value = 0;
    // Bezier control points as offsets from the point.
    float inHandleX = 0, inHandleY = 0, outHandleX = 0, outHandleY = 0;
};

struct CurveSample {
    float x, y;
};

class CAnimCurveChannel : public CSequenceBaseClass {
public:
    CAnimCurveChannel();
    bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
    void Rebuild() override;

    // Empties the cache and touches the channel: the type, the iterations or
    // the points changed.
    void Invalidate();
    void SetPoints(std::vector<CCurvePoint*> points);
    // Rebuilds the cache when it is empty or a point changed since it was built.
    void EnsureCache();

    std::string name;
    int32_t type = 0;
    int32_t iterations = 16;  // samples per segment; the cache takes at most kMaxCurveIterations
    std::vector<CCurvePoint*> points;
    std::vector<CurveSample> cache;
};

class CAnimCurve : public CSequenceBaseClass {
public:
    CAnimCurve();
    bool Mark(uint32_t* bitmap, int32_t bitmapSize) override;
    void Rebuild() override;
    // Leaves the curve table and the root container (main thread).
    void DetachWeakRefs() override;

    void SetChannels(std::vector<CAnimCurveChannel*> channels);

    int32_t index = -1;  // slot in the curve table; -1 for a curve outside it
    bool fromPackage = false;
    std::string name;
    std::vector<CAnimCurveChannel*> channels;
};

// Rebuilds the channel's sample cache from its points (by its type).
void BuildChannelCache(CAnimCurveChannel* channel);
// The channel's value at x (clamped to [0, 1]). A channel with no samples
// answers 0 and one with a single sample that sample's value.
float ChannelEvaluate(CAnimCurveChannel* channel, float x);

// The curve table. NewCurve places a new curve in the first empty slot and
// keeps it in the collector's root container.
CAnimCurve* AnimCurve_New();
CAnimCurve* AnimCurveData(int32_t index);
bool AnimCurveExists(int32_t index);
int32_t AnimCurveCount();
int32_t AnimCurveFindIndex(const char* name);
// Takes the curve out of the table (its slot empties) and the root container.
void AnimCurve_Free(CAnimCurve* curve);
void AnimCurve_FreeAll();
