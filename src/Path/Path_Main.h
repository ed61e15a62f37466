// Paths: control points with speeds, the straight or smooth polyline built
// from them that instances follow and that draws, lengths and positions
// along it, the transforms, and the table of paths with the "PATH" reader.
#pragma once
#include <cstdint>
#include <vector>

class PackageView;

struct PathPoint {
    float x = 0, y = 0, speed = 100;
};

// A point of the built polyline; l is its distance along the path from the
// first point. Kept in double precision so that positions along long paths
// lose nothing to the sum of the segment lengths.
struct PathInternalPoint {
    double x = 0, y = 0, speed = 0, l = 0;
};

struct PathPosition {
    double x = 0, y = 0, speed = 0;
};

class CPath {
public:
    static constexpr int32_t kMaxPrecision = 8;

    // Any kind other than 1 (smooth) makes the path straight.
    void SetKind(int32_t kind);
    void SetClosed(bool closed);
    // Clamped to 0..kMaxPrecision.
    void SetPrecision(int32_t precision);
    void Clear();
    // Returns the new point's index.
    int32_t AddPoint(float x, float y, float speed);
    // n in 0..count (count appends); otherwise nothing.
    void InsertPoint(int32_t n, float x, float y, float speed);
    // n in 0..count-1; otherwise nothing.
    void ChangePoint(int32_t n, float x, float y, float speed);
    void DeletePoint(int32_t n);
    // The control point, or x 0, y 0, speed 1 when n is out of range.
    PathPoint GetPoint(int32_t n) const;
    // Kind, closed flag, precision and a copy of the control points.
    void Assign(const CPath& other);
    // The other path's control points after this path's (other may be this).
    void Append(const CPath& other);

    // Reverse the point order; shift every point; the rest work about the
    // centre of the points' bounding box. Speeds stay.
    void Reverse();
    void Shift(float dx, float dy);
    void Mirror();
    void Flip();
    // Degrees, counter-clockwise on a screen with y downward.
    void Rotate(float degrees);
    void Rescale(float xscale, float yscale);

    double GetLength() const;
    // Position and speed at fraction t of the length (clamped to 0..1).
    PathPosition GetPosition(double t) const;
    double GetX(double t) const { return GetPosition(t).x; }
    double GetY(double t) const { return GetPosition(t).y; }
    double GetSpeed(double t) const { return GetPosition(t).speed; }
    // A line strip through the path, a vertex every four pixels of length,
    // in the draw colour; relative draws put the path's start at (x, y).
    void Draw(bool absolute, float x, float y) const;

    int32_t Kind() const { return m_kind; }
    bool Closed() const { return m_closed; }
    int32_t Precision() const { return m_precision; }
    int32_t PointCount() const { return static_cast<int32_t>(m_control.size()); }
    const std::vector<PathInternalPoint>& InternalPoints() const;

private:
    // Every change marks the polyline stale; readers rebuild it first, so a
    // planner adding points one by one builds once.
    void Changed() { m_stale = true; }
    void Build() const;
    void BuildStraight() const;
    void BuildSmooth() const;
    void AddCurvePiece(int32_t depth, const PathInternalPoint& a, const PathInternalPoint& b,
                       const PathInternalPoint& c) const;
    void ComputeLengths() const;
    // (x, y) -> (x', y') for every point, about the bounding box's centre.
    template <typename Transform>
    void AboutCentre(Transform transform);

    std::vector<PathPoint> m_control;
    int32_t m_kind = 0;
    bool m_closed = true;
    int32_t m_precision = 4;
    mutable std::vector<PathInternalPoint> m_internal;
    mutable double m_length = 0;
    mutable bool m_stale = false;
};

// The table. Slots of deleted paths stay empty; new paths always append.
void PathInit();
void PathFreeAll();
bool PathLoad(PackageView& view, uint32_t offset, uint32_t length);
// The path, or null for an index outside the table or an empty slot.
CPath* PathData(int32_t index);
bool PathExists(int32_t index);
// "<undefined>" for an invalid or empty slot.
const char* PathName(int32_t index);
// Lowest index of a path with exactly this name, else -1.
int32_t PathFind(const char* name);
int32_t PathCount();
int32_t PathCountExisting();
// A new empty path named "__newpath<index>" in a new slot; returns its index.
int32_t PathAdd();
// A copy in a new slot; -1 when the source does not exist.
int32_t PathDuplicate(int32_t index);
// May raise the self-assignment error (and return false when errors are
// suppressed); false when source is missing or target outside the table.
bool PathAssign(int32_t target, int32_t source);
bool PathDelete(int32_t index);

// Start-up: the "PATH" reader and the motion's path hooks.
void Path_InstallServices();
