// Tile-set built-ins (their rows stand in the layer group's table): the
// texture value, its UVs and the name of a background.
#include <cstdint>

#include "Background/Background_Class.h"
#include "Background/Background_Main.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Graphics/Graphics_Texture.h"
#include "Room/Room_TileMap.h"
#include "Room/TileMap_Builtins.h"

namespace {
// Answers three script queries about a tile set, each looking the index up in the background table
// afresh. The texture and UV queries raise the shared error text below when the index has no
// background, while the name query returns BackgroundName's placeholder.
constexpr const char* kNoBackgroundTexture = "Trying to get texture from non-existing background.";
}

void F_TilesetGetTexture(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Set first, so that the return on an entry value of -1 below still leaves a number.
    SetReal(&result, -1);
    const CBackground* b = BackgroundData(BRGetInt32(args, argc, 0));
    if (!b) return RaiseError("%s", kNoBackgroundTexture);
    // Without a page entry the answer is the plain textureId, a number rather than a pointer
    // value.
    if (!b->entry) return SetReal(&result, b->textureId);
    const int64_t value = EntryTextureValue(b->entry);
    if (value == -1) return;
    // A pointer value, as the texture built-ins take it back.
    result.ptr = reinterpret_cast<void*>(static_cast<intptr_t>(value));
    result.flags = 0;
    result.kind = VALUE_PTR;
}

void F_TilesetGetUVs(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const CBackground* b = BackgroundData(BRGetInt32(args, argc, 0));
    if (!b) return RaiseError("%s", kNoBackgroundTexture);
    // Whatever TPageEntryUVs leaves unwritten reaches the script with these start values.
    double uvs[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    TPageEntryUVs(b->entry, uvs);
    SetResultArrayOfReals(&result, 8, uvs[0], uvs[1], uvs[2], uvs[3], uvs[4], uvs[5], uvs[6], uvs[7]);
}

void F_TilesetGetName(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetValueString(&result, BackgroundName(BRGetInt32(args, argc, 0)));
}
