// The draw colour and alpha and the untextured 2D shapes: points, lines,
// triangles, rectangles, circles and ellipses at the circle precision,
// rounded rectangles, arrows, buttons, health bars, clears and the
// script-built primitive, all written straight into the vertex batch.
#pragma once
#include <cstdint>

struct DeviceTexture;

uint32_t MakeColourRGB(int32_t r, int32_t g, int32_t b);
void SetDrawColour(uint32_t colour);
void SetDrawAlpha(float alpha);
uint32_t GetDrawColour();
float GetDrawAlpha();
// The draw colour word and alpha as they are at start-up.
void ResetDrawColour(uint32_t colour);
uint32_t AlphaToByte(float alpha);
uint32_t ColourWithAlpha(uint32_t colour, uint32_t alphaByte);

// z of every 2D vertex.
float GetDrawDepth();
void SetDrawDepth(float depth);

void DrawPoint(float x, float y);
void DrawPointColour(uint32_t colour, float x, float y);
void DrawLine(float x1, float y1, float x2, float y2);
void DrawLineColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2);
void DrawLineWidth(float x1, float y1, float x2, float y2, float width);
void DrawLineWidthColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2, float width);
void DrawTriangle(bool outline, float x1, float y1, float x2, float y2, float x3, float y3);
void DrawTriangleColour(uint32_t c1, uint32_t c2, uint32_t c3, bool outline, float x1, float y1, float x2, float y2,
                        float x3, float y3);
void DrawRectangle(bool outline, float x1, float y1, float x2, float y2);
// Corner colours top-left, top-right, bottom-right, bottom-left (0xBBGGRR).
void DrawRectangleGeneral(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, bool outline, float x1, float y1,
                          float x2, float y2);
void DrawEllipseGeneral(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2);
void DrawEllipse(bool outline, float x1, float y1, float x2, float y2);
void DrawEllipseColour(uint32_t c1, uint32_t c2, bool outline, float x1, float y1, float x2, float y2);
void DrawCircle(bool outline, float x, float y, float r);
void DrawCircleColour(uint32_t c1, uint32_t c2, bool outline, float x, float y, float r);
void DrawRoundRectGeneral(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2,
                          float rx, float ry);
void DrawRoundRect(bool outline, float x1, float y1, float x2, float y2, float rx, float ry);
void DrawRoundRectColour(uint32_t c1, uint32_t c2, bool outline, float x1, float y1, float x2, float y2, float rx,
                         float ry);
void DrawArrow(float x1, float y1, float x2, float y2, float size);
void DrawButton(bool up, float x1, float y1, float x2, float y2);
void DrawHealthbar(uint32_t back, uint32_t cmin, uint32_t cmid, uint32_t cmax, int32_t direction, bool showBack,
                   float x1, float y1, float x2, float y2, float amount, bool showBorder);
// colour is the whole 0xAABBGGRR word.
void DrawClear(uint32_t colour);
void DrawClearAlpha(uint32_t colour, float alpha);

// Four corner colours (0xAABBGGRR) for a texture quad of colour 0xBBGGRR at
// alpha; with corner ids on, bit 0 of red and of blue number the corners.
const uint32_t* GetQuadColours(uint32_t colour, float alpha);
void SetCornerIdsEnabled(bool on);
bool CornerIdsEnabled();

void SetCirclePrecision(int32_t n);
int32_t GetCirclePrecision();

// A texture for the script-built primitive, as the texture table resolves a
// script value: the device texture and, for a texture-page entry, the
// entry's place on its page that maps u and v.
struct PrimitiveTexture {
    DeviceTexture* texture = nullptr;
    int32_t index = -1;  // the texture-table index that owns texture
    bool entry = false;
    float sourceX = 0, sourceY = 0, targetWidth = 0, targetHeight = 0, textureWidth = 1, textureHeight = 1;
};
// Answers false for a value that names no texture; the texture table
// installs it, and until then only -1 (no texture) is accepted.
using PrimitiveTextureResolver = bool (*)(int64_t value, PrimitiveTexture* out);
void Draw_SetTextureResolver(PrimitiveTextureResolver resolver);

constexpr int32_t kPrimitiveMaxVertices = 1001;
// May raise "Illegal texture supplied." (and return when errors are
// suppressed, leaving the primitive untextured).
void PrimitiveBegin(int32_t type, int64_t texture);
void PrimitiveVertex(float x, float y);
void PrimitiveVertexColour(float x, float y, uint32_t colour, float alpha);
void PrimitiveVertexTexture(float x, float y, float u, float v);
void PrimitiveVertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha);
void PrimitiveEnd();
// The texture table frees the texture at index: a primitive begun with it
// ends untextured rather than with the freed device record.
void Draw_ForgetPrimitiveTexture(int32_t index);
