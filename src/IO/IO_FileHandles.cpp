// The binary and text file-handle tables scripts use; the built-ins that read
// their arguments and raise their errors are Function/File_Text_Builtins.cpp.
#include "IO/IO_FileHandles.h"

#include "IO/LoadSaveFOpen_File.h"

namespace {
// Keeps open files in two fixed arrays indexed directly by the number a script holds. A binary
// entry is free when inUse is false, a text entry when state is kTextClosed; closing assigns a
// default-built entry, which makes the slot free again. The searches return a number but reserve
// nothing, so the caller has to mark the entry used before searching again, or it gets the same
// number.
BinEntry s_bin[kMaxFileHandles];
TextEntry s_text[kMaxFileHandles];
} // namespace

bool FileHandles_InRange(int32_t h) { return h >= 1 && h < kMaxFileHandles; }

BinEntry* FileHandles_OpenBin(int32_t h)
{
    if (h < 1 || h >= kMaxFileHandles || !s_bin[h].inUse || !s_bin[h].file) return nullptr;
    return &s_bin[h];
}

BinEntry* FileHandles_Bin(int32_t h) { return FileHandles_InRange(h) ? &s_bin[h] : nullptr; }

TextEntry* FileHandles_Text(int32_t h) { return FileHandles_InRange(h) ? &s_text[h] : nullptr; }

int32_t FileHandles_FreeBinSlot()
{
    for (int32_t h = 1; h < kMaxFileHandles; ++h) {
        if (!s_bin[h].inUse) return h;
    }
    return -1;
}

int32_t FileHandles_FreeTextSlot()
{
    for (int32_t h = 1; h < kMaxFileHandles; ++h) {
        if (s_text[h].state == kTextClosed) return h;
    }
    return -1;
}

void FileHandles_CloseBin(BinEntry& e)
{
    LoadSave_fclose(e.file);
    e = BinEntry{};
}

void FileHandles_CloseText(TextEntry& e)
{
    LoadSave_fclose(e.file);
    e = TextEntry{};
}

void FileHandles_Reset()
{
    for (auto& e : s_bin) {
        if (e.file) {
            // Has to come before the close, because the close is where a writable file would be
            // written back.
            e.file->writeBack = false;
            LoadSave_fclose(e.file);
        }
        e = BinEntry{};
    }
    for (auto& e : s_text) {
        if (e.file) {
            e.file->writeBack = false;
            LoadSave_fclose(e.file);
        }
        e = TextEntry{};
    }
}

void FileHandles_CloseAll()
{
    for (auto& e : s_bin) {
        if (e.inUse && e.file) FileHandles_CloseBin(e);
    }
    for (auto& e : s_text) {
        if (e.state != kTextClosed && e.file) FileHandles_CloseText(e);
    }
}
