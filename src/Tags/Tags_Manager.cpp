// The tag manager: interned names (package texts or owned copies) and the
// per-asset tag lists, with the chunk reader that fills them.
#include "Tags/Tags_Manager.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Code/Code_Package.h"
#include "Platform/Console.h"
#include "Run/Run_Package.h"
#include "Sprite/Sprite_Services.h"

namespace {
constexpr uint32_t kTagsVersion = 1;

// The queries and the chunk reader share this state. Equal texts must lead to one pointer here, or
// the address comparison in Contains fails.
struct Tables {
    // Name -> interned pointer; the keys view the interned texts themselves.
    std::unordered_map<std::string_view, const char*> names;
    // Each string has its own allocation, because a short std::string may keep its characters
    // inside the object: a growing vector of plain strings would move them and leave the pointers
    // in names and assets dangling.
    std::vector<std::unique_ptr<std::string>> owned;
    std::map<uint32_t, std::vector<const char*>> assets;
};
Tables& T()
{
    static Tables tables;
    return tables;
}

// Looks the text up by content and returns the one pointer that stands for it. With add, an
// unknown text is copied into owned, and the map's key and value both point at that copy, so the
// caller's buffer may go away afterwards.
const char* Intern(const char* text, bool add)
{
    if (!text || !*text) return nullptr;
    auto& t = T();
    if (auto it = t.names.find(text); it != t.names.end()) return it->second;
    if (!add) return nullptr;
    t.owned.push_back(std::make_unique<std::string>(text));
    const char* copy = t.owned.back()->c_str();
    t.names.emplace(copy, copy);
    return copy;
}

bool Contains(const std::vector<const char*>& list, const char* tag)
{
    return std::find(list.begin(), list.end(), tag) != list.end();
}

bool CarriesAny(const std::vector<const char*>& list, const char** tags, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (Contains(list, tags[i])) return true;
    return false;
}
} // namespace

namespace TagManager {

// n never passes i, so writing the kept pointers at the front overwrites only entries already
// read. For {"a", "", "b"} with add the result is 2, and the third slot still holds the caller's
// pointer.
int32_t InternTags(const char** tags, int32_t count, bool add)
{
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i)
        if (const char* interned = Intern(tags[i], add)) tags[n++] = interned;
    return n;
}

std::vector<int32_t> GetAssetIds(const char** tags, int32_t count, int32_t type)
{
    std::vector<int32_t> ids;
    count = InternTags(tags, count, false);
    if (count == 0) return ids;
    for (const auto& [key, list] : T().assets) {
        // The top byte is the type: key 0x05000007 passes for type 5 and gives id 7. With type -1,
        // ids of different types are mixed and may repeat; GetAssetKeys keeps the type.
        if (type != -1 && static_cast<int32_t>(key >> 24) != type) continue;
        if (CarriesAny(list, tags, count)) ids.push_back(static_cast<int32_t>(key & 0xFFFFFFu));
    }
    return ids;
}

std::vector<uint32_t> GetAssetKeys(const char** tags, int32_t count)
{
    std::vector<uint32_t> keys;
    count = InternTags(tags, count, false);
    if (count == 0) return keys;
    for (const auto& [key, list] : T().assets)
        if (CarriesAny(list, tags, count)) keys.push_back(key);
    return keys;
}

// The pointer leads straight into the table, so it is good until Reset, and later edits show
// through it. After ClearTags it gives an empty list, not null.
const std::vector<const char*>* GetAssetTags(int32_t index, int32_t type)
{
    auto& assets = T().assets;
    auto it = assets.find(AssetKey(index, type));
    return it == assets.end() ? nullptr : &it->second;
}

bool HasTags(int32_t index, int32_t type, const char** tags, int32_t count, bool all)
{
    const std::vector<const char*>* list = GetAssetTags(index, type);
    if (!list) return false;
    count = InternTags(tags, count, false);
    if (count == 0) return all;
    if (list->empty()) return false;
    // The first miss settles an all query and the first hit an any query. Reaching the end means
    // no miss or no hit, so the answer is the value of all.
    for (int32_t i = 0; i < count; ++i) {
        const bool has = Contains(*list, tags[i]);
        if (all && !has) return false;
        if (!all && has) return true;
    }
    return all;
}

bool AddTags(int32_t index, int32_t type, const char** tags, int32_t count)
{
    // AssetKey masks the index to 24 bits, so -1 would turn into 0xFFFFFF and name another asset.
    if (index < 0) return false;
    // Creates the entry if it is missing, even when no tag ends up in it.
    std::vector<const char*>& list = T().assets[AssetKey(index, type)];
    count = InternTags(tags, count, true);
    bool added = false;
    for (int32_t i = 0; i < count; ++i) {
        if (Contains(list, tags[i])) continue;
        list.push_back(tags[i]);
        added = true;
    }
    return added;
}

bool RemoveTags(int32_t index, int32_t type, const char** tags, int32_t count)
{
    if (index < 0) return false;
    auto& assets = T().assets;
    auto it = assets.find(AssetKey(index, type));
    if (it == assets.end()) return false;
    count = InternTags(tags, count, false);
    bool removed = false;
    std::vector<const char*>& list = it->second;
    for (int32_t i = 0; i < count; ++i) {
        auto at = std::find(list.begin(), list.end(), tags[i]);
        if (at == list.end()) continue;
        // The last tag takes the removed one's place.
        *at = list.back();
        list.pop_back();
        removed = true;
    }
    return removed;
}

bool ClearTags(int32_t index, int32_t type)
{
    if (index < 0) return false;
    auto& assets = T().assets;
    auto it = assets.find(AssetKey(index, type));
    if (it == assets.end()) return false;
    it->second.clear();
    return true;
}

void Reset()
{
    auto& t = T();
    // names goes before owned because its keys view the owned texts.
    t.names.clear();
    t.owned.clear();
    t.assets.clear();
}

} // namespace TagManager

// Reads the version, the name count with its text offsets, then the asset count with its record
// offsets; a record is a key, a tag count and text offsets. The tables are emptied first, so a
// refused version or a thrown error doesn't leave the previous package's tags behind.
bool TagsLoad(PackageView& view, uint32_t offset, uint32_t length)
{
    TagManager::Reset();
    if (length < 8) ThrowPackageError("chunk TAGS: too short (%u bytes)", length);
    const uint32_t version = view.U32(offset);
    if (version != kTagsVersion) {
        g_LogConsole.Output("unknown TAGS_VERSION:%d expected:%d\n", static_cast<int32_t>(version),
                            static_cast<int32_t>(kTagsVersion));
        return false;
    }
    auto& t = T();
    const uint32_t nameCount = view.U32(offset + 4ull);
    view.CheckArray(offset + 8ull, nameCount, 4, "tag name list");
    for (uint32_t i = 0; i < nameCount; ++i) {
        const char* name = view.Text(view.U32(offset + 8ull + 4ull * i));
        // The text isn't copied: key and value point at the package's own text, which must outlive
        // this entry.
        if (name) t.names[name] = name;
    }
    // With 3 names, the asset count lies 8 + 12 = 20 bytes after offset.
    const uint64_t assetsAt = offset + 8ull + 4ull * nameCount;
    const uint32_t assetCount = view.U32(assetsAt);
    view.CheckArray(assetsAt + 4, assetCount, 4, "tagged asset list");
    for (uint32_t i = 0; i < assetCount; ++i) {
        const uint32_t record = view.U32(assetsAt + 4 + 4ull * i);
        const uint32_t key = view.U32(record);
        const uint32_t n = view.U32(record + 4ull);
        view.CheckArray(record + 8ull, n, 4, "asset tag list");
        std::vector<const char*> list;
        list.reserve(n);
        for (uint32_t k = 0; k < n; ++k) {
            const char* name = view.Text(view.U32(record + 8ull + 4ull * k));
            // The list names the texts of the name list; intern so that a
            // name missing from it still compares by pointer.
            if (name) list.push_back(Intern(name, true));
        }
        t.assets[key] = std::move(list);
    }
    return true;
}

void Tags_InstallServices() { RegisterChunkReader("TAGS", TagsLoad); }

void Tags_FreeAll() { TagManager::Reset(); }
