// Bodies of the resource rows that add, replace, copy, edit, save, prefetch
// and flush sprites, their playback speed, the texture-group rows and the
// asset-tag rows.
#pragma once
#include <cstdint>

// Declares the functions that script calls reach for sprite editing, texture residency, texture
// groups and asset tags. They share one signature, so a single table type can hold them all: each
// reads its argc arguments from args and answers through result. The two types are only
// forward-declared, which is enough for pointers and references and spares includers their full
// headers.
class BRObjectBase;
struct RValue;

// Keeps the shared signature in one place, so a change here reaches every declaration below. It is
// undefined again at the end so the name does not leak into including files.
#define SPRITE_EDIT_BUILTIN(name) \
    void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
SPRITE_EDIT_BUILTIN(F_SpriteCollisionMask);
SPRITE_EDIT_BUILTIN(F_ReturnZero);
SPRITE_EDIT_BUILTIN(F_SpriteSetAlphaFromSprite);
SPRITE_EDIT_BUILTIN(F_SpriteAdd);
// The Old forms order their arguments differently, so the two bodies cannot be swapped in a row.
SPRITE_EDIT_BUILTIN(F_SpriteAddOld);
SPRITE_EDIT_BUILTIN(F_SpriteCreateFromSurface);
SPRITE_EDIT_BUILTIN(F_SpriteCreateFromSurfaceOld);
SPRITE_EDIT_BUILTIN(F_SpriteAddFromSurface);
SPRITE_EDIT_BUILTIN(F_SpriteReplace);
SPRITE_EDIT_BUILTIN(F_SpriteReplaceOld);
SPRITE_EDIT_BUILTIN(F_SpriteSaveStrip);
SPRITE_EDIT_BUILTIN(F_SpriteDelete);
SPRITE_EDIT_BUILTIN(F_SpriteDuplicate);
SPRITE_EDIT_BUILTIN(F_SpriteAssign);
SPRITE_EDIT_BUILTIN(F_SpriteMerge);
SPRITE_EDIT_BUILTIN(F_SpriteSave);
SPRITE_EDIT_BUILTIN(F_SpritePrefetch);
SPRITE_EDIT_BUILTIN(F_SpritePrefetchMulti);
SPRITE_EDIT_BUILTIN(F_SpriteFlush);
SPRITE_EDIT_BUILTIN(F_SpriteFlushMulti);
SPRITE_EDIT_BUILTIN(F_SpriteSetSpeed);
SPRITE_EDIT_BUILTIN(F_SpriteGetSpeedType);
SPRITE_EDIT_BUILTIN(F_SpriteGetSpeed);
SPRITE_EDIT_BUILTIN(F_SpriteGetNineSlice);
SPRITE_EDIT_BUILTIN(F_SpriteSetNineSlice);
SPRITE_EDIT_BUILTIN(F_SpriteNineSliceCreate);
SPRITE_EDIT_BUILTIN(F_TextureIsReady);
SPRITE_EDIT_BUILTIN(F_TexturePrefetch);
SPRITE_EDIT_BUILTIN(F_TextureFlush);
SPRITE_EDIT_BUILTIN(F_TextureGroupGetTextures);
SPRITE_EDIT_BUILTIN(F_TextureGroupGetSprites);
SPRITE_EDIT_BUILTIN(F_TextureGroupGetFonts);
SPRITE_EDIT_BUILTIN(F_TextureGroupGetTilesets);
SPRITE_EDIT_BUILTIN(F_TextureDebugMessages);
// Asset tags (Tag_Builtins.cpp).
SPRITE_EDIT_BUILTIN(F_TagGetAssetIds);
SPRITE_EDIT_BUILTIN(F_TagGetAssets);
SPRITE_EDIT_BUILTIN(F_AssetGetTags);
SPRITE_EDIT_BUILTIN(F_AssetAddTags);
SPRITE_EDIT_BUILTIN(F_AssetRemoveTags);
SPRITE_EDIT_BUILTIN(F_AssetHasTags);
SPRITE_EDIT_BUILTIN(F_AssetHasAnyTag);
SPRITE_EDIT_BUILTIN(F_AssetClearTags);
#undef SPRITE_EDIT_BUILTIN
