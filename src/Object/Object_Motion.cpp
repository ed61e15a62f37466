// An instance's own motion and geometry: position, speed and direction kept
// in step, friction, gravity and path following, its bounding box and the
// collision shapes (boxes, oriented boxes, precise masks) its checks test.
#include "Object/Object_Motion.h"

#include <algorithm>
#include <cmath>

#include "Code/Code_Conversion.h"
#include "Code/Code_Profile.h"
#include "Object/Instance.h"
#include "Object/Object_Event.h"

// Keeps an instance's speed and direction in step with its horizontal and vertical components,
// moves it once a step, and answers whether a shape or another instance touches it. Changing one
// form of the motion rebuilds the other and marks the bounding box dirty. The collision tests
// compare boxes first, then go on to the skeleton, the oriented box and the precise mask, each
// costlier than the plain box. The step walk applies friction and gravity, then the path, then
// whatever speed remains. Sprite and path data come through the two global hook tables.
SpriteGeometryHooks g_SpriteGeometryHooks;
PathHooks g_PathHooks;

namespace {
using motion::kPiF;
using motion::Radians;
// Pi with the same decimals as kPiF but held as a double, for corners worked out in double
// precision.
constexpr double kPiD = 3.1415927;

// Removes the residue of float trigonometry. The cosine of 90 degrees comes out near -0.00000004,
// so an instance going straight up would otherwise count as moving sideways too. A value such as
// 0.5 passes unchanged.
float SnapToInteger(float v)
{
    const float r = std::nearbyint(v);
    return std::fabs(v - r) < 0.0001f ? r : v;
}

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
double Round(double v) { return std::nearbyint(v); }

// Direction runs counterclockwise while y grows downward, hence the minus sign on the sine: speed
// 4 at 90 degrees gives a vspeed of -4, which is up.
void ComponentsFromSpeed(CInstance* i)
{
    const float a = Radians(i->i_direction);
    i->i_hspeed = SnapToInteger(std::cos(a) * i->i_speed);
    i->i_vspeed = SnapToInteger(-(std::sin(a) * i->i_speed));
    i->i_flags |= INSTANCE_BBOX_DIRTY;
    if (i->i_hspeed != 0 || i->i_vspeed != 0) NoteMotionWake();
}

// With both components at 0 the direction becomes 0 and the former heading is lost. Code that must
// keep the heading stops the instance through SetSpeed(0) instead.
void SpeedFromComponents(CInstance* i)
{
    float direction;
    if (i->i_hspeed == 0) {
        direction = i->i_vspeed > 0 ? 270.0f : (i->i_vspeed < 0 ? 90.0f : 0.0f);
    } else {
        const float a = std::atan2(i->i_vspeed, i->i_hspeed) * 180.0f / kPiF;
        // Mirrors the y-down angle of atan2 into counterclockwise degrees: hspeed 3 and vspeed 4
        // give 53.13, stored as 306.87.
        direction = a <= 0 ? -a : 360.0f - a;
    }
    // Snapping can lift a heading just under 360 to 360 itself, and fmod brings that back to 0.
    i->i_direction = std::fmod(SnapToInteger(direction), 360.0f);
    i->i_speed = SnapToInteger(std::sqrt(i->i_hspeed * i->i_hspeed + i->i_vspeed * i->i_vspeed));
    i->i_flags |= INSTANCE_BBOX_DIRTY;
    if (i->i_hspeed != 0 || i->i_vspeed != 0) NoteMotionWake();
}

// Interval of corners projected on an axis.
void Project(const double* xs, const double* ys, int n, double ax, double ay, double& lo, double& hi)
{
    // Starts from the first corner, so n must be at least 1.
    lo = hi = xs[0] * ax + ys[0] * ay;
    for (int k = 1; k < n; ++k) {
        const double p = xs[k] * ax + ys[k] * ay;
        lo = std::min(lo, p);
        hi = std::max(hi, p);
    }
}

// Gives the unit normal of an edge, the axis to project on. An edge of length 0 has none: the
// result is false and ax and ay stay unset, so callers must check it.
bool Axis(double x0, double y0, double x1, double y1, double& ax, double& ay)
{
    const double ex = x1 - x0, ey = y1 - y0;
    const double len = std::sqrt(ex * ex + ey * ey);
    if (len == 0) return false;
    ax = -ey / len;
    ay = ex / len;
    return true;
}

// Strict on both sides: 0 to 10 and 10 to 20 only touch and do not overlap.
bool Overlap(double aLo, double aHi, double bLo, double bHi) { return aHi > bLo && bHi > aLo; }

// Two neighbouring edges are enough, since the opposite ones are parallel and give the same axes.
// A gap on one axis proves the shapes apart; finding none says nothing about the other shape's
// axes, which the caller has to cover.
bool SeparatedOnBoxAxes(const OrientedBox& box, const double* xs, const double* ys, int n)
{
    for (int e = 0; e < 2; ++e) {
        double ax, ay;
        if (!Axis(box.x[e], box.y[e], box.x[e + 1], box.y[e + 1], ax, ay)) continue;
        double aLo, aHi, bLo, bHi;
        Project(box.x, box.y, 4, ax, ay, aLo, aHi);
        Project(xs, ys, n, ax, ay, bLo, bHi);
        if (!Overlap(aLo, aHi, bLo, bHi)) return true;
    }
    return false;
}

// The box includes its last pixel, so its area ends one further: a box from 10 to 19 is missed by
// a shape that begins at 20 but not by one that begins at 19.5. Corners may come in either order,
// and a destroyed instance counts as outside.
bool OutsideBox(const CInstance* i, float x1, float y1, float x2, float y2)
{
    return std::min(x1, x2) >= static_cast<float>(i->i_bbox[2]) + 1 || static_cast<float>(i->i_bbox[0]) > std::max(x1, x2) ||
           std::min(y1, y2) >= static_cast<float>(i->i_bbox[3]) + 1 || static_cast<float>(i->i_bbox[1]) > std::max(y1, y2) ||
           (i->i_flags & INSTANCE_DESTROYED);
}
} // namespace

// A mask index of 0 or more wins even when the hook has no geometry for it; the sprite is then not
// tried and the result is null.
const SpriteGeometry* CollisionSprite(const CInstance* inst)
{
    const int32_t index = inst->i_maskindex >= 0 ? inst->i_maskindex : inst->i_spriteindex;
    return index >= 0 ? g_SpriteGeometryHooks.geometry(index) : nullptr;
}

bool SpriteExists(int32_t sprite)
{
    return sprite >= 0 && g_SpriteGeometryHooks.geometry(sprite);
}

// ---------------------------------------------------------------- setters

void CInstance::SetPosition(float x, float y)
{
    // NaN differs from itself, so a NaN position does not leave here and goes through the whole
    // move.
    if (x == i_x && y == i_y) return;
    // Called while i_x and i_y still hold the old place. SetSpriteIndex likewise calls it before
    // changing the sprite.
    CatchUpPrep(this);
    i_x = x;
    i_y = y;
    // The motion walk moves such a position even at rest.
    if (x != x || y != y) NoteMotionWake();
    i_flags |= INSTANCE_BBOX_DIRTY;
    g_InstanceTreeHooks.markMoved(this);
    NotePhysicsMove(this);
}

// A speed of 0 clears both components but leaves i_direction alone, so a later SetSpeed carries on
// the same way. A negative speed moves backward: -3 at direction 0 gives hspeed -3.
void CInstance::SetSpeed(float speed)
{
    if (speed == i_speed) return;
    i_speed = speed;
    ComponentsFromSpeed(this);
}

void CInstance::SetDirection(float direction)
{
    float d = std::fmod(direction, 360.0f);
    // fmod keeps the sign of its input, so -90 stays -90 until 360 is added to make 270.
    if (d < 0) d += 360.0f;
    i_direction = d;
    ComponentsFromSpeed(this);
}

void CInstance::SetHSpeed(float h)
{
    if (h == i_hspeed) return;
    i_hspeed = h;
    SpeedFromComponents(this);
}

void CInstance::SetVSpeed(float v)
{
    if (v == i_vspeed) return;
    i_vspeed = v;
    SpeedFromComponents(this);
}

// Adds a push as a vector: moving right at 3 with a push of 4 toward 90 gives vspeed -4 and speed
// 5.
void CInstance::AddMotion(float direction, float amount)
{
    const float a = Radians(direction);
    i_hspeed += std::cos(a) * amount;
    i_vspeed -= std::sin(a) * amount;
    SpeedFromComponents(this);
}

// Friction acts before gravity, so the pull added in this step is not slowed until the next one.
void CInstance::ApplyFrictionGravity()
{
    if (i_friction != 0) {
        // Friction works toward zero from both sides: at 0.5 a speed of 3 becomes 2.5 and -3
        // becomes -2.5.
        const float n = i_speed > 0 ? i_speed - i_friction : i_speed + i_friction;
        // Friction that would carry the speed past zero stops it there: 0.3 less 0.5 gives 0, not
        // -0.2, so the instance does not turn round.
        if ((n < 0 && i_speed > 0) || (n > 0 && i_speed < 0)) {
            if (i_speed != 0) {
                i_speed = 0;
                ComponentsFromSpeed(this);
            }
        } else if (i_speed != 0 && i_speed != n) {
            i_speed = n;
            ComponentsFromSpeed(this);
        }
    }
    if (i_gravity != 0) {
        AddMotion(i_gravitydir, i_gravity);
    }
}

void CInstance::SetSpriteIndex(int32_t sprite)
{
    if (sprite == i_spriteindex) return;
    CatchUpPrep(this);
    NotePrepWake();
    // The skeleton state was made for the outgoing sprite, so it is let go before the index
    // changes.
    if (i_skeleton) g_InstanceSkeletonHooks.free(this);
    i_spriteindex = sprite;
    const SpriteGeometry* g = sprite >= 0 ? g_SpriteGeometryHooks.geometry(sprite) : nullptr;
    // An image index of 5.7 in a sprite of 5 frames goes back to 0, while 4.7 stays. A missing
    // sprite counts as having 0 frames.
    if (std::floor(i_imageindex) >= static_cast<float>(g ? g->frames : 0)) i_imageindex = 0;
    i_flags |= INSTANCE_BBOX_DIRTY;
    g_InstanceTreeHooks.markMoved(this);
}

int32_t CInstance::GetImageNumber() const
{
    if (i_spriteindex < 0) return 0;
    const SpriteGeometry* g = g_SpriteGeometryHooks.geometry(i_spriteindex);
    if (g && g->kind == kSkeletalKind) {
        // The skeleton state is made on first use, as a cache of the sprite.
        const int32_t n = g_InstanceSkeletonHooks.frameCount(const_cast<CInstance*>(this));
        // A negative count means the skeleton gave no answer, and the sprite's own frame count is
        // used.
        if (n >= 0) return n;
    }
    return g ? g->frames : 0;
}

// ---------------------------------------------------------------- geometry

void CInstance::Compute_BoundingBox(bool updateTree)
{
    ProfileScope section(ProfileSection::ComputeBoundingBox);
    const SpriteGeometry* g = CollisionSprite(this);
    // Without a collision sprite the box is the single pixel at the position and cannot be
    // precise.
    if (!g) {
        // A position from a script or a saved game may be NaN or beyond any box.
        i_bbox[0] = i_bbox[2] = TruncToInt32(i_x);
        i_bbox[1] = i_bbox[3] = TruncToInt32(i_y);
        i_flags &= ~(INSTANCE_BBOX_DIRTY | INSTANCE_PRECISE);
        return;
    }
    // Saved because i_bbox is overwritten below and the tree hook is handed the former box.
    const int32_t old[4] = {i_bbox[0], i_bbox[1], i_bbox[2], i_bbox[3]};
    // When the skeleton hook declines, the sprite's own rectangle is used as for other kinds.
    if (int32_t box[4]; g->kind == kSkeletalKind && g_InstanceSkeletonHooks.box(this, box)) {
        std::copy(box, box + 4, i_bbox);
        i_flags &= ~INSTANCE_BBOX_DIRTY;
        if (updateTree) g_InstanceTreeHooks.boxChanged(this, old);
        return;
    }
    const double x = i_x, y = i_y, xs = i_imagescalex, ys = i_imagescaley;
    double left, right, top, bottom;
    if (i_imageangle == 0) {
        // Adding 1 to the difference of the edges gives the width in pixels. With left 0, right
        // 15, origin 8, scale 1 and x 100 the edges are 92 and 108, and taking 1 off leaves 107 as
        // the last pixel.
        left = Round((g->left - g->originX) * xs + x);
        right = Round((g->right - g->left + 1) * xs + left);
        // At scale -1 the same sprite gives 108 and 92, and the swap restores the order. It has to
        // come before the 1 is taken off, which belongs to the larger edge.
        if (right < left) std::swap(left, right);
        top = Round((g->top - g->originY) * ys + y);
        bottom = Round((g->bottom - g->top + 1) * ys + top);
        if (bottom < top) std::swap(top, bottom);
        right -= 1;
        bottom -= 1;
    } else {
        const double L = (std::min(g->left, g->right) - g->originX) * xs;
        const double R = (std::max(g->left, g->right) - g->originX + 1) * xs;
        const double T = (std::min(g->top, g->bottom) - g->originY) * ys;
        const double B = (std::max(g->top, g->bottom) - g->originY + 1) * ys;
        const double a = i_imageangle * kPiD / 180.0;
        const double c = std::cos(a), s = std::sin(a);
        // A corner at offset (dx, dy) turns to x + dx*c + dy*s and y + dy*c - dx*s. The two terms
        // vary independently, so the extreme of the sum is the sum of the extremes. A 32 by 16
        // sprite with origin 0 at (100, 100), turned by 90 degrees, covers 100 to 115 across and
        // 68 to 99 down.
        left = Round(x + std::min(L * c, R * c) + std::min(T * s, B * s));
        right = Round(x + std::max(L * c, R * c) + std::max(T * s, B * s)) - 1;
        top = Round(y + std::min(T * c, B * c) - std::max(L * s, R * s));
        bottom = Round(y + std::max(T * c, B * c) - std::min(L * s, R * s)) - 1;
    }
    i_bbox[0] = TruncToInt32(left);
    i_bbox[1] = TruncToInt32(top);
    i_bbox[2] = TruncToInt32(right);
    i_bbox[3] = TruncToInt32(bottom);
    i_flags = g->precise ? (i_flags | INSTANCE_PRECISE) : (i_flags & ~INSTANCE_PRECISE);
    i_flags &= ~INSTANCE_BBOX_DIRTY;
    if (updateTree) g_InstanceTreeHooks.boxChanged(this, old);
}

// The angle is negated because y grows downward. The half pixel shift makes an unturned 16 pixel
// sprite with origin 0 at 100 span 99.5 to 115.5, so pixels 100 to 115 lie strictly inside, as the
// strict comparisons need. A negative scale reverses the corner order, which does not affect
// projections.
OrientedBox OrientedBoxOf(const CInstance* inst, const SpriteGeometry& g)
{
    const double L = (std::min(g.left, g.right) - g.originX) * static_cast<double>(inst->i_imagescalex);
    const double R = (std::max(g.left, g.right) - g.originX + 1) * static_cast<double>(inst->i_imagescalex);
    const double T = (std::min(g.top, g.bottom) - g.originY) * static_cast<double>(inst->i_imagescaley);
    const double B = (std::max(g.top, g.bottom) - g.originY + 1) * static_cast<double>(inst->i_imagescaley);
    const double a = -static_cast<double>(inst->i_imageangle) * kPiD / 180.0;
    const double m = std::cos(a), o = std::sin(a);
    const double X[4] = {L, R, R, L}, Y[4] = {T, T, B, B};
    OrientedBox box;
    for (int k = 0; k < 4; ++k) {
        box.x[k] = inst->i_x - 0.5 + X[k] * m - Y[k] * o;
        box.y[k] = inst->i_y - 0.5 + X[k] * o + Y[k] * m;
    }
    return box;
}

// Both boxes must supply axes: two boxes turned differently may show a gap only along an axis of
// one of them.
bool OBB_Overlaps(const OrientedBox& a, const OrientedBox& b)
{
    return !SeparatedOnBoxAxes(a, b.x, b.y, 4) && !SeparatedOnBoxAxes(b, a.x, a.y, 4);
}

bool OBB_ContainsPoint(const OrientedBox& a, double px, double py)
{
    for (int e = 0; e < 2; ++e) {
        double ax, ay;
        if (!Axis(a.x[e], a.y[e], a.x[e + 1], a.y[e + 1], ax, ay)) return false;
        double lo, hi;
        Project(a.x, a.y, 4, ax, ay, lo, hi);
        const double p = px * ax + py * ay;
        // Written so that a NaN coordinate fails the comparison and gives false.
        if (!(p > lo && p < hi)) return false;
    }
    return true;
}

// Stretching x by ry / rx turns the ellipse into a circle, which projects as its centre plus or
// minus the radius: with rx 20 and ry 10, x is halved and the radius is 10. Opposite edges of the
// stretched box stay parallel, so two axes still describe it.
bool OBB_OverlapsEllipse(const OrientedBox& a, double cx, double cy, double rx, double ry)
{
    if (rx == 0) return false;
    const double k = std::fabs(ry / rx), r = std::fabs(ry);
    OrientedBox s = a;
    for (double& x : s.x) x *= k;
    cx *= k;
    for (int e = 0; e < 2; ++e) {
        double ax, ay;
        if (!Axis(s.x[e], s.y[e], s.x[e + 1], s.y[e + 1], ax, ay)) return false;
        double lo, hi;
        Project(s.x, s.y, 4, ax, ay, lo, hi);
        const double c = cx * ax + cy * ay;
        if (!Overlap(lo, hi, c - r, c + r)) return false;
    }
    return true;
}

bool OBB_OverlapsSegment(const OrientedBox& a, double x1, double y1, double x2, double y2)
{
    const double xs[2] = {x1, x2}, ys[2] = {y1, y2};
    if (SeparatedOnBoxAxes(a, xs, ys, 2)) return false;
    double ax, ay;
    // A segment of length 0 is a point with no normal, and the box axes have already decided it.
    if (!Axis(x1, y1, x2, y2, ax, ay)) return true;
    double aLo, aHi, bLo, bHi;
    Project(a.x, a.y, 4, ax, ay, aLo, aHi);
    Project(xs, ys, 2, ax, ay, bLo, bHi);
    // On its own normal the segment shrinks to one value, so this asks whether its line passes
    // between the box's outermost corners.
    return Overlap(aLo, aHi, bLo, bHi);
}

// ---------------------------------------------------------------- collision tests

bool CInstance::CollisionPoint(bool precise, float px, float py)
{
    RefreshBoundingBox();
    if (px >= static_cast<float>(i_bbox[2]) + 1 || px < static_cast<float>(i_bbox[0]) ||
        py >= static_cast<float>(i_bbox[3]) + 1 || py < static_cast<float>(i_bbox[1]) || (i_flags & INSTANCE_DESTROYED)) {
        return false;
    }
    const SpriteGeometry* g = CollisionSprite(this);
    if (!g || g->frames <= 0) return false;
    if (g->kind == kSkeletalKind) {
        // The second argument tells the shape: 0 for this point, 1 for a segment, 2 for a
        // rectangle, 3 for an ellipse. A result of 1 is a hit, another from 0 up is a miss, and a
        // negative one leaves the decision to the tests below.
        if (const int32_t hit = g_InstanceSkeletonHooks.collide(this, 0, px, py, px, py); hit >= 0) return hit == 1;
    }
    if (g->rotatedRect && !OBB_ContainsPoint(OrientedBoxOf(this, *g), px, py)) return false;
    // The mask is asked only when the caller wants precision and the sprite has it; otherwise the
    // box answer stands.
    if (!precise || !g->precise) return true;
    return g_SpriteGeometryHooks.pointInMask(this, px, py);
}

bool CInstance::CollisionRectangle(bool precise, float x1, float y1, float x2, float y2)
{
    RefreshBoundingBox();
    if (OutsideBox(this, x1, y1, x2, y2)) return false;
    const SpriteGeometry* g = CollisionSprite(this);
    if (!g || g->frames <= 0) return false;
    if (g->kind == kSkeletalKind) {
        if (const int32_t hit = g_InstanceSkeletonHooks.collide(this, 2, x1, y1, x2, y2); hit >= 0) return hit == 1;
    }
    if (g->rotatedRect) {
        OrientedBox r;
        const double xs[4] = {x1, x2, x2, x1}, ys[4] = {y1, y1, y2, y2};
        for (int k = 0; k < 4; ++k) r.x[k] = xs[k], r.y[k] = ys[k];
        const OrientedBox box = OrientedBoxOf(this, *g);
        // The rectangle's own axes are x and y, which OutsideBox has covered, so only the oriented
        // box's axes remain.
        if (SeparatedOnBoxAxes(box, r.x, r.y, 4)) return false;
    }
    if (!precise || !g->precise) return true;
    return g_SpriteGeometryHooks.rectangleInMask(this, static_cast<int32_t>(Round(std::min(x1, x2))),
                                                 static_cast<int32_t>(Round(std::min(y1, y2))),
                                                 static_cast<int32_t>(Round(std::max(x1, x2))),
                                                 static_cast<int32_t>(Round(std::max(y1, y2))));
}

bool CInstance::CollisionEllipse(bool precise, float x1, float y1, float x2, float y2)
{
    RefreshBoundingBox();
    if (OutsideBox(this, x1, y1, x2, y2)) return false;
    // An ellipse without width or height in whole pixels would give a zero radius to divide by
    // below.
    if (Round(x1) == Round(x2) || Round(y1) == Round(y2)) return CollisionRectangle(precise, x1, y1, x2, y2);
    const int32_t u = static_cast<int32_t>(Round(std::min(x1, x2))), w = static_cast<int32_t>(Round(std::max(x1, x2)));
    const int32_t v = static_cast<int32_t>(Round(std::min(y1, y2))), A = static_cast<int32_t>(Round(std::max(y1, y2)));
    const double cx = (static_cast<double>(x1) + x2) / 2, cy = (static_cast<double>(y1) + y2) / 2;
    // With the centre beyond the box both across and down, the nearest part of the box is a
    // corner, so one must lie inside the ellipse. For an ellipse from (0, 0) to (20, 20), a box
    // corner at (18, 18) gives 0.64 + 0.64, more than 1, and misses.
    if ((cx < i_bbox[0] || cx > i_bbox[2]) && (cy < i_bbox[1] || cy > i_bbox[3])) {
        const double mx = (w + u) / 2, hx = (w - u) / 2, my = (A + v) / 2, hy = (A - v) / 2;
        const double corners[4][2] = {{double(i_bbox[0]), double(i_bbox[1])},
                                      {double(i_bbox[0]), double(i_bbox[3])},
                                      {double(i_bbox[2]), double(i_bbox[1])},
                                      {double(i_bbox[2]), double(i_bbox[3])}};
        bool inside = false;
        for (const auto& c : corners) {
            const double dx = (c[0] - mx) / hx, dy = (c[1] - my) / hy;
            if (dx * dx + dy * dy <= 1) {
                inside = true;
                break;
            }
        }
        if (!inside) return false;
    }
    const SpriteGeometry* g = CollisionSprite(this);
    if (!g || g->frames <= 0) return false;
    if (g->kind == kSkeletalKind) {
        if (const int32_t hit = g_InstanceSkeletonHooks.collide(this, 3, x1, y1, x2, y2); hit >= 0) return hit == 1;
    }
    if (g->rotatedRect &&
        !OBB_OverlapsEllipse(OrientedBoxOf(this, *g), cx, cy, std::fabs(x1 - x2) / 2.0, std::fabs(y2 - y1) / 2.0)) {
        return false;
    }
    if (!precise || !g->precise) return true;
    return g_SpriteGeometryHooks.ellipseInMask(this, u, v, w, A);
}

bool CInstance::CollisionLine(bool precise, float x1, float y1, float x2, float y2)
{
    RefreshBoundingBox();
    if (OutsideBox(this, x1, y1, x2, y2)) return false;
    double ax = x1, ay = y1, bx = x2, by = y2;
    // The clipping below and the mask hook both need x1 <= x2. Swapping x and y together keeps the
    // segment the same.
    if (ax > bx) std::swap(ax, bx), std::swap(ay, by);
    const double lo = i_bbox[0], hi = i_bbox[2] + 1.0;
    // Cuts the segment to the box's columns. OutsideBox has shown that the x ranges meet, so the
    // cut ends stay in order. A vertical segment needs no cut and would divide by zero.
    if (bx != ax) {
        const double slope = (by - ay) / (bx - ax);
        if (ax < lo) ay += (lo - ax) * slope, ax = lo;
        if (bx > hi) by -= (bx - hi) * slope, bx = hi;
    }
    const double top = i_bbox[1], bottom = i_bbox[3] + 1.0;
    // A segment from (0, 0) to (100, 100) against a box of 40 to 59 across and 0 to 20 down is cut
    // to (40, 40) and (60, 60). Both ends lie below the edge at 21, so it misses although the
    // bounding ranges met.
    if ((ay < top && by < top) || (ay >= bottom && by >= bottom)) return false;
    const SpriteGeometry* g = CollisionSprite(this);
    if (!g || g->frames <= 0) return false;
    if (g->kind == kSkeletalKind) {
        if (const int32_t hit = g_InstanceSkeletonHooks.collide(this, 1, static_cast<float>(ax), static_cast<float>(ay), static_cast<float>(bx), static_cast<float>(by)); hit >= 0) return hit == 1;
    }
    if (g->rotatedRect && !OBB_OverlapsSegment(OrientedBoxOf(this, *g), ax, ay, bx, by)) return false;
    if (!precise || !g->precise) return true;
    return g_SpriteGeometryHooks.lineInMask(this, static_cast<int32_t>(Round(ax)), static_cast<int32_t>(Round(ay)),
                                            static_cast<int32_t>(Round(bx)), static_cast<int32_t>(Round(by)));
}

bool CInstance::CollisionInstance(CInstance* other, bool precise, bool refreshBoxes)
{
    ProfileScope section(ProfileSection::CollisionInstance);
    if (!other || other == this || (i_flags & INSTANCE_DESTROYED) || (other->i_flags & INSTANCE_DESTROYED)) return false;
    // A caller that passes false must have both boxes up to date already.
    if (refreshBoxes) {
        other->RefreshBoundingBox();
        RefreshBoundingBox();
    }
    // Inclusive, since boxes hold their last pixel: 0 to 9 meets 9 to 18 but not 10 to 19.
    if (!(i_bbox[2] >= other->i_bbox[0] && other->i_bbox[2] >= i_bbox[0] && i_bbox[3] >= other->i_bbox[1] &&
          other->i_bbox[3] >= i_bbox[1])) {
        return false;
    }
    const SpriteGeometry* a = CollisionSprite(this);
    const SpriteGeometry* b = CollisionSprite(other);
    if (!a || !b || a->frames <= 0 || b->frames <= 0) return false;
    if (a->kind == kSkeletalKind || b->kind == kSkeletalKind) {
        if (const int32_t hit = g_InstanceSkeletonHooks.collideInstance(this, other); hit >= 0) return hit == 1;
    }
    if (a->rotatedRect || b->rotatedRect) {
        if (!OBB_Overlaps(OrientedBoxOf(this, *a), OrientedBoxOf(other, *b))) return false;
    }
    if (!precise || (!a->precise && !b->precise)) return true;
    return g_SpriteGeometryHooks.masksOverlap(this, other);
}

// ---------------------------------------------------------------- paths

namespace {
double PathLength(int32_t path) { return path >= 0 ? g_PathHooks.length(path) : 0; }

// Sets fallbacks first because the hook leaves them alone for an unknown path. A factor of 100
// means unchanged speed, as AdvancePath divides by 100.
void PathPointAt(int32_t path, double t, double& x, double& y, double& speed)
{
    x = y = 0;
    speed = 100;
    g_PathHooks.point(path, t, &x, &y, &speed);
}

// A path offset turned by the orientation and scaled.
void Orient(const PathTimelineState* p, double dx, double dy, double& ox, double& oy)
{
    const double o = Radians(p->pathOrientation);
    const double c = std::cos(o), s = std::sin(o);
    // At orientation 90 and scale 1 an offset of (10, 0) becomes (0, -10), ten pixels up.
    ox = (c * dx + s * dy) * p->pathScale;
    oy = (c * dy - s * dx) * p->pathScale;
}
} // namespace

void StartPath(CInstance* inst, int32_t path, bool relative, int32_t endAction, float speed, float scale,
               float orientation)
{
    PathTimelineState* p = inst->PathState();
    // Stored even when negative, which is how a path is ended.
    p->pathIndex = path;
    if (path < 0) return;
    if (PathLength(path) <= 0) {
        p->pathIndex = -1;
        return;
    }
    p->pathSpeed = speed;
    p->pathPosition = speed >= 0 ? 0.0f : 1.0f;
    p->pathPositionPrevious = p->pathPosition;
    p->pathScale = scale;
    if (scale < 0) {
        p->pathIndex = -1;
        return;
    }
    p->pathOrientation = orientation;
    p->pathEndAction = endAction;
    double x0, y0, f;
    PathPointAt(path, 0, x0, y0, f);
    // pathStartX and pathStartY hold where the path's point 0 lies in the room, and AdvancePath
    // adds its offsets to them. A relative path takes the instance's place for this. An absolute
    // one moves the instance onto the path and uses point 0 itself, even when walking backward
    // from the far end.
    if (relative) {
        p->pathStartX = inst->i_x;
        p->pathStartY = inst->i_y;
    } else {
        double x, y;
        PathPointAt(path, speed < 0 ? 1 : 0, x, y, f);
        inst->SetPosition(static_cast<float>(x), static_cast<float>(y));
        p->pathStartX = static_cast<float>(x0);
        p->pathStartY = static_cast<float>(y0);
    }
}

bool AdvancePath(CInstance* inst)
{
    PathTimelineState* p = inst->i_pathstate;
    if (!p || p->pathIndex < 0) return false;
    // Kept in a local because an end action may clear pathIndex while the final place must still
    // be found on this path.
    const int32_t path = p->pathIndex;
    const double length = PathLength(path);
    if (length <= 0) return false;
    double px, py, f;
    PathPointAt(path, p->pathPosition, px, py, f);
    // A walker at rest stays put even on a path scaled to nothing, where the
    // step would be 0 x infinity, which is no number.
    const double step = p->pathSpeed == 0 ? 0.0 : (f / (100.0 * p->pathScale)) * p->pathSpeed / length;
    // The step is a fraction of the path. With length 200, scale 2, factor 100 and speed 4 it is
    // 0.01, which is 4 pixels of the 400 that the scaled path measures.
    float position = p->pathPosition + static_cast<float>(step);
    // An overshoot lands on exactly 0 or 1, which the comparisons below rely on.
    position = std::clamp(position, 0.0f, 1.0f);
    p->pathPosition = position;
    bool ended = false;
    if (position == 0 || position == 1) {
        const float v = p->pathSpeed;
        ended = v != 0;
        const bool atStart = position == 0 && v < 0, atEnd = position == 1 && v > 0;
        switch (p->pathEndAction) {
        case 0:
            if (atStart || atEnd) p->pathIndex = -1;
            break;
        case 1:
            // Action 1 starts over from the opposite end, and the instance appears there in this
            // same step.
            if (atStart) p->pathPosition = 1;
            if (atEnd) p->pathPosition = 0;
            break;
        case 2:
            // Action 2 carries on from here by moving the anchor by the turned and scaled distance
            // between the ends. An unturned path from (0, 0) to (100, 50) at scale 1, anchored at
            // (10, 10), gets the anchor (110, 60).
            if (atStart || atEnd) {
                double x0, y0, x1, y1, ox, oy;
                PathPointAt(path, 0, x0, y0, f);
                PathPointAt(path, 1, x1, y1, f);
                Orient(p, x1 - x0, y1 - y0, ox, oy);
                const float sign = atEnd ? 1.0f : -1.0f;
                p->pathStartX += sign * static_cast<float>(ox);
                p->pathStartY += sign * static_cast<float>(oy);
                p->pathPosition = atEnd ? 0.0f : 1.0f;
            }
            break;
        case 3:
            // Action 3 walks back: the position stays at the end and the speed changes sign.
            if (atStart) p->pathSpeed = std::fabs(v);
            if (atEnd) p->pathSpeed = -std::fabs(v);
            break;
        default:
            p->pathIndex = -1;
            p->pathPosition = 1;
            break;
        }
    }
    double x0, y0, ox, oy;
    PathPointAt(path, 0, x0, y0, f);
    PathPointAt(path, p->pathPosition, px, py, f);
    Orient(p, px - x0, py - y0, ox, oy);
    const float tx = p->pathStartX + static_cast<float>(ox), ty = p->pathStartY + static_cast<float>(oy);
    // Setting the components to the displacement turns i_direction along the move; SetSpeed(0)
    // then clears them but keeps that direction. Left in place, they would make the step walk add
    // the same displacement again.
    if (inst->i_hspeed != tx - inst->i_x) inst->SetHSpeed(tx - inst->i_x);
    if (inst->i_vspeed != ty - inst->i_y) inst->SetVSpeed(ty - inst->i_y);
    if (inst->i_speed != 0) inst->SetSpeed(0);
    inst->SetPosition(tx, ty);
    return ended;
}

// ---------------------------------------------------------------- step

bool Motion_StepInstances(CInstance* head)
{
    const int64_t pass = g_EventPassCounter++;
    bool moving = false;
    WalkAhead ahead;
    for (CInstance* inst = head; inst;) {
        // Read before the end-of-path event can run, so the walk does not depend on this
        // instance's link afterwards.
        CInstance* next = inst->i_next;
        ahead.Step(next);
        if (inst->Live()) {
            // Most instances stand still: test before calling.
            if (inst->i_friction != 0 || inst->i_gravity != 0) {
                moving = true;
                inst->ApplyFrictionGravity();
            }
            if (inst->HasPathState()) {
                moving = true;
                // AdvancePath comes first in the condition, so an instance with a later CreatePass
                // still moves and only its event is withheld.
                if (AdvancePath(inst) && inst->CreatePass() <= pass) {
                    Perform_Event(inst, inst, EventType::Other, kOtherEndOfPath);
                }
            }
            // A position that is not a number moves (marks itself) even at rest.
            if (inst->i_hspeed != 0 || inst->i_vspeed != 0 || inst->i_x != inst->i_x || inst->i_y != inst->i_y) {
                moving = true;
                inst->SetPosition(inst->i_x + inst->i_hspeed, inst->i_y + inst->i_vspeed);
            }
        }
        inst = next;
    }
    return moving;
}
