// The runner's device frame and view set-up: the viewport, the 2D view area
// and the matrices made from it, the view's integer clip rectangle and its
// world-space bounds, the untextured drawing texture and pixel read-back.
#pragma once
#include <cstdint>

struct DeviceTexture;

struct ViewClipRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct ViewArea {
    float x = 0, y = 0, width = 0, height = 0, angle = 0;
};

struct ProjectionRecord {
    bool orthographic = true;
    float nearZ = 1.0f, farZ = 32000.0f;
};

// Puts a (re)started device into the state the block and the view expect:
// blending, fog, texture filtering and repeat, every state re-applied.
void ResetDeviceState();
// Batch first: vertices already reserved keep the old viewport.
void SetViewPort(int32_t x, int32_t y, int32_t width, int32_t height);
void GetViewPort(int32_t out[4]);
void SetViewArea(float x, float y, float width, float height, float angle);
// The view area and its clip rectangle only; the device's matrices stay (a
// camera sets its own).
void SetViewAreaOnly(float x, float y, float width, float height, float angle);
void ComputeViewClipRect(float x, float y, float width, float height, float angle);
const ViewClipRect& GetViewClipRect();
const ViewArea& GetViewArea();
const ProjectionRecord& GetProjectionRecord();
void MarkMatricesDirty();
// World clip bounds: the clip rectangle through the inverse world matrix.
void UpdateWorldClipBounds();
const ViewClipRect& GetWorldClipBounds();
// World matrix as the view layer last set it (identity at start).
void SetWorldMatrix(const float matrix[16]);
const float* GetWorldMatrix();
// Identity, straight to the device (its start-up, with nothing queued).
void ResetWorldMatrix();
// In-place 4x4 inverse; false (matrix unchanged) when the determinant is 0.
bool InvertMatrix(float m[16]);

// 0xAABBGGRR of the pixel at (x, y) of the current target, 0 when it cannot
// be read.
uint32_t GetPixel(int32_t x, int32_t y);

// The 1x1 opaque white texture untextured shapes draw through; made with
// the device and freed at shutdown.
DeviceTexture* WhiteTexture();
void CreateWhiteTexture();
void FreeWhiteTexture();
// A new device: the old one's texture is not ours to free any more.
void ForgetWhiteTexture();

// The legacy 3D switch (room and script setting) the view set-up reads.
bool Graphics_3DMode();
void Graphics_Set3DMode(bool on);
