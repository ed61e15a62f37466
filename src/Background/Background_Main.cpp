// The background table and its lookups, the "BGND" reader, and the hook
// through which tile maps find their tile sets.
#include "Background/Background_Main.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Background/Background_Class.h"
#include "Code/Code_Package.h"
#include "Room/Room_Layers.h"
#include "Room/Room_TileMap.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Package.h"
#include "Sprite/Sprite_Services.h"

namespace {
// Keeps backgrounds and their names in two vectors that share one index, fills them from the
// package chunk, and hands lookup functions to tile maps and layers. Lookups go through
// BackgroundData, whose null covers a bad index and an empty slot alike. Clear and resize both
// vectors together, because an index checked against one is used in the other.
std::vector<std::unique_ptr<CBackground>> s_backgrounds;
std::vector<std::string> s_names;

bool FindTileSet(int32_t index, TileSetInfo* out)
{
    const CBackground* b = BackgroundData(index);
    // On false, out is left untouched.
    if (!b) return false;
    out->tileWidth = b->tileWidth;
    out->tileHeight = b->tileHeight;
    out->tileCount = b->tileCount;
    out->framesPerTile = b->framesPerTile;
    out->frameTime = b->frameTime;
    return true;
}
} // namespace

void BackgroundInit()
{
    s_backgrounds.clear();
    s_names.clear();
}

bool BackgroundLoad(PackageView& view, uint32_t offset, uint32_t length)
{
    BackgroundInit();
    if (length < 4) ThrowPackageError("chunk BGND: too short (%u bytes)", length);
    const uint32_t n = view.U32(offset);
    // Dividing the space avoids the overflow that 4 * n could cause. A 12-byte chunk has room for
    // (12 - 4) / 4 = 2 offsets. The length test above keeps length - 4 from wrapping.
    if (n > (length - 4) / 4) ThrowPackageError("chunk BGND: count %u is larger than the chunk", n);
    const bool newFormat = g_GameHeader.majorVersion > 1;
    s_backgrounds.resize(n);
    s_names.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t rec = view.U32(offset + 4ull + 4ull * i);
        // A zero offset leaves an empty slot, so later backgrounds keep their indexes.
        if (rec == 0) continue;
        auto b = std::make_unique<CBackground>();
        BackgroundLoadRecord(b.get(), view, rec, newFormat);
        const char* name = view.Text(view.U32(rec));
        s_names[i] = name ? name : "";
        // The slot is filled last; if reading the record or name throws, the unique_ptr frees the
        // unfinished background.
        s_backgrounds[i] = std::move(b);
    }
    return true;
}

int32_t BackgroundCount() { return static_cast<int32_t>(s_backgrounds.size()); }

bool BackgroundExists(int32_t index) { return BackgroundData(index) != nullptr; }

CBackground* BackgroundData(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= s_backgrounds.size()) return nullptr;
    return s_backgrounds[static_cast<size_t>(index)].get();
}

const char* BackgroundName(int32_t index)
{
    // The pointer belongs to s_names and is good only until the table is cleared or reloaded.
    return BackgroundData(index) ? s_names[static_cast<size_t>(index)].c_str() : "<undefined>";
}

int32_t BackgroundFind(const char* name)
{
    if (!name) return -1;
    for (size_t i = 0; i < s_backgrounds.size(); ++i) {
        // Testing the slot first keeps a search for "" from matching an empty slot, whose name is
        // also empty.
        if (s_backgrounds[i] && s_names[i] == name) return static_cast<int32_t>(i);
    }
    return -1;
}

// Package backgrounds draw from their page entries: nothing to make here.
void Background_InitTextures() {}

void BackgroundFreeAll() { BackgroundInit(); }

void Background_InstallServices()
{
    RegisterChunkReader("BGND", BackgroundLoad);
    TileSetHooks hooks;
    hooks.find = FindTileSet;
    TileMap_SetTileSetHooks(hooks);
    g_LayerTileSetHooks.timing = [](int32_t index, TileSetTiming* out) {
        const CBackground* b = BackgroundData(index);
        if (!b) return false;
        out->framesPerTile = b->framesPerTile;
        out->frameTime = b->frameTime;
        return true;
    };
    Background_InstallRoomArt();
}
