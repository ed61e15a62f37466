// The 4x4 float matrices of the drawing transforms: products, rotations,
// translations and the view and projection builders.
#include "Support/Matrix.h"

#include <cmath>
#include <cstring>

namespace {

// Pi divided by 180, so 90 degrees becomes about 1.5708 radians.
constexpr float kDegToRad = 0.017453292f;

void Identity(float* m)
{
    memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// Divides by the length in place with no test for zero, so callers must pass a vector that has a
// direction.
void Normalise(float* v)
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
}

void Cross(float* out, const float* a, const float* b)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

using Float4 = float __attribute__((vector_size(16)));

// Copies the four floats instead of casting the pointer, because the matrices are plain float
// arrays that need not lie on a 16-byte boundary.
Float4 Load(const float* p)
{
    Float4 v;
    memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

void MatrixMultiply(float* result, const float* a, const float* b)
{
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float sum = a[4 * r] * b[c];
            for (int k = 1; k < 4; ++k) sum += a[4 * r + k] * b[4 * k + c];
            result[4 * r + c] = sum;
        }
    }
}

void MatrixMultiplyFast(float* result, const float* a, const float* b)
{
    const Float4 b0 = Load(b), b1 = Load(b + 4), b2 = Load(b + 8), b3 = Load(b + 12);
    for (int r = 0; r < 4; ++r) {
        const float* row = a + 4 * r;
        // Row r of the product is the rows of b weighted by the four elements of row r of a. The
        // terms are added in the same order as in MatrixMultiply.
        const Float4 sum = row[0] * b0 + row[1] * b1 + row[2] * b2 + row[3] * b3;
        memcpy(result + 4 * r, &sum, sizeof sum);
    }
}

void MatrixRotationX(float* m, float degrees)
{
    const float angle = degrees * kDegToRad;
    const float c = std::cos(angle), s = std::sin(angle);
    Identity(m);
    m[5] = c;
    m[6] = -s;
    m[9] = s;
    m[10] = c;
}

void MatrixRotationY(float* m, float degrees)
{
    const float angle = degrees * kDegToRad;
    const float c = std::cos(angle), s = std::sin(angle);
    Identity(m);
    m[0] = c;
    m[2] = s;
    m[8] = -s;
    m[10] = c;
}

void MatrixRotationZ(float* m, float degrees)
{
    const float angle = degrees * kDegToRad;
    const float c = std::cos(angle), s = std::sin(angle);
    Identity(m);
    m[0] = c;
    m[1] = -s;
    m[4] = s;
    m[5] = c;
}

// Writes each of the 16 elements itself, so no Identity call is needed. The sine signs are the
// reverse of those in the three single-axis builders: 90 degrees about (0,0,1) sends (1,0,0) to
// (0,1,0) here, but MatrixRotationZ sends it to (0,-1,0).
void MatrixRotationAxis(float* m, float* axis, float degrees)
{
    Normalise(axis);
    const float x = axis[0], y = axis[1], z = axis[2];
    const float angle = degrees * kDegToRad;
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    m[0] = t * x * x + c;
    m[1] = t * x * y + z * s;
    m[2] = t * x * z - y * s;
    m[3] = 0.0f;
    m[4] = t * x * y - z * s;
    m[5] = t * y * y + c;
    m[6] = t * y * z + x * s;
    m[7] = 0.0f;
    m[8] = t * x * z + y * s;
    m[9] = t * y * z - x * s;
    m[10] = t * z * z + c;
    m[11] = 0.0f;
    m[12] = m[13] = m[14] = 0.0f;
    m[15] = 1.0f;
}

// Builds the camera axes in order: z towards the target, x from up and z, then y from z and x, so
// up need not be perpendicular to the view. Eye and target must differ and up must not be parallel
// to the view direction, or a zero vector reaches Normalise. The axes form the columns, and the
// last row moves the eye to the origin.
void MatrixLookAt(float* m, const float* eye, const float* target, const float* up)
{
    float z[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    Normalise(z);
    float upUnit[3] = {up[0], up[1], up[2]};
    Normalise(upUnit);
    float x[3];
    Cross(x, upUnit, z);
    Normalise(x);
    float y[3];
    Cross(y, z, x);
    Normalise(y);
    m[0] = x[0], m[1] = y[0], m[2] = z[0], m[3] = 0.0f;
    m[4] = x[1], m[5] = y[1], m[6] = z[1], m[7] = 0.0f;
    m[8] = x[2], m[9] = y[2], m[10] = z[2], m[11] = 0.0f;
    m[12] = -Dot(x, eye), m[13] = -Dot(y, eye), m[14] = -Dot(z, eye), m[15] = 1.0f;
}

void MatrixPerspectiveFov(float* m, float fov, float aspect, float nearZ, float farZ)
{
    Identity(m);
    if (fov == 0.0f || aspect == 0.0f || nearZ == farZ) return;
    const float ys = 1.0f / std::tan(fov * 0.5f);
    // Clears the identity again because m[15] must be 0 here: with m[11] at 1, the output w is the
    // view depth.
    memset(m, 0, 16 * sizeof(float));
    m[0] = ys / aspect;
    m[5] = ys;
    // Maps nearZ to depth 0 and farZ to 1 after the divide by w. With 1 and 101, m[10] is 1.01 and
    // m[14] is -1.01, so z = 101 gives 101 / 101.
    m[10] = farZ / (farZ - nearZ);
    m[11] = 1.0f;
    m[14] = -nearZ * farZ / (farZ - nearZ);
}

void MatrixPerspective(float* m, float width, float height, float nearZ, float farZ)
{
    Identity(m);
    if (width == 0.0f || height == 0.0f || nearZ == farZ) return;
    memset(m, 0, 16 * sizeof(float));
    // Width and height are measured on the near plane, so no angle is needed.
    m[0] = 2.0f * nearZ / width;
    m[5] = 2.0f * nearZ / height;
    m[10] = farZ / (farZ - nearZ);
    m[11] = 1.0f;
    m[14] = -nearZ * farZ / (farZ - nearZ);
}

void MatrixOrtho(float* m, float width, float height, float nearZ, float farZ)
{
    Identity(m);
    if (width == 0.0f || height == 0.0f || nearZ == farZ) return;
    m[0] = 2.0f / width;
    m[5] = 2.0f / height;
    // Depth is linear and w stays 1, as m[11] keeps its zero from Identity.
    m[10] = 1.0f / (farZ - nearZ);
    m[14] = nearZ / (nearZ - farZ);
    m[15] = 1.0f;
}
