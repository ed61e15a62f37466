// The touch tracks: where the fingers are read from, their positions in
// inches, and the ring of recent samples each finger keeps while it is down.
#include "Object/Object_GestureShared.h"

#include <cmath>
#include <memory>
#include <vector>

#include "Graphics/Display_Builtins.h"
#include "IO/IO_Input.h"

namespace gestures {
// UpdateTracks samples each finger through s_touchSource and keeps one track per press, which
// gestures then find by id through TrackById and FingerOf. A lifted finger's track is first marked
// released and erased on the next update. Ids come from a rising counter, so a new press on the
// same device is a new track.
std::vector<std::unique_ptr<TouchTrack>> s_tracks;
namespace {
int32_t s_touchCounter = 0;

const GestureTouchSource kInputTouches{
    [](int32_t device) { return IO_Button_Down(1, device); },
    [](int32_t device, int32_t* x, int32_t* y) {
        *x = IO_DeviceMouseX(device);
        *y = IO_DeviceMouseY(device);
    }};
const GestureTouchSource* s_touchSource = &kInputTouches;
} // namespace

float DpiX()
{
    const float d = g_DisplayWindowHooks.dpiX();
    // A display reporting 0 or less falls back to 96, so dividing by the result is always defined.
    return d > 0 ? d : 96.0f;
}
float DpiY()
{
    const float d = g_DisplayWindowHooks.dpiY();
    return d > 0 ? d : 96.0f;
}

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
    // 192 pixels at 96 DPI become 2 inches.
    return {now, p.x, p.y, p.x / DpiX(), p.y / DpiY()};
}

float InchDistance(Point a, Point b)
{
    const float dx = (a.x - b.x) / DpiX(), dy = (a.y - b.y) / DpiY();
    return std::sqrt(dx * dx + dy * dy);
}

TouchTrack* TrackById(int32_t id)
{
    for (auto& t : s_tracks)
        if (t->id == id) return t.get();
    return nullptr;
}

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
    // A track with a single sample has nothing to compare with and counts as not moved.
    f.moved = before >= 0 && (t->ring[before].rawX != f.latest.rawX || t->ring[before].rawY != f.latest.rawY);
    return f;
}

void UpdateTracks(int64_t now)
{
    for (size_t i = 0; i < s_tracks.size();) {
        if (s_tracks[i]->released) {
            s_tracks.erase(s_tracks.begin() + static_cast<long>(i));
            // The next track has moved into slot i, so i must not advance.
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
        // The first sample also enters the ring, so a new track is never empty.
        t->Add(t->first);
        s_tracks.push_back(std::move(t));
    }
}
} // namespace gestures

// Null restores the normal input. Only the pointer is kept, so the source must outlive its use.
void Gesture_SetTouchSource(const GestureTouchSource* source) { gestures::s_touchSource = source ? source : &gestures::kInputTouches; }
