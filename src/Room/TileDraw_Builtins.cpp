// draw_tilemap and draw_tile: a tile map or one tile drawn from a script at
// a given place and at the calling instance's depth (their rows stand in the
// layer group's table).
#include <cstdint>

#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Object.h"
#include "Object/Instance.h"
#include "Platform/Console.h"
#include "Room/Room_Draw.h"
#include "Room/Room_DrawElements.h"
#include "Room/Room_Layers.h"
#include "Room/Room_TileMap.h"

namespace {

// A null self, or one that is not an instance, gives depth 0. The kind test has to precede the
// cast, because only instances carry i_depth.
float CallerDepth(BRObjectBase* self)
{
    return self && self->m_objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(self)->i_depth : 0.0f;
}

bool TileDrawArgCountIs(int32_t argc, int32_t want, const char* name)
{
    if (argc == want) return true;
    RaiseError("%s() - wrong number of arguments", name);
    return false;
}

} // namespace

void F_DrawTilemap(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!TileDrawArgCountIs(argc, 3, "draw_tilemap")) return;
    // The id is looked up in the target room's layers, and the kind test that follows guards the
    // downcast to a tile-map element.
    CLayerElement* e = GetElementFromID(GetTargetRoomLayers(), BRGetInt32(args, 0));
    if (!e || e->kind != ElementKind::Tilemap) {
        g_LogConsole.Output("draw_tilemap() - couldn't find specified tilemap\n");
        return;
    }
    const auto* map = static_cast<const CLayerTilemapElement*>(e);
    // An unknown id is only logged, but a map without cell storage raises a script error and draws
    // nothing.
    if (!map->cells) return RaiseError("draw_tilemap() - tilemap element corrupted");
    DrawTilemapElement(g_RoomDraw.drawRect, nullptr, map, BRGetFloat(args, 1), BRGetFloat(args, 2),
                       CallerDepth(self));
}

void F_DrawTile(RValue&, BRObjectBase* self, BRObjectBase*, int32_t argc, RValue* args)
{
    if (!TileDrawArgCountIs(argc, 5, "draw_tile")) return;
    const int32_t tileSet = BRGetInt32(args, 0);
    const uint32_t word = static_cast<uint32_t>(BRGetInt32(args, 1));
    TileSetArt set;
    // Fills the set used for the count test below, so it has to succeed first.
    if (!Room_FindTileSet(tileSet, &set)) {
        g_LogConsole.Output("draw_tile() - couldn't find specified tilemap\n");
        return;
    }
    // Only the index bits are compared: with 64 tiles, index 63 passes and 64 is refused. The full
    // word, with its other bits, still goes to DrawTile.
    if (static_cast<int64_t>(word & kTileIndexBits) >= set.tileCount) {
        g_LogConsole.Output("draw_tile() - tile index outside tile set count\n");
        return;
    }
    DrawTile(tileSet, word, BRGetInt32(args, 2), BRGetFloat(args, 3), BRGetFloat(args, 4), CallerDepth(self));
}
