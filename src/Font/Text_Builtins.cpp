// The text built-ins: the current font and alignments, measuring and the
// drawing forms (any value is drawn as its text), and a font's texture, UVs
// and glyph-cache positions.
#include "Font/Text_Builtins.h"

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Font/Font_Class.h"
#include "Font/Font_Main.h"
#include "Font/Font_Text.h"
#include "Graphics/Graphics_Texture.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr const char* kNoFontTexture = "trying to get texture from non-existing font";

// The readers take the argument count along with the index, so the built-ins leave handling of
// absent arguments to them. Coordinates, scales, angles and alpha are narrowed from double to
// float here.
float ArgF(RValue* args, int32_t argc, int32_t i) { return static_cast<float>(BRGetReal(args, argc, i)); }
int32_t ArgI(RValue* args, int32_t argc, int32_t i) { return BRGetInt32(args, argc, i); }
// Colours are read as signed integers and keep their bits: -1 becomes 0xFFFFFFFF.
uint32_t ArgC(RValue* args, int32_t argc, int32_t i) { return static_cast<uint32_t>(BRGetInt32(args, argc, i)); }

// The text of the value to draw (argument 2), whatever its kind.
class DrawnText {
public:
    // A string value is borrowed, not copied, so the arguments must outlive this object. Other
    // kinds, and a string without text, are written into a buffer that this object owns.
    DrawnText(RValue* args, int32_t argc)
    {
        if (argc < 3) {
            BRGetReal(args, argc, 2);  // the reader's missing-argument error
            return;
        }
        const RValue& v = args[2];
        // buffer stays null on this path, so the destructor does not free text that belongs to the
        // value.
        if (v.Kind() == VALUE_STRING && v.pRefString && v.pRefString->text) {
            text = v.pRefString->text;
            return;
        }
        // Held apart until the text is whole: a destructor does not run for
        // a constructor that throws (a toString may).
        ValueTextBuffer made;
        made.capacity = 1024;
        made.start = made.cursor = static_cast<char*>(BR_ALLOC_NOCLEAR(static_cast<uint64_t>(made.capacity)));
        *made.cursor = '\0';
        made.Write(&v);
        // Ownership passes from the writer to this object only after Write has finished; text then
        // points into the owned buffer and is valid as long as this object lives.
        buffer = made.Take();
        text = buffer;
    }
    ~DrawnText() { MemoryManager::Free(buffer); }
    DrawnText(const DrawnText&) = delete;
    DrawnText& operator=(const DrawnText&) = delete;
    const char* text = "";

private:
    char* buffer = nullptr;
};

// Returns null after raising the error, so callers test the result and leave before touching the
// font. The index is looked up directly: -1 is not replaced by the default font as it is in
// Text_ActiveFont.
CFontQV* FontOrRaise(RValue* args, int32_t argc)
{
    CFontQV* f = FontData(ArgI(args, argc, 0));
    if (!f) RaiseError("%s", kNoFontTexture);
    return f;
}

// Stores a number in the pointer field without allocating anything; script code gets it as a
// pointer value, not as a real. A value of -1 becomes a pointer with all bits set.
void SetPointerResult(RValue& result, int64_t value)
{
    result.ptr = reinterpret_cast<void*>(static_cast<intptr_t>(value));
    result.flags = 0;
    result.kind = VALUE_PTR;
}

} // namespace


// Gives -1 while the default font is in use because no existing font was set.
void F_DrawGetFont(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)argc, (void)args, SetReal(&result, Text_GetFont()); }
void F_DrawSetFont(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)result, Text_SetFont(ArgI(args, argc, 0)); }
void F_DrawGetHAlign(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)argc, (void)args, SetReal(&result, Text_GetHAlign()); }
// Values outside 0 to 2 are not an error; they are stored as 0, which the getter then returns.
void F_DrawSetHAlign(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)result, Text_SetHAlign(ArgI(args, argc, 0)); }
void F_DrawGetVAlign(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)argc, (void)args, SetReal(&result, Text_GetVAlign()); }
void F_DrawSetVAlign(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { (void)result, Text_SetVAlign(ArgI(args, argc, 0)); }

// The -1 turns wrapping off, so only line breaks in the text split it and the widest line counts.
void F_StringWidth(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, StringWidth(BRGetString(args, argc, 0), -1)); }
void F_StringHeight(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, StringHeight(BRGetString(args, argc, 0), -1, -1)); }
void F_StringWidthExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* text = BRGetString(args, argc, 0);
    (void)ArgI(args, argc, 1);
    // Argument 1, the separation, is read but not used, since it has no effect on width. The wrap
    // width is argument 2, the same place as in the height form.
    SetReal(&result, StringWidth(text, ArgI(args, argc, 2)));
}
void F_StringHeightExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* text = BRGetString(args, argc, 0);
    // A negative separation selects the font's line height and a negative width turns wrapping
    // off, as in the drawing forms.
    SetReal(&result, StringHeight(text, ArgI(args, argc, 1), ArgI(args, argc, 2)));
}

void F_DrawText(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    // The text is made before the other arguments are read. Turning a value into text may run a
    // script's toString, so that happens ahead of any drawing; the object lives to the end of the
    // function and keeps the text valid during the draw.
    const DrawnText t(args, argc);
    DrawText(ArgF(args, argc, 0), ArgF(args, argc, 1), t.text, -1, -1);
}
void F_DrawTextExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    const DrawnText t(args, argc);
    // The extended forms put separation and wrap width at 3 and 4, directly after the text, which
    // moves every later argument two places on from the form without them.
    DrawText(ArgF(args, argc, 0), ArgF(args, argc, 1), t.text, ArgI(args, argc, 3), ArgI(args, argc, 4));
}
void F_DrawTextTransformed(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    const DrawnText t(args, argc);
    // Scales are at 3 and 4 and the angle, in degrees, at 5.
    DrawTextTransformed(ArgF(args, argc, 0), ArgF(args, argc, 1), t.text, -1, -1, ArgF(args, argc, 3),
                        ArgF(args, argc, 4), ArgF(args, argc, 5));
}
void F_DrawTextExtTransformed(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    const DrawnText t(args, argc);
    // With separation and wrap width at 3 and 4, the scales move to 5 and 6 and the angle to 7.
    DrawTextTransformed(ArgF(args, argc, 0), ArgF(args, argc, 1), t.text, ArgI(args, argc, 3), ArgI(args, argc, 4),
                        ArgF(args, argc, 5), ArgF(args, argc, 6), ArgF(args, argc, 7));
}
void F_DrawTextColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    const DrawnText t(args, argc);
    // Four corner colours at 3 to 6, then alpha at 7. Alpha comes from the call here, whereas the
    // forms without colours use the current draw alpha.
    DrawTextColour(ArgF(args, argc, 0), ArgF(args, argc, 1), t.text, -1, -1, ArgC(args, argc, 3), ArgC(args, argc, 4),
                   ArgC(args, argc, 5), ArgC(args, argc, 6), ArgF(args, argc, 7));
}
void F_DrawTextTransformedColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    const DrawnText t(args, argc);
    // Scales and angle at 3 to 5 come before the colours at 6 to 9; alpha is last at 10.
    DrawTextTransformedColour(ArgF(args, argc, 0), ArgF(args, argc, 1), t.text, -1, -1, ArgF(args, argc, 3),
                              ArgF(args, argc, 4), ArgF(args, argc, 5), ArgC(args, argc, 6), ArgC(args, argc, 7),
                              ArgC(args, argc, 8), ArgC(args, argc, 9), ArgF(args, argc, 10));
}
void F_DrawTextExtColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    const DrawnText t(args, argc);
    // Colours are at 5 to 8 and alpha at 9, two places later than in F_DrawTextColour.
    DrawTextColour(ArgF(args, argc, 0), ArgF(args, argc, 1), t.text, ArgI(args, argc, 3), ArgI(args, argc, 4),
                   ArgC(args, argc, 5), ArgC(args, argc, 6), ArgC(args, argc, 7), ArgC(args, argc, 8),
                   ArgF(args, argc, 9));
}
void F_DrawTextExtTransformedColour(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    (void)result;
    const DrawnText t(args, argc);
    // The longest form takes 13 arguments: scales and angle at 5 to 7, colours at 8 to 11 and
    // alpha at 12.
    DrawTextTransformedColour(ArgF(args, argc, 0), ArgF(args, argc, 1), t.text, ArgI(args, argc, 3),
                              ArgI(args, argc, 4), ArgF(args, argc, 5), ArgF(args, argc, 6), ArgF(args, argc, 7),
                              ArgC(args, argc, 8), ArgC(args, argc, 9), ArgC(args, argc, 10), ArgC(args, argc, 11),
                              ArgF(args, argc, 12));
}

void F_FontGetTexture(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CFontQV* f = FontOrRaise(args, argc);
    if (!f) return;
    // -1 means that the page entry gave no value of its own, or that the font has no entry. The
    // result is then the plain texture id, from the entry if there is one, else from the font.
    const int64_t entry = f->pageEntry ? EntryTextureValue(f->pageEntry) : -1;
    if (entry != -1) return SetPointerResult(result, entry);
    SetPointerResult(result, f->pageEntry ? f->pageEntry->texture : f->textureId);
}

void F_FontGetUVs(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CFontQV* f = FontOrRaise(args, argc);
    if (!f) return;
    // A font without a page entry reports its whole texture, 0, 0, 1, 1. The array has room for
    // eight values, but only the first four are returned to the script.
    double uvs[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    if (f->pageEntry) TPageEntryUVs(f->pageEntry, uvs);
    SetResultArrayOfReals(&result, 4, uvs[0], uvs[1], uvs[2], uvs[3]);
}

