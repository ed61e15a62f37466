// The matrix built-ins called in-process: the builders, products and
// transformed points, their messages, and the matrix stack's limits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/ValueLayerFixture.h"
#include "Graphics/Graphics3D_Builtins.h"

using namespace valuetest;

namespace {

// Calls the matrix built-ins and compares their results as flat lists of 16 numbers. Matrices are
// stored row by row with the translation in the last row, and points are row vectors, so in a
// product the left matrix acts first. Matrix() builds the script array, Call() runs a built-in and
// passes its result to Reals(), which unpacks and frees it, and ExpectNear() compares the numbers.
// The matrix stack is global, so the fixture clears it before each test.
RValue Matrix(std::vector<double> values)
{
    RValue v;
    SetResultArrayOfReals(&v, 0);
    v.pArray->Resize(static_cast<int32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) SetReal(&v.pArray->m_elements[i], values[i]);
    return v;
}

std::vector<double> Reals(RValue v)
{
    std::vector<double> out;
    // Anything but an array gives an empty list, which then fails the size check in ExpectNear.
    if (v.Kind() == VALUE_ARRAY)
        for (int32_t i = 0; i < v.pArray->m_length; ++i) out.push_back(v.pArray->m_elements[i].val);
    // Releases the value handed in, so callers pass a result they no longer need.
    FreeValue(&v);
    return out;
}

std::vector<double> Call(BuiltinFunction f, std::initializer_list<RValue> args) { return Reals(CallBuiltin(f, args)); }

void ExpectNear(const std::vector<double>& got, const std::vector<double>& want)
{
    // ASSERT ends only this helper, which is enough to keep the loop from indexing past the
    // shorter list.
    ASSERT_EQ(got.size(), want.size());
    // The tolerance grows with the expected value: 1e-6 at 0, 1.1e-5 at 10.
    for (size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-6 * (1 + std::fabs(want[k]))) << k;
}

const std::vector<double> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const std::vector<double> kTranslate = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
// A quarter turn that takes x to y.
const std::vector<double> kTurn = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class MatrixBuiltins : public ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        RValue r;
        F_MatrixStackClear(r, nullptr, nullptr, 0, nullptr);
    }
};

TEST_F(MatrixBuiltins, BuildersFollowTheRowVectorConvention)
{
    ExpectNear(Call(F_MatrixBuildIdentity, {}), kIdentity);
    // z rotation 90: c = -90 degrees in radians, so sin c = -1.
    ExpectNear(Call(F_MatrixBuild, {Real(0), Real(0), Real(0), Real(0), Real(0), Real(90), Real(1), Real(1), Real(1)}),
               {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // The point (1, 0, 0) turned, scaled (2, 3, 4) and moved (10, 20, 30).
    RValue m = CallBuiltin(F_MatrixBuild, {Real(10), Real(20), Real(30), Real(0), Real(0), Real(90), Real(2), Real(3), Real(4)});
    // (1, 0, 0) turns to (0, -1, 0), scales to (0, -3, 0) and moves to (10, 17, 30). Scaling
    // before the turn would use the x factor 2 and give 18.
    ExpectNear(Call(F_MatrixTransformVertex, {m, Real(1), Real(0), Real(0)}), {10, 17, 30});
    EXPECT_EQ(BuiltinErrorOf(F_MatrixBuild, {Real(0)}), "Illegal argument count or type");
    // Look from (0, 0, -10) at the origin: the eye's offset lands in the translation.
    ExpectNear(Call(F_MatrixBuildLookAt, {Real(0), Real(0), Real(-10), Real(0), Real(0), Real(0), Real(0), Real(1), Real(0)}),
               {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 10, 1});
    // A width of zero gives the identity without an error, unlike the perspective builders below.
    ExpectNear(Call(F_MatrixBuildProjectionOrtho, {Real(0), Real(1), Real(1), Real(2)}), kIdentity);
    // 2 / 4 = 0.5, 2 / 2 = 1 and 1 / (10 - 0) = 0.1. The near plane at 0 leaves no depth offset.
    ExpectNear(Call(F_MatrixBuildProjectionOrtho, {Real(4), Real(2), Real(0), Real(10)}),
               {0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, 1});
    EXPECT_EQ(BuiltinErrorOf(F_MatrixBuildProjectionPerspective, {Real(0), Real(1), Real(1), Real(2)}),
              "matrix_build_projection_perspective() - can't have width or height of zero");
    EXPECT_EQ(BuiltinErrorOf(F_MatrixBuildProjectionPerspectiveFov, {Real(60), Real(0), Real(1), Real(100)}),
              "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
    // Near and far are both 1, so there is no depth range to divide by and the identity comes
    // back.
    ExpectNear(Call(F_MatrixBuildProjectionPerspectiveFov, {Real(60), Real(1.5), Real(1), Real(1)}), kIdentity);
    // 90 degrees: 1 / tan(45 degrees) = 1; aspect 2 halves m0.
    ExpectNear(Call(F_MatrixBuildProjectionPerspectiveFov, {Real(90), Real(2), Real(1), Real(3)}),
               {0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.5, 1, 0, 0, -1.5, 0});
}

TEST_F(MatrixBuiltins, ProductsApplyTheFirstMatrixFirst)
{
    // Turn, then move: (1, 0, 0) -> (0, 1, 0) -> (5, 7, 7).
    RValue p = CallBuiltin(F_MatrixMultiply, {Matrix(kTurn), Matrix(kTranslate)});
    // The opposite order would move first, to (6, 6, 7), and then turn that to (-6, 6, 7).
    ExpectNear(Call(F_MatrixTransformVertex, {p, Real(1), Real(0), Real(0)}), {5, 7, 7});
    // No divide by w.
    RValue persp = CallBuiltin(F_MatrixBuildProjectionPerspective, {Real(2), Real(2), Real(1), Real(3)});
    // Near 1 and far 3 give a depth scale of 1.5 and an offset of -1.5, so z = 2 * 1.5 - 1.5 =
    // 1.5. Here w is 2, and dividing by it would give (0.5, 0.5, 0.75).
    ExpectNear(Call(F_MatrixTransformVertex, {persp, Real(1), Real(1), Real(2)}), {1, 1, 1.5});
    EXPECT_EQ(BuiltinErrorOf(F_MatrixMultiply, {Matrix(kTurn)}), "Illegal argument count expected 2 got 1");
    EXPECT_EQ(BuiltinErrorOf(F_MatrixMultiply, {Matrix(kTurn), Real(1)}), "Illegal argument type expected array");
    EXPECT_EQ(BuiltinErrorOf(F_MatrixMultiply, {Matrix(kTurn), Matrix({1, 2})}),
              "Illegal matrix expected array with 16 elements");
    EXPECT_EQ(BuiltinErrorOf(F_MatrixTransformVertex, {Real(1), Real(0), Real(0), Real(0)}), "Illegal argument type");
    EXPECT_EQ(BuiltinErrorOf(F_MatrixTransformVertex, {Matrix({1, 2, 3}), Real(0), Real(0), Real(0)}),
              "Illegal argument type");
    // 3 and -1 are refused as types, while 2 gets as far as the check of the matrix itself.
    EXPECT_EQ(BuiltinErrorOf(F_MatrixSet, {Real(3), Matrix(kTurn)}), "Illegal matrix type");
    EXPECT_EQ(BuiltinErrorOf(F_MatrixGet, {Real(-1)}), "Illegal matrix type");
    EXPECT_EQ(BuiltinErrorOf(F_MatrixSet, {Real(2), Matrix({1})}), "Illegal matrix");
    EXPECT_EQ(BuiltinErrorOf(F_MatrixSet, {Real(2), Real(1)}), "Illegal matrix");
}

TEST_F(MatrixBuiltins, TheStackHoldsFiftyAboveItsBase)
{
    // Push T then R: the top is R x T, a point goes through R first.
    CallBuiltin(F_MatrixStackPush, {Matrix(kTranslate)});
    CallBuiltin(F_MatrixStackPush, {Matrix(kTurn)});
    RValue top = CallBuiltin(F_MatrixStackTop, {});
    ExpectNear(Call(F_MatrixTransformVertex, {top, Real(1), Real(0), Real(0)}), {5, 7, 7});
    // These four refusals must leave the stack as it is, because the loop below counts on exactly
    // two pushes so far.
    EXPECT_EQ(BuiltinErrorOf(F_MatrixStackPush, {Real(1)}), "matrix_stack_push() - argument must be matrix");
    EXPECT_EQ(BuiltinErrorOf(F_MatrixStackPush, {Matrix({1})}), "matrix_stack_push() - matrix not valid");
    EXPECT_EQ(BuiltinErrorOf(F_MatrixStackSet, {Real(1)}), "matrix_stack_set() - expects matrix");
    EXPECT_EQ(BuiltinErrorOf(F_MatrixStackSet, {Matrix({1})}), "matrix_stack_set() - Illegal matrix");
    // 48 more pushes, here without a matrix, bring the total to 50. An empty string means that no
    // error was raised.
    for (int k = 2; k < 50; ++k) EXPECT_EQ(BuiltinErrorOf(F_MatrixStackPush, {}), "") << k;
    EXPECT_EQ(BuiltinErrorOf(F_MatrixStackPush, {}), "matrix_stack_push() - stack is full");
    EXPECT_EQ(CallBuiltin(F_MatrixStackIsEmpty, {}).val, 0);
    CallBuiltin(F_MatrixStackClear, {});
    EXPECT_EQ(CallBuiltin(F_MatrixStackIsEmpty, {}).val, 1);
    // Popping at the base resets slot 0, also after a set.
    CallBuiltin(F_MatrixStackSet, {Matrix(kTurn)});
    // Set writes the top slot in place, which at the base is slot 0.
    ExpectNear(Call(F_MatrixStackTop, {}), kTurn);
    CallBuiltin(F_MatrixStackPop, {});
    // A pop at the base raises no error and does not go below slot 0; the turn stored there gives
    // way to the identity.
    EXPECT_EQ(CallBuiltin(F_MatrixStackIsEmpty, {}).val, 1);
    ExpectNear(Call(F_MatrixStackTop, {}), kIdentity);
}

} // namespace
