// The legacy global 3D state: 3D mode, the depth 2D drawing uses, the
// orthographic view set-up of surface copies, and the light table with its
// ambient colour and lighting switch that the built-in shaders read.
#pragma once
#include <cstdint>

constexpr int32_t kLightCount = 8;

struct LightTable {
    bool lightingEnabled = false;
    uint32_t ambient = 0xFFFFFFFFu;  // 0xAABBGGRR
    float direction[kLightCount][4]{};
    float position[kLightCount][4]{};
    float colour[kLightCount][4]{};
    float enabled[kLightCount]{};
    int32_t type[kLightCount]{};  // 0 directional, 1 point
};

extern LightTable g_Lights;

bool Set3DMode(bool on);
// Clamped to -16000..16000 in 3D mode or a version-2 package, else 0.
void SetDepth(float z);
bool OrthographicProjectionSet();
// The surface stack restores the flag as it was when a target was set.
void SetOrthographicProjectionFlag(bool on);
void SetProjectionOrtho(float x, float y, float width, float height, float angle);
void ResetLights();
