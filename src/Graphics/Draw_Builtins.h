// Bodies of the drawing, colour and primitive built-ins of the graphics
// group (registered from Graphics_Builtins.cpp).
#pragma once
#include <cstdint>

// Gives scripts their drawing functions: reading pixels, building and splitting colours, drawing
// shapes and sending primitives vertex by vertex. Every function reads its values from args by
// position and either fills result or leaves it alone. They share the drawing layer's state, so a
// draw colour, alpha or circle precision set by one call affects later ones. Primitives depend on
// order: a begin call, then the vertices, then the end call. Draw_InitBuiltinDefaults sets the
// starting state and should run before any script draws.
struct RValue;
class BRObjectBase;

// The step's draw phase on or off.
void F_DrawEnableDrawEvent(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes x and y and answers the colour without its top byte. Positions that are not finite or lie
// beyond a billion either way give 0.
void F_DrawGetPixel(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Same position rules as F_DrawGetPixel, but the top byte stays in the answer.
void F_DrawGetPixelExt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawSetColour(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawSetAlpha(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The answer has three colour bytes only; alpha is read through F_DrawGetAlpha.
void F_DrawGetColour(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawGetAlpha(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes red, green and blue as integers. Channels are not limited to 0..255, so callers must keep
// them in range to get the colour they expect.
void F_MakeColourRGB(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes hue, saturation and value, which are clamped, unlike the channels of F_MakeColourRGB.
void F_MakeColourHSV(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// This and the next two getters split a colour laid out as F_MakeColourRGB builds it, with red
// lowest; a byte above blue is ignored.
void F_ColourGetRed(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ColourGetGreen(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ColourGetBlue(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ColourGetHue(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ColourGetSaturation(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ColourGetValue(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes two colours and then the mixing amount.
void F_MergeColour(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawClear(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawClearAlpha(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawPoint(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawLine(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawLineWidth(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawRectangle(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawRoundRect(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Expects seven values: two corners, the two corner sizes and the flag, which must be greater than
// 0 to count as set.
void F_DrawRoundRectExt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawTriangle(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawCircle(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawEllipse(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawArrow(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawButton(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Expects eleven values in this order: two corners, the amount, the back colour, the minimum and
// maximum colours, the direction, and the flags for showing the back and the border.
void F_DrawHealthbar(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawPointColour(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawLineColour(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The width comes before the two colours, so the values are two points, width, colour, colour.
void F_DrawLineWidthColour(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Expects nine values: two corners, four colours and the flag.
void F_DrawRectangleColour(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawRoundRectColour(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawRoundRectColourExt(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Expects ten values: three points, one colour for each of them and the flag.
void F_DrawTriangleColour(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Expects centre, radius, two colours and the flag, six values in all.
void F_DrawCircleColour(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawEllipseColour(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawGetCirclePrecision(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawSetCirclePrecision(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Takes the primitive kind alone. Each begin needs a matching F_DrawPrimitiveEnd after its
// vertices.
void F_DrawPrimitiveBegin(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The second value is a texture, given as a pointer or an integer. If it is missing an error is
// raised and no primitive is begun.
void F_DrawPrimitiveBeginTexture(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawPrimitiveEnd(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawVertex(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawVertexColour(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_DrawVertexTexture(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// Expects six values: position, texture coordinates, colour and alpha.
void F_DrawVertexTextureColour(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// draw_flush: submit the vertex batch.
void F_DrawFlush(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// draw_texture_flush: submit the batch, then release the GL textures that
// can be made again (the next draw that needs one makes it).
void F_DrawTextureFlush(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);

// The draw colour and circle table a game starts with.
void Draw_InitBuiltinDefaults(bool newFormat);
