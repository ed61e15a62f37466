// Point-in-triangle by barycentric coordinates in single precision.
#include "Support/Geometry.h"

bool PointInTriangle(float px, float py, float ax, float ay, float bx, float by, float cx, float cy)
{
    const float ex = cx - ax, ey = cy - ay;  // e = c - a
    const float fx = bx - ax, fy = by - ay;  // f = b - a
    const float gx = px - ax, gy = py - ay;  // g = p - a
    const float ee = ex * ex + ey * ey, ef = ex * fx + ey * fy, eg = ex * gx + ey * gy;
    const float ff = fx * fx + fy * fy, fg = fx * gx + fy * gy;
    const float inv = 1.0f / (ee * ff - ef * ef);
    const float u = (ff * eg - ef * fg) * inv;
    const float v = (ee * fg - ef * eg) * inv;
    // A degenerate triangle gives an infinite or NaN inverse: every test fails.
    return u >= 0 && v >= 0 && u + v < 1;
}
