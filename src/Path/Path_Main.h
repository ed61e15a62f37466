// Paths: the control points of a path, its kind and closed flag, and the
// table of paths by index.
// Stand-in: only what the motion planners need (straight building and
// lengths, reversing, run-time creation). The PATH chunk, smooth curves,
// positions, transforms and drawing are not built yet.
#pragma once
#include <cstdint>
#include <vector>

struct PathPoint {
    float x = 0, y = 0, speed = 100;
};

class CPath {
public:
    // Any kind other than 1 (smooth) makes the path straight.
    void SetKind(int32_t kind);
    void SetClosed(bool closed);
    void Clear();
    // Returns the new point's index.
    int32_t AddPoint(float x, float y, float speed);
    void Reverse();
    float GetLength() const { return m_length; }
    int32_t Kind() const { return m_kind; }
    bool Closed() const { return m_closed; }
    int32_t PointCount() const { return static_cast<int32_t>(m_points.size()); }
    // The control point, or x 0, y 0, speed 1 when n is out of range.
    PathPoint GetPoint(int32_t n) const;

private:
    // Lengths along the straight polyline (closing back to the first point
    // when closed); a smooth path is measured the same way until curves exist.
    void ComputeLength();

    std::vector<PathPoint> m_points;
    int32_t m_kind = 0;
    bool m_closed = true;
    float m_length = 0;
};

// A new empty path in a new slot; returns its index.
int32_t PathAdd();
bool PathExists(int32_t index);
// The path, or null for an index outside the table or an empty slot.
CPath* PathData(int32_t index);
bool PathDelete(int32_t index);
void PathFreeAll();
