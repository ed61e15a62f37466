// Bodies of the drawing, colour and primitive built-ins of the graphics
// group (registered from Graphics_Builtins.cpp).
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

#define DRAW_BUILTIN(name) void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
// The step's draw phase on or off.
DRAW_BUILTIN(F_DrawEnableDrawEvent);
DRAW_BUILTIN(F_DrawGetPixel);
DRAW_BUILTIN(F_DrawGetPixelExt);
DRAW_BUILTIN(F_DrawSetColour);
DRAW_BUILTIN(F_DrawSetAlpha);
DRAW_BUILTIN(F_DrawGetColour);
DRAW_BUILTIN(F_DrawGetAlpha);
DRAW_BUILTIN(F_MakeColourRGB);
DRAW_BUILTIN(F_MakeColourHSV);
DRAW_BUILTIN(F_ColourGetRed);
DRAW_BUILTIN(F_ColourGetGreen);
DRAW_BUILTIN(F_ColourGetBlue);
DRAW_BUILTIN(F_ColourGetHue);
DRAW_BUILTIN(F_ColourGetSaturation);
DRAW_BUILTIN(F_ColourGetValue);
DRAW_BUILTIN(F_MergeColour);
DRAW_BUILTIN(F_DrawClear);
DRAW_BUILTIN(F_DrawClearAlpha);
DRAW_BUILTIN(F_DrawPoint);
DRAW_BUILTIN(F_DrawLine);
DRAW_BUILTIN(F_DrawLineWidth);
DRAW_BUILTIN(F_DrawRectangle);
DRAW_BUILTIN(F_DrawRoundRect);
DRAW_BUILTIN(F_DrawRoundRectExt);
DRAW_BUILTIN(F_DrawTriangle);
DRAW_BUILTIN(F_DrawCircle);
DRAW_BUILTIN(F_DrawEllipse);
DRAW_BUILTIN(F_DrawArrow);
DRAW_BUILTIN(F_DrawButton);
DRAW_BUILTIN(F_DrawHealthbar);
DRAW_BUILTIN(F_DrawPointColour);
DRAW_BUILTIN(F_DrawLineColour);
DRAW_BUILTIN(F_DrawLineWidthColour);
DRAW_BUILTIN(F_DrawRectangleColour);
DRAW_BUILTIN(F_DrawRoundRectColour);
DRAW_BUILTIN(F_DrawRoundRectColourExt);
DRAW_BUILTIN(F_DrawTriangleColour);
DRAW_BUILTIN(F_DrawCircleColour);
DRAW_BUILTIN(F_DrawEllipseColour);
DRAW_BUILTIN(F_DrawGetCirclePrecision);
DRAW_BUILTIN(F_DrawSetCirclePrecision);
DRAW_BUILTIN(F_DrawPrimitiveBegin);
DRAW_BUILTIN(F_DrawPrimitiveBeginTexture);
DRAW_BUILTIN(F_DrawPrimitiveEnd);
DRAW_BUILTIN(F_DrawVertex);
DRAW_BUILTIN(F_DrawVertexColour);
DRAW_BUILTIN(F_DrawVertexTexture);
DRAW_BUILTIN(F_DrawVertexTextureColour);
// draw_flush and draw_texture_flush: submit the vertex batch.
DRAW_BUILTIN(F_DrawFlush);
#undef DRAW_BUILTIN

// The draw colour and circle table a game starts with.
void Draw_InitBuiltinDefaults(bool newFormat);
