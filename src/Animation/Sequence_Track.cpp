// Tracks: construction with their stores, tags, link resolution through the
// track-id table, and the parameter tracks' value caches (built from plain
// keys and curves, read by binary search, integrated for image speed).
#include "Animation/Sequence_Track.h"

#include <algorithm>

#include "Animation/AnimCurve.h"
#include "Code/Code_GC.h"
#include "Platform/Console.h"

namespace {
// The counter only rises, and SequenceTracks_Reset leaves it alone, so tracks made after a reset
// do not take up the ids of earlier ones.
int32_t s_nextTrackId = 0;
// Holds plain pointers that Mark does not visit, so an entry does not keep its track alive;
// DetachWeakRefs has to remove it before the track is freed.
std::unordered_map<int32_t, CSequenceBaseTrack*> s_trackIds;

// Link chains longer than this are rings (or built to attack the walk).
constexpr int32_t kMaxLinkHops = 64;
constexpr float kInv255 = 0.003921569f;
} // namespace

// On false, *out is left unwritten, so callers must test the result before using the key type.
bool TrackKeyType(TrackType type, KeyType* out)
{
    switch (type) {
    case TrackType::Graphic: *out = KeyType::Graphic; return true;
    case TrackType::Audio: *out = KeyType::Audio; return true;
    case TrackType::Real: *out = KeyType::Real; return true;
    case TrackType::Colour: *out = KeyType::Colour; return true;
    case TrackType::Boolean: *out = KeyType::Boolean; return true;
    case TrackType::String: *out = KeyType::String; return true;
    case TrackType::Sequence: *out = KeyType::Sequence; return true;
    case TrackType::SpriteFrames: *out = KeyType::SpriteFrames; return true;
    case TrackType::Instance: *out = KeyType::Instance; return true;
    default: return false;
    }
}

CSequenceBaseTrack::CSequenceBaseTrack(TrackType trackType) : trackId(s_nextTrackId++), type(trackType)
{
    m_objectKind = OBJECT_KIND_SEQUENCE_TRACK;
    s_trackIds[trackId] = this;
    m_registered = true;
    KeyType keys;
    // Clip-mask kinds and groups fail this test and keep a null m_store, which is why the readers
    // of the store check for null.
    if (TrackKeyType(type, &keys)) {
        m_store = new CKeyFrameStore(keys);
        GCWriteBarrier(this, m_store);
    }
    switch (type) {
    case TrackType::Real: BindSequenceClass(this, "SequenceRealTrack", "SequenceRealTrackPrototype"); break;
    case TrackType::Colour: BindSequenceClass(this, "SequenceColourTrack", "SequenceColourPrototype"); break;
    case TrackType::ClipMask:
        BindSequenceClass(this, "SequenceClipMaskTrack", "SequenceClipMaskTrackPrototype");
        break;
    default: BindSequenceClass(this, "SequenceTrack", "SequenceTrackPrototype"); break;
    }
}

CSequenceBaseTrack::~CSequenceBaseTrack() = default;

// Once the base call returns false, no references are visited here. Any new field that points to a
// collected object has to be marked in this method as well.
bool CSequenceBaseTrack::Mark(uint32_t* bitmap, int32_t bitmapSize)
{
    if (!CSequenceBaseClass::Mark(bitmap, bitmapSize)) return false;
    for (CAnimCurve* c : curves) MarkGray(c, false);
    MarkGray(parentTrack, false);
    MarkGray(firstSubTrack, false);
    // Each sub-track marks the sibling after it.
    MarkGray(nextSibling, false);
    MarkGray(m_store, false);
    for (const TrackTag& t : tags) {
        // A link marks its target only once GetLinkedTrack has resolved it; before that the tag
        // holds just an id.
        if (t.kind == TagKind::Link) MarkGray(t.linkedTrack, false);
    }
    MarkGray(mask, false);
    MarkGray(subject, false);
    return true;
}

void CSequenceBaseTrack::DetachWeakRefs()
{
    // The flag makes a second call harmless: the curves vector is not emptied below, so without
    // the flag each curve would be passed to AnimCurve_Free twice.
    if (m_registered) {
        const auto it = s_trackIds.find(trackId);
        // After SequenceTracks_Reset the entry is gone, and then only the curves are left to
        // release.
        if (it != s_trackIds.end() && it->second == this) s_trackIds.erase(it);
        m_registered = false;
        for (CAnimCurve* c : curves) AnimCurve_Free(c);
    }
    CSequenceBaseClass::DetachWeakRefs();
}

bool CSequenceBaseTrack::HasTag(TagKind kind) const
{
    return std::any_of(tags.begin(), tags.end(), [kind](const TrackTag& t) { return t.kind == kind; });
}

// Returns the first match as a pointer into the vector, so it must not be kept across an AddTag
// that may grow the vector.
TrackTag* CSequenceBaseTrack::Tag(TagKind kind)
{
    for (TrackTag& t : tags) {
        if (t.kind == kind) return &t;
    }
    return nullptr;
}

void CSequenceBaseTrack::AddTag(const TrackTag& tag)
{
    // Overwriting the tag in place keeps one tag per kind, which suits Tag, since it would never
    // reach a second one. A replaced link also loses its old resolved target.
    if (TrackTag* t = Tag(tag.kind)) {
        *t = tag;
    } else {
        tags.push_back(tag);
    }
}

// The curve becomes this track's to release: DetachWeakRefs frees whatever is in the list.
void CSequenceBaseTrack::AddOwnCurve(CAnimCurve* curve)
{
    curves.push_back(curve);
    GCWriteBarrier(this, curve);
}

void CSequenceBaseTrack::PushSubTrack(CSequenceBaseTrack* sub)
{
    sub->parentTrack = this;
    GCWriteBarrier(sub, this);
    // The old head must be saved here before firstSubTrack is overwritten, or the rest of the list
    // is lost. Pushing A and then B gives the order B, A.
    sub->nextSibling = firstSubTrack;
    GCWriteBarrier(sub, firstSubTrack);
    firstSubTrack = sub;
    GCWriteBarrier(this, sub);
}

CSequenceBaseTrack* NewSequenceTrack(TrackType type)
{
    // These two kinds need the derived class, because the value cache and its evaluators exist
    // only there.
    if (type == TrackType::Real || type == TrackType::Colour) return new CSequenceParameterTrack(type);
    return new CSequenceBaseTrack(type);
}

CSequenceBaseTrack* FindTrackById(int32_t id)
{
    const auto it = s_trackIds.find(id);
    return it == s_trackIds.end() ? nullptr : it->second;
}

// Only id lookups are cut off: links already resolved keep their pointers, and existing tracks
// still count as registered, so they free their curves when detached.
void SequenceTracks_Reset() { s_trackIds.clear(); }

CSequenceBaseTrack* GetLinkedTrack(CSequenceBaseTrack* track)
{
    TrackTag* link = track ? track->Tag(TagKind::Link) : nullptr;
    if (!link) return nullptr;
    // Resolution waits for the first use, so the target may be built after the link. A failed
    // lookup is not remembered, and the next call tries again.
    if (!link->linkedTrack) {
        link->linkedTrack = FindTrackById(link->linkedTrackId);
        if (link->linkedTrack) GCWriteBarrier(track, link->linkedTrack);
    }
    return link->linkedTrack;
}

CSequenceBaseTrack* GetFinalTrack(CSequenceBaseTrack* track)
{
    CSequenceBaseTrack* t = track;
    // The last pass must still find a track without a link, so chains of up to 63 links resolve.
    // With A to B to C, two passes move on and the third returns C.
    for (int32_t hops = 0; hops < kMaxLinkHops; ++hops) {
        CSequenceBaseTrack* next = GetLinkedTrack(t);
        if (!next) return t;
        t = next;
    }
    // A ring of links has no final track: the track keeps its own keys.
    return track;
}

CKeyFrameStore* GetTrackKeyframeStore(CSequenceBaseTrack* track)
{
    CSequenceBaseTrack* t = track ? GetFinalTrack(track) : nullptr;
    return t ? t->keyframeStore() : nullptr;
}

int32_t GetTrackKeyframeCount(CSequenceBaseTrack* track)
{
    const CKeyFrameStore* s = GetTrackKeyframeStore(track);
    return s ? s->GetKeyCount() : 0;
}

// ---------------------------------------------------------------- parameter tracks

CSequenceParameterTrack::CSequenceParameterTrack(TrackType trackType) : CSequenceBaseTrack(trackType) {}

bool CSequenceParameterTrack::Evaluate(int32_t c, float* out, float h, float L)
{
    if (HasTag(TagKind::Disable) || !m_store || m_store->keyframes.empty()) return false;
    return LookupChannel(c, out, h, L);
}

// Rows 0 to 3 are alpha, red, green and blue. Row values 1, 0.5, 0, 0 become bytes 255, 127, 0, 0
// and pack to 0xFF00007F, as the cast drops the fraction of 127.5. *out is written only after all
// four rows succeed.
bool CSequenceParameterTrack::EvaluateColour(uint32_t* out, float h, float L)
{
    if (type != TrackType::Colour || HasTag(TagKind::Disable) || !m_store || m_store->keyframes.empty()) return false;
    int32_t bytes[4];
    for (int32_t row = 0; row < 4; ++row) {
        float v = 1;
        if (!LookupChannel(row, &v, h, L)) return false;
        // Curves may overshoot: a channel is clamped to its byte.
        bytes[row] = static_cast<int32_t>(std::clamp(v * 255.0f, 0.0f, 255.0f));
    }
    *out = static_cast<uint32_t>(bytes[1]) | static_cast<uint32_t>(bytes[2]) << 8 |
           static_cast<uint32_t>(bytes[3]) << 16 | static_cast<uint32_t>(bytes[0]) << 24;
    return true;
}

bool CSequenceParameterTrack::LookupChannel(int32_t c, float* out, float h, float L)
{
    if (!out || c < 0) return false;
    const int32_t channelCount = static_cast<int32_t>(counts.size());
    bool current = false;
    // A channel that was built but got no points does not pass this test, so it is built again on
    // each lookup.
    if (c < channelCount && counts[static_cast<size_t>(c)] > 0) {
        // The cheap test comes first: if the change stamp has not moved since the last check, the
        // store need not be asked at all.
        if (checkedStamp >= GetChangeStamp()) {
            current = true;
        } else {
            const bool changed = m_store && m_store->ChangedSince(modifiedStamp);
            checkedStamp = GetChangeStamp();
            current = !changed;
        }
    }
    // The stamps are shared by all channels, so the ones already built are rebuilt together with
    // c. Refreshing c alone would make the others look current while holding old points.
    if (!current) {
        const int32_t n = std::max(c + 1, channelCount);
        for (int32_t i = 0; i < n; ++i) {
            // Unrequested channels marked -1 are skipped, but indices past the end of counts are
            // built. With counts {5, -1} and c = 3, channels 0, 2 and 3 are built and 1 is left.
            if (i != c && i < static_cast<int32_t>(counts.size()) && counts[static_cast<size_t>(i)] == -1) continue;
            BuildChannel(i, L);
        }
        if (m_store) modifiedStamp = std::max(modifiedStamp, m_store->modifiedStamp);
    }
    const std::vector<Point>& p = points[static_cast<size_t>(c)];
    const size_t n = p.size();
    if (n == 0) return false;
    float result;
    if (p[0].time > h) {
        result = p[0].value;
    } else if (h > p[n - 1].time) {
        result = p[n - 1].value;
    } else {
        // Finds the last point with time <= h; p[lo].time <= h holds throughout. For times 0, 10,
        // 20, 30 and h = 12, mid goes 2, 1, 1 and lo ends at 1. Where points share a time, the
        // later one wins, which makes a step take its new value at once.
        size_t lo = 0, hi = n, mid = n / 2;
        while (mid != lo) {
            if (p[mid].time > h) {
                hi = mid;
            } else {
                lo = mid;
            }
            mid = (lo + hi) / 2;
        }
        // At exactly the last point's time there is no following point to blend with.
        if (lo == n - 1 || interpolation == 0) {
            result = p[lo].value;
        } else {
            const float d = p[lo + 1].time - p[lo].time;
            const float t = d > 0 ? (h - p[lo].time) / d : 0;
            // Between (10, 2) and (20, 6) at h = 12, t is 0.2 and the result is 6 * 0.2 + 0.8 * 2
            // = 2.8.
            result = p[lo + 1].value * t + (1 - t) * p[lo].value;
        }
    }
    *out = result;
    return true;
}

namespace {
// Appends the cached samples of curve channel k laid over [start, start + xscale].
void AppendCurvePoints(CAnimCurve* curve, int32_t k, std::vector<CSequenceParameterTrack::Point>& out, float start,
                       float xscale, float yscale)
{
    // The index is not checked here; BuildChannel limits k to the curve's channels first.
    CAnimCurveChannel* ch = curve->channels[static_cast<size_t>(k)];
    if (!ch) return;
    ch->EnsureCache();
    for (const CurveSample& q : ch->cache) out.push_back({q.x * xscale + start, q.y * yscale});
}

// This row order must stay the inverse of the packing in EvaluateColour, or plain colour keys
// would come back with their channels swapped.
uint32_t ColourRowByte(uint32_t colour, int32_t row)
{
    switch (row) {
    case 0: return colour >> 24;
    case 1: return colour & 0xFF;
    case 2: return (colour >> 8) & 0xFF;
    case 3: return (colour >> 16) & 0xFF;
    default: return 0;
    }
}
} // namespace

void CSequenceParameterTrack::BuildChannel(int32_t c, float L)
{
    if (c >= static_cast<int32_t>(counts.size())) {
        // Both vectors grow together so that one index serves both. New slots start at -1, so
        // channels that are not built yet can be told from empty ones.
        counts.resize(static_cast<size_t>(c) + 1, -1);
        points.resize(static_cast<size_t>(c) + 1);
    }
    std::vector<Point>& out = points[static_cast<size_t>(c)];
    out.clear();
    const float end = L + 1;
    // The keys come from the final track of the link chain, while the points are stored in this
    // track's own cache.
    CKeyFrameStore* store = GetTrackKeyframeStore(this);
    const bool colour = type == TrackType::Colour;
    if (store) {
        const std::vector<Keyframe*>& kfs = store->keyframes;
        for (size_t i = 0; i < kfs.size(); ++i) {
            const Keyframe* kf = kfs[i];
            const bool isLast = i + 1 == kfs.size();
            const Keyframe* next = isLast ? nullptr : kfs[i + 1];
            CTrackKeyBase* own = kf->Find(c);
            // One colour key serves all four rows, since ColourRowByte picks the row's byte from
            // it. That is why a colour keyframe may fall back on its first key even when it has no
            // curve.
            CTrackKeyBase* anyKey = own ? own : kf->First();
            if (!anyKey || (anyKey->keyType != KeyType::Real && anyKey->keyType != KeyType::Colour)) continue;
            auto* key = static_cast<CCurveKeyBase*>(anyKey);
            // A real keyframe lends another channel's key only for its curve.
            if (!own && !colour && !key->HasCurve()) continue;
            if (key->HasCurve()) {
                float span;
                if (colour) {
                    span = kf->length;
                    // A stretched key runs to the next keyframe, or to L + 1 if it is the last.
                    // When the next one is not later, the key's own length stays in use.
                    if (kf->stretch) {
                        if (isLast) {
                            if (end <= 0) continue;
                            span = end - kf->frame;
                        } else if (next->frame > kf->frame) {
                            span = next->frame - kf->frame;
                        }
                    }
                } else {
                    // Real tracks cut the span to whole frames, so a length of 7.8 lays the curve
                    // over 7 frames; colour tracks keep the fraction.
                    span = static_cast<float>(static_cast<int32_t>(kf->length));
                    if (kf->stretch) {
                        if (isLast) {
                            if (end <= 0) continue;
                            span = static_cast<float>(static_cast<int32_t>(end - kf->frame));
                        } else if (next->frame > kf->frame) {
                            span = static_cast<float>(static_cast<int32_t>(next->frame - kf->frame));
                        }
                    }
                }
                CAnimCurve* curve = key->Curve();
                if (!curve) {
                    g_LogConsole.Output("Could not find anim curve.\n");
                    continue;
                }
                const int32_t channels = static_cast<int32_t>(curve->channels.size());
                if (channels == 0) continue;
                // A curve with fewer channels than asked for lends its last one: c = 3 on a
                // one-channel curve reads channel 0.
                const int32_t k = std::min(c, channels - 1);
                // Colour curve samples are scaled by 1/255 to match the plain keys' points, which
                // are bytes divided by 255; EvaluateColour multiplies by 255 again.
                AppendCurvePoints(curve, k, out, kf->frame, span, colour ? kInv255 : 1.0f);
                continue;
            }
            float value;
            if (colour) {
                value = ColourRowByte(static_cast<CColorTrackKey*>(key)->color, c) / 255.0f;
            } else {
                value = static_cast<CRealTrackKey*>(key)->value;
            }
            out.push_back({kf->frame, value});
            // A plain key holds its value over its span. The colour rows end
            // a frame earlier than the real ones, as each track kind defines.
            if (!kf->stretch) {
                // A key at frame 10 with length 5 gets a second point at 15 on a real track and at
                // 14 on a colour track. With length 1 or less, the start point stands alone.
                if (kf->length > 1) out.push_back({kf->frame + kf->length - (colour ? 1 : 0), value});
            } else if (isLast) {
                if (end - kf->frame > 1) out.push_back({end, value});
            } else if (next->frame > kf->frame + 1) {
                // On a real track this point shares its time with the next keyframe's first point,
                // and LookupChannel's search then picks the later of the two.
                out.push_back({next->frame - (colour ? 1 : 0), value});
            }
        }
    }
    counts[static_cast<size_t>(c)] = static_cast<int32_t>(out.size());
}

// Never builds the cache, so LookupChannel must have built channel c before; otherwise the result
// is false. With two or more points, a negative sum is returned as 0.
bool CSequenceParameterTrack::IntegrateChannel(int32_t c, float* out, float a, float b)
{
    if (!out || c < 0 || HasTag(TagKind::Disable) || !m_store || m_store->keyframes.empty()) return false;
    if (c >= static_cast<int32_t>(counts.size()) || counts[static_cast<size_t>(c)] <= 0) return false;
    const std::vector<Point>& p = points[static_cast<size_t>(c)];
    const float d = b - a;
    // An empty or reversed range succeeds with 0 and is not integrated backwards.
    if (d <= 0) {
        *out = 0;
        return true;
    }
    const size_t n = p.size();
    if (n == 1) {
        *out = d * p[0].value;
        return true;
    }
    float total = 0;
    // The stretch before the first point counts with that point's value, just as LookupChannel
    // holds it there.
    const float head = std::min(p[0].time, b) - a;
    if (head > 0) total = head * p[0].value;
    size_t stop = n - 1;
    for (size_t i = 1; i < n; ++i) {
        const Point& prev = p[i - 1];
        const Point& cur = p[i];
        if (prev.time >= b) {
            // The point at i - 1 already lies at or past b, so the tail after the loop adds
            // nothing in this case.
            stop = i - 1;
            break;
        }
        if (!(cur.time > a)) continue;
        float m = std::min(cur.time, b) - prev.time;
        // This also drops pairs of points with the same time, so the slope below never divides by
        // zero.
        if (!(m > 0)) continue;
        const float diff = a - prev.time;
        if (interpolation == 1) {
            const float slope = (cur.value - prev.value) / (cur.time - prev.time);
            float y0 = prev.value;
            if (diff > 0) {
                m -= diff;
                y0 = prev.value + diff * slope;
            }
            // Area of a trapezoid from its left height and slope. For points (0, 2) and (10, 12)
            // with a = 2 and b = 6, m is 4, y0 is 4 and the slope is 1, giving 16 + 8 = 24.
            total += y0 * m + 0.5f * slope * m * m;
        } else {
            // Without blending, the left point's value holds over the whole segment, less the part
            // that lies before a.
            total += (diff > 0 ? m - diff : m) * prev.value;
        }
    }
    const Point& q = p[stop];
    if (b - q.time > 0) total += (b - q.time) * q.value;
    *out = std::max(total, 0.0f);
    return true;
}
