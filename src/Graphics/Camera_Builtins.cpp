// The camera and view built-ins. They are registered at runner initialisation,
// before the groups, so they hold the lowest function ids. Camera ids that
// name no camera change nothing and leave the result -1.
#include "Graphics/Graphics_Services.h"

#include <string>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Graphics/Graphics_CameraManager.h"
#include "Room/Room_Variables.h"

namespace {

// The preset result, the exact count (else the wrong-count message) and the camera.
Camera* Prepare(RValue& result, int32_t argc, int32_t wanted, const char* name, RValue* args)
{
    // The result is preset before either check, so a wrong count or an id without a camera both
    // leave -1. The handlers that only change a camera never write the result again, so they
    // answer -1 on success too.
    SetReal(&result, -1.0);
    // The count is tested before any argument is read. A camera returned from here therefore
    // proves that args[0] to args[wanted - 1] exist, and callers rely on that when they index args
    // without passing argc.
    if (argc != wanted) {
        RaiseError("%s() - wrong number of arguments", name);
        return nullptr;
    }
    return GetCamera(BRGetInt32(args, 0));
}

// Hands a matrix to the script as a flat array of 16 reals. The values are copied, so a script
// that edits the array does not change the camera; it has to pass the array back through one of
// the matrix setters.
void ResultMatrix(RValue& result, const float m[16])
{
    SetResultArrayOfReals(&result, 0);
    // The array starts empty, and the loop writes straight into m_elements, so the resize has to
    // come first.
    result.pArray->Resize(16);
    for (int k = 0; k < 16; ++k) SetReal(&result.pArray->m_elements[k], m[k]);
}

void F_CameraCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1.0);
    if (argc != 0) return RaiseErrorText("camera_create() - doesn't take any arguments");
    SetReal(&result, CreateCamera()->id);
}

// Only the first four arguments are required. Extra ones are accepted up to index 9 and anything
// after that is ignored, which is why the exact count test in Prepare is not used here.
void F_CameraCreateView(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1.0);
    if (argc < 4) return RaiseErrorText("camera_create_view() - must have at least 4 arguments");
    Camera* c = CreateCamera();
    SetReal(&result, c->id);
    c->viewX = BRGetFloat(args, 0);
    c->viewY = BRGetFloat(args, 1);
    c->viewWidth = BRGetFloat(args, 2);
    c->viewHeight = BRGetFloat(args, 3);
    // The optional arguments go by position, so a script that wants a border must also give angle,
    // target and both speeds. With six arguments, angle and target are taken from the call, the
    // speeds stay -1 and the borders 0.
    c->angle = argc > 4 ? BRGetFloat(args, 4) : 0.0f;
    c->target = argc > 5 ? BRGetInt32(args, 5) : -1;
    c->speedX = argc > 6 ? BRGetFloat(args, 6) : -1.0f;
    c->speedY = argc > 7 ? BRGetFloat(args, 7) : -1.0f;
    c->borderX = argc > 8 ? BRGetFloat(args, 8) : 0.0f;
    c->borderY = argc > 9 ? BRGetFloat(args, 9) : 0.0f;
    // Runs last because it needs the finished position and size. The projection is given the
    // centre of the view, not its corner: a view at 100, 50 sized 640 by 480 passes 420, 290.
    BuildOrthoProjection(c, c->viewX + c->viewWidth * 0.5f, c->viewY + c->viewHeight * 0.5f);
}

void F_CameraDestroy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // A null from Prepare covers both the wrong count, already reported, and an unknown id, which
    // passes silently.
    if (Camera* c = Prepare(result, argc, 1, "camera_destroy", args)) DestroyCamera(c->id);
}

void F_CameraApply(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (Camera* c = Prepare(result, argc, 1, "camera_apply", args)) Camera_Apply(c);
}

void F_CameraGetActive(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // No active camera is a normal state here and answers -1, the same value the other built-ins
    // give for a missing camera.
    const Camera* c = GetActiveCamera();
    SetReal(&result, c ? c->id : -1);
}

void F_CameraGetDefault(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Goes through the id each time instead of keeping a pointer, so a default id that no longer
    // names a camera answers -1.
    const Camera* c = GetCamera(g_DefaultCameraId);
    SetReal(&result, c ? c->id : -1);
}

void F_CameraSetDefault(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The new id is looked up before it is stored. One that names no camera leaves the previous
    // default in force, and no error is raised here.
    const int32_t id = BRGetInt32(args, argc, 0);
    if (GetCamera(id)) g_DefaultCameraId = id;
}

// The 16 elements of a matrix argument; false after the error.
bool MatrixArgument(RValue* value, const char* name, float m[16])
{
    // The kind is tested first, so pArray is read only when the value really is an array.
    if (value->Kind() != VALUE_ARRAY || !value->pArray) {
        RaiseError("%s() - array invalid (has it been created properly?)", name);
        return false;
    }
    // The array must be flat and exactly 16 long. Four rows of four have an outer length of 4 and
    // are refused.
    if (value->pArray->m_length != 16 || !value->pArray->m_elements) {
        RaiseError("%s() - must be 16 entries in array", name);
        return false;
    }
    // Fills the caller's buffer and not the camera, so the camera is still untouched while the
    // elements are being converted.
    for (int k = 0; k < 16; ++k) m[k] = BRGetFloat(value->pArray->m_elements, k);
    return true;
}

// One body serves both matrix setters; View selects the name used in errors and the setter that is
// called.
template <bool View>
void F_CameraSetMat(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* name = View ? "camera_set_view_mat" : "camera_set_proj_mat";
    Camera* c = Prepare(result, argc, 2, name, args);
    float m[16];
    // The camera test has to stay on the left. After a wrong count args[1] may not exist, and the
    // short circuit keeps it from being read. A refused array returns before the rebuild, so a
    // pending change stays pending.
    if (!c || !MatrixArgument(&args[1], name, m)) return;
    // A pending position change is folded in before one of the two is replaced.
    if (c->dirty) Camera_Rebuild(c);
    if (View)
        Camera_SetViewMat(c, m);
    else
        Camera_SetProjMat(c, m);
}

// The enumerators index both name tables below, so all three must keep the same order.
enum class Script { Update, Begin, End };
constexpr const char* kSetScriptNames[] = {"camera_set_update_script", "camera_set_begin_script",
                                           "camera_set_end_script"};
constexpr const char* kGetScriptNames[] = {"camera_get_update_script", "camera_get_begin_script",
                                           "camera_get_end_script"};

template <Script S>
void F_CameraSetScript(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Camera* c = Prepare(result, argc, 2, kSetScriptNames[static_cast<int>(S)], args);
    if (!c) return;
    // S is fixed when the template is instantiated, so exactly one of these three calls applies.
    // The argument is passed on as a whole value, with no conversion to a number here.
    if (S == Script::Update) Camera_SetUpdateScript(c, &args[1]);
    if (S == Script::Begin) Camera_SetBeginScript(c, &args[1]);
    if (S == Script::End) Camera_SetEndScript(c, &args[1]);
}

template <Script S>
void F_CameraGetScript(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Camera* c = Prepare(result, argc, 1, kGetScriptNames[static_cast<int>(S)], args);
    if (!c) return;
    // Replaces the -1 preset by Prepare with the value the camera holds, whatever its kind.
    AssignValue(&result, S == Script::Update ? &c->updateScript : S == Script::Begin ? &c->beginScript : &c->endScript);
}

// Two-float setters: position and size mark the camera dirty, speed and border do not.
enum class Pair { Pos, Size, Speed, Border };
constexpr const char* kPairNames[] = {"camera_set_view_pos", "camera_set_view_size", "camera_set_view_speed",
                                      "camera_set_view_border"};

// Setters that move or resize the view only store the numbers and raise the dirty flag. The
// matrices are brought up to date later, for example when a matrix getter finds the flag set.
template <Pair P>
void F_CameraSetPair(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Camera* c = Prepare(result, argc, 3, kPairNames[static_cast<int>(P)], args);
    if (!c) return;
    // Both numbers are converted before either is stored, so position, size, speed and border
    // change as a pair.
    const float a = BRGetFloat(args, 1), b = BRGetFloat(args, 2);
    switch (P) {
    case Pair::Pos: c->viewX = a, c->viewY = b, c->dirty = true; break;
    case Pair::Size: c->viewWidth = a, c->viewHeight = b, c->dirty = true; break;
    case Pair::Speed: c->speedX = a, c->speedY = b; break;
    case Pair::Border: c->borderX = a, c->borderY = b; break;
    }
}

void F_CameraSetViewAngle(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Camera* c = Prepare(result, argc, 2, "camera_set_view_angle", args);
    if (!c) return;
    // The angle goes into the rebuilt matrices as position and size do, so it needs the flag as
    // well.
    c->angle = BRGetFloat(args, 1);
    c->dirty = true;
}

void F_CameraSetViewTarget(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The target is stored without marking the camera dirty. A value of -1 is what
    // camera_create_view uses when no target is given.
    if (Camera* c = Prepare(result, argc, 2, "camera_set_view_target", args)) c->target = BRGetInt32(args, 1);
}

void F_CameraGetViewMat(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Camera* c = Prepare(result, argc, 1, "camera_get_view_mat", args);
    if (!c) return;
    // Without this, a script that sets the position and then asks for the matrix would get the one
    // from before the move.
    if (c->dirty) Camera_Rebuild(c);
    ResultMatrix(result, c->view);
}

void F_CameraGetProjMat(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    Camera* c = Prepare(result, argc, 1, "camera_get_proj_mat", args);
    if (!c) return;
    if (c->dirty) Camera_Rebuild(c);
    float m[16];
    // The script receives what Camera_DeviceProjection writes into this local buffer, not a matrix
    // field read directly as in F_CameraGetViewMat. The rebuild comes first so that it works from
    // current values.
    Camera_DeviceProjection(c, m);
    ResultMatrix(result, m);
}

// The order is shared with kFieldNames and with the values list in F_CameraGetField. A new field
// must take the same place in all three.
enum class Field { X, Y, Width, Height, SpeedX, SpeedY, BorderX, BorderY, Angle, Target };
constexpr const char* kFieldNames[] = {"camera_get_view_x",        "camera_get_view_y",
                                       "camera_get_view_width",    "camera_get_view_height",
                                       "camera_get_view_speed_x",  "camera_get_view_speed_y",
                                       "camera_get_view_border_x", "camera_get_view_border_y",
                                       "camera_get_view_angle",    "camera_get_view_target"};

template <Field F>
void F_CameraGetField(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // No rebuild is needed, since these are the plain stored numbers: a position set a moment ago
    // reads back at once even while the camera is dirty.
    const Camera* c = Prepare(result, argc, 1, kFieldNames[static_cast<int>(F)], args);
    if (!c) return;
    // The last entry only fills the slot of Target, which is read from the camera's own member
    // below, so that the list keeps step with the enum.
    const float values[] = {c->viewX,   c->viewY,   c->viewWidth, c->viewHeight, c->speedX,
                            c->speedY,  c->borderX, c->borderY,   c->angle,      0.0f};
    SetReal(&result, F == Field::Target ? c->target : values[static_cast<int>(F)]);
}

// The "view_" forms of the indexed view variables.
template <ViewField F>
void F_ViewGet(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The first argument is the view index, not a camera id, so Prepare is not involved and
    // View_GetField fills in the result.
    View_GetField(F, BRGetInt32(args, argc, 0), &result);
}

template <ViewField F>
void F_ViewSet(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    RValue value;
    // The second argument is converted to a real and wrapped in a fresh value, so View_SetField is
    // handed a number whatever kind the script passed. It is converted before the view index is.
    SetReal(&value, BRGetReal(args, argc, 1));
    View_SetField(F, BRGetInt32(args, argc, 0), &value);
}

// The number in each row agrees with what its handler checks or reads, such as 3 for the pair
// setters: the camera id and two floats. For camera_create_view it is the minimum, as that handler
// takes up to ten. Change a row and its handler together.
const BuiltinBinding kCameraBuiltins[] = {
    {"camera_create", F_CameraCreate, 0},
    {"camera_create_view", F_CameraCreateView, 4},
    {"camera_destroy", F_CameraDestroy, 1},
    {"camera_apply", F_CameraApply, 1},
    {"camera_get_active", F_CameraGetActive, 0},
    {"camera_get_default", F_CameraGetDefault, 0},
    {"camera_set_default", F_CameraSetDefault, 1},
    {"camera_set_view_mat", F_CameraSetMat<true>, 2},
    {"camera_set_proj_mat", F_CameraSetMat<false>, 2},
    {"camera_set_update_script", F_CameraSetScript<Script::Update>, 2},
    {"camera_set_begin_script", F_CameraSetScript<Script::Begin>, 2},
    {"camera_set_end_script", F_CameraSetScript<Script::End>, 2},
    {"camera_set_view_pos", F_CameraSetPair<Pair::Pos>, 3},
    {"camera_set_view_size", F_CameraSetPair<Pair::Size>, 3},
    {"camera_set_view_speed", F_CameraSetPair<Pair::Speed>, 3},
    {"camera_set_view_border", F_CameraSetPair<Pair::Border>, 3},
    {"camera_set_view_angle", F_CameraSetViewAngle, 2},
    {"camera_set_view_target", F_CameraSetViewTarget, 2},
    {"camera_get_view_mat", F_CameraGetViewMat, 1},
    {"camera_get_proj_mat", F_CameraGetProjMat, 1},
    {"camera_get_update_script", F_CameraGetScript<Script::Update>, 1},
    {"camera_get_begin_script", F_CameraGetScript<Script::Begin>, 1},
    {"camera_get_end_script", F_CameraGetScript<Script::End>, 1},
    {"camera_get_view_x", F_CameraGetField<Field::X>, 1},
    {"camera_get_view_y", F_CameraGetField<Field::Y>, 1},
    {"camera_get_view_width", F_CameraGetField<Field::Width>, 1},
    {"camera_get_view_height", F_CameraGetField<Field::Height>, 1},
    {"camera_get_view_speed_x", F_CameraGetField<Field::SpeedX>, 1},
    {"camera_get_view_speed_y", F_CameraGetField<Field::SpeedY>, 1},
    {"camera_get_view_border_x", F_CameraGetField<Field::BorderX>, 1},
    {"camera_get_view_border_y", F_CameraGetField<Field::BorderY>, 1},
    {"camera_get_view_angle", F_CameraGetField<Field::Angle>, 1},
    {"camera_get_view_target", F_CameraGetField<Field::Target>, 1},
    {"view_get_camera", F_ViewGet<ViewField::Camera>, 1},
    {"view_get_visible", F_ViewGet<ViewField::Visible>, 1},
    {"view_get_xport", F_ViewGet<ViewField::XPort>, 1},
    {"view_get_yport", F_ViewGet<ViewField::YPort>, 1},
    {"view_get_wport", F_ViewGet<ViewField::WPort>, 1},
    {"view_get_hport", F_ViewGet<ViewField::HPort>, 1},
    {"view_get_surface_id", F_ViewGet<ViewField::SurfaceId>, 1},
    {"view_set_camera", F_ViewSet<ViewField::Camera>, 2},
    {"view_set_visible", F_ViewSet<ViewField::Visible>, 2},
    {"view_set_xport", F_ViewSet<ViewField::XPort>, 2},
    {"view_set_yport", F_ViewSet<ViewField::YPort>, 2},
    {"view_set_wport", F_ViewSet<ViewField::WPort>, 2},
    {"view_set_hport", F_ViewSet<ViewField::HPort>, 2},
    {"view_set_surface_id", F_ViewSet<ViewField::SurfaceId>, 2},
};
} // namespace

// The handlers are local to this source file, so scripts can reach them only through the table
// registered here.
void RegisterCameraFunctions() { RegisterBuiltinTable(kCameraBuiltins); }
