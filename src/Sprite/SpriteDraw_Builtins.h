// The sprite drawing and sprite texture built-ins of the graphics group. Their
// bodies live here with the sprites (SpriteDraw_Builtins.cpp); the graphics
// group's table lists them, and the areas are linked as one group.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

#define SPRITE_DRAW_BUILTIN(name) \
    void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
SPRITE_DRAW_BUILTIN(F_DrawSelf);
SPRITE_DRAW_BUILTIN(F_DrawSprite);
SPRITE_DRAW_BUILTIN(F_DrawSpriteExt);
SPRITE_DRAW_BUILTIN(F_DrawSpritePos);
SPRITE_DRAW_BUILTIN(F_DrawSpriteStretched);
SPRITE_DRAW_BUILTIN(F_DrawSpriteStretchedExt);
SPRITE_DRAW_BUILTIN(F_DrawSpritePart);
SPRITE_DRAW_BUILTIN(F_DrawSpritePartExt);
SPRITE_DRAW_BUILTIN(F_DrawSpriteGeneral);
SPRITE_DRAW_BUILTIN(F_DrawSpriteTiled);
SPRITE_DRAW_BUILTIN(F_DrawSpriteTiledExt);
SPRITE_DRAW_BUILTIN(F_SpriteGetUVs);
SPRITE_DRAW_BUILTIN(F_SpriteGetTexture);
SPRITE_DRAW_BUILTIN(F_TextureGetWidth);
SPRITE_DRAW_BUILTIN(F_TextureGetHeight);
SPRITE_DRAW_BUILTIN(F_TexturePreload);
SPRITE_DRAW_BUILTIN(F_TextureSetPriority);
// Builds a plain struct, so its body lives with the resource built-ins
// (Function/SpriteEdit_Builtins.cpp).
SPRITE_DRAW_BUILTIN(F_SpriteGetInfo);
#undef SPRITE_DRAW_BUILTIN
