// Rule-driven moves of one instance (random placement, snapping, contact,
// bounce, wrap) and its distances, in single precision where the rules say so.
#include "Object/Object_Moves.h"

#include <cmath>

#include "Code/Code_Error.h"
#include "Object/Instance.h"
#include "Object/Instance_Iterator.h"
#include "Object/Object_Motion.h"
#include "Room/Room_Query.h"
#include "Room/Room_Services.h"
#include "Support/Random.h"

namespace {

using motion::kPiF;
using motion::Radians;

// Rounds by the current rounding mode, by default to nearest with ties to even, so 2.5 gives 2 and
// 3.5 gives 4.
int32_t RoundToInt(float v) { return TruncateToInt(std::nearbyint(v)); }

// A loop count from a distance: 1000 when none is given.
int32_t StepsFor(float maxDistance) { return maxDistance <= 0 ? 1000 : RoundToInt(maxDistance); }

} // namespace

bool MotionFree(CInstance* self, float x, float y, bool all)
{
    return all ? PlaceEmpty(self, vm::ScopeNumber(vm::Scope::All), x, y) : PlaceFree(self, x, y);
}

bool MotionMeets(CInstance* self, int32_t target, float x, float y)
{
    return InstancePlace(self, target, nullptr, x, y) != nullptr;
}

CInstance* MotionSelf(BRObjectBase* self)
{
    // The kind is checked before the cast, since static_cast itself tests nothing; a null self
    // ends in the same error.
    if (self && self->m_objectKind == OBJECT_KIND_INSTANCE) return static_cast<CInstance*>(self);
    RaiseError("current self is not an instance");
    return nullptr;
}

void MoveRandom(CInstance* self, int32_t hsnap, int32_t vsnap)
{
    if (!g_RunRoom) return;
    const int32_t W = g_RunRoom->width, H = g_RunRoom->height;
    int32_t l = 0, r = W, t = 0, b = H;
    // With a sprite or mask the range is narrowed by how far the box reaches from the position, so
    // that the box rather than the origin stays in the room. At x 100 with a box from 90 to 120 in
    // a room 640 wide, l is 10 and r is 620.
    if (SpriteExists(self->i_spriteindex) || SpriteExists(self->i_maskindex)) {
        self->RefreshBoundingBox();
        const float x = self->i_x, y = self->i_y;
        l = RoundToInt(x - static_cast<float>(self->i_bbox[0]));
        r = RoundToInt(static_cast<float>(W) + x - static_cast<float>(self->i_bbox[2]));
        t = RoundToInt(y - static_cast<float>(self->i_bbox[1]));
        b = RoundToInt(static_cast<float>(H) + y - static_cast<float>(self->i_bbox[3]));
    }
    // A range of 0 draws 0 (the draw is a modulo that leaves 0 alone).
    const int32_t hrange = static_cast<int32_t>(static_cast<uint32_t>(r) - static_cast<uint32_t>(l));
    // Subtracted as unsigned so that an extreme range wraps instead of overflowing a signed value.
    const int32_t vrange = static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(t));
    // After 100 places that are not free the instance is left where it was.
    for (int attempt = 0; attempt < 100; ++attempt) {
        float x = static_cast<float>(static_cast<int64_t>(l) + static_cast<int32_t>(RandomInt(hrange)));
        float y = static_cast<float>(static_cast<int64_t>(t) + static_cast<int32_t>(RandomInt(vrange)));
        // Snapping rounds down (75 with a snap of 32 becomes 64) and comes before the free test,
        // so the place tested is the place taken.
        if (hsnap > 0) x = static_cast<float>(static_cast<int64_t>(hsnap) * TruncateToInt(std::floor(x / hsnap)));
        if (vsnap > 0) y = static_cast<float>(static_cast<int64_t>(vsnap) * TruncateToInt(std::floor(y / vsnap)));
        if (PlaceFree(self, x, y)) {
            self->SetPosition(x, y);
            return;
        }
    }
}

bool PlaceSnapped(const CInstance* self, double hsnap, double vsnap)
{
    auto on = [](double v, double snap) {
        // An axis without a positive snap counts as aligned, which also keeps the division below
        // from a zero divisor.
        if (snap <= 0) return true;
        const double k = std::nearbyint(v / snap);
        return std::fabs(v - k * snap) < 0.001;
    };
    return on(self->i_x, hsnap) && on(self->i_y, vsnap);
}

void MoveSnap(CInstance* self, float hsnap, float vsnap)
{
    float x = self->i_x, y = self->i_y;
    // Goes to the nearest multiple, ties to the even one: with a snap of 16, both 24 and 40 land
    // on 32.
    if (hsnap > 0) x = std::nearbyint(x / hsnap) * hsnap;
    if (vsnap > 0) y = std::nearbyint(y / vsnap) * vsnap;
    self->SetPosition(x, y);
}

void MoveTowardsPoint(CInstance* self, float x, float y, float speed)
{
    // The offset to the point stands in as a velocity to give the direction; the wanted speed has
    // to be set last, or the offset's length would remain as the speed.
    self->SetHSpeed(x - self->i_x);
    self->SetVSpeed(y - self->i_y);
    self->SetSpeed(speed);
}

void MoveContact(CInstance* self, float direction, float maxDistance, bool all)
{
    // A small positive distance such as 0.4 rounds to 0 steps and moves nothing, unlike 0 itself,
    // which gives 1000.
    const int32_t steps = StepsFor(maxDistance);
    const float a = Radians(direction);
    // Room y grows downward, so the sine is negated: direction 90 steps by about (0, -1).
    const float dx = std::cos(a), dy = -std::sin(a);
    // An instance that is already blocked does not move at all.
    if (!MotionFree(self, self->i_x, self->i_y, all)) return;
    for (int32_t k = 0; k < steps; ++k) {
        const float x = self->i_x + dx, y = self->i_y + dy;
        // The next place is tested before it is taken, so the instance stops on the last free one.
        if (!MotionFree(self, x, y, all)) return;
        self->SetPosition(x, y);
    }
}

void MoveOutside(CInstance* self, float direction, float maxDistance, bool all)
{
    const int32_t steps = StepsFor(maxDistance);
    const float a = Radians(direction);
    const float dx = std::cos(a), dy = -std::sin(a);
    // Here the place it stands on is tested, so a free instance stays put; when the steps run out
    // it may still be blocked.
    for (int32_t k = 0; k < steps && !MotionFree(self, self->i_x, self->i_y, all); ++k) {
        self->SetPosition(self->i_x + dx, self->i_y + dy);
    }
}

void MoveBounce(CInstance* self, bool advanced, bool all)
{
    bool changed = false;
    if (!MotionFree(self, self->i_x, self->i_y, all)) {
        CatchUpPrep(self);
        self->SetPosition(self->i_xprevious, self->i_yprevious);
        // Having stepped back counts as a hit, so the advanced branch turns even if both searches
        // succeed at once.
        changed = true;
    }
    // Read after the step back: the tests below start from the restored position.
    const float x = self->i_x, y = self->i_y;
    if (advanced) {
        const float base = std::nearbyint(self->i_direction / 10.0f) * 10.0f;
        const float s = self->i_speed;
        // Turns in steps of 10 degrees until a move at the current speed is free, giving up after
        // 35; base itself is not tested.
        auto search = [&](float turn) {
            float a = base;
            for (int k = 0; k < 35; ++k) {
                a += turn;
                const float r = Radians(a);
                if (MotionFree(self, x + s * std::cos(r), y - s * std::sin(r), all)) break;
                changed = true;
            }
            return a;
        };
        const float a = search(-10.0f);
        const float b = search(10.0f);
        // Mirrors the direction between the two free angles found. Heading 320 onto a flat floor,
        // the searches end at 180 and 360, and 180 + 360 + 180 - 320 = 400, which is 40 degrees.
        if (changed) self->SetDirection(a + b + 180.0f - base);
        return;
    }
    const float hs = self->i_hspeed, vs = self->i_vspeed;
    const bool h = MotionFree(self, x + hs, y, all);
    const bool v = MotionFree(self, x, y + vs, all);
    const bool d = MotionFree(self, x + hs, y + vs, all);
    if (h && v && d) return;
    // Either only the diagonal is blocked, as at an outer corner, or both axes are: both
    // components turn round.
    if ((h && v) || (!h && !v)) {
        self->SetHSpeed(-self->i_hspeed);
        self->SetVSpeed(-self->i_vspeed);
    } else if (v) {
        self->SetHSpeed(-self->i_hspeed);
    } else {
        self->SetVSpeed(-self->i_vspeed);
    }
}

void MoveWrap(CInstance* self, bool hor, bool vert, float margin)
{
    if (!g_RunRoom) return;
    const float W = static_cast<float>(g_RunRoom->width), H = static_cast<float>(g_RunRoom->height);
    if (hor) {
        // The shift spans the room and both margins: with width 640 and margin 16, -17 becomes
        // 655, still within the limit of 656, so the next test does not send it back.
        if (self->i_x < -margin) self->SetPosition(self->i_x + W + 2 * margin, self->i_y);
        if (self->i_x > W + margin) self->SetPosition(self->i_x - W - 2 * margin, self->i_y);
    }
    if (vert) {
        if (self->i_y < -margin) self->SetPosition(self->i_x, self->i_y + H + 2 * margin);
        if (self->i_y > H + margin) self->SetPosition(self->i_x, self->i_y - H - 2 * margin);
    }
}

double DistanceToPoint(CInstance* self, double x, double y)
{
    self->RefreshBoundingBox();
    const int32_t* box = self->i_bbox;
    // Zero while the point is within the box on this axis, else the offset from the nearer side.
    // For a box from (10, 10) to (20, 20), the point (23, 24) gives 3 and 4, a distance of 5.
    const double dx = x < box[0] ? x - box[0] : (x > box[2] ? x - box[2] : 0);
    const double dy = y < box[1] ? y - box[1] : (y > box[3] ? y - box[3] : 0);
    return std::sqrt(dx * dx + dy * dy);
}

double DistanceToObject(CInstance* self, BRObjectBase* other, int32_t object)
{
    // Also the result when no other live instance matches.
    float best = 1000000.0f;
    InstanceIterator it;
    it.Init(object, self, other, false);
    for (BRObjectBase* obj = it.Next(); obj; it.Advance(), obj = it.Next()) {
        if (obj->m_objectKind != OBJECT_KIND_INSTANCE) continue;
        CInstance* inst = static_cast<CInstance*>(obj);
        if (!inst->Live()) continue;
        float d = 1000000.0f;
        // self keeps the starting value, so it does not count as its own nearest.
        if (inst != self) {
            inst->RefreshBoundingBox();
            self->RefreshBoundingBox();
            const int32_t* a = self->i_bbox;
            const int32_t* b = inst->i_bbox;
            // Differences and squares wrap as the 32-bit sums they are.
            auto gap = [](int32_t lo, int32_t hi, int32_t otherLo, int32_t otherHi) -> uint32_t {
                const int32_t before = static_cast<int32_t>(static_cast<uint32_t>(otherLo) - static_cast<uint32_t>(hi));
                if (before > 0) return static_cast<uint32_t>(before);
                // A negative gap may stay in unsigned form because only its square is used: boxes
                // 10 to 20 and 0 to 4 give -6, whose wrapped square is still 36.
                const int32_t after = static_cast<int32_t>(static_cast<uint32_t>(otherHi) - static_cast<uint32_t>(lo));
                return after < 0 ? static_cast<uint32_t>(after) : 0u;
            };
            const uint32_t dx = gap(a[0], a[2], b[0], b[2]), dy = gap(a[1], a[3], b[1], b[3]);
            const int32_t sum = static_cast<int32_t>(dx * dx + dy * dy);
            d = std::sqrt(static_cast<float>(sum));
        }
        if (d < best) best = d;
    }
    return best;
}
