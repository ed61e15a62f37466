// The matrix built-ins: script matrices (arrays of 16 numbers, row-major,
// row vectors) built, combined and exchanged with the device's world, view
// and projection matrices, and the shared matrix stack (Graphics_MatrixStack.cpp).
#include "Graphics/Graphics3D_Builtins.h"

#include <cmath>
#include <cstring>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_MatrixStack.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_View.h"
#include "Graphics/VertexBatch.h"
#include "Support/Matrix.h"

namespace {
// Moves matrices between script arrays and plain float[16] buffers around each operation. Builders
// and getters fill a local buffer and pass it to Result; functions that take a matrix check it
// with IsMatrix before Read, which does no checking itself. The world matrix is kept by the view
// layer, while view and projection are exchanged directly with the device. The stack functions all
// work on one shared stack, and a failed check raises an error and returns before anything is
// changed.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr float kDegToRad = 0.017453292f;

void Result(RValue& result, const float m[16])
{
    // Begins with an empty array and grows it to 16, so each call hands the script a fresh array
    // that shares nothing with m.
    SetResultArrayOfReals(&result, 0);
    result.pArray->Resize(16);
    for (int k = 0; k < 16; ++k) SetReal(&result.pArray->m_elements[k], m[k]);
}

// A value that is an array with 16 elements to read.
bool IsMatrix(const RValue* v)
{
    // The kind is tested before pArray is read, and the array before its elements. The length must
    // be exactly 16; a longer array is refused too.
    return v->Kind() == VALUE_ARRAY && v->pArray && v->pArray->m_elements && v->pArray->m_length == 16;
}

void Read(const RValue* v, float m[16])
{
    // Relies on IsMatrix having passed for v. Elements that are not plain reals go through
    // ValueToReal, and all are narrowed to float.
    for (int k = 0; k < 16; ++k) {
        const RValue* e = &v->pArray->m_elements[k];
        m[k] = static_cast<float>(e->Kind() == VALUE_REAL ? e->val : ValueToReal(e));
    }
}

// The kind argument of matrix_get and matrix_set; false after the error.
bool Kind(RValue* args, int32_t argc, DeviceMatrix* which)
{
    // The unsigned cast lets one comparison refuse both ends: -1 becomes 4294967295, which is
    // above 2.
    const auto kind = static_cast<uint32_t>(BRGetInt32(args, argc, 0));
    if (kind > 2) {
        RaiseErrorText("Illegal matrix type");
        return false;
    }
    *which = static_cast<DeviceMatrix>(kind);
    return true;
}

// Float arguments through the count-checked reader.
float Arg(RValue* args, int32_t argc, int32_t i) { return static_cast<float>(BRGetReal(args, argc, i)); }

} // namespace

void F_MatrixGet(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    DeviceMatrix which;
    if (!Kind(args, argc, &which)) return;
    float m[16];
    // The world matrix comes from the view layer's copy and needs no device. For the other two,
    // identity stands in when there is no device or it cannot supply the matrix.
    if (which == DeviceMatrix::World) {
        memcpy(m, GetWorldMatrix(), sizeof m);
    } else if (!Graphics_DeviceReady() || !Graphics_CurrentDevice()->GetMatrix(which, m)) {
        memcpy(m, kIdentity, sizeof m);
    }
    Result(result, m);
}

void F_MatrixSet(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    DeviceMatrix which;
    if (!Kind(args, argc, &which)) return;
    if (argc != 2 || !IsMatrix(&args[1])) return RaiseErrorText("Illegal matrix");
    float m[16];
    Read(&args[1], m);
    // The world matrix goes through the view layer, where F_MatrixGet reads it back, and this path
    // does not ask for a device.
    if (which == DeviceMatrix::World) {
        MarkMatricesDirty();
        SetWorldMatrix(m);
        return;
    }
    // Without a device a view or projection matrix is dropped with no error.
    if (!Graphics_DeviceReady()) return;
    // Vertices still queued belong to the old matrix, so they must be drawn before it is replaced.
    FlushBatch();
    Graphics_CurrentDevice()->SetMatrix(which, m);
}

void F_MatrixBuildIdentity(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { Result(result, kIdentity); }

void F_MatrixBuild(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The nine numbers are the translation (0 to 2), the angles in degrees about x, y and z (3 to
    // 5) and the scale (6 to 8).
    if (argc != 9) return RaiseErrorText("Illegal argument count or type");
    float v[9];
    for (int k = 0; k < 9; ++k) v[k] = Arg(args, argc, k);
    // The angles are negated on the way to radians. With only a z angle of 90 and scale 1, sc is
    // -1 and cc is 0, so the point (1, 0, 0) turns to (0, -1, 0).
    const float a = v[3] * -kDegToRad, b = v[4] * -kDegToRad, c = v[5] * -kDegToRad;
    const float sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b);
    const float sc = std::sin(c), cc = std::cos(c);
    const float xs = v[6], ys = v[7], zs = v[8];
    // The rotation first, then the scaling along the room axes, then the translation.
    const float m[16] = {(cb * cc - sa * sb * sc) * xs, (sa * sb * cc + cb * sc) * ys, -(sb * ca) * zs, 0,
                         -(ca * sc) * xs, ca * cc * ys, sa * zs, 0,
                         (sb * cc + cb * sa * sc) * xs, (sb * sc - sa * cc * cb) * ys, ca * cb * zs, 0,
                         v[0], v[1], v[2], 1};
    Result(result, m);
}

void F_MatrixBuildLookAt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    float v[9];
    for (int k = 0; k < 9; ++k) v[k] = Arg(args, argc, k);
    float m[16];
    // The nine arguments are three triples, passed as pointers to elements 0, 3 and 6 of one
    // array.
    MatrixLookAt(m, v, v + 3, v + 6);
    Result(result, m);
}

void F_MatrixBuildProjectionOrtho(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    float m[16];
    MatrixOrtho(m, Arg(args, argc, 0), Arg(args, argc, 1), Arg(args, argc, 2), Arg(args, argc, 3));
    Result(result, m);
}

void F_MatrixBuildProjectionPerspective(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float w = Arg(args, argc, 0), h = Arg(args, argc, 1);
    // Only an exact zero is refused; negative sizes go through to MatrixPerspective.
    if (w == 0.0f || h == 0.0f)
        return RaiseErrorText("matrix_build_projection_perspective() - can't have width or height of zero");
    float m[16];
    MatrixPerspective(m, w, h, Arg(args, argc, 2), Arg(args, argc, 3));
    Result(result, m);
}

void F_MatrixBuildProjectionPerspectiveFov(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const float fov = Arg(args, argc, 0), aspect = Arg(args, argc, 1);
    if (fov == 0.0f || aspect == 0.0f)
        return RaiseErrorText("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
    float m[16];
    // Scripts give the angle in degrees and it is converted here: 60 becomes about 1.047. The
    // aspect is passed on unchanged.
    MatrixPerspectiveFov(m, fov * kDegToRad, aspect, Arg(args, argc, 2), Arg(args, argc, 3));
    Result(result, m);
}

void F_MatrixMultiply(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc != 2) return RaiseError("Illegal argument count expected 2 got %d", argc);
    // The whole kind word: an array with flag bits in its upper byte fails too.
    if (args[0].kind != VALUE_ARRAY || args[1].kind != VALUE_ARRAY)
        return RaiseErrorText("Illegal argument type expected array");
    // Comes after the kind test so that an array of the wrong length gets its own message.
    if (!IsMatrix(&args[0]) || !IsMatrix(&args[1]))
        return RaiseErrorText("Illegal matrix expected array with 16 elements");
    // Both inputs are copied out first, so a script may pass the same array twice.
    float a[16], b[16], m[16];
    Read(&args[0], a);
    Read(&args[1], b);
    MatrixMultiply(m, a, b);
    Result(result, m);
}

void F_MatrixTransformVertex(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 4 || args[0].kind != VALUE_ARRAY || !IsMatrix(&args[0])) return RaiseErrorText("Illegal argument type");
    float m[16];
    Read(&args[0], m);
    const float x = Arg(args, argc, 1), y = Arg(args, argc, 2), z = Arg(args, argc, 3);
    // Multiplies the row vector (x, y, z, 1) by the matrix. The fourth column is ignored, so there
    // is no division by w. With an identity matrix whose m[12] is 5, (1, 2, 3) becomes (6, 2, 3).
    SetResultArrayOfReals(&result, 3, double(x * m[0] + y * m[4] + z * m[8] + m[12]),
                          double(x * m[1] + y * m[5] + z * m[9] + m[13]),
                          double(x * m[2] + y * m[6] + z * m[10] + m[14]));
}

void F_MatrixStackPush(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Tested before the arguments, so a full stack is reported even when the matrix is bad too.
    if (MatrixStack_Full()) return RaiseErrorText("matrix_stack_push() - stack is full");
    if (argc == 0) {
        MatrixStack_PushCopy();
        return;
    }
    if (args[0].Kind() != VALUE_ARRAY) return RaiseErrorText("matrix_stack_push() - argument must be matrix");
    if (!IsMatrix(&args[0])) return RaiseErrorText("matrix_stack_push() - matrix not valid");
    float m[16];
    Read(&args[0], m);
    MatrixStack_PushMultiplied(m);
}

void F_MatrixStackPop(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { MatrixStack_Pop(); }

void F_MatrixStackSet(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc != 1 || args[0].Kind() != VALUE_ARRAY) return RaiseErrorText("matrix_stack_set() - expects matrix");
    if (!IsMatrix(&args[0])) return RaiseErrorText("matrix_stack_set() - Illegal matrix");
    // Reads straight into the top entry, so the depth stays the same. The checks above must come
    // first, or a bad argument could leave the entry half written.
    Read(&args[0], MatrixStack_Top());
}

void F_MatrixStackClear(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { MatrixStack_Clear(); }

// The script gets a copy, so changing the returned array does not alter the stack.
void F_MatrixStackTop(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { Result(result, MatrixStack_Top()); }

void F_MatrixStackIsEmpty(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, MatrixStack_IsEmpty() ? 1 : 0); }
