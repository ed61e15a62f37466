// 3D mode, draw depth, the orthographic set-up and the light table with
// the light built-ins.
#include "Graphics/Graphics_3D.h"

#include <algorithm>
#include <cmath>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Graphics/Graphics3D_Builtins.h"
#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_RenderState.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/Graphics_View.h"
#include "Graphics/VertexBatch.h"
#include "Support/Matrix.h"

// Switches 3D mode, limits the draw depth, builds the orthographic view and keeps the lights that
// scripts define. g_Lights is the shared record: the light setters write it and then pass the same
// change on, and the getters answer from it without asking the device. Set3DMode and
// SetProjectionOrtho flush the batch before they change state, so that queued vertices are drawn
// under the settings they were queued with. SetDepth depends on the mode that Set3DMode chose.
LightTable g_Lights;

namespace {
bool s_orthoSet = false;
constexpr float kByteToUnit = 0.003921569f;

// Splits the colour with its lowest byte in slot 0 and ignores the top byte, since slot 3 is
// always 1. For example 0x0080FF becomes 1.0, about 0.502, 0.0 and 1.0.
void StoreLightColour(int32_t light, uint32_t colour)
{
    g_Lights.colour[light][0] = static_cast<float>(colour & 0xFF) * kByteToUnit;
    g_Lights.colour[light][1] = static_cast<float>((colour >> 8) & 0xFF) * kByteToUnit;
    g_Lights.colour[light][2] = static_cast<float>((colour >> 16) & 0xFF) * kByteToUnit;
    g_Lights.colour[light][3] = 1.0f;
}

// The index as the light built-ins read it: compared unsigned.
bool LightIndex(RValue* args, int32_t argc, int32_t* light)
{
    // The cast turns -1 into 4294967295, so the single test below rejects negative indices as well
    // as large ones.
    const auto index = static_cast<uint32_t>(BRGetInt32(args, argc, 0));
    if (index >= static_cast<uint32_t>(kLightCount)) {
        RaiseError("Light index out of range - must be between 0 and 7 (inclusive)");
        return false;
    }
    *light = static_cast<int32_t>(index);
    return true;
}

// i counts from 0 but the message counts from 1, so a missing args[3] is reported as argument 4.
float LightArgF(RValue* args, int32_t argc, int32_t i)
{
    if (i >= argc) {
        RaiseError("%s argument %d missing", g_CurrentBuiltinName, i + 1);
        return 0.0f;
    }
    return BRGetFloat(args, i);
}
} // namespace

bool Set3DMode(bool on)
{
    // Asking for the current mode counts as success and costs no flush.
    if (on == Graphics_3DMode()) return true;
    FlushBatch();
    Graphics_Set3DMode(on);
    SetPerspectiveFlag(on);
    SetZTestRequested(on, on);
    return true;
}

void SetDepth(float z)
{
    // Outside 3D mode, and without the version2 condition, the requested z is dropped and the
    // depth is 0.
    if (Graphics_3DMode() || GetBuiltinConditions().version2) {
        SetDrawDepth(std::clamp(z, -16000.0f, 16000.0f));
    } else {
        SetDrawDepth(0.0f);
    }
}

bool OrthographicProjectionSet() { return s_orthoSet; }
void SetOrthographicProjectionFlag(bool on) { s_orthoSet = on; }

void SetProjectionOrtho(float x, float y, float w, float h, float angle)
{
    // A surface stores its top row first: drawing into one turns y over.
    const float kVerticalSign = GetSurfaceTarget() != -1 ? -1.0f : 1.0f;
    const float cx = x + w * 0.5f, cy = y + h * 0.5f;
    const float r = angle * -3.1415927f / 180.0f;
    // The eye sits over the centre of the view area and looks along +z, and the angle only turns
    // the up vector: 0 degrees gives (0, 1), 90 degrees gives (-1, 0).
    const float up[3] = {std::sin(r), std::cos(r), 0}, eye[3] = {cx, cy, -16000.0f}, target[3] = {cx, cy, 0};
    float view[16], projection[16];
    MatrixLookAt(view, eye, target, up);
    // With the eye at z = -16000, the planes at 1 and 32000 cover z from -15999 to 16000, in line
    // with the clamp in SetDepth.
    MatrixOrtho(projection, w, -(kVerticalSign * h), 1.0f, 32000.0f);
    // Set before the device check, so the flag is raised even when no matrix can be sent yet.
    s_orthoSet = true;
    if (!Graphics_DeviceReady()) return;
    FlushBatch();
    Graphics_CurrentDevice()->SetMatrix(DeviceMatrix::View, view);
    MarkMatricesDirty();
    Graphics_CurrentDevice()->SetMatrix(DeviceMatrix::Projection, projection);
    MarkMatricesDirty();
}

// Resets the table only; no device call is made here.
void ResetLights() { g_Lights = LightTable{}; }


void F_DrawLightDefineAmbient(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    g_Lights.ambient = static_cast<uint32_t>(BRGetInt32(args, argc, 0));
    Graphics_CurrentDevice()->SetAmbientLight(g_Lights.ambient);
}

void F_DrawLightDefineDirection(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    int32_t light;
    if (!LightIndex(args, argc, &light)) return;
    const float dx = LightArgF(args, argc, 1), dy = LightArgF(args, argc, 2), dz = LightArgF(args, argc, 3);
    const auto colour = static_cast<uint32_t>(BRGetInt32(args, argc, 4));
    // A vector of (3, 0, 4) has length 5, so the device gets (0.6, 0, 0.8) and the table (-0.6, 0,
    // -0.8, 1).
    const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
    const float n[3] = {dx / length, dy / length, dz / length};
    float* d = g_Lights.direction[light];
    d[0] = -n[0], d[1] = -n[1], d[2] = -n[2], d[3] = 1.0f;
    // A slot describes one kind of light at a time, so the vector of the other kind is cleared.
    std::fill(g_Lights.position[light], g_Lights.position[light] + 4, 0.0f);
    StoreLightColour(light, colour);
    g_Lights.type[light] = 0;
    // The device takes the direction as given (normalised), the table its reverse.
    Graphics_CurrentDevice()->DefineDirectionalLight(light, colour | 0xFF000000u, n[0], n[1], n[2]);
}

void F_DrawLightDefinePoint(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    int32_t light;
    if (!LightIndex(args, argc, &light)) return;
    float* p = g_Lights.position[light];
    // Arguments 1 to 4 fill the four values, which leaves the colour at index 5.
    for (int32_t i = 0; i < 4; ++i) p[i] = LightArgF(args, argc, 1 + i);
    const auto colour = static_cast<uint32_t>(BRGetInt32(args, argc, 5));
    std::fill(g_Lights.direction[light], g_Lights.direction[light] + 4, 0.0f);
    StoreLightColour(light, colour);
    // Type 1 makes draw_light_get report the position; a directional light has type 0 and reports
    // its direction.
    g_Lights.type[light] = 1;
    Graphics_CurrentDevice()->DefinePointLight(light, colour | 0xFF000000u, p[0], p[1], p[2], p[3]);
}

void F_DrawLightEnable(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    int32_t light;
    if (!LightIndex(args, argc, &light)) return;
    const bool on = BRGetBool(args, argc, 1);
    // Kept as a float, which draw_light_get returns as 1 or 0.
    g_Lights.enabled[light] = on ? 1.0f : 0.0f;
    Graphics_CurrentDevice()->EnableLight(light, on);
}

void F_DrawSetLighting(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    g_Lights.lightingEnabled = BRGetBool(args, argc, 0);
    SetLightingEnable(g_Lights.lightingEnabled ? 1 : 0);
}

void F_DrawLightGetAmbient(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)argc, (void)args; SetReal(&result, g_Lights.ambient); }

void F_DrawLightGet(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc != 1) return RaiseErrorText("draw_light_get() - wrong number of arguments - should take light index");
    // The count was checked above, so the argument is read without passing argc.
    const auto index = static_cast<uint32_t>(BRGetInt32(args, 0));
    if (index >= static_cast<uint32_t>(kLightCount)) return RaiseErrorText("draw_light_get() - light index out of range");
    const float* c = g_Lights.colour[index];
    const auto byte = [](float f) { return static_cast<uint32_t>(static_cast<int32_t>(f * 255.0f)); };
    // Reverses StoreLightColour: a byte of 128 was stored as about 0.502 and comes back as 128.
    // The stored 1.0 in slot 3 becomes 255 in the top byte, so a defined light reads back with
    // full alpha whatever the script passed.
    const uint32_t colour = (byte(c[0]) & 0xFFu) | ((byte(c[1]) << 8) & 0xFF00u) | ((byte(c[2]) << 16) & 0xFF0000u) |
                            (byte(c[3]) << 24);
    // For a directional light this is the reversed, normalised vector, not the one the script
    // gave.
    const float* w = g_Lights.type[index] == 1 ? g_Lights.position[index] : g_Lights.direction[index];
    SetResultArrayOfReals(&result, 7, static_cast<double>(g_Lights.enabled[index]),
                          static_cast<double>(g_Lights.type[index]), static_cast<double>(w[0]),
                          static_cast<double>(w[1]), static_cast<double>(w[2]), static_cast<double>(w[3]),
                          static_cast<double>(colour));
}

void F_DrawGetLighting(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)argc, (void)args; SetReal(&result, g_Lights.lightingEnabled ? 1.0 : 0.0); }

