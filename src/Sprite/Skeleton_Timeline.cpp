// Timelines and the animation state: sampling keys along their curves,
// applying an animation to a skeleton, the events it crosses, and the
// tracks, mixes and queued entries of AnimationState.
#include "Sprite/Skeleton_Data.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace skel {

namespace {

// Index of the last key at or before time; -1 before the first.
int32_t KeyAt(const std::vector<float>& times, float time)
{
    // upper_bound finds the first key after time, and the one before it is wanted. With keys at 0,
    // 1 and 2, time 1 gives 1 and time -0.5 gives -1. Of several keys at the same time, the last
    // one wins. The times must be sorted.
    const auto it = std::upper_bound(times.begin(), times.end(), time);
    return static_cast<int32_t>(it - times.begin()) - 1;
}

} // namespace

namespace {

// The curve's parameter s where its x(s) is x, for x running from 0 to 1
// through the control x x1 and x2: both in [0, 1] make x(s) rise, so
// bisection finds it.
float SolveBezierX(float x1, float x2, float x)
{
    float lo = 0, hi = 1;
    // Thirty halvings shrink the interval to about a billionth, as fine as a float can use here,
    // and keep the cost fixed.
    for (int i = 0; i < 30; ++i) {
        const float mid = (lo + hi) / 2;
        // The conditional picks which bound to move: when x(mid) is still below x the answer lies
        // above, so lo rises to mid; otherwise hi drops to it.
        const float u = 1 - mid;
        (3 * u * u * mid * x1 + 3 * u * mid * mid * x2 + mid * mid * mid < x ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

// A cubic Bezier in one coordinate: p0 at s = 0, p3 at s = 1, pulled towards p1 and p2 between
// them.
float CubicAt(float p0, float p1, float p2, float p3, float s)
{
    const float u = 1 - s;
    return u * u * u * p0 + 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s * p3;
}

} // namespace

// Eases progress x on a curve from (0, 0) to (1, 1) with c as x1, y1, x2, y2. A NaN in c[0] marks
// a straight line, and x at or beyond either end is returned unchanged.
float BezierEase(const float* c, float x)
{
    if (!(c[0] == c[0]) || x <= 0 || x >= 1) return x;
    return CubicAt(0, c[1], c[3], 1, SolveBezierX(c[0], c[2], x));
}

// Here c holds control points as absolute times and values, unlike in BezierEase. The times are
// scaled to the span first: between keys at 1 and 3, a control time of 1.5 becomes 0.25.
float BezierValue(float t0, float v0, const float* c, float t1, float v1, float time)
{
    const float span = t1 - t0;
    // Keys at the same time leave no span to divide by, so the earlier value holds.
    if (!(span > 0)) return v0;
    const float x = std::clamp((time - t0) / span, 0.0f, 1.0f);
    // Clamping keeps x(s) rising, which the bisection relies on. The control values are not
    // clamped, so a curve may overshoot both keys.
    const float x1 = std::clamp((c[0] - t0) / span, 0.0f, 1.0f), x2 = std::clamp((c[2] - t0) / span, 0.0f, 1.0f);
    return CubicAt(v0, c[1], c[3], v1, SolveBezierX(x1, x2, x));
}

namespace {

// Value i of the keys k and k + 1 at time: on the key's curve for that
// value, else on the line between them.
float Between(const Timeline& t, size_t k, size_t i, size_t channels, float v0, float v1, float time)
{
    const float t0 = t.times[k], t1 = t.times[k + 1];
    // Four floats per value and key, values of one key side by side: key 2, value 1 of 3 channels
    // starts at (2 * 3 + 1) * 4 = 28. A timeline without curves fails the size test and falls
    // through to the line.
    const size_t at = (k * channels + i) * 4;
    if (at + 3 < t.curves.size() && !std::isnan(t.curves[at])) {
        return BezierValue(t0, v0, &t.curves[at], t1, v1, time);
    }
    return t1 > t0 ? v0 + (v1 - v0) * ((time - t0) / (t1 - t0)) : v0;
}

// Values of a key timeline at time, eased between keys.
bool Sample(const Timeline& t, float time, float* out)
{
    // False means that time lies before the first key: out is untouched and the caller leaves the
    // pose alone. Otherwise out receives stride floats.
    const int32_t k = KeyAt(t.times, time);
    if (k < 0) return false;
    const size_t s = static_cast<size_t>(t.stride), key = static_cast<size_t>(k);
    const float* v0 = &t.values[key * s];
    // After the last key, and throughout a stepped key, the value is held. This test also ensures
    // that Between finds a key k + 1.
    if (key + 1 >= t.times.size() || t.stepped[key]) {
        std::copy(v0, v0 + s, out);
        return true;
    }
    for (size_t i = 0; i < s; ++i) out[i] = Between(t, key, i, s, v0[i], v0[s + i], time);
    return true;
}

// Brings an angle into -180 up to but not including 180, so a turn takes the shorter way: 270
// becomes -90.
float Wrap180(float a) { return a - 360.0f * std::floor(a / 360.0f + 0.5f); }

void FireEvents(const Timeline& t, float last, float time, float duration, bool loop, std::vector<Event>* out)
{
    if (!out || t.events.empty()) return;
    auto range = [&](float from, float to) {
        for (const Event& e : t.events) {
            // Open at the start and closed at the end, so a key on the boundary between two
            // updates fires in just one of them.
            if (e.time > from && e.time <= to) out->push_back(e);
        }
    };
    if (!loop || duration <= 0) {
        range(last, time);
        return;
    }
    // Times are not wrapped: every loop passed fires its keys once.
    if (last < 0) {
        // The first application also fires keys at time 0.
        for (const Event& e : t.events) {
            if (e.time == 0 && time >= 0) out->push_back(e);
        }
        last = 0;
    }
    const float startLoop = std::floor(last / duration), endLoop = std::floor(time / duration);
    if (endLoop - startLoop > 4) {
        range(std::fmod(last, duration), duration);
        return;
    }
    for (float l = startLoop; l <= endLoop; ++l) {
        // With duration 2, going from 1.5 to 2.5 checks 1.5 to 2 in the first loop and -1 to 0.5
        // in the second. The -1 lets a key at time 0 fire whenever a new loop begins.
        const float from = l == startLoop ? last - l * duration : -1;
        const float to = l == endLoop ? time - l * duration : duration;
        range(from, to);
    }
}

} // namespace

// Moves the skeleton from its present pose towards the animation's pose by alpha; 1 lands on it
// fully. Because it starts from the present values, the order in which animations are applied
// matters. Only event timelines use lastTime.
void ApplyAnimation(const Animation& anim, Skeleton& skeleton, float lastTime, float time, bool loop, float alpha,
                    std::vector<Event>* events)
{
    // Event timelines need the time before wrapping in order to count the loops passed.
    const float unwrapped = time;
    if (loop && anim.duration > 0) {
        time = std::fmod(time, anim.duration);
        // fmod keeps the sign, so with duration 2 a time of -0.5 becomes 1.5.
        if (time < 0) time += anim.duration;
    }
    const SkeletonData& data = skeleton.Data();
    float v[8];
    for (const Timeline& t : anim.timelines) {
        switch (t.kind) {
        case TimelineKind::Rotate:
            if (Sample(t, time, v)) {
                Bone& b = skeleton.bones[static_cast<size_t>(t.target)];
                const float target = data.bones[static_cast<size_t>(t.target)].rotation + v[0];
                // Keys are offsets from the setup rotation. From 170 to -170 the difference of
                // -340 wraps to 20, so half alpha gives 180 and not 0.
                b.rotation += Wrap180(target - b.rotation) * alpha;
            }
            break;
        case TimelineKind::Translate:
        case TimelineKind::Shear:
            if (Sample(t, time, v)) {
                Bone& b = skeleton.bones[static_cast<size_t>(t.target)];
                const BoneData& d = data.bones[static_cast<size_t>(t.target)];
                // References choose the fields, so both kinds share the same blend: setup value
                // plus key.
                float& x = t.kind == TimelineKind::Translate ? b.x : b.shearX;
                float& y = t.kind == TimelineKind::Translate ? b.y : b.shearY;
                const float sx = t.kind == TimelineKind::Translate ? d.x : d.shearX;
                const float sy = t.kind == TimelineKind::Translate ? d.y : d.shearY;
                x += (sx + v[0] - x) * alpha;
                y += (sy + v[1] - y) * alpha;
            }
            break;
        case TimelineKind::Scale:
            if (Sample(t, time, v)) {
                Bone& b = skeleton.bones[static_cast<size_t>(t.target)];
                const BoneData& d = data.bones[static_cast<size_t>(t.target)];
                // Scale keys multiply the setup scale, where the other bone keys add to theirs.
                b.scaleX += (d.scaleX * v[0] - b.scaleX) * alpha;
                b.scaleY += (d.scaleY * v[1] - b.scaleY) * alpha;
            }
            break;
        case TimelineKind::Colour:
            if (Sample(t, time, v)) {
                Colour& c = skeleton.slots[static_cast<size_t>(t.target)].colour;
                // Colour keys are absolute values and do not build on the slot's setup colour.
                c.r += (v[0] - c.r) * alpha, c.g += (v[1] - c.g) * alpha;
                c.b += (v[2] - c.b) * alpha, c.a += (v[3] - c.a) * alpha;
            }
            break;
        case TimelineKind::TwoColour:
            if (Sample(t, time, v)) {
                Slot& s = skeleton.slots[static_cast<size_t>(t.target)];
                Colour& c = s.colour;
                c.r += (v[0] - c.r) * alpha, c.g += (v[1] - c.g) * alpha;
                c.b += (v[2] - c.b) * alpha, c.a += (v[3] - c.a) * alpha;
                Colour& d = s.dark;
                d.r += (v[4] - d.r) * alpha, d.g += (v[5] - d.g) * alpha, d.b += (v[6] - d.b) * alpha;
            }
            break;
        case TimelineKind::Attachment: {
            const int32_t k = KeyAt(t.times, time);
            // An attachment cannot be blended, so it switches only at half weight or more. An
            // empty name hides the slot's attachment.
            if (k >= 0 && alpha >= 0.5f) {
                const std::string& name = t.names[static_cast<size_t>(k)];
                skeleton.slots[static_cast<size_t>(t.target)].attachment =
                    name.empty() ? nullptr : skeleton.GetAttachment(t.target, name);
            }
            break;
        }
        case TimelineKind::Deform: {
            Slot& s = skeleton.slots[static_cast<size_t>(t.target)];
            // The offsets fit one attachment only, so they are skipped while the slot shows
            // another. Timelines run in stored order, so an attachment timeline that comes earlier
            // already counts here.
            if (s.attachment != t.deformAttachment.get()) break;
            const int32_t k = KeyAt(t.times, time);
            if (k < 0) break;
            const std::vector<float>& d0 = t.deforms[static_cast<size_t>(k)];
            const std::vector<float>* d1 =
                static_cast<size_t>(k) + 1 < t.deforms.size() ? &t.deforms[static_cast<size_t>(k) + 1] : nullptr;
            if (t.stepped[static_cast<size_t>(k)]) d1 = nullptr;
            // Running the curve from 0 to 1 gives one progress value for all the vertices, so the
            // timeline stores one curve per key.
            const float p = d1 ? Between(t, static_cast<size_t>(k), 0, 1, 0, 1, time) : 0;
            // Offsets of another length cannot be blended with these, so blending restarts from
            // zero.
            if (s.deform.size() != d0.size()) s.deform.assign(d0.size(), 0.0f);
            for (size_t i = 0; i < d0.size(); ++i) {
                const float target = d1 ? d0[i] + ((*d1)[i] - d0[i]) * p : d0[i];
                s.deform[i] += (target - s.deform[i]) * alpha;
            }
            break;
        }
        case TimelineKind::DrawOrder: {
            const int32_t k = KeyAt(t.times, time);
            if (k < 0 || alpha < 0.5f) break;
            const std::vector<int32_t>& order = t.orders[static_cast<size_t>(k)];
            // An empty order stands for the setup order, with slot i at place i.
            if (order.empty()) {
                for (size_t i = 0; i < skeleton.drawOrder.size(); ++i) skeleton.drawOrder[i] = static_cast<int32_t>(i);
            } else {
                skeleton.drawOrder = order;
            }
            break;
        }
        case TimelineKind::Event:
            FireEvents(t, lastTime, unwrapped, anim.duration, loop, events);
            break;
        case TimelineKind::IkMix:
            if (Sample(t, time, v)) {
                IkConstraint& c = skeleton.ik[static_cast<size_t>(t.target)];
                c.mix += (v[0] - c.mix) * alpha;
                // The bend flips like an attachment: with the stronger side.
                const size_t k = static_cast<size_t>(KeyAt(t.times, time));
                if (alpha >= 0.5f && k < t.bends.size()) c.bendDirection = t.bends[k];
            }
            break;
        case TimelineKind::TransformMix:
            if (Sample(t, time, v)) {
                TransformConstraint& c = skeleton.transforms[static_cast<size_t>(t.target)];
                // The order of this array is the order of the six values in each key.
                float* mixes[6] = {&c.rotateMix, &c.translateMixX, &c.translateMixY, &c.scaleMixX, &c.scaleMixY,
                                   &c.shearMix};
                for (int i = 0; i < 6; ++i) *mixes[i] += (v[i] - *mixes[i]) * alpha;
            }
            break;
        case TimelineKind::PathPosition:
        case TimelineKind::PathSpacing:
            if (Sample(t, time, v)) {
                PathConstraint& c = skeleton.paths[static_cast<size_t>(t.target)];
                float& value = t.kind == TimelineKind::PathPosition ? c.position : c.spacing;
                value += (v[0] - value) * alpha;
            }
            break;
        case TimelineKind::PathMix:
            if (Sample(t, time, v)) {
                PathConstraint& c = skeleton.paths[static_cast<size_t>(t.target)];
                c.rotateMix += (v[0] - c.rotateMix) * alpha;
                c.translateMixX += (v[1] - c.translateMixX) * alpha;
                c.translateMixY += (v[2] - c.translateMixY) * alpha;
            }
            break;
        }
    }
}

// ---- Animation state ----

void AnimationStateData::SetMix(const Animation* from, const Animation* to, float duration)
{
    // Keeps one entry per ordered pair, so setting a mix again replaces its duration. From A to B
    // and from B to A are separate entries.
    for (MixEntry& m : mixes) {
        if (m.from == from && m.to == to) {
            m.duration = duration;
            return;
        }
    }
    mixes.push_back(MixEntry{from, to, duration});
}

float AnimationStateData::GetMix(const Animation* from, const Animation* to) const
{
    for (const MixEntry& m : mixes) {
        if (m.from == from && m.to == to) return m.duration;
    }
    return defaultMix;
}

// The state keeps ownership; the pointer is valid only until that entry is replaced or cleared. An
// unused track gives null.
TrackEntry* AnimationState::Current(int32_t track) const
{
    if (track < 0 || track >= TrackCount()) return nullptr;
    return tracks_[static_cast<size_t>(track)].get();
}

TrackEntry* AnimationState::SetAnimation(int32_t track, const Animation* anim, bool loop)
{
    // The upper limit keeps a stray track number from growing the vector without bound, since
    // every lower track gets a slot too.
    if (track < 0 || track > 1000 || !anim) return nullptr;
    if (track >= TrackCount()) tracks_.resize(static_cast<size_t>(track) + 1);
    auto entry = std::make_unique<TrackEntry>();
    entry->animation = anim;
    entry->loop = loop;
    std::unique_ptr<TrackEntry>& slot = tracks_[static_cast<size_t>(track)];
    // With a mix duration above 0 the old entry moves into the new one and fades out. Otherwise
    // the assignment below destroys it. Either way its queue is dropped.
    if (slot && slot->animation) {
        entry->mixDuration = data_->GetMix(slot->animation, anim);
        if (entry->mixDuration > 0) {
            slot->next.reset();
            slot->mixingFrom.reset();  // one level of mixing is kept
            entry->mixingFrom = std::move(slot);
        }
    }
    slot = std::move(entry);
    return slot.get();
}

TrackEntry* AnimationState::AddAnimation(int32_t track, const Animation* anim, bool loop, float delay)
{
    TrackEntry* last = Current(track);
    // With nothing to wait for, the animation starts at once and delay is not used.
    if (!last) return SetAnimation(track, anim, loop);
    while (last->next) last = last->next.get();
    last->next = std::make_unique<TrackEntry>();
    last->next->animation = anim;
    last->next->loop = loop;
    last->next->delay = delay;
    return last->next.get();
}

void AnimationState::ClearTrack(int32_t track)
{
    if (track >= 0 && track < TrackCount()) tracks_[static_cast<size_t>(track)].reset();
}

void AnimationState::Update(float delta)
{
    for (std::unique_ptr<TrackEntry>& t : tracks_) {
        if (!t) continue;
        t->trackTime += delta;
        if (t->mixingFrom) {
            t->mixTime += delta;
            t->mixingFrom->trackTime += delta;
            // Once the mix is complete the old entry is let go, and Apply uses the new one at full
            // weight.
            if (t->mixTime >= t->mixDuration) t->mixingFrom.reset();
        }
        // After a one-shot, delay counts from its end; on a looping entry it counts from the
        // entry's start. With duration 2 and delay 0.5 the change comes at 2.5 or at 0.5. At most
        // one queued entry starts per track in a call.
        if (t->next && t->trackTime >= t->delay + (t->loop ? 0 : t->animation->duration)) {
            // Taken out first, because t is moved away or destroyed below while next must survive
            // with the rest of its queue.
            std::unique_ptr<TrackEntry> next = std::move(t->next);
            next->mixDuration = data_->GetMix(t->animation, next->animation);
            t->next.reset();
            if (next->mixDuration > 0) next->mixingFrom = std::move(t);
            t = std::move(next);
        }
    }
}

// Tracks are applied in rising order, so a higher track blends over what the lower ones set. Each
// event is handed out with the number of its track.
void AnimationState::Apply(Skeleton& skeleton, std::vector<std::pair<int32_t, Event>>* events)
{
    std::vector<Event> fired;
    for (size_t i = 0; i < tracks_.size(); ++i) {
        TrackEntry* t = tracks_[i].get();
        if (!t || !t->animation) continue;
        float alpha = 1;
        if (t->mixingFrom && t->mixDuration > 0) {
            TrackEntry* f = t->mixingFrom.get();
            // The old animation is laid down in full first and the new one blended over it. It
            // gets no event list, so an animation that is fading out fires none.
            ApplyAnimation(*f->animation, skeleton, f->lastTime, f->trackTime, f->loop, 1, nullptr);
            f->lastTime = f->trackTime;
            // After 0.1 of a 0.4 mix the new animation has weight 0.25, which is still too little
            // to switch attachments or the draw order.
            alpha = std::min(1.0f, t->mixTime / t->mixDuration);
        }
        fired.clear();
        ApplyAnimation(*t->animation, skeleton, t->lastTime, t->trackTime, t->loop, alpha,
                       events ? &fired : nullptr);
        // The next call's event range starts here. It moves on even without an event list, so
        // events passed in such a call are not delivered later.
        t->lastTime = t->trackTime;
        if (events) {
            for (Event& e : fired) events->emplace_back(static_cast<int32_t>(i), std::move(e));
        }
    }
}

} // namespace skel
