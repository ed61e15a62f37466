// Drawing the running room once per step: the frame around the views, the
// per-view draw, draw events performed instance by instance or layer by
// layer, layer scripts, legacy view following and the GUI transform, with
// the process-wide drawing state they share.
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"
#include "Object/Object_EventType.h"

class CInstance;
class CRoom;
struct DeviceTexture;

// An area of room (or GUI) space; elements outside it are not drawn.
struct DrawRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// The id an application surface holds while there is none.
inline constexpr int32_t kNoApplicationSurface = static_cast<int32_t>(0xFEEEDEADu);
// Until a GUI maximise offset is given.
inline constexpr float kGuiOffsetUnset = 2147483648.0f;

struct RoomDrawState {
    bool appSurfaceEnabled = true;
    bool appSurfaceInUse = false;     // the enabled flag as this frame began
    bool appSurfaceDrawEnabled = true;
    int32_t appSurfaceId = kNoApplicationSurface;
    int32_t appSurfaceWidth = 0, appSurfaceHeight = 0;
    int32_t requestedWidth = 0, requestedHeight = 0;
    bool resizeRequested = false;
    int32_t resizeWidth = 0, resizeHeight = 0;
    bool keepAspect = false;
    float portScaleX = 1, portScaleY = 1;
    int32_t currentView = 0;
    DeviceTexture* viewSurfaceTexture = nullptr;
    DrawRect drawRect;
    int32_t guiWidth = -1, guiHeight = -1;  // -1: the surface's
    bool guiMaximise = false;
    float guiOffsetX = kGuiOffsetUnset, guiOffsetY = kGuiOffsetUnset;
    float guiScaleX = 1, guiScaleY = 1;
    bool inGui = false;
    float guiInverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int32_t cursorImage = 0;
    // Self and other of layer scripts given by index; made on first use.
    CInstance* layerScriptInstance = nullptr;
};
extern RoomDrawState g_RoomDraw;

// The draw phase of the step runs only while g_Frame.drawEnabled is set
// (game start sets it; "draw_enable_drawevent" and saved games change it).

// Package load: every setting to its default (the layer-script instance is
// released).
void RoomDraw_Reset();
// Start-up: the surface stack's GUI and camera hooks, and the cameras'
// vertical sign while a surface is the target.
void RoomDraw_Install();

void Room_Draw();
void Room_DrawView(const DrawRect& rect);
void DrawEventOnLayers(const DrawRect& rect, EventType type, int32_t subtype);
// The pre-draw variant: no per-layer draw depth, and with clearFirst the
// target is cleared to the window colour right before the first event that
// runs. True when that clear happened.
bool DrawEventOnLayersClearFirst(const DrawRect& rect, EventType type, int32_t subtype, bool clearFirst);
// Whether such a walk in room may run anything: an event, or layer scripts.
bool DrawEventOnLayersMayRun(const CRoom* room, EventType type, int32_t subtype);
void RunLayerScript(int32_t layerId, const RValue* script, EventType type, int32_t subtype);
// A layer's shader, set around its scripts and drawing and reset after them.
// The shader layer installs the hooks; until then a layer's shader is not
// applied.
struct LayerShaderHooks {
    void (*set)(int32_t shader) = [](int32_t) {};
    void (*reset)() = [] {};
};
extern LayerShaderHooks g_LayerShaderHooks;
void UpdateViews();
// False when the surface could not be drawn (nothing was).
bool DrawApplicationSurface(int32_t surface, int32_t x, int32_t y, int32_t width, int32_t height, bool keepAspect,
                            bool resetStates);
void SetupGUITransform();
void ComputeGUITransform(float view[16], float inverse[16], float* scaleX, float* scaleY, float* offsetX,
                         float* offsetY);

// The picture of a surface of sw x sh on a w x h window area, letterboxed
// when keepAspect is set: its offset and size.
struct SurfacePicture {
    float x = 0, y = 0, width = 0, height = 0;
};
SurfacePicture ApplicationSurfacePicture(float sw, float sh, float x, float y, float w, float h, bool keepAspect);

// One axis of legacy view following: the view's start and extent on it, the
// followed instance's position, the border, the speed limit (negative: none)
// and the room's extent; the view's new start.
float FollowViewAxis(float start, float extent, float position, float border, float speed, float roomExtent);

// Shared by the frame and the event walk.
void RoomDraw_SetDrawRect(const DrawRect& rect);
void RoomDraw_ClearToWindowColour();
// An instance element or a legacy instance: its draw event, else its sprite.
void DrawInstance(CInstance* inst);
// DrawInstance for the instance track that holds the instance: the same
// checks but the one that leaves such instances to their sequence.
void DrawInstanceForSequence(CInstance* inst);
