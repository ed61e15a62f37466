// What the gesture units share: the touch tracks, the gesture base class
// and the event queue. Private to src/Object; the public face is
// Object/Object_Gestures.h.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "Object/Object_Gestures.h"

namespace gestures {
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

bool FingerDown(int32_t device);
Point RawPosition(int32_t device);
float DpiX();
float DpiY();
float InchDistance(Point a, Point b);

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

extern std::vector<std::unique_ptr<TouchTrack>> s_tracks;
extern int32_t s_gestureCounter;

TouchTrack* TrackById(int32_t id);
void UpdateTracks(int64_t now);

// Latest sample of a track, or a released finger at (0, 0) on device -1.
struct Finger {
    bool live = false;
    int32_t device = -1;
    TouchSample latest;
    bool moved = false;
};

Finger FingerOf(int32_t touchId);

void RoomPosition(int32_t view, float x, float y, int32_t* rx, int32_t* ry);
// Appends, without repeats, the instances covering the point whose objects
// have the subtype's event.
void AddInstancesUnder(std::vector<int32_t>& list, float x, float y, int32_t subtype);
void Queue(int32_t subtype, int32_t map, const std::vector<int32_t>& instances);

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

extern std::vector<std::unique_ptr<Gesture>> s_gestures;

void Add(Gesture* g);

// A finger just down on a device no gesture holds.
void StartSingleFinger(int64_t now, int32_t device);
// Pairs of live tracks that begin a pinch or a rotation.
void StartTwoFinger(int64_t now);
} // namespace gestures
