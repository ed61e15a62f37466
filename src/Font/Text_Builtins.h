// The text, alignment and font-texture built-ins of the graphics group. Their
// bodies live here with the fonts (Text_Builtins.cpp, and font_get_info in
// Function/Font_Builtins.cpp); the graphics group's table lists them, and the
// areas are linked as one group.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

#define TEXT_BUILTIN(name) \
    void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
TEXT_BUILTIN(F_FontGetUVs);
TEXT_BUILTIN(F_FontGetInfo);
TEXT_BUILTIN(F_FontCacheGlyph);
TEXT_BUILTIN(F_FontGetTexture);
TEXT_BUILTIN(F_DrawGetFont);
TEXT_BUILTIN(F_DrawSetFont);
TEXT_BUILTIN(F_DrawGetHAlign);
TEXT_BUILTIN(F_DrawSetHAlign);
TEXT_BUILTIN(F_DrawGetVAlign);
TEXT_BUILTIN(F_DrawSetVAlign);
TEXT_BUILTIN(F_StringWidth);
TEXT_BUILTIN(F_StringHeight);
TEXT_BUILTIN(F_StringWidthExt);
TEXT_BUILTIN(F_StringHeightExt);
TEXT_BUILTIN(F_DrawText);
TEXT_BUILTIN(F_DrawTextExt);
TEXT_BUILTIN(F_DrawTextTransformed);
TEXT_BUILTIN(F_DrawTextExtTransformed);
TEXT_BUILTIN(F_DrawTextColour);
TEXT_BUILTIN(F_DrawTextTransformedColour);
TEXT_BUILTIN(F_DrawTextExtColour);
TEXT_BUILTIN(F_DrawTextExtTransformedColour);
#undef TEXT_BUILTIN
