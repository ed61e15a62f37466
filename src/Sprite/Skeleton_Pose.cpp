// The posed skeleton: setup pose, skins, world transforms of the bones, the
// IK, transform and path constraints, and the world vertices of attachments.
#include "Sprite/Skeleton_Data.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Sprite/Skeleton_Common.h"

namespace skel {

// Live bones, slots and constraints run parallel to the arrays in the data: index i means the same
// item in both, so neither side may be resized or reordered alone. The data is held by shared
// pointer because slots keep raw pointers to attachments owned by its skins.
Skeleton::Skeleton(std::shared_ptr<const SkeletonData> data) : data_(std::move(data))
{
    bones.resize(data_->bones.size());
    slots.resize(data_->slots.size());
    ik.resize(data_->ik.size());
    transforms.resize(data_->transforms.size());
    paths.resize(data_->paths.size());
    for (size_t i = 0; i < data_->ik.size(); ++i) constraintOrder_.emplace_back(ConstraintKind::Ik, i);
    for (size_t i = 0; i < data_->transforms.size(); ++i) constraintOrder_.emplace_back(ConstraintKind::Transform, i);
    for (size_t i = 0; i < data_->paths.size(); ++i) constraintOrder_.emplace_back(ConstraintKind::Path, i);
    // Maps an entry of constraintOrder_ to its order value in the data; the entry's index counts
    // within its own kind.
    auto order = [this](const std::pair<ConstraintKind, size_t>& c) {
        switch (c.first) {
        case ConstraintKind::Ik: return data_->ik[c.second].order;
        case ConstraintKind::Transform: return data_->transforms[c.second].order;
        case ConstraintKind::Path: break;
        }
        return data_->paths[c.second].order;
    };
    // Stable, so constraints with equal order values keep the sequence built above: IK first, then
    // transform, then path, each by index.
    std::stable_sort(constraintOrder_.begin(), constraintOrder_.end(),
                     [&](const auto& a, const auto& b) { return order(a) < order(b); });
    SetBonesToSetupPose();
    SetSlotsToSetupPose();
    UpdateWorldTransform();
}

// Resets only local values and constraint mixes. World matrices keep their old pose until
// UpdateWorldTransform runs.
void Skeleton::SetBonesToSetupPose()
{
    for (size_t i = 0; i < bones.size(); ++i) {
        const BoneData& d = data_->bones[i];
        Bone& b = bones[i];
        b.x = d.x, b.y = d.y, b.rotation = d.rotation, b.scaleX = d.scaleX, b.scaleY = d.scaleY;
        b.shearX = d.shearX, b.shearY = d.shearY;
    }
    // The live constraint structs are filled by position here and below, so these lists must
    // follow the order of their fields.
    for (size_t i = 0; i < ik.size(); ++i) ik[i] = IkConstraint{data_->ik[i].mix, data_->ik[i].bendDirection};
    for (size_t i = 0; i < transforms.size(); ++i) {
        const TransformConstraintData& d = data_->transforms[i];
        transforms[i] = TransformConstraint{d.rotateMix, d.translateMix, d.translateMixY, d.scaleMix, d.scaleMixY,
                                            d.shearMix};
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        const PathConstraintData& d = data_->paths[i];
        paths[i] = PathConstraint{d.position, d.spacing, d.rotateMix, d.translateMixX, d.translateMixY};
    }
}

// Looks attachments up through the current skin, so set the skin first if its attachments should
// appear. Also drops deforms and puts the draw order back to slot order.
void Skeleton::SetSlotsToSetupPose()
{
    drawOrder.resize(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        const SlotData& d = data_->slots[i];
        Slot& s = slots[i];
        s.colour = d.colour;
        s.dark = d.dark;
        s.deform.clear();
        s.attachment = d.attachment.empty() ? nullptr : GetAttachment(static_cast<int32_t>(i), d.attachment);
        drawOrder[i] = static_cast<int32_t>(i);
    }
}

// The active skin wins and the default skin fills its gaps. Returns null when neither has the key;
// the skin data keeps ownership of the result.
Attachment* Skeleton::GetAttachment(int32_t slot, const std::string& key) const
{
    if (skin_ >= 0) {
        if (Attachment* a = data_->skins[static_cast<size_t>(skin_)].Find(slot, key)) return a;
    }
    if (data_->defaultSkin >= 0) return data_->skins[static_cast<size_t>(data_->defaultSkin)].Find(slot, key);
    return nullptr;
}

// Changes only what the new skin can replace: a slot whose key is absent from it keeps its
// attachment. A negative index clears the active skin and leaves the slots as they are.
void Skeleton::SetSkin(int32_t skin)
{
    if (skin == skin_) return;
    if (skin >= 0) {
        const Skin& to = data_->skins[static_cast<size_t>(skin)];
        if (skin_ >= 0) {
            const Skin& from = data_->skins[static_cast<size_t>(skin_)];
            for (const Skin::Entry& e : from.entries) {
                Slot& s = slots[static_cast<size_t>(e.slot)];
                // Only a slot still showing the old skin's attachment is swapped, so one that was
                // given something else meanwhile is not disturbed.
                if (s.attachment == e.attachment.get()) {
                    if (Attachment* a = to.Find(e.slot, e.key)) s.attachment = a;
                }
            }
        } else {
            // With no previous skin there is nothing to compare against, so each slot's setup key
            // decides, whatever the slot shows now.
            for (size_t i = 0; i < slots.size(); ++i) {
                const std::string& key = data_->slots[i].attachment;
                if (key.empty()) continue;
                if (Attachment* a = to.Find(static_cast<int32_t>(i), key)) slots[i].attachment = a;
            }
        }
    }
    skin_ = skin;
}

// Rebuilds the world matrix from the local pose. The rotation is passed in so that IK turns can be
// added without altering the stored pose. The parent's world matrix must already be up to date.
// (a, c) is the bone's x axis in world space and (b, d) its y axis.
void Skeleton::UpdateBone(size_t i, float rotation)
{
    Bone& b = bones[i];
    const int32_t parent = data_->bones[i].parent;
    const float rx = (rotation + b.shearX) * kDegRad;
    const float ry = (rotation + 90 + b.shearY) * kDegRad;
    // The local matrix, with each axis turned by its own angle so that shear can tilt one alone.
    // With rotation 0, no shear and unit scale this is 1, 0 / 0, 1.
    const float la = std::cos(rx) * b.scaleX, lb = std::cos(ry) * b.scaleY;
    const float lc = std::sin(rx) * b.scaleX, ld = std::sin(ry) * b.scaleY;
    b.appliedRotation = rotation;
    if (parent < 0) {
        // A root has the skeleton as its parent: scaleX multiplies the world x row and scaleY the
        // y row, so a negative value mirrors the whole figure.
        b.a = la * scaleX, b.b = lb * scaleX, b.c = lc * scaleY, b.d = ld * scaleY;
        b.worldX = b.x * scaleX + x;
        b.worldY = b.y * scaleY + y;
    } else {
        const Bone& p = bones[static_cast<size_t>(parent)];
        // The origin goes through the parent's full matrix whatever the transform mode; the mode
        // affects only the axes.
        b.worldX = p.a * b.x + p.b * b.y + p.worldX;
        b.worldY = p.c * b.x + p.d * b.y + p.worldY;
        // A reflecting parent turns its children the other way; a
        // non-reflecting one (or none) the same way.
        ChildTransform(b, p, data_->bones[i].transform, la, lb, lc, ld);
    }
}

// Starts again from the local pose on every call, so run it after changing that pose and before
// asking for world vertices.
void Skeleton::UpdateWorldTransform()
{
    // IK turns gather here instead of in the bones' rotations. Without the reset they would pile
    // up from call to call.
    ikRotation_.assign(bones.size(), 0.0f);
    // A single pass in index order relies on parents being stored before their children.
    for (size_t i = 0; i < bones.size(); ++i) UpdateBone(i, bones[i].rotation);
    // Constraints in their order; each poses the bones below the ones it moved.
    for (const auto& [kind, i] : constraintOrder_) {
        switch (kind) {
        case ConstraintKind::Ik: ApplyIk(data_->ik[i], ik[i]); break;
        case ConstraintKind::Transform: ApplyTransform(data_->transforms[i], transforms[i]); break;
        case ConstraintKind::Path: ApplyPath(data_->paths[i], paths[i]); break;
        }
    }
}

// On entry moved marks the bones whose world matrices a constraint wrote directly; on return it
// also marks the bones rebuilt beneath them.
void Skeleton::UpdateBelow(std::vector<uint8_t>& moved)
{
    // The copy tells the two groups apart. A bone in own is skipped, since rebuilding it from its
    // local pose would wipe out the constraint's result, yet it still passes movement on. In a
    // chain 0-1-2-3 with only 1 marked, 2 is rebuilt and marked, and then 3.
    std::vector<uint8_t> own = moved;
    for (size_t k = 0; k < bones.size(); ++k) {
        const int32_t parent = data_->bones[k].parent;
        if (own[k] || parent < 0 || !moved[static_cast<size_t>(parent)]) continue;
        moved[k] = 1;
        UpdateBone(k, bones[k].rotation + ikRotation_[k]);
    }
}

// Rebuilds everything under bone i but not i itself, so a matrix just written to it stands.
// Descendants come from their local pose plus IK turns, which replaces any world matrix written to
// them directly before.
void Skeleton::UpdateDescendants(size_t i)
{
    std::vector<uint8_t> moved(bones.size(), 0);
    moved[i] = 1;
    // Children have higher indices than their parents, so the scan can begin after i and needs
    // only one pass.
    for (size_t k = i + 1; k < bones.size(); ++k) {
        const int32_t parent = data_->bones[k].parent;
        if (parent >= 0 && moved[static_cast<size_t>(parent)]) {
            moved[k] = 1;
            UpdateBone(k, bones[k].rotation + ikRotation_[k]);
        }
    }
}

// Takes a turn in world degrees and stores it as a local one. Turns add up, so several IK
// constraints may act on the same bone within one update.
void Skeleton::TurnBone(size_t i, float worldDelta)
{
    const int32_t parent = data_->bones[i].parent;
    // The determinant's sign tells whether the parent mirrors. If it does, a local turn appears
    // reversed in the world: with scaleX -1 and scaleY 1, a root needs -30 to turn by +30.
    float det = scaleX * scaleY;
    if (parent >= 0) {
        const Bone& p = bones[static_cast<size_t>(parent)];
        det = p.a * p.d - p.b * p.c;
    }
    ikRotation_[i] += det < 0 ? -worldDelta : worldDelta;
    UpdateBone(i, bones[i].rotation + ikRotation_[i]);
    UpdateDescendants(i);
}

namespace {
float WorldAngle(float x, float y) { return std::atan2(y, x) / kDegRad; }
// Brings an angle into -180 up to but not including 180: 270 gives 270 - 360 * floor(1.25) = -90,
// and 180 gives -180.
float Wrap180Deg(float a) { return a - 360.0f * std::floor(a / 360.0f + 0.5f); }
} // namespace

void Skeleton::ApplyIk(const IkConstraintData& c, const IkConstraint& live)
{
    const float mix = live.mix;
    if (mix == 0 || c.bones.empty()) return;
    const Bone& target = bones[static_cast<size_t>(c.target)];
    // Copied before any bone turns, so both steps aim at the same spot even if the target hangs
    // below a bone being turned.
    const float tx = target.worldX, ty = target.worldY;
    const size_t first = static_cast<size_t>(c.bones[0]);
    if (c.bones.size() == 1) {
        const Bone& b = bones[first];
        // The wrap makes the turn take the short way, which matters once mix scales it. From 170
        // to -170 the raw difference is -340; wrapped it is 20, so a mix of 0.5 turns by 10.
        const float delta = Wrap180Deg(WorldAngle(tx - b.worldX, ty - b.worldY) - WorldAngle(b.a, b.c));
        TurnBone(first, delta * mix);
        return;
    }
    // Two bones: the triangle parent - child - target with sides l1 (parent
    // to child), l2 (the child's length) and d (parent to target).
    const size_t second = static_cast<size_t>(c.bones[1]);
    const Bone& p = bones[first];
    const Bone& ch = bones[second];
    // Both sides are measured in world units, so scale along the chain is already included.
    const float l1 = std::hypot(ch.worldX - p.worldX, ch.worldY - p.worldY);
    const float l2 = data_->bones[second].length * std::hypot(ch.a, ch.c);
    float d = std::hypot(tx - p.worldX, ty - p.worldY);
    if (l1 > 0 && l2 > 0 && d > 0) {
        // Limits the distance to what the two bones can span: sides 3 and 2 allow 1 to 5. A target
        // farther away gives a straight arm. As d was above zero, it stays so for the division
        // below.
        d = std::clamp(d, std::fabs(l1 - l2), l1 + l2);
        // Law of cosines for the angle at the first bone. Sides 3 and 4 with d 5 give (9 + 25 -
        // 16) / 30 = 0.6, about 53 degrees. The clamp keeps rounding from pushing acos out of its
        // domain.
        const float cosA = std::clamp((l1 * l1 + d * d - l2 * l2) / (2 * l1 * d), -1.0f, 1.0f);
        // The bend side follows the skeleton's handedness.
        const float handed = (p.a * p.d - p.b * p.c) < 0 ? -1.0f : 1.0f;
        const float want = WorldAngle(tx - p.worldX, ty - p.worldY) +
                           static_cast<float>(live.bendDirection) * handed * std::acos(cosA) / kDegRad;
        // Measured to the child's origin and not along the first bone's x axis, because the child
        // need not sit on that axis.
        const float have = WorldAngle(ch.worldX - p.worldX, ch.worldY - p.worldY);
        TurnBone(first, Wrap180Deg(want - have) * mix);
    }
    // TurnBone has already rebuilt the descendants, so this reads the child's new place. Aiming
    // from there also covers a partial mix and the degenerate lengths that skip the first turn.
    const Bone& moved = bones[second];
    const float delta = Wrap180Deg(WorldAngle(tx - moved.worldX, ty - moved.worldY) - WorldAngle(moved.a, moved.c));
    TurnBone(second, delta * mix);
}

// Edits world matrices directly and leaves the local pose alone. The steps build on each other:
// rotate, translate, scale, then shear. In c.bones a parent should come before its children, as
// handling it rebuilds them and discards their earlier changes.
void Skeleton::ApplyTransform(const TransformConstraintData& c, const TransformConstraint& live)
{
    const Bone& t = bones[static_cast<size_t>(c.target)];
    for (int32_t index : c.bones) {
        const size_t i = static_cast<size_t>(index);
        Bone& b = bones[i];
        if (live.rotateMix != 0) {
            const float r = Wrap180Deg(WorldAngle(t.a, t.c) - WorldAngle(b.a, b.c) + c.offsetRotation) *
                            live.rotateMix * kDegRad;
            const float cs = std::cos(r), sn = std::sin(r);
            // The old values are saved because each new column needs both of its old entries.
            // Turning both axes by the same angle keeps their lengths and the shear between them.
            const float a = b.a, bb = b.b, cc = b.c, d = b.d;
            b.a = cs * a - sn * cc, b.b = cs * bb - sn * d;
            b.c = sn * a + cs * cc, b.d = sn * bb + cs * d;
        }
        if (live.translateMixX != 0 || live.translateMixY != 0) {
            // The offset is given in the target's own space, so it turns and scales with the
            // target.
            const float px = t.a * c.offsetX + t.b * c.offsetY + t.worldX;
            const float py = t.c * c.offsetX + t.d * c.offsetY + t.worldY;
            b.worldX += (px - b.worldX) * live.translateMixX;
            b.worldY += (py - b.worldY) * live.translateMixY;
        }
        if (live.scaleMixX != 0 || live.scaleMixY != 0) {
            const float sx = std::hypot(b.a, b.c), sy = std::hypot(b.b, b.d);
            if (sx > 0.00001f) {
                // k is the factor that brings the axis to its mixed length. From 2 towards 3 at
                // mix 0.5, with no offset, k is 2.5 / 2 = 1.25. An axis of nearly no length is
                // skipped, since it has no direction to stretch.
                const float k = (sx + (std::hypot(t.a, t.c) - sx + c.offsetScaleX) * live.scaleMixX) / sx;
                b.a *= k, b.c *= k;
            }
            if (sy > 0.00001f) {
                const float k = (sy + (std::hypot(t.b, t.d) - sy + c.offsetScaleY) * live.scaleMixY) / sy;
                b.b *= k, b.d *= k;
            }
        }
        if (live.shearMix != 0) {
            // The angle between the y and x axes, moved towards the target's.
            const float by = WorldAngle(b.b, b.d), bx = WorldAngle(b.a, b.c);
            const float ty = WorldAngle(t.b, t.d), tx = WorldAngle(t.a, t.c);
            // Only the y axis turns, and it keeps its length. If the bone's axes are 90 degrees
            // apart and the target's 60, full mix turns y by -30.
            const float r = by + Wrap180Deg(ty - tx - (by - bx) + c.offsetShearY) * live.shearMix;
            const float len = std::hypot(b.b, b.d);
            b.b = std::cos(r * kDegRad) * len, b.d = std::sin(r * kDegRad) * len;
        }
        UpdateDescendants(i);
    }
}

namespace {

// One cubic piece of a path in world space: from (x0, y0) through the two
// handles to (x3, y3).
struct Cubic {
    // ApplyPath fills these eight floats through a pointer to x0, so their order and adjacency
    // must not change.
    float x0, y0, x1, y1, x2, y2, x3, y3;

    void At(float t, float* x, float* y) const
    {
        const float u = 1 - t, a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
        *x = a * x0 + b * x1 + c * x2 + d * x3;
        *y = a * y0 + b * y1 + c * y2 + d * y3;
    }
    // Direction of travel at t in radians; a handle lying on its point
    // leaves no derivative at the end, so the chord stands in.
    float Angle(float t) const
    {
        const float u = 1 - t;
        const float dx = 3 * u * u * (x1 - x0) + 6 * u * t * (x2 - x1) + 3 * t * t * (x3 - x2);
        const float dy = 3 * u * u * (y1 - y0) + 6 * u * t * (y2 - y1) + 3 * t * t * (y3 - y2);
        if (dx * dx + dy * dy > 1e-12f) return std::atan2(dy, dx);
        return std::atan2(y3 - y0, x3 - x0);
    }
};

// Arc length along a piece is measured on this many chords; the parameter
// at a distance is interpolated between them.
constexpr int kPathChords = 32;

struct PathPoint {
    // The angle is in radians, unlike the bones' rotations.
    float x, y, angle;
};

} // namespace

// Turns the path into world-space curves, finds a point for each bone along them, then moves and
// aims the bones in list order. Here c.target is a slot, not a bone, and the constraint does
// nothing unless that slot currently shows a path.
void Skeleton::ApplyPath(const PathConstraintData& c, const PathConstraint& live)
{
    const Attachment* path = slots[static_cast<size_t>(c.target)].attachment;
    if (!path || path->kind != AttachmentKind::Path || c.bones.empty()) return;
    if (live.rotateMix == 0 && live.translateMixX == 0 && live.translateMixY == 0) return;
    std::vector<float> world(static_cast<size_t>(path->worldVerticesLength));
    VertexWorldVertices(*path, c.target, world.data());
    const size_t vertices = world.size() / 2, points = vertices / 3;
    // An open path has one piece fewer than it has points; a closed one adds a piece from the last
    // point back to the first.
    const size_t pieceCount = path->closed ? points : (points > 0 ? points - 1 : 0);
    if (pieceCount == 0 || path->lengths.size() < pieceCount) return;
    std::vector<Cubic> pieces(pieceCount);
    for (size_t i = 0; i < pieceCount; ++i) {
        // Vertices come in threes: incoming handle, point, outgoing handle. A piece takes a point,
        // its outgoing handle, then the next point's incoming handle and the point itself. In a
        // closed path of 9 vertices, piece 2 uses 7, 8, 0 and 1.
        const size_t v[4] = {3 * i + 1, 3 * i + 2, (3 * i + 3) % vertices, (3 * i + 4) % vertices};
        float* p = &pieces[i].x0;
        for (int k = 0; k < 4; ++k) p[2 * k] = world[2 * v[k]], p[2 * k + 1] = world[2 * v[k] + 1];
    }

    // Where each piece ends along the path: measured in world space for
    // constant speed, else the setup lengths, the parameter then running
    // evenly with the distance.
    std::vector<float> ends(pieceCount);
    std::vector<float> chords;  // constant speed: per piece the distance at each chord's end
    if (path->constantSpeed) {
        chords.resize(pieceCount * kPathChords);
        float total = 0;
        for (size_t i = 0; i < pieceCount; ++i) {
            float px = pieces[i].x0, py = pieces[i].y0;
            for (int k = 1; k <= kPathChords; ++k) {
                float x, y;
                pieces[i].At(static_cast<float>(k) / kPathChords, &x, &y);
                total += std::hypot(x - px, y - py);
                // The total runs on across pieces, so these values are distances from the start of
                // the whole path and compare directly with p further down.
                chords[i * kPathChords + static_cast<size_t>(k) - 1] = total;
                px = x, py = y;
            }
            ends[i] = total;
        }
    } else {
        // The stored lengths are running totals too. Taking the maximum keeps the ends from ever
        // decreasing, which the search for a piece relies on.
        for (size_t i = 0; i < pieceCount; ++i) ends[i] = std::max(path->lengths[i], i > 0 ? ends[i - 1] : 0.0f);
    }
    const float pathLength = ends.back();

    const size_t boneCount = c.bones.size();
    const bool tangents = c.rotateMode == RotateMode::Tangent;
    // Tangent mode needs one point per bone. The other modes aim each bone at the next point, so
    // the last bone needs one more: three bones use four points.
    const size_t spaceCount = tangents ? boneCount : boneCount + 1;
    // spaces[0] stays 0, which puts the first point exactly at the position.
    std::vector<float> spaces(spaceCount, 0.0f), lengths(boneCount, 0.0f);
    float spacingSum = 0;
    for (size_t i = 0; i < boneCount; ++i) {
        const Bone& b = bones[static_cast<size_t>(c.bones[i])];
        const float setup = data_->bones[static_cast<size_t>(c.bones[i])].length;
        // A bone of almost no length cannot be divided by, so it falls back to the plain spacing.
        const bool sized = setup >= 0.00001f;
        lengths[i] = sized ? setup * std::hypot(b.a, b.c) : 0;
        // In tangent mode no gap follows the last bone, so its length also stays out of
        // spacingSum.
        if (i + 1 >= spaceCount) continue;
        float& space = spaces[i + 1];
        switch (c.spacingMode) {
        // For a bone of setup length 10 at scale 2 and spacing 5, this gives 15 * 20 / 10 = 30,
        // while fixed mode gives 10.
        case SpacingMode::Length: space = sized ? (setup + live.spacing) * lengths[i] / setup : live.spacing; break;
        case SpacingMode::Fixed: space = sized ? live.spacing * lengths[i] / setup : live.spacing; break;
        case SpacingMode::Percent: space = live.spacing * pathLength; break;
        case SpacingMode::Proportional: space = lengths[i], spacingSum += lengths[i]; break;
        }
    }
    if (c.spacingMode == SpacingMode::Proportional) {
        // The gaps share spacing x the path's length as their bones do.
        for (size_t i = 1; i < spaceCount; ++i) {
            // Bones of length 10 and 30 with spacing 0.5 on a path of 200 get gaps of 25 and 75,
            // together half the path.
            spaces[i] = spacingSum > 0 ? spaces[i] / spacingSum * live.spacing * pathLength : 0;
        }
    }
    float position = live.position;
    if (c.positionMode == PositionMode::Percent) {
        position *= pathLength;
    } else if (path->constantSpeed && path->lengths[pieceCount - 1] > 0) {
        position *= pathLength / path->lengths[pieceCount - 1];  // fixed positions are in setup units
    }

    // The point and direction at each distance. Open paths go on straight
    // past their ends, along the end handle's line.
    std::vector<PathPoint> at(spaceCount);
    for (size_t i = 0; i < spaceCount; ++i) {
        position += spaces[i];
        float p = position;
        PathPoint& out = at[i];
        if (path->closed && pathLength > 0) {
            // fmod keeps the sign of p, hence the correction: on a loop of 100, -10 becomes 90.
            p = std::fmod(p, pathLength);
            if (p < 0) p += pathLength;
        } else if (!path->closed && (p < 0 || p > pathLength || !(pathLength > 0))) {
            const bool before = !(p > pathLength);
            const Cubic& piece = before ? pieces.front() : pieces.back();
            const float ax = before ? piece.x0 : piece.x2, ay = before ? piece.y0 : piece.y2;
            const float bx = before ? piece.x1 : piece.x3, by = before ? piece.y1 : piece.y3;
            // Signed distance from the nearer end. It is negative before the start, so the point
            // moves backwards against the direction of travel.
            const float d = before ? p : p - pathLength;
            out.angle = std::atan2(by - ay, bx - ax);
            const float ox = before ? ax : bx, oy = before ? ay : by;
            out.x = ox + d * std::cos(out.angle);
            out.y = oy + d * std::sin(out.angle);
            continue;
        }
        // Finds the first piece ending at or beyond p. The search stops at the last piece, so
        // rounding cannot run past the array.
        size_t k = 0;
        while (k + 1 < pieceCount && p > ends[k]) ++k;
        const float start = k > 0 ? ends[k - 1] : 0;
        float t;
        if (!path->constantSpeed) {
            t = ends[k] > start ? (p - start) / (ends[k] - start) : 0;
        } else {
            const float* chord = &chords[k * kPathChords];
            int j = 0;
            while (j + 1 < kPathChords && p > chord[j]) ++j;
            const float from = j > 0 ? chord[j - 1] : start;
            const float f = chord[j] > from ? (p - from) / (chord[j] - from) : 0;
            // Chord index plus the fraction covered within it: halfway through chord 8 gives 8.5 /
            // 32, about 0.266. A chord without length contributes no fraction.
            t = (static_cast<float>(j) + f) / kPathChords;
        }
        t = std::clamp(t, 0.0f, 1.0f);
        pieces[k].At(t, &out.x, &out.y);
        out.angle = pieces[k].Angle(t);
    }

    // The offset turns the other way on a reflected path; with none, a
    // chain's bones start at the tip of the one before.
    float offset = c.offsetRotation * kDegRad;
    bool tip = false;
    if (c.offsetRotation == 0) {
        tip = c.rotateMode == RotateMode::Chain;
    } else {
        const Bone& pb = bones[static_cast<size_t>(data_->slots[static_cast<size_t>(c.target)].bone)];
        if (pb.a * pb.d - pb.b * pb.c < 0) offset = -offset;
    }
    constexpr float kPi = 3.14159265358979323846f;
    float boneX = at[0].x, boneY = at[0].y;
    std::vector<uint8_t> moved(bones.size(), 0);
    for (size_t i = 0; i < boneCount; ++i) {
        const size_t index = static_cast<size_t>(c.bones[i]);
        Bone& b = bones[index];
        // Marked so that UpdateBelow keeps the matrix written here.
        moved[index] = 1;
        b.worldX += (boneX - b.worldX) * live.translateMixX;
        b.worldY += (boneY - b.worldY) * live.translateMixY;
        // False only for the last bone in tangent mode, which has no following point and takes its
        // direction from its own.
        const bool next = i + 1 < spaceCount;
        const float x = next ? at[i + 1].x : boneX, y = next ? at[i + 1].y : boneY;
        const float dx = x - boneX, dy = y - boneY;
        if (c.rotateMode == RotateMode::ChainScale && lengths[i] != 0) {
            // Stretches the x axis so that the bone spans its gap: a gap of 30 for a length of 20
            // gives 1.5 at full mix and 1.25 at half.
            const float s = (std::hypot(dx, dy) / lengths[i] - 1) * live.rotateMix + 1;
            b.a *= s, b.c *= s;
        }
        // The next bone starts at this path point unless the tip step below shifts it.
        boneX = x, boneY = y;
        if (live.rotateMix == 0) continue;
        float r;
        if (tangents) r = at[i].angle;
        else if (spaces[i + 1] == 0) r = at[i + 1].angle;  // no gap to aim along
        else r = std::atan2(dy, dx);
        // From here r is the turn still needed and no longer a direction.
        r -= std::atan2(b.c, b.a);
        if (tip) {
            const float cs = std::cos(r), sn = std::sin(r);
            const float length = data_->bones[index].length;
            // Shifts the next start from the path point towards where this bone's tip really
            // lands, so the chain stays joined. With a gap of 12 along x and a bone reaching 10,
            // full mix gives 12 + (10 - 12) = 10.
            boneX += (length * (cs * b.a - sn * b.c) - dx) * live.rotateMix;
            boneY += (length * (sn * b.a + cs * b.c) - dy) * live.rotateMix;
        } else {
            r += offset;
        }
        // Wraps to the short way round before the mix scales it, as Wrap180Deg does in degrees.
        r -= 2 * kPi * std::floor(r / (2 * kPi) + 0.5f);
        r *= live.rotateMix;
        const float cs = std::cos(r), sn = std::sin(r);
        const float a = b.a, bb = b.b, cc = b.c, d = b.d;
        b.a = cs * a - sn * cc, b.b = cs * bb - sn * d;
        b.c = sn * a + cs * cc, b.d = sn * bb + cs * d;
    }
    // Done once at the end, because every constrained bone now has its final matrix and the others
    // need only follow.
    UpdateBelow(moved);
}

// The world matrix of a child bone from its local one (la lb / lc ld) under
// its transform mode: normal bones take all of the parent's matrix; the
// others drop the parent's rotation, reflection or scale.
void Skeleton::ChildTransform(Bone& b, const Bone& p, TransformMode mode, float la, float lb, float lc,
                              float ld) const
{
    float pa = p.a, pb = p.b, pc = p.c, pd = p.d;
    switch (mode) {
    case TransformMode::Normal:
        // Returns without the final scaling, since the parent's matrix already carries the
        // skeleton's scale from the root.
        b.a = pa * la + pb * lc, b.b = pa * lb + pb * ld;
        b.c = pc * la + pd * lc, b.d = pc * lb + pd * ld;
        return;
    case TransformMode::OnlyTranslation:
        b.a = la, b.b = lb, b.c = lc, b.d = ld;
        break;
    case TransformMode::NoRotationOrReflection: {
        // Keep the parent's scale (its determinant spread over both axes).
        float s = pa * pa + pc * pc;
        float parentRotation;
        if (s > 0.0001f) {
            // Rebuilds the parent's y axis at right angles to its x axis, with length
            // |determinant| / |x axis|; the absolute value drops any reflection. An unrotated
            // parent scaled 2 by 3 gives s = 6 / 4 = 1.5 and pd = 3.
            s = std::fabs(pa * pd - pb * pc) / s;
            pb = pc * s;
            pd = pa * s;
            parentRotation = std::atan2(pc, pa) / kDegRad;
        } else {
            // The x axis has collapsed and has no direction, so the angle is taken from the y
            // axis.
            pa = pc = 0;
            parentRotation = 90 - std::atan2(pd, pb) / kDegRad;
        }
        // Subtracting the parent's angle cancels the turn that its matrix adds below.
        const float rx = (b.rotation + b.shearX - parentRotation) * kDegRad;
        const float ry = (b.rotation + b.shearY - parentRotation + 90) * kDegRad;
        const float a = std::cos(rx) * b.scaleX, bb = std::cos(ry) * b.scaleY;
        const float c = std::sin(rx) * b.scaleX, d = std::sin(ry) * b.scaleY;
        b.a = pa * a - pb * c, b.b = pa * bb - pb * d;
        b.c = pc * a + pd * c, b.d = pc * bb + pd * d;
        break;
    }
    case TransformMode::NoScale:
    case TransformMode::NoScaleOrReflection: {
        // The parent's rotation applied to the bone's own, at unit scale.
        const float r = b.rotation * kDegRad, cs = std::cos(r), sn = std::sin(r);
        // The bone's x direction as seen through the parent, with the skeleton's scale divided out
        // because it is multiplied back in at the end.
        float za = (pa * cs + pb * sn) / (scaleX != 0 ? scaleX : 1);
        float zc = (pc * cs + pd * sn) / (scaleY != 0 ? scaleY : 1);
        float s = std::sqrt(za * za + zc * zc);
        // Normalises the direction: (3, 4) becomes (0.6, 0.8). A vector of nearly no length is not
        // inverted, which would blow it up.
        if (s > 0.00001f) s = 1 / s;
        za *= s, zc *= s;
        s = std::sqrt(za * za + zc * zc);
        // NoScale keeps a parent's reflection by flipping the y axis, but only one that the
        // skeleton's own mirroring does not account for, as that returns with the final scaling.
        if (mode == TransformMode::NoScale && ((pa * pd - pb * pc < 0) != ((scaleX < 0) != (scaleY < 0)))) s = -s;
        const float rr = 3.14159265358979323846f / 2 + std::atan2(zc, za);
        const float zb = std::cos(rr) * s, zd = std::sin(rr) * s;
        const float sx = b.shearX * kDegRad, sy = (90 + b.shearY) * kDegRad;
        // Only shear and scale enter here; the bone's rotation is already part of za and zc.
        const float a = std::cos(sx) * b.scaleX, bb = std::cos(sy) * b.scaleY;
        const float c = std::sin(sx) * b.scaleX, d = std::sin(sy) * b.scaleY;
        b.a = za * a + zb * c, b.b = za * bb + zb * d;
        b.c = zc * a + zd * c, b.d = zc * bb + zd * d;
        break;
    }
    }
    // The skeleton's own scale still applies.
    b.a *= scaleX, b.b *= scaleX, b.c *= scaleY, b.d *= scaleY;
}

// Writes four corners as x, y pairs, so out must hold 8 floats. Uses the bone matrices as they
// stand.
void Skeleton::RegionWorldVertices(const Attachment& att, int32_t slot, float* out) const
{
    const Bone& b = bones[static_cast<size_t>(data_->slots[static_cast<size_t>(slot)].bone)];
    for (int i = 0; i < 8; i += 2) {
        out[i] = att.offset[i] * b.a + att.offset[i + 1] * b.b + b.worldX;
        out[i + 1] = att.offset[i] * b.c + att.offset[i + 1] * b.d + b.worldY;
    }
}

// Needs room for worldVerticesLength floats in out. Without a bone list all vertices follow the
// slot's bone; with one, each is a weighted blend of several bones.
void Skeleton::VertexWorldVertices(const Attachment& att, int32_t slot, float* out) const
{
    const Slot& s = slots[static_cast<size_t>(slot)];
    // A deform belongs to the attachment the slot is showing, so it must not be added to any
    // other.
    const bool deformed = !s.deform.empty() && s.attachment == &att;
    if (att.bones.empty()) {
        const Bone& b = bones[static_cast<size_t>(data_->slots[static_cast<size_t>(slot)].bone)];
        const size_t n = std::min(att.vertices.size(), static_cast<size_t>(att.worldVerticesLength));
        for (size_t i = 0; i + 1 < n; i += 2) {
            float vx = att.vertices[i], vy = att.vertices[i + 1];
            // Deforms are offsets in bone space, added before the matrix. Vertices beyond the end
            // of a shorter deform keep their setup place.
            if (deformed && i + 1 < s.deform.size()) vx += s.deform[i], vy += s.deform[i + 1];
            out[i] = vx * b.a + vy * b.b + b.worldX;
            out[i + 1] = vx * b.c + vy * b.d + b.worldY;
        }
        return;
    }
    // Three cursors that advance at different rates: v reads a bone count followed by that many
    // indices, f steps by 3 over x, y and weight, and w by 2 over the deform. After a first vertex
    // with two bones they stand at 3, 6 and 4.
    size_t v = 0, f = 0, w = 0;
    for (int32_t o = 0; o < att.worldVerticesLength; o += 2) {
        float wx = 0, wy = 0;
        const int32_t count = att.bones[v++];
        for (int32_t k = 0; k < count; ++k, f += 3, w += 2) {
            const Bone& b = bones[static_cast<size_t>(att.bones[v++])];
            float vx = att.vertices[f], vy = att.vertices[f + 1];
            if (deformed && w + 1 < s.deform.size()) vx += s.deform[w], vy += s.deform[w + 1];
            const float weight = att.vertices[f + 2];
            // Weights are used as stored, so each vertex's weights must add up to 1 or it is
            // pulled towards or away from the world origin.
            wx += (vx * b.a + vy * b.b + b.worldX) * weight;
            wy += (vx * b.c + vy * b.d + b.worldY) * weight;
        }
        out[o] = wx;
        out[o + 1] = wy;
    }
}

} // namespace skel
