// The font built-ins of the resource group that make, replace and describe
// fonts (Font_Builtins.cpp).
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

#define FONT_BUILTIN(name) \
    void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
FONT_BUILTIN(F_FontAdd);
FONT_BUILTIN(F_FontAddSprite);
FONT_BUILTIN(F_FontAddSpriteExt);
FONT_BUILTIN(F_FontReplaceSprite);
FONT_BUILTIN(F_FontReplaceSpriteExt);
FONT_BUILTIN(F_FontSetCacheSize);
#undef FONT_BUILTIN
