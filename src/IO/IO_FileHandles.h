// The two tables of open game files that scripts number: binary handles and
// text handles, 1 to 31 each (entry 0 is never used), with finding a free
// entry, closing one, and emptying or closing the whole of both tables.
#pragma once
#include <cstdint>
#include <string>

struct LoadSaveFile;

inline constexpr int32_t kMaxFileHandles = 32;

enum BinMode : int32_t { kBinRead = 0, kBinWrite = 1, kBinReadWrite = 2 };
enum TextState : int32_t { kTextClosed = 0, kTextRead = 1, kTextWrite = 2 };

struct BinEntry {
    bool inUse = false;
    std::string path;
    int32_t mode = 0;
    LoadSaveFile* file = nullptr;
};
struct TextEntry {
    int32_t state = kTextClosed;
    std::string path;
    LoadSaveFile* file = nullptr;
};

bool FileHandles_InRange(int32_t h);
// The binary entry h when it is open with a file, else null.
BinEntry* FileHandles_OpenBin(int32_t h);
// Entry h of either table, open or not; null when h is out of range.
BinEntry* FileHandles_Bin(int32_t h);
TextEntry* FileHandles_Text(int32_t h);
// The first free entry, or -1 when every entry is in use.
int32_t FileHandles_FreeBinSlot();
int32_t FileHandles_FreeTextSlot();
// Closes the entry's file (writing a writable one back) and empties it.
void FileHandles_CloseBin(BinEntry& e);
void FileHandles_CloseText(TextEntry& e);

// Forgets every entry of both tables without writing anything back.
void FileHandles_Reset();
// Closes every open binary and text handle, writing back the writable ones.
void FileHandles_CloseAll();
