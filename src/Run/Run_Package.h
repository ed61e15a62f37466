// The package as the areas reach it: the readers they register for its
// chunks, the textures its texture chunk made (through the hooks the graphics
// layer installs), the texture-page chunk, and the code lists of the global
// initialisation and game-end code. The runner core's loader
// (Runner/Runner_Load.h) reads the package and fills these.
#pragma once
#include <cstdint>
#include <vector>

class PackageView;

// A chunk reader: data offset and length inside the package.
using ChunkReader = bool (*)(PackageView& view, uint32_t offset, uint32_t length);
// Areas register the readers of their chunks; a known tag without a reader
// is read over with a log line, an unknown tag fails the load.
void RegisterChunkReader(const char* tag, ChunkReader reader);
// The reader registered for the tag's four characters, or null.
ChunkReader RegisteredChunkReader(const char* tag);

// Texture chunk: the graphics layer makes each texture from its image data.
// By default no texture is made (id -1); a null hook keeps the default.
struct TextureHooks {
    int32_t (*create)(const uint8_t* imageData, uint64_t available, bool flag) = [](const uint8_t*, uint64_t, bool) {
        return -1;
    };
    void (*setScale)(int32_t textureId, uint32_t scale) = [](int32_t, uint32_t) {};
    void (*finish)() = [] {};
};
void SetTextureHooks(const TextureHooks& hooks);
const TextureHooks& Run_TextureHooks();
// The ids of the textures made from the TXTR chunk, in chunk order.
const int32_t* TextureIds(uint32_t* count);
// The same table as the loader fills it.
std::vector<int32_t>& Run_TextureIdTable();

// GLOB and QVEN: the code indices of the global initialisation code and of
// the game-end code (count and package offset of the first index).
struct CodeIndexList {
    uint32_t count = 0;
    uint32_t offset = 0;
};
extern CodeIndexList g_GlobalInitCode;
extern CodeIndexList g_GameEndCode;
// Package offset and length of the TPAG chunk data (0 when absent).
extern uint32_t g_TexturePageChunk;
extern uint32_t g_TexturePageChunkLength;

// Forgets the texture ids, the texture-page chunk and the code lists (the
// package is released).
void Run_ForgetPackageTables();
