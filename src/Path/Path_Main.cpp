// Paths: point lists and the path table (the stand-in the motion planners
// write their routes into).
#include "Path/Path_Main.h"

#include <algorithm>
#include <cmath>

namespace {
std::vector<CPath*> s_paths;
} // namespace

void CPath::SetKind(int32_t kind)
{
    m_kind = kind == 1 ? 1 : 0;
    ComputeLength();
}

void CPath::SetClosed(bool closed)
{
    m_closed = closed;
    ComputeLength();
}

void CPath::Clear()
{
    m_points.clear();
    m_points.shrink_to_fit();
    m_length = 0;
}

int32_t CPath::AddPoint(float x, float y, float speed)
{
    m_points.push_back({x, y, speed});
    ComputeLength();
    return static_cast<int32_t>(m_points.size()) - 1;
}

void CPath::Reverse()
{
    if (m_points.size() < 2) return;
    std::reverse(m_points.begin(), m_points.end());
    ComputeLength();
}

PathPoint CPath::GetPoint(int32_t n) const
{
    if (n < 0 || n >= PointCount()) return {0, 0, 1};
    return m_points[static_cast<size_t>(n)];
}

void CPath::ComputeLength()
{
    m_length = 0;
    const size_t n = m_points.size();
    const size_t segments = m_closed && n > 0 ? n : (n > 0 ? n - 1 : 0);
    for (size_t k = 0; k < segments; ++k) {
        const PathPoint& a = m_points[k];
        const PathPoint& b = m_points[(k + 1) % n];
        const float dx = b.x - a.x, dy = b.y - a.y;
        m_length += std::sqrt(dx * dx + dy * dy);
    }
}

int32_t PathAdd()
{
    s_paths.push_back(new CPath);
    return static_cast<int32_t>(s_paths.size()) - 1;
}

CPath* PathData(int32_t index)
{
    return index >= 0 && static_cast<size_t>(index) < s_paths.size() ? s_paths[static_cast<size_t>(index)] : nullptr;
}

bool PathExists(int32_t index) { return PathData(index) != nullptr; }

bool PathDelete(int32_t index)
{
    CPath* p = PathData(index);
    if (!p) return false;
    delete p;
    s_paths[static_cast<size_t>(index)] = nullptr;
    return true;
}

void PathFreeAll()
{
    for (CPath* p : s_paths) delete p;
    s_paths.clear();
    s_paths.shrink_to_fit();
}
