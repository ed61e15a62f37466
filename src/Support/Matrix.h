// 4x4 single-precision matrices of the renderer: row-major, row vectors on the
// left (p' = p x M, translation in m[12..14]), left-handed, angles in degrees
// except the field of view. A x B applies A first.
#pragma once

void MatrixMultiply(float* result, const float* a, const float* b);
// The same product, a whole row at a time with four-wide vectors. result must
// not share storage with a or b (in either form).
void MatrixMultiplyFast(float* result, const float* a, const float* b);

void MatrixRotationX(float* result, float degrees);
void MatrixRotationY(float* result, float degrees);
void MatrixRotationZ(float* result, float degrees);
// Normalises axis (three floats) in place.
void MatrixRotationAxis(float* result, float* axis, float degrees);
void MatrixLookAt(float* result, const float* eye, const float* target, const float* up);

// Degenerate arguments give the identity.
void MatrixPerspectiveFov(float* result, float fov, float aspect, float nearZ, float farZ);
void MatrixPerspective(float* result, float width, float height, float nearZ, float farZ);
void MatrixOrtho(float* result, float width, float height, float nearZ, float farZ);
