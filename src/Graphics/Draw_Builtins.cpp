// The drawing, colour and primitive built-ins: each reads its arguments
// with the checked readers and calls the drawing layer.
#include "Graphics/Draw_Builtins.h"

#include <cmath>

#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/Graphics_Texture.h"
#include "Graphics/Graphics_View.h"
#include "Graphics/VertexBatch.h"
#include "Room/Room_Draw.h"
#include "Run/Run_Timing.h"
#include "Support/Colour.h"

namespace {
// BRGetFloat with the count check of the other readers.
float DrawArgF(RValue* args, int32_t argc, int32_t i)
{
    // The index counts from 0 while the message counts from 1, so a missing third value (i = 2) is
    // reported as argument 3. The test has to come before the read because BRGetFloat is not told
    // argc and could not notice an index past the end. The 0.0f gives the caller a defined value
    // if RaiseError returns.
    if (i >= argc) {
        RaiseError("%s argument %d missing", g_CurrentBuiltinName, i + 1);
        return 0.0f;
    }
    return BRGetFloat(args, i);
}

// The count check happens inside BRGetInt32, which receives argc here. The wrapper only gives the
// integer reader the same shape as DrawArgF.
int32_t DrawArgI(RValue* args, int32_t argc, int32_t i) { return BRGetInt32(args, argc, i); }
// Colours are read as signed integers and then reinterpreted modulo 2^32, so -1 becomes
// 0xFFFFFFFF. Having them unsigned keeps the later shifts and masks free of sign extension.
uint32_t DrawArgC(RValue* args, int32_t argc, int32_t i) { return static_cast<uint32_t>(BRGetInt32(args, argc, i)); }
bool DrawArgB(RValue* args, int32_t argc, int32_t i) { return BRGetBool(args, argc, i); }

// Without a view being drawn the position is only rounded.
uint32_t PixelAt(RValue* args, int32_t argc)
{
    const float x = DrawArgF(args, argc, 0), y = DrawArgF(args, argc, 1);
    // The range test must come before the rounding: lround has no dependable result for NaN,
    // infinity or a value too large for long. NaN needs isfinite, since comparing it with 1e9f is
    // false. The limit of 1e9 lies below the int32_t maximum of 2147483647, so both casts below
    // fit. A rejected position answers 0, which looks the same as a pixel whose word is 0.
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e9f || std::fabs(y) > 1e9f) return 0;
    // lround takes halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3. A plain cast would
    // cut both towards zero and pick a neighbouring pixel.
    return GetPixel(static_cast<int32_t>(std::lround(x)), static_cast<int32_t>(std::lround(y)));
}
} // namespace


// Only stores a flag in g_Frame; nothing is drawn or cancelled at this point. As in the other
// setters here, result is left as the caller made it, and the cast to void merely keeps the
// compiler from warning about an unused parameter.
void F_DrawEnableDrawEvent(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { g_Frame.drawEnabled = DrawArgB(args, argc, 0); (void)result; }
// The mask removes the top byte, so a pixel word of 0xFF3366CC is answered as 0x3366CC.
void F_DrawGetPixel(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, PixelAt(args, argc) & 0xFFFFFFu); }
// Hands back all four bytes of the word. It is unsigned, so a pixel with its top byte set gives a
// large positive number and not a negative one.
void F_DrawGetPixelExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, PixelAt(args, argc)); }
// The word goes on unmasked, top byte included, whereas F_DrawGetColour cuts that byte off when
// reading.
void F_DrawSetColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetDrawColour(DrawArgC(args, argc, 0)); (void)result; }
// No clamping happens here; a value below 0 or above 1 reaches SetDrawAlpha as the script gave it.
void F_DrawSetAlpha(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetDrawAlpha(DrawArgF(args, argc, 0)); (void)result; }
void F_DrawGetColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)argc, (void)args; SetReal(&result, GetDrawColour() & 0xFFFFFFu); }
void F_DrawGetAlpha(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)argc, (void)args; SetReal(&result, GetDrawAlpha()); }

void F_MakeColourRGB(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // A plain sum: out-of-range channels spill into their neighbours.
    const int64_t r = DrawArgI(args, argc, 0), g = DrawArgI(args, argc, 1), b = DrawArgI(args, argc, 2);
    // Red sits in the low byte, green in the next and blue in the third: 255, 128, 0 gives 255 +
    // 128 * 256 = 33023. With red 256 and the rest 0 the result equals green 1. The sum is made in
    // 64 bits so that no int32_t input can overflow it. It is then cut to 32 bits and read as
    // signed, so a blue of 32768 comes out negative.
    SetReal(&result, static_cast<int32_t>(static_cast<uint32_t>(r + g * 256 + b * 65536)));
}

void F_MakeColourHSV(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // All three components are clamped before the conversion, so HSVToColour never sees the raw
    // script values. The x, y and z of the triple carry hue, saturation and value, the same places
    // from which the hue, saturation and value getters read.
    const ColourTriple c = ClampColourComponents(DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2));
    SetReal(&result, HSVToColour(c.x, c.y, c.z));
}

// Undoes F_MakeColourRGB for one channel: 33023 is 0x80FF, whose low byte gives red 255.
void F_ColourGetRed(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, DrawArgC(args, argc, 0) & 255u); }
// The shift works on an unsigned word and the mask then drops everything above the channel. For
// 0x80FF the shift leaves 0x80, so green is 128.
void F_ColourGetGreen(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, (DrawArgC(args, argc, 0) >> 8) & 255u); }
// The mask matters here as well: after the shift by 16 the top byte of the word is still present
// above blue.
void F_ColourGetBlue(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, (DrawArgC(args, argc, 0) >> 16) & 255u); }
// Each of the three getters runs the whole conversion and keeps one component, so a script asking
// for all three converts the same colour three times. The scale of the answer is the one
// ColourToHSV uses.
void F_ColourGetHue(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, ColourToHSV(DrawArgC(args, argc, 0)).x); }
void F_ColourGetSaturation(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, ColourToHSV(DrawArgC(args, argc, 0)).y); }
void F_ColourGetValue(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, ColourToHSV(DrawArgC(args, argc, 0)).z); }

void F_MergeColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The third value is the mixing amount. It is passed on as read, so any limit on it is up to
    // MergeColour.
    SetReal(&result, MergeColour(DrawArgC(args, argc, 0), DrawArgC(args, argc, 1), DrawArgF(args, argc, 2)));
}

// The top byte is forced to 0xFF whatever the script supplied, so 0x0000FF clears with 0xFF0000FF.
// Use F_DrawClearAlpha to choose the alpha.
void F_DrawClear(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)result; DrawClear(DrawArgC(args, argc, 0) | 0xFF000000u); }
// Alpha travels as its own value, so unlike F_DrawClear nothing is merged into the colour word
// here.
void F_DrawClearAlpha(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)result; DrawClearAlpha(DrawArgC(args, argc, 0), DrawArgF(args, argc, 1)); }

void F_DrawPoint(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)result; DrawPoint(DrawArgF(args, argc, 0), DrawArgF(args, argc, 1)); }

void F_DrawLine(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // C++ leaves the order in which these readers run open. When several values are missing, the
    // argument named in the first error can therefore differ between compilers. The same holds for
    // the other calls below that read their values inside the argument list.
    DrawLine(DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2), DrawArgF(args, argc, 3));
}

void F_DrawLineWidth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // The fifth value is the line width; the first four are the same as for F_DrawLine.
    DrawLineWidth(DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2), DrawArgF(args, argc, 3),
                  DrawArgF(args, argc, 4));
}

void F_DrawRectangle(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // Scripts give the flag last, but DrawRectangle takes it first. The readers work by index, so
    // the order in the call may differ from the script's order as long as each index stays right.
    DrawRectangle(DrawArgB(args, argc, 4), DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
                  DrawArgF(args, argc, 3));
}

void F_DrawRoundRect(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // The two 10s are fixed corner sizes, in the place where F_DrawRoundRectExt passes values 4
    // and 5. Without those two values the flag moves down from index 6 to index 4.
    DrawRoundRect(DrawArgB(args, argc, 4), DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
                  DrawArgF(args, argc, 3), 10, 10);
}

void F_DrawRoundRectExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // This flag is read as a number and compared with 0, not through DrawArgB. So 0.25 counts as
    // set, while -1 and NaN count as not set.
    DrawRoundRect(DrawArgF(args, argc, 6) > 0, DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
                  DrawArgF(args, argc, 3), DrawArgF(args, argc, 4), DrawArgF(args, argc, 5));
}

void F_DrawTriangle(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // Three corner points fill indices 0 to 5, which leaves the flag at 6. It follows the same
    // greater-than-zero test as F_DrawRoundRectExt.
    DrawTriangle(DrawArgF(args, argc, 6) > 0, DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
                 DrawArgF(args, argc, 3), DrawArgF(args, argc, 4), DrawArgF(args, argc, 5));
}

void F_DrawCircle(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // Centre and radius take three values, so the flag is at index 3 and not at 4 as for the
    // shapes given by two corners.
    DrawCircle(DrawArgB(args, argc, 3), DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2));
}

void F_DrawEllipse(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    DrawEllipse(DrawArgB(args, argc, 4), DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
                DrawArgF(args, argc, 3));
}

void F_DrawArrow(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // There is no flag here; the fifth value is a number that goes to DrawArrow after the two end
    // points.
    DrawArrow(DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2), DrawArgF(args, argc, 3),
              DrawArgF(args, argc, 4));
}

void F_DrawButton(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    DrawButton(DrawArgB(args, argc, 4), DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
               DrawArgF(args, argc, 3));
}

void F_DrawHealthbar(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // Separate declarations are evaluated in the order written, so in this function a missing
    // value is reported from the lowest index upwards.
    const float x1 = DrawArgF(args, argc, 0), y1 = DrawArgF(args, argc, 1), x2 = DrawArgF(args, argc, 2),
                y2 = DrawArgF(args, argc, 3), amount = DrawArgF(args, argc, 4);
    const uint32_t back = DrawArgC(args, argc, 5), cmin = DrawArgC(args, argc, 6), cmax = DrawArgC(args, argc, 7);
    // Passed on as an integer without a range check, so DrawHealthbar has to cope with any
    // direction.
    const int32_t direction = DrawArgI(args, argc, 8);
    const bool showBack = DrawArgB(args, argc, 9), showBorder = DrawArgB(args, argc, 10);
    // Scripts give two bar colours, but the drawing layer wants three. The middle one is mixed
    // halfway between cmin and cmax. The layer takes the colours first and the rectangle later, so
    // the order differs from the script's.
    DrawHealthbar(back, cmin, MergeColour(cmin, cmax, 0.5f), cmax, direction, showBack, x1, y1, x2, y2, amount,
                  showBorder);
}

void F_DrawPointColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // The colour follows the position in the script's order but comes first in the call, a pattern
    // that the other coloured shapes share.
    DrawPointColour(DrawArgC(args, argc, 2), DrawArgF(args, argc, 0), DrawArgF(args, argc, 1));
}

void F_DrawLineColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // One colour for each end: value 4 and value 5 go in that order, ahead of the two points.
    DrawLineColour(DrawArgC(args, argc, 4), DrawArgC(args, argc, 5), DrawArgF(args, argc, 0), DrawArgF(args, argc, 1),
                   DrawArgF(args, argc, 2), DrawArgF(args, argc, 3));
}

void F_DrawLineWidthColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // The width at index 4 pushes both colours up by one compared with F_DrawLineColour.
    DrawLineWidthColour(DrawArgC(args, argc, 5), DrawArgC(args, argc, 6), DrawArgF(args, argc, 0),
                        DrawArgF(args, argc, 1), DrawArgF(args, argc, 2), DrawArgF(args, argc, 3),
                        DrawArgF(args, argc, 4));
}

void F_DrawRectangleColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // Four colours at indices 4 to 7 are passed in the script's order, and the flag comes after
    // them at 8.
    DrawRectangleGeneral(DrawArgC(args, argc, 4), DrawArgC(args, argc, 5), DrawArgC(args, argc, 6),
                         DrawArgC(args, argc, 7), DrawArgB(args, argc, 8), DrawArgF(args, argc, 0),
                         DrawArgF(args, argc, 1), DrawArgF(args, argc, 2), DrawArgF(args, argc, 3));
}

void F_DrawRoundRectColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // Uses the same fixed corner sizes of 10 as F_DrawRoundRect, so the coloured and plain forms
    // have matching corners.
    DrawRoundRectColour(DrawArgC(args, argc, 4), DrawArgC(args, argc, 5), DrawArgB(args, argc, 6),
                        DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
                        DrawArgF(args, argc, 3), 10, 10);
}

void F_DrawRoundRectColourExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // Corner sizes occupy indices 4 and 5, so the colours and the flag each move up by two
    // compared with F_DrawRoundRectColour.
    DrawRoundRectColour(DrawArgC(args, argc, 6), DrawArgC(args, argc, 7), DrawArgB(args, argc, 8),
                        DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
                        DrawArgF(args, argc, 3), DrawArgF(args, argc, 4), DrawArgF(args, argc, 5));
}

void F_DrawTriangleColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // Each corner point has its own colour, the first colour at index 6, and the flag is the tenth
    // value. Here the flag is read with DrawArgB, not with the greater-than-zero test of
    // F_DrawTriangle.
    DrawTriangleColour(DrawArgC(args, argc, 6), DrawArgC(args, argc, 7), DrawArgC(args, argc, 8),
                       DrawArgB(args, argc, 9), DrawArgF(args, argc, 0), DrawArgF(args, argc, 1),
                       DrawArgF(args, argc, 2), DrawArgF(args, argc, 3), DrawArgF(args, argc, 4),
                       DrawArgF(args, argc, 5));
}

void F_DrawCircleColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // Two colours at 3 and 4 go to the drawing layer, with the flag after them at 5.
    DrawCircleColour(DrawArgC(args, argc, 3), DrawArgC(args, argc, 4), DrawArgB(args, argc, 5),
                     DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2));
}

void F_DrawEllipseColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    DrawEllipseColour(DrawArgC(args, argc, 4), DrawArgC(args, argc, 5), DrawArgB(args, argc, 6),
                      DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
                      DrawArgF(args, argc, 3));
}

void F_DrawGetCirclePrecision(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)argc, (void)args; SetReal(&result, GetCirclePrecision()); }
// The number goes on unchecked, so any limits come from SetCirclePrecision. It replaces the 24
// that Draw_InitBuiltinDefaults sets.
void F_DrawSetCirclePrecision(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)result; SetCirclePrecision(DrawArgI(args, argc, 0)); }

// The -1 fills the parameter where F_DrawPrimitiveBeginTexture passes a texture. It marks a
// primitive drawn without one.
void F_DrawPrimitiveBegin(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)result; PrimitiveBegin(DrawArgI(args, argc, 0), -1); }

void F_DrawPrimitiveBeginTexture(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    const int32_t kind = DrawArgI(args, argc, 0);
    // BRGetPtrOrInt is not told argc, so the count is checked here first. The 2 is the one-based
    // number of the value at index 1. Returning at once means that no primitive is begun without
    // its texture value.
    if (argc < 2) {
        RaiseError("%s argument %d missing", g_CurrentBuiltinName, 2);
        return;
    }
    // The texture may be a pointer and not a small number, so it is carried in 64 bits; an int32_t
    // would cut it short.
    PrimitiveBegin(kind, static_cast<int64_t>(BRGetPtrOrInt(args, 1)));
}

// Closes what one of the two begin calls opened. The vertex calls belong between begin and end, in
// the order in which the points are to be joined.
void F_DrawPrimitiveEnd(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)result, (void)argc, (void)args; PrimitiveEnd(); }
void F_DrawVertex(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)result; PrimitiveVertex(DrawArgF(args, argc, 0), DrawArgF(args, argc, 1)); }

void F_DrawVertexColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // Alpha is a separate fourth value, so a script need not pack it into the colour word.
    PrimitiveVertexColour(DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgC(args, argc, 2),
                          DrawArgF(args, argc, 3));
}

void F_DrawVertexTexture(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    PrimitiveVertexTexture(DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
                           DrawArgF(args, argc, 3));
}

void F_DrawVertexTextureColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // Combines the other two forms: texture coordinates stay at 2 and 3, which moves colour and
    // alpha to 4 and 5.
    PrimitiveVertexTextureColour(DrawArgF(args, argc, 0), DrawArgF(args, argc, 1), DrawArgF(args, argc, 2),
                                 DrawArgF(args, argc, 3), DrawArgC(args, argc, 4), DrawArgF(args, argc, 5));
}

void F_DrawFlush(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)result, (void)argc, (void)args; FlushBatch(); }

void F_DrawTextureFlush(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)argc, (void)args;
    // Unlike F_DrawFlush, this one gives the script an answer, always 0.
    SetReal(&result, 0);
    // The batch has to go first. Vertices still waiting in it may refer to textures that the next
    // call releases.
    FlushBatch();
    FlushAllTextures(false);
    Graphics_DebuggerMessage("Flushed all textures");
}


void Draw_InitBuiltinDefaults(bool newFormat)
{
    // Done for both formats, so circles start with the same precision whichever kind of game is
    // loaded.
    SetCirclePrecision(24);
    // Only the newer format starts with opaque white. For an older one the draw colour is left as
    // it already is, so this must not be taken for a full reset.
    if (newFormat) ResetDrawColour(0xFFFFFFFFu);
}
