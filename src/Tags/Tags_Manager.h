// Asset tags: the interned tag names and each asset's list of them, from the
// package's "TAGS" chunk or added by scripts. Tags compare by pointer, so
// every query interns its names first; a name never interned is unknown.
#pragma once
#include <cstdint>
#include <vector>

class PackageView;

namespace TagManager {
// An asset's key: (type << 24) | (index & 0xFFFFFF).
inline uint32_t AssetKey(int32_t index, int32_t type)
{
    return static_cast<uint32_t>(type) << 24 | (static_cast<uint32_t>(index) & 0xFFFFFFu);
}

// Replaces each text by its interned pointer, in place; unknown names are
// added (copied) with add, else dropped, and empty texts are dropped.
// Returns the compacted count.
int32_t InternTags(const char** tags, int32_t count, bool add);
// Indexes of the assets of type (-1: any) carrying any of the tags, in key order.
std::vector<int32_t> GetAssetIds(const char** tags, int32_t count, int32_t type);
// Keys of every asset carrying any of the tags, in key order.
std::vector<uint32_t> GetAssetKeys(const char** tags, int32_t count);
// The asset's list, or null when it has none.
const std::vector<const char*>* GetAssetTags(int32_t index, int32_t type);
bool HasTags(int32_t index, int32_t type, const char** tags, int32_t count, bool all);
bool AddTags(int32_t index, int32_t type, const char** tags, int32_t count);
bool RemoveTags(int32_t index, int32_t type, const char** tags, int32_t count);
bool ClearTags(int32_t index, int32_t type);
// Both maps emptied (a package without tags answers as with no tags).
void Reset();
} // namespace TagManager

// The "TAGS" chunk: false (maps left empty) for an unknown version.
bool TagsLoad(PackageView& view, uint32_t offset, uint32_t length);
// Registers the chunk reader.
void Tags_InstallServices();
