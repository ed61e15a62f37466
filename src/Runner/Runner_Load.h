// The game package: reading it whole, the header pre-pass before the window
// exists, and the full pass that hands every chunk to the reader of the area
// that owns it. Every chunk is read through the package's bounds-checked view.
#pragma once
#include <cstdint>

class PackageView;

// A chunk reader: data offset and length inside the package.
using ChunkReader = bool (*)(PackageView& view, uint32_t offset, uint32_t length);
// Areas register the readers of their chunks; a known tag without a reader
// is read over with a log line, an unknown tag fails the load.
void RegisterChunkReader(const char* tag, ChunkReader reader);

// The start-up layer's registration of the built-in function groups; run by
// the header pre-pass right after the header chunk.
void SetBuiltinGroupsRegistration(void (*registerGroups)());

// Reads the package file into memory (the memory manager's "WAD file", or
// huge pages of its own when large); false with a log line when it cannot be
// read. Replaces any earlier image. The byte code is left in the file for
// the load to read as it links it; the data pass ends with the image whole.
bool Runner_ReadPackageFile(const char* path);
// Reads what the load has not read yet; false when the file came up short.
bool Runner_FinishPackageRead();
// Takes a copy of bytes as the package image (tests, tools).
void Runner_SetPackageImage(const uint8_t* bytes, uint64_t size);
// The image read last (null when none) and its size.
uint8_t* Runner_PackageImage();
uint64_t Runner_PackageSize();
// Header pre-pass; false with an "Error: " line when the package is broken.
bool LoadGameHeader(uint8_t* image, uint64_t size);
// The full pass: false for an unknown chunk or a broken package.
bool GameData_Process(uint8_t* image, uint64_t size);
bool LoadGameData();
// Pre-pass then full pass over the current image; false when either fails.
bool Runner_LoadPackage();
// Releases the image and the tables taken from it.
void RunnerFreeGameData();

// The debug side file: the package name with its extension replaced by
// ".brdebug", read from the bundle area only. A side file whose length word
// does not match, or whose tables point outside it, is ignored.
void Runner_ReadDebugSideFile(const char* packageName);
// Takes a memory-manager block as the side file; false when it was ignored.
bool Runner_SetDebugSideFile(uint8_t* image, uint64_t size);
// Debug record of a code index (u32 n, then n words), or null.
const uint32_t* DebugSide_Record(uint32_t codeIndex);
// The side file's bytes as loaded (null and 0 when none was).
const uint8_t* DebugSide_Image(uint64_t* size);
// Script text of a code index from the side file, or null.
const char* DebugSide_SourceText(uint32_t codeIndex);

// The area steps around the chunk walk of the full pass: emptying the asset
// tables and making the global object before it, the script object library
// and leaving the collector's loading mode after it.
// Each defaults to doing nothing; a null one given to the setter keeps that.
struct GameDataHooks {
    void (*beforeChunks)() = [] {};
    void (*afterChunks)(bool scriptObjectMode) = [](bool) {};
};
void SetGameDataHooks(const GameDataHooks& hooks);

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
// The ids of the textures made from the TXTR chunk, in chunk order.
const int32_t* TextureIds(uint32_t* count);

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
