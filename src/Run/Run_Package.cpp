// The package's tables that the areas share: the registered chunk readers,
// the texture hooks and ids, the texture-page chunk and the code lists.
#include "Run/Run_Package.h"

#include <cstring>

// Stores what the package loader and the other areas exchange: chunk readers looked up by tag,
// texture hooks, texture ids and the places of code lists. Package data is cleared when the
// package is released, while registered readers and hooks stay for the next one.
CodeIndexList g_GlobalInitCode;
CodeIndexList g_GameEndCode;
uint32_t g_TexturePageChunk = 0;
uint32_t g_TexturePageChunkLength = 0;

namespace {
struct ReaderSlot {
    char tag[5];
    ChunkReader reader;
};
std::vector<ReaderSlot>& Readers()
{
    // Built on first use, so a reader can be registered even while other files' globals are being
    // initialised.
    static std::vector<ReaderSlot> readers;
    return readers;
}

TextureHooks s_textureHooks;
std::vector<int32_t> s_textureIds;
} // namespace

void RegisterChunkReader(const char* tag, ChunkReader reader)
{
    for (ReaderSlot& r : Readers()) {
        // Only four characters count, and registering a tag again replaces its reader.
        if (memcmp(r.tag, tag, 4) == 0) {
            r.reader = reader;
            return;
        }
    }
    ReaderSlot slot;
    memcpy(slot.tag, tag, 4);
    slot.tag[4] = '\0';
    slot.reader = reader;
    Readers().push_back(slot);
}

ChunkReader RegisteredChunkReader(const char* tag)
{
    for (const ReaderSlot& r : Readers()) {
        if (memcmp(r.tag, tag, 4) == 0) return r.reader;
    }
    return nullptr;
}

void SetTextureHooks(const TextureHooks& hooks)
{
    // A default-constructed set supplies the do-nothing functions, so the stored hooks can be
    // called without null checks.
    const TextureHooks none;
    s_textureHooks.create = hooks.create ? hooks.create : none.create;
    s_textureHooks.setScale = hooks.setScale ? hooks.setScale : none.setScale;
    s_textureHooks.finish = hooks.finish ? hooks.finish : none.finish;
}

const TextureHooks& Run_TextureHooks() { return s_textureHooks; }

const int32_t* TextureIds(uint32_t* count)
{
    *count = static_cast<uint32_t>(s_textureIds.size());
    // The pointer holds only until the id table next grows or is cleared.
    return s_textureIds.data();
}

std::vector<int32_t>& Run_TextureIdTable() { return s_textureIds; }

void Run_ForgetPackageTables()
{
    g_GlobalInitCode = {};
    g_GameEndCode = {};
    g_TexturePageChunk = g_TexturePageChunkLength = 0;
    s_textureIds.clear();
}
