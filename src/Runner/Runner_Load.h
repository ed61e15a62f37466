// The game package: reading it whole, the header pre-pass before the window
// exists, and the full pass that hands every chunk to the reader of the area
// that owns it (Run/Run_Package.h). Every chunk is read through the package's
// bounds-checked view.
#pragma once
#include <cstdint>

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

// The area steps around the chunk walk of the full pass: emptying the asset
// tables and making the global object before it, the script object library
// and leaving the collector's loading mode after it.
// Each defaults to doing nothing; a null one given to the setter keeps that.
struct GameDataHooks {
    void (*beforeChunks)() = [] {};
    void (*afterChunks)(bool scriptObjectMode) = [](bool) {};
};
void SetGameDataHooks(const GameDataHooks& hooks);
