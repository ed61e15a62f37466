// 4x4 matrices against values computed independently in Python (float32
// rounding emulated for the product, double precision elsewhere).
#include <gtest/gtest.h>

#include <cmath>

#include "Support/Matrix.h"

namespace {

// Compares products, rotations, view and projection matrices with fixed reference values, and
// sends row vectors through some of them to check the direction of turn. A matrix is sixteen
// floats stored row by row, and because vectors multiply from the left, the translation sits in
// elements 12 to 14. Products must match to the last bit, while results that go through
// trigonometry or square roots get a small tolerance. Degenerate projection arguments are expected
// to give the identity.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void ExpectNear(const float* actual, const float* expected, float tolerance, const char* what)
{
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << what << " m[" << i << "]";
}

// Uses float equality with no tolerance. A zero matches a negative zero, but a NaN matches
// nothing, so it fails here.
void ExpectExact(const float* actual, const float* expected, const char* what)
{
    for (int i = 0; i < 16; ++i) EXPECT_EQ(actual[i], expected[i]) << what << " m[" << i << "]";
}

// p x M for the row vector p.
void Transform(float* out, const float* p, const float* m)
{
    for (int c = 0; c < 4; ++c) out[c] = p[0] * m[c] + p[1] * m[4 + c] + p[2] * m[8 + c] + p[3] * m[12 + c];
}

TEST(Matrix, ProductsMatchFloat32ReferenceExactly)
{
    const float a[16] = {-1.7300000190734863f, -1.3600000143051147f, -0.9900000095367432f, -0.6200000047683716f,
                         -0.25f,               0.11999999731779099f, 0.49000000953674316f, 0.8600000143051147f,
                         1.2300000190734863f,  1.600000023841858f,   1.9700000286102295f,  2.3399999141693115f,
                         2.7100000381469727f,  3.0799999237060547f,  3.450000047683716f,   3.819999933242798f};
    const float b[16] = {-1.899999976158142f, 1.809999942779541f,   -0.3100000023841858f, 3.4000000953674316f,
                         1.2799999713897705f, -0.8399999737739563f, 2.869999885559082f,   0.75f,
                         -1.3700000047683716f, 2.3399999141693115f, 0.2199999988079071f,  -1.899999976158142f,
                         1.809999942779541f,  -0.3100000023841858f, 3.4000000953674316f,  1.2799999713897705f};
    // These depend on rounding to float32 during the product; summing in double precision and
    // rounding once at the end can change the last bit.
    const float expected[16] = {1.7802999019622803f, -4.11329984664917f,   -5.692699909210205f, -5.814600467681885f,
                                1.5139000415802002f, 0.32670003175735474f, 3.453700065612793f,  -0.5901999473571777f,
                                1.247499942779541f,  4.76669979095459f,    12.600099563598633f, 4.634200096130371f,
                                0.9810991287231445f, 9.20669937133789f,    21.74650001525879f,  9.858600616455078f};
    float r[16];
    MatrixMultiply(r, a, b);
    ExpectExact(r, expected, "MatrixMultiply");
    float fast[16];
    // Must round exactly as the plain product does, so reordering its additions or fusing them
    // with the multiplications can break this check.
    MatrixMultiplyFast(fast, a, b);
    ExpectExact(fast, expected, "MatrixMultiplyFast");
    MatrixMultiply(r, a, kIdentity);
    ExpectExact(r, a, "A x I");
}

TEST(Matrix, RotationsMoveRowVectors)
{
    float m[16];
    const float x[4] = {1, 0, 0, 1};
    float out[4];
    MatrixRotationZ(m, 90);
    // The vector (1, 0, 0, 1) picks out row 0 plus row 3, so the result shows directly where the x
    // axis goes: to -y for +90 degrees.
    Transform(out, x, m);
    EXPECT_NEAR(out[0], 0, 1e-6);
    EXPECT_NEAR(out[1], -1, 1e-6);
    EXPECT_NEAR(out[3], 1, 1e-6);

    // Length 2 on purpose: the function writes the normalised axis back into the caller's array,
    // so the array cannot be const.
    float axis[3] = {0, 0, 2};
    MatrixRotationAxis(m, axis, 90);
    EXPECT_EQ(axis[2], 1.0f) << "the axis is normalised in place";
    Transform(out, x, m);
    EXPECT_NEAR(out[0], 0, 1e-6);
    // The same 90 degrees about z now takes x to +y, the opposite turn to MatrixRotationZ.
    // Swapping one function for the other needs the angle negated.
    EXPECT_NEAR(out[1], 1, 1e-6);

    // cos and sin of 37 degrees: 0.798635523, 0.601815006.
    MatrixRotationX(m, 37);
    const float rx[16] = {1, 0, 0, 0, 0, 0.798635523f, -0.601815006f, 0, 0, 0.601815006f, 0.798635523f, 0, 0, 0, 0, 1};
    ExpectNear(m, rx, 1e-6f, "RotationX");
    MatrixRotationY(m, 37);
    const float ry[16] = {0.798635523f, 0, 0.601815006f, 0, 0, 1, 0, 0, -0.601815006f, 0, 0.798635523f, 0, 0, 0, 0, 1};
    ExpectNear(m, ry, 1e-6f, "RotationY");

    float general[3] = {1, 2, 3};
    MatrixRotationAxis(m, general, 30);
    // The unit axis is (1, 2, 3) / sqrt(14). Element 0 is cos 30 + x * x * (1 - cos 30) = 0.8660 +
    // 0.0714 * 0.1340 = 0.8756.
    const float ra[16] = {0.875595011f,  0.420031102f,   -0.238552405f, 0, -0.381752644f, 0.904303855f,
                          0.191048312f,  0,              0.295970092f,  -0.0762129371f, 0.952151927f, 0,
                          0,             0,              0,             1};
    ExpectNear(m, ra, 1e-6f, "RotationAxis");

    // A zero axis has no direction: normalising it divides 0 by 0, and the NaN carries through to
    // the matrix. A caller has to rule this out beforehand.
    float zero[3] = {0, 0, 0};
    MatrixRotationAxis(m, zero, 45);
    EXPECT_TRUE(std::isnan(m[0]));
}

TEST(Matrix, LookAtBuildsTheViewBasis)
{
    float m[16];
    const float eye[3] = {0, 0, -10}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    MatrixLookAt(m, eye, target, up);
    float expected[16];
    std::copy(kIdentity, kIdentity + 16, expected);
    // The eye looks along +z with y up, so the basis is the identity. What is left is the
    // translation, minus the eye's z: -(-10) = 10.
    expected[14] = 10;
    ExpectNear(m, expected, 1e-6f, "LookAt along z");

    // Here up is neither of unit length nor perpendicular to the view. The third column is the
    // view direction (3, -3, 4) / sqrt(34) = (0.5145, -0.5145, 0.6860), and element 14 is minus
    // its dot product with the eye, -1.5435.
    const float eye2[3] = {1, 2, 3}, target2[3] = {4, -1, 7}, up2[3] = {0, 2, 0.5f};
    MatrixLookAt(m, eye2, target2, up2);
    const float general[16] = {0.838054074f, 0.181547479f, 0.514495755f,  0, 0.132324327f, 0.847221571f,
                               -0.514495755f, 0,           -0.52929731f,  0.499255569f, 0.685994341f, 0,
                               0.485189201f, -3.37375733f, -1.54348727f, 1};
    ExpectNear(m, general, 2e-6f, "LookAt general");
}

TEST(Matrix, ProjectionsAndTheirDegenerateArguments)
{
    float m[16];
    MatrixOrtho(m, 640, 480, 0, 1);
    float ortho[16] = {};
    // Depth from 0 to 1 maps onto itself, so element 10 is 1 / (1 - 0) = 1 and the depth offset is
    // 0.
    ortho[0] = 2.0f / 640, ortho[5] = 2.0f / 480, ortho[10] = 1, ortho[14] = 0, ortho[15] = 1;
    ExpectExact(m, ortho, "Ortho");

    // The angle is vertical and in radians, unlike the degrees the rotations take. Element 5 is 1
    // / tan(30 degrees) = 1.7321, and dividing by the aspect 16 / 9 gives 0.9743 for element 0.
    MatrixPerspectiveFov(m, static_cast<float>(M_PI / 3), 16.0f / 9.0f, 0.1f, 100);
    float fov[16] = {};
    fov[0] = 0.974278579f, fov[5] = 1.73205081f, fov[10] = 1.001001f, fov[11] = 1, fov[14] = -0.1001001f;
    ExpectNear(m, fov, 1e-6f, "PerspectiveFov");

    MatrixPerspective(m, 640, 480, 1, 1000);
    float persp[16] = {};
    // The width and height are measured at the near plane: 2 * 1 / 640 = 0.003125. The depth scale
    // is 1000 / (1000 - 1) = 1.001001.
    persp[0] = 0.003125f, persp[5] = 0.00416666667f, persp[10] = 1.001001f, persp[11] = 1, persp[14] = -1.001001f;
    ExpectNear(m, persp, 1e-6f, "Perspective");

    // Equal planes, a zero angle and a zero width or height would each lead to a division by zero;
    // the result is the exact identity instead.
    MatrixPerspectiveFov(m, 1, 1, 5, 5);
    ExpectExact(m, kIdentity, "Fov near = far");
    MatrixPerspectiveFov(m, 0, 1, 1, 5);
    ExpectExact(m, kIdentity, "Fov zero");
    MatrixPerspective(m, 640, 0, 1, 5);
    ExpectExact(m, kIdentity, "Perspective zero height");
    MatrixOrtho(m, 0, 480, 0, 1);
    ExpectExact(m, kIdentity, "Ortho zero width");
}

} // namespace
