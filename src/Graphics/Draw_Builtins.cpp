// The drawing, colour and primitive built-ins: each reads its arguments
// with the checked readers and calls the drawing layer.
#include "Graphics/Draw_Builtins.h"

#include <cmath>

#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_View.h"
#include "Graphics_API/CommonOpenGL/VertexBatch.h"
#include "Room/Room_Draw.h"
#include "Support/Colour.h"
#include "Runner/Runner_Timing.h"

namespace {
// BRGetFloat with the count check of the other readers.
float DrawArgF(RValue* args, int32_t argc, int32_t i)
{
    if (i >= argc) {
        RaiseError("%s argument %d missing", g_CurrentBuiltinName, i + 1);
        return 0.0f;
    }
    return BRGetFloat(args, i);
}

int32_t DrawArgI(RValue* args, int32_t argc, int32_t i) { return BRGetInt32(args, argc, i); }
uint32_t DrawArgC(RValue* args, int32_t argc, int32_t i) { return static_cast<uint32_t>(BRGetInt32(args, argc, i)); }
bool DrawArgB(RValue* args, int32_t argc, int32_t i) { return BRGetBool(args, argc, i); }

// Without a view being drawn the position is only rounded.
uint32_t PixelAt(RValue* args, int32_t argc)
{
    const float x = DrawArgF(args, argc, 0), y = DrawArgF(args, argc, 1);
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e9f || std::fabs(y) > 1e9f) return 0;
    return GetPixel(static_cast<int32_t>(std::lround(x)), static_cast<int32_t>(std::lround(y)));
}
} // namespace

#define BODY(name) void name(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)

BODY(F_DrawEnableDrawEvent) { g_Frame.drawEnabled = DrawArgB(args, argc, 0); (void)result; }
BODY(F_DrawGetPixel) { SetReal(&result, PixelAt(args, argc) & 0xFFFFFFu); }
BODY(F_DrawGetPixelExt) { SetReal(&result, PixelAt(args, argc)); }
BODY(F_DrawSetColour) { SetDrawColour(DrawArgC(args, argc, 0)); (void)result; }
BODY(F_DrawSetAlpha) { SetDrawAlpha(DrawArgF(args, argc, 0)); (void)result; }
BODY(F_DrawGetColour) { (void)argc, (void)args; SetReal(&result, GetDrawColour() & 0xFFFFFFu); }
BODY(F_DrawGetAlpha) { (void)argc, (void)args; SetReal(&result, GetDrawAlpha()); }

BODY(F_MakeColourRGB)
{
    // A plain sum: out-of-range channels spill into their neighbours.
    const int64_t r = DrawArgI(args, argc, 0), g = DrawArgI(args, argc, 1), b = DrawArgI(args, argc, 2);
    SetReal(&result, static_cast<int32_t>(static_cast<uint32_t>(r + g * 256 + b * 65536)));
}

BODY(F_MakeColourHSV)
{
    const ColourTriple c = ClampColourComponents(DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2));
    SetReal(&result, HSVToColour(c.x, c.y, c.z));
}

BODY(F_ColourGetRed) { SetReal(&result, DrawArgC(args, argc, 0) & 255u); }
BODY(F_ColourGetGreen) { SetReal(&result, (DrawArgC(args, argc, 0) >> 8) & 255u); }
BODY(F_ColourGetBlue) { SetReal(&result, (DrawArgC(args, argc, 0) >> 16) & 255u); }
BODY(F_ColourGetHue) { SetReal(&result, ColourToHSV(DrawArgC(args, argc, 0)).x); }
BODY(F_ColourGetSaturation) { SetReal(&result, ColourToHSV(DrawArgC(args, argc, 0)).y); }
BODY(F_ColourGetValue) { SetReal(&result, ColourToHSV(DrawArgC(args, argc, 0)).z); }

BODY(F_MergeColour)
{
    SetReal(&result, MergeColour(DrawArgC(args, argc, 0), DrawArgC(args, argc, 1), DrawArgF(args, argc, 2)));
}

BODY(F_DrawClear) { (void)result; DrawClear(DrawArgC(args, argc, 0) | 0xFF000000u); }
BODY(F_DrawClearAlpha) { (void)result; DrawClearAlpha(DrawArgC(args, argc, 0), DrawArgF(args, argc, 1)); }

BODY(F_DrawPoint) { (void)result; DrawPoint(DrawArgF(args, argc, 0), DrawArgF(args, argc, 1)); }

BODY(F_DrawLine)
{
    (void)result;
    DrawLine(DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2), DrawArgF(args, argc, 3));
}

BODY(F_DrawLineWidth)
{
    (void)result;
    DrawLineWidth(DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2), DrawArgF(args, argc, 3),
                  DrawArgF(args, argc, 4));
}

BODY(F_DrawRectangle)
{
    (void)result;
    DrawRectangle(DrawArgB(args, argc, 4), DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
                  DrawArgF(args, argc, 3));
}

BODY(F_DrawRoundRect)
{
    (void)result;
    DrawRoundRect(DrawArgB(args, argc, 4), DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
                  DrawArgF(args, argc, 3), 10, 10);
}

BODY(F_DrawRoundRectExt)
{
    (void)result;
    DrawRoundRect(DrawArgF(args, argc, 6) > 0, DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
                  DrawArgF(args, argc, 3), DrawArgF(args, argc, 4), DrawArgF(args, argc, 5));
}

BODY(F_DrawTriangle)
{
    (void)result;
    DrawTriangle(DrawArgF(args, argc, 6) > 0, DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
                 DrawArgF(args, argc, 3), DrawArgF(args, argc, 4), DrawArgF(args, argc, 5));
}

BODY(F_DrawCircle)
{
    (void)result;
    DrawCircle(DrawArgB(args, argc, 3), DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2));
}

BODY(F_DrawEllipse)
{
    (void)result;
    DrawEllipse(DrawArgB(args, argc, 4), DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
                DrawArgF(args, argc, 3));
}

BODY(F_DrawArrow)
{
    (void)result;
    DrawArrow(DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2), DrawArgF(args, argc, 3),
              DrawArgF(args, argc, 4));
}

BODY(F_DrawButton)
{
    (void)result;
    DrawButton(DrawArgB(args, argc, 4), DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
               DrawArgF(args, argc, 3));
}

BODY(F_DrawHealthbar)
{
    (void)result;
    const float x1 = DrawArgF(args, argc, 0), y1 = DrawArgF(args, argc, 1), x2 = DrawArgF(args, argc, 2),
                y2 = DrawArgF(args, argc, 3), amount = DrawArgF(args, argc, 4);
    const uint32_t back = DrawArgC(args, argc, 5), cmin = DrawArgC(args, argc, 6), cmax = DrawArgC(args, argc, 7);
    const int32_t direction = DrawArgI(args, argc, 8);
    const bool showBack = DrawArgB(args, argc, 9), showBorder = DrawArgB(args, argc, 10);
    DrawHealthbar(back, cmin, MergeColour(cmin, cmax, 0.5f), cmax, direction, showBack, x1, y1, x2, y2, amount,
                  showBorder);
}

BODY(F_DrawPointColour)
{
    (void)result;
    DrawPointColour(DrawArgC(args, argc, 2), DrawArgF(args, argc, 0), DrawArgF(args, argc, 1));
}

BODY(F_DrawLineColour)
{
    (void)result;
    DrawLineColour(DrawArgC(args, argc, 4), DrawArgC(args, argc, 5), DrawArgF(args, argc, 0), DrawArgF(args, argc, 1),
                   DrawArgF(args, argc, 2), DrawArgF(args, argc, 3));
}

BODY(F_DrawLineWidthColour)
{
    (void)result;
    DrawLineWidthColour(DrawArgC(args, argc, 5), DrawArgC(args, argc, 6), DrawArgF(args, argc, 0),
                        DrawArgF(args, argc, 1), DrawArgF(args, argc, 2), DrawArgF(args, argc, 3),
                        DrawArgF(args, argc, 4));
}

BODY(F_DrawRectangleColour)
{
    (void)result;
    DrawRectangleGeneral(DrawArgC(args, argc, 4), DrawArgC(args, argc, 5), DrawArgC(args, argc, 6),
                         DrawArgC(args, argc, 7), DrawArgB(args, argc, 8), DrawArgF(args, argc, 0),
                         DrawArgF(args, argc, 1), DrawArgF(args, argc, 2), DrawArgF(args, argc, 3));
}

BODY(F_DrawRoundRectColour)
{
    (void)result;
    DrawRoundRectColour(DrawArgC(args, argc, 4), DrawArgC(args, argc, 5), DrawArgB(args, argc, 6),
                        DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
                        DrawArgF(args, argc, 3), 10, 10);
}

BODY(F_DrawRoundRectColourExt)
{
    (void)result;
    DrawRoundRectColour(DrawArgC(args, argc, 6), DrawArgC(args, argc, 7), DrawArgB(args, argc, 8),
                        DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
                        DrawArgF(args, argc, 3), DrawArgF(args, argc, 4), DrawArgF(args, argc, 5));
}

BODY(F_DrawTriangleColour)
{
    (void)result;
    DrawTriangleColour(DrawArgC(args, argc, 6), DrawArgC(args, argc, 7), DrawArgC(args, argc, 8),
                       DrawArgB(args, argc, 9), DrawArgF(args, argc, 0), DrawArgF(args, argc, 1),
                       DrawArgF(args, argc, 2), DrawArgF(args, argc, 3), DrawArgF(args, argc, 4),
                       DrawArgF(args, argc, 5));
}

BODY(F_DrawCircleColour)
{
    (void)result;
    DrawCircleColour(DrawArgC(args, argc, 3), DrawArgC(args, argc, 4), DrawArgB(args, argc, 5),
                     DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2));
}

BODY(F_DrawEllipseColour)
{
    (void)result;
    DrawEllipseColour(DrawArgC(args, argc, 4), DrawArgC(args, argc, 5), DrawArgB(args, argc, 6),
                      DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
                      DrawArgF(args, argc, 3));
}

BODY(F_DrawGetCirclePrecision) { (void)argc, (void)args; SetReal(&result, GetCirclePrecision()); }
BODY(F_DrawSetCirclePrecision) { (void)result; SetCirclePrecision(DrawArgI(args, argc, 0)); }

BODY(F_DrawPrimitiveBegin) { (void)result; PrimitiveBegin(DrawArgI(args, argc, 0), -1); }

BODY(F_DrawPrimitiveBeginTexture)
{
    (void)result;
    const int32_t kind = DrawArgI(args, argc, 0);
    if (argc < 2) {
        RaiseError("%s argument %d missing", g_CurrentBuiltinName, 2);
        return;
    }
    PrimitiveBegin(kind, static_cast<int64_t>(BRGetPtrOrInt(args, 1)));
}

BODY(F_DrawPrimitiveEnd) { (void)result, (void)argc, (void)args; PrimitiveEnd(); }
BODY(F_DrawVertex) { (void)result; PrimitiveVertex(DrawArgF(args, argc, 0), DrawArgF(args, argc, 1)); }

BODY(F_DrawVertexColour)
{
    (void)result;
    PrimitiveVertexColour(DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgC(args, argc, 2),
                          DrawArgF(args, argc, 3));
}

BODY(F_DrawVertexTexture)
{
    (void)result;
    PrimitiveVertexTexture(DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
                           DrawArgF(args, argc, 3));
}

BODY(F_DrawVertexTextureColour)
{
    (void)result;
    PrimitiveVertexTextureColour(DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
                                 DrawArgF(args, argc, 3), DrawArgC(args, argc, 4), DrawArgF(args, argc, 5));
}

BODY(F_DrawFlush) { (void)result, (void)argc, (void)args; FlushBatch(); }

#undef BODY

void Draw_InitBuiltinDefaults(bool newFormat)
{
    SetCirclePrecision(24);
    if (newFormat) ResetDrawColour(0xFFFFFFFFu);
}
