// Viewport, view area and view matrices, clip rectangles, pixel read-back
// and the white texture, over the graphics device. Every change that affects
// queued vertices submits the batch first.
#include "Graphics/Graphics_View.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Graphics/Graphics_Device.h"
#include "Graphics/Graphics_RenderState.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Surface.h"
#include "Graphics/VertexBatch.h"
#include "Room/Room_Services.h"
#include "Support/Matrix.h"

namespace {
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// The window target is not flipped; a surface stores its top row first, so
// drawing into one turns y over.
float VerticalSign() { return GetSurfaceTarget() != -1 ? -1.0f : 1.0f; }

// Holds what SetViewPort last stored; it stays all zero until a device is ready, because
// SetViewPort returns before storing anything without one.
int32_t s_viewport[4] = {};
ViewArea s_viewArea;
ViewClipRect s_clip;
// s_clip taken back through the inverse of the world matrix. It is only current after
// UpdateWorldClipBounds has run, so call that before GetWorldClipBounds.
ViewClipRect s_worldClip;
// Set when the world matrix or the view area changes, cleared by UpdateWorldClipBounds. It starts
// true so that the first update computes the bounds.
bool s_matricesChanged = true;
ProjectionRecord s_projection;
float s_world[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
DeviceTexture* s_white = nullptr;
bool s_3DMode = false;
} // namespace

bool Graphics_3DMode() { return s_3DMode; }
// Only stores the flag. The projection follows at the next SetViewArea and the depth test at the
// next ResetDeviceState.
void Graphics_Set3DMode(bool on) { s_3DMode = on; }

void ResetDeviceState()
{
    if (!Graphics_DeviceReady()) return;
    GraphicsDevice* device = Graphics_CurrentDevice();
    g_BaseTextureStage = 0;
    SetRenderState(g_RenderStates, RS_BlendEnable, 1);
    // Depth testing needs both the stored wish and 3D mode, so a wish made in 2D is kept but has
    // no effect here.
    SetRenderState(g_RenderStates, RS_ZTestEnable, g_RenderStates.depthTestWanted && s_3DMode ? 1 : 0);
    const FogSettings fog = g_RenderStates.fog;
    // Start and end are cast to whole numbers on the way in, so any fraction is dropped.
    SetFog(fog.enabled, fog.colour, static_cast<int32_t>(fog.start), static_cast<int32_t>(fog.end));
    device->SetTexture(g_BaseTextureStage, nullptr);
    SetTextureFilterAll(Graphics_InterpolatePixels());
    FlushBatch();
    SetTextureRepeatAll(g_RenderStates.repeat[0]);
    ReapplyAllRenderStates(g_RenderStates);
}

void SetViewPort(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!Graphics_DeviceReady()) return;
    // The queued vertices must go out under the old viewport, so this comes before the device is
    // given the new one.
    FlushBatch();
    s_viewport[0] = x;
    s_viewport[1] = y;
    s_viewport[2] = width;
    s_viewport[3] = height;
    Graphics_CurrentDevice()->SetDeviceViewport(x, y, width, height);
}

void GetViewPort(int32_t out[4]) { memcpy(out, s_viewport, sizeof s_viewport); }

// Views come from scripts and saved games: an edge outside the int range (or
// NaN) clips to 0 rather than overflowing the conversion.
void ComputeViewClipRect(float x, float y, float w, float h, float angle)
{
    // An almost unrotated view skips the trigonometry and is widened by just under one unit on
    // each side before truncation, so partly covered pixels stay inside: x 10.5 and w 100 give
    // left 9 (from 9.501) and right 111 (from 111.499).
    if (std::fabs(angle) < 0.001f) {
        s_clip.left = TruncateToInt(x - 0.999f);
        s_clip.top = TruncateToInt(y - 0.999f);
        s_clip.right = TruncateToInt(x + w + 0.999f);
        s_clip.bottom = TruncateToInt(y + h + 0.999f);
        return;
    }
    const float radians = angle * 0.017453292f;
    const float s = std::fabs(std::sin(radians)), c = std::fabs(std::cos(radians));
    // Width and height of the upright box around the rotated view; the absolute sine and cosine
    // make it the same for either direction of turn. A 100 x 50 view at 90 degrees gives a box of
    // about 50 x 100, which the lines below centre on the view's middle, so it spans roughly x +
    // 25 to x + 75 and y - 25 to y + 75.
    const float bw = s * h + c * w, bh = c * h + s * w;
    s_clip.left = TruncateToInt((w - bw) / 2 + x);
    s_clip.right = TruncateToInt((bw + w) / 2 + x);
    s_clip.top = TruncateToInt((h - bh) / 2 + y);
    s_clip.bottom = TruncateToInt((bh + h) / 2 + y);
}

void SetViewArea(float x, float y, float w, float h, float angle)
{
    // The area, the clip rectangle and the projection record are stored even without a device;
    // only the matrices need one.
    s_viewArea = {x, y, w, h, angle};
    ComputeViewClipRect(x, y, w, h, angle);
    const float cx = x + w / 2, cy = y + h / 2;
    // The camera turns by tilting its up vector against the angle: 0 gives (0, 1, 0) and 90 gives
    // about (-1, 0, 0).
    const float up[3] = {std::sin(angle * -0.017453292f), std::cos(angle * -0.017453292f), 0};
    const float target[3] = {cx, cy, 0};
    float view[16], projection[16];
    if (s_3DMode && g_RenderStates.perspective) {
        // The eye stands w in front of the z = 0 plane, and the projection's window at distance 1
        // is 1 wide and h / w high, so that plane shows exactly w x h. For 640 x 480 the window is
        // 1 x 0.75, which grows 640 times by the time it reaches the plane.
        const float eye[3] = {cx, cy, -w};
        MatrixLookAt(view, eye, target, up);
        s_projection = {false, 1.0f, 32000.0f};
        MatrixPerspective(projection, w / w, VerticalSign() * h / w, 1.0f, 32000.0f);
    } else {
        // With the near and far planes at 1 and 32000, an eye at -16000 leaves z from -15999 to
        // 16000 visible, about evenly around the room plane.
        const float eye[3] = {cx, cy, -16000.0f};
        MatrixLookAt(view, eye, target, up);
        s_projection = {true, 1.0f, 32000.0f};
        // Without 3D the height is negated so that room y grows downward.
        MatrixOrtho(projection, w, s_3DMode ? VerticalSign() * h : -(VerticalSign() * h), 1.0f, 32000.0f);
    }
    if (!Graphics_DeviceReady()) return;
    FlushBatch();
    GraphicsDevice* device = Graphics_CurrentDevice();
    device->SetMatrix(DeviceMatrix::View, view);
    device->SetMatrix(DeviceMatrix::Projection, projection);
    s_matricesChanged = true;
}

// Moves the recorded area and the clip rectangle while the device keeps its view and projection
// matrices. Nothing queued is affected, so there is no flush; s_projection also stays as it was.
void SetViewAreaOnly(float x, float y, float w, float h, float angle)
{
    s_viewArea = {x, y, w, h, angle};
    ComputeViewClipRect(x, y, w, h, angle);
    s_matricesChanged = true;
}

const ViewClipRect& GetViewClipRect() { return s_clip; }
const ViewArea& GetViewArea() { return s_viewArea; }
const ProjectionRecord& GetProjectionRecord() { return s_projection; }
void MarkMatricesDirty() { s_matricesChanged = true; }

void SetWorldMatrix(const float matrix[16])
{
    // Stored before the device is asked for, so GetWorldMatrix and the clip bounds follow the new
    // matrix even when no device is ready.
    memcpy(s_world, matrix, sizeof s_world);
    if (Graphics_DeviceReady()) {
        FlushBatch();
        Graphics_CurrentDevice()->SetMatrix(DeviceMatrix::World, s_world);
    }
    s_matricesChanged = true;
}

const float* GetWorldMatrix() { return s_world; }

void ResetWorldMatrix()
{
    memcpy(s_world, kIdentity, sizeof s_world);
    Graphics_CurrentDevice()->SetMatrix(DeviceMatrix::World, s_world);
    s_matricesChanged = true;
}

void UpdateWorldClipBounds()
{
    if (!s_matricesChanged) return;
    float m[16];
    // InvertMatrix works in place, so it gets a copy and s_world stays intact.
    memcpy(m, s_world, sizeof m);
    InvertMatrix(m);  // a singular world matrix is used as it is
    const float xs[4] = {float(s_clip.left), float(s_clip.right), float(s_clip.right), float(s_clip.left)};
    const float ys[4] = {float(s_clip.top), float(s_clip.top), float(s_clip.bottom), float(s_clip.bottom)};
    int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
    // Takes the four clip corners through the inverse and keeps the upright box around them, since
    // a rotating world matrix can make any corner the extreme one. With a scale of 2 and a shift
    // of 100, a clip from 0 to 640 becomes -50 to 270.
    for (int i = 0; i < 4; ++i) {
        const auto px = static_cast<int32_t>(m[0] * xs[i] + m[4] * ys[i] + m[12]);
        const auto py = static_cast<int32_t>(m[1] * xs[i] + m[5] * ys[i] + m[13]);
        // The first corner seeds the box; starting from the zeros above would pull the origin into
        // it.
        minX = i ? std::min(minX, px) : px;
        maxX = i ? std::max(maxX, px) : px;
        minY = i ? std::min(minY, py) : py;
        maxY = i ? std::max(maxY, py) : py;
    }
    s_worldClip = {minX, minY, maxX, maxY};
    s_matricesChanged = false;
}

const ViewClipRect& GetWorldClipBounds() { return s_worldClip; }

// Inverts through the adjugate divided by the determinant. All sixteen cofactors are gathered in
// inv first because each reads original elements of m; on false, m is unchanged.
bool InvertMatrix(float m[16])
{
    double inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // The first row of m times the first column of the adjugate. For a diagonal of 2, 2, 1, 1,
    // inv[0] is 2 and det is 4, so m[0] becomes 0.5. Only an exact 0 counts as singular.
    const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (det == 0) return false;
    for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(inv[i] / det);
    return true;
}

uint32_t GetPixel(int32_t x, int32_t y)
{
    if (!Graphics_DeviceReady()) return 0;
    // Drawing still waiting in the batch has to reach the target before it is read, or the pixel
    // would be out of date.
    FlushBatch();
    // The target drawn to (a surface while one is set), not the window; a
    // position outside it reads nothing and stays 0.
    uint8_t rgba[4] = {};
    if (!Graphics_CurrentDevice()->ReadTargetPixels(x, y, 1, 1, rgba)) return 0;
    // Red goes in the lowest byte and alpha in the highest: 255, 128, 0, 255 becomes 0xFF0080FF. A
    // result of 0 can therefore be a fully transparent black pixel as well as a failed read.
    return uint32_t(rgba[0]) | uint32_t(rgba[1]) << 8 | uint32_t(rgba[2]) << 16 | uint32_t(rgba[3]) << 24;
}

DeviceTexture* WhiteTexture() { return s_white; }

void CreateWhiteTexture()
{
    // Repeated calls keep the texture already made; a new one is created only after
    // FreeWhiteTexture or ForgetWhiteTexture has cleared the pointer.
    if (s_white) return;
    const uint8_t white[4] = {255, 255, 255, 255};
    s_white = Graphics_CurrentDevice()->CreateTextureFromRGBA(1, 1, white);
}

void FreeWhiteTexture()
{
    if (!s_white) return;
    // Queued vertices may still refer to the texture, so they are submitted before it is released.
    FlushBatch();
    Graphics_CurrentDevice()->FreeTextureRecord(s_white);
    s_white = nullptr;
}

// Drops the pointer without a call to the device, unlike FreeWhiteTexture, so the next
// CreateWhiteTexture makes a new texture.
void ForgetWhiteTexture() { s_white = nullptr; }
