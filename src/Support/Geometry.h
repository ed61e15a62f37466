// Plane geometry shared by the game built-ins and drawing: containment of a
// point in a triangle, in single precision.
#pragma once

// Inside when the barycentric u, v satisfy u >= 0, v >= 0, u + v < 1: points
// on the edge from b to c are outside, those on the two edges at a inside;
// a degenerate triangle contains nothing.
bool PointInTriangle(float px, float py, float ax, float ay, float bx, float by, float cx, float cy);
