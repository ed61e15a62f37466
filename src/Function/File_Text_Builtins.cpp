// The binary and text file built-ins over their two tables of memory-backed
// file handles.
#include "Function/File_Text_Builtins.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "IO/IO_FileHandles.h"
#include "IO/Linux/FileAreas.h"
#include "IO/LoadSaveFOpen_File.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Support/Linux/PathOps.h"

namespace {

// Turns script handle numbers into open binary or text files and maps game names to real paths in
// the save area or the bundle. An open call finds a free entry, resolves the name, opens the file
// and only then fills the entry, whose index is the handle. Later calls look that entry up again,
// check its mode or state and pass its file to the LoadSave functions. Reads prefer a saved file
// over a bundled one, and text writes go to the save area. Entries are shared by all scripts and
// stay taken until they are closed.
constexpr size_t kPathMax = 4096;

// Looks up the handle in the first argument. Null means it isn't open, and each caller then raises
// its own message.
BinEntry* OpenBin(RValue* args, int32_t argc) { return FileHandles_OpenBin(BRGetInt32(args, argc, 0)); }

// The text entry open in the wanted state, or null after raising message.
TextEntry* TextIn(RValue* args, int32_t argc, int32_t state, const char* message)
{
    // The state must match exactly, so a handle opened for writing can't be read, nor the other
    // way round. The result each caller set beforehand is what the script gets after the error.
    TextEntry* e = FileHandles_Text(BRGetInt32(args, argc, 0));
    if (!e || e->state != state || !e->file) {
        RaiseErrorText(message);
        return nullptr;
    }
    return e;
}

// Only logs: a file that can't be opened is an ordinary outcome, which the script sees as -1.
void FailedText(const char* name) { g_LogConsole.Output("ERROR!!! :: Failed to open file: %s\n", name); }

// Opens a text handle in the first free entry; -1 when the name cannot be
// opened (logged) or every entry is in use (raised).
int32_t OpenText(const char* name, const std::string& path, const char* mode, int32_t state)
{
    // The free entry is looked for before the file is opened, so a full table can't leave a file
    // open without an owner or emptied by mode "w".
    const int32_t h = FileHandles_FreeTextSlot();
    if (h < 0) {
        RaiseErrorText("Cannot open another file (maximum exceeded).");
        return -1;
    }
    // An empty path stands for a name that couldn't be mapped and takes the same failure route as
    // a failed open.
    LoadSaveFile* file = path.empty() ? nullptr : LoadSave_fopen(path.c_str(), mode);
    if (!file) {
        FailedText(name);
        return -1;
    }
    // The entry is filled only after the open succeeds, so a failure leaves it free for the next
    // call.
    TextEntry* e = FileHandles_Text(h);
    e->state = state;
    e->path = path;
    e->file = file;
    return h;
}

} // namespace

// The save area is asked first, so a saved file hides a bundled one of the same name. Empty means
// that neither area has it, or that the name is null.
std::string ResolveGameFile(const char* name)
{
    if (!name) return {};
    if (SaveFileExists(name)) return SaveAreaPath(name);
    if (BundleFileExists(name)) return BundleAreaPath(name);
    return {};
}

// Maps the name without asking whether the file exists, which makes it usable for files about to
// be created. A null name or a failed mapping gives an empty string, which callers must test for.
std::string SaveAreaPath(const char* name)
{
    char path[kPathMax];
    if (!name || MakeSavePath(path, sizeof path, name) != 0) return {};
    return path;
}

// The same mapping for the bundle, with the same empty result on failure.
std::string BundleAreaPath(const char* name)
{
    char path[kPathMax];
    if (!name || MakeBundlePath(path, sizeof path, name) != 0) return {};
    return path;
}

void F_FileBinOpen(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    const char* name = BRGetString(args, argc, 0);
    const int32_t mode = BRGetInt32(args, argc, 1);
    const int32_t h = FileHandles_FreeBinSlot();
    if (h < 0) {
        RaiseErrorText("Cannot open another file (maximum exceeded).");
        return;
    }
    std::string path = ResolveGameFile(name);
    // A name found in neither area is placed in the save area, which is where a new file belongs.
    if (path.empty()) path = SaveAreaPath(name);
    const char* modeText = mode == kBinRead ? "rb" : mode == kBinWrite ? "wb" : "rw";
    LoadSaveFile* file = nullptr;
    if (!path.empty()) {
        // Folders are made in the save area only, whatever area the file was
        // found in: the bundle stays untouched.
        if (mode != kBinRead) CreateGameDirectories(SaveAreaPath(name).c_str(), false);
        file = LoadSave_fopen(path.c_str(), modeText);
    }
    if (!file) {
        // A failed open is logged and leaves -1, while a full table raises an error.
        g_LogConsole.Output("Error opening binary file %s\n", name);
        return;
    }
    BinEntry* e = FileHandles_Bin(h);
    e->inUse = true;
    e->path = path;
    e->mode = mode;
    e->file = file;
    SetReal(&result, h);
}

void F_FileBinRewrite(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    BinEntry* e = OpenBin(args, argc);
    if (!e) {
        RaiseErrorText("Trying to rewrite unopened file.");
        return;
    }
    // The old file is closed before its path is opened again with "wb+", which empties it. The
    // entry is kept, so the script's handle number stays valid.
    LoadSave_fclose(e->file);
    e->file = LoadSave_fopen(e->path.c_str(), "wb+");
    // From here on F_FileBinReadByte refuses the handle, even if it was first opened for reading.
    e->mode = kBinWrite;
}

void F_FileBinClose(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    BinEntry* e = OpenBin(args, argc);
    if (!e) {
        RaiseErrorText("Trying to close unopened file.");
        return;
    }
    FileHandles_CloseBin(*e);
}

void F_FileBinPosition(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    BinEntry* e = OpenBin(args, argc);
    if (!e) {
        RaiseErrorText("File is not opened.");
        return;
    }
    SetReal(&result, LoadSave_ftell(e->file));
}

void F_FileBinSize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    BinEntry* e = OpenBin(args, argc);
    if (!e) {
        RaiseErrorText("File is not opened.");
        return;
    }
    // The size is found by seeking to the end (origin 2), and the old position is then restored
    // from the start (origin 0). At position 3 of a 10-byte file this gives 10 and leaves the
    // position at 3.
    const int32_t at = LoadSave_ftell(e->file);
    const int32_t end = LoadSave_fseek(e->file, 0, 2);
    LoadSave_fseek(e->file, at, 0);
    SetReal(&result, end);
}

void F_FileBinSeek(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    BinEntry* e = OpenBin(args, argc);
    if (!e) {
        RaiseErrorText("File is not opened.");
        return;
    }
    // The offset counts from the start of the file, not from the current position.
    LoadSave_fseek(e->file, BRGetInt32(args, argc, 1), 0);
}

void F_FileBinReadByte(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    BinEntry* e = OpenBin(args, argc);
    if (!e) {
        RaiseErrorText("File is not opened.");
        return;
    }
    uint8_t byte = 0;
    // The mode is tested first, so a write-only handle is never read. A wrong mode and the end of
    // the file raise the same error, and the result stays 0.
    if ((e->mode != kBinRead && e->mode != kBinReadWrite) || LoadSave_fread(&byte, 1, 1, e->file) != 1) {
        RaiseErrorText("Error reading byte.");
        return;
    }
    SetReal(&result, byte);
}

void F_FileBinWriteByte(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    BinEntry* e = OpenBin(args, argc);
    if (!e) {
        RaiseErrorText("File is not opened.");
        return;
    }
    // Only the low eight bits are kept: 256 writes 0, 257 writes 1 and -1 writes 255.
    const auto byte = static_cast<uint8_t>(BRGetInt32(args, argc, 1) & 0xFF);
    // On a handle opened for reading the byte is dropped and no error is raised.
    if (e->mode == kBinWrite || e->mode == kBinReadWrite) LoadSave_fwrite(&byte, 1, 1, e->file);
}

void F_FileTextOpenFromString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    // Other kinds are not converted to text; they are logged and give -1.
    if (argc < 1 || args[0].Kind() != VALUE_STRING) {
        g_LogConsole.Output("ERROR!!! :: wrong type for filename\n");
        return;
    }
    const int32_t h = FileHandles_FreeTextSlot();
    if (h < 0) {
        RaiseErrorText("Cannot open another file (maximum exceeded).");
        return;
    }
    const char* text = BRGetString(args, argc, 0);
    TextEntry* e = FileHandles_Text(h);
    e->state = kTextRead;
    // Just a label, since the content comes from memory and no such file is opened.
    e->path = "FileFromString";
    // The length is taken with strlen, so the content ends at the first zero byte.
    e->file = LoadSave_fopenMemory(text, static_cast<int32_t>(strlen(text)));
    SetReal(&result, h);
}

void F_FileTextOpenRead(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    const char* name = BRGetString(args, argc, 0);
    const std::string path = ResolveGameFile(name);
    // A missing file is logged here, before a free entry is looked for, so it gives -1 without an
    // error even when the table is full.
    if (path.empty()) {
        FailedText(name);
        return;
    }
    SetReal(&result, OpenText(name, path, "rt", kTextRead));
}

void F_FileTextOpenWrite(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    const char* name = BRGetString(args, argc, 0);
    const std::string path = SaveAreaPath(name);
    // Mode "w" creates a file but not its folders, so they are made first.
    if (!path.empty()) CreateGameDirectories(path.c_str(), false);
    SetReal(&result, OpenText(name, path, "w", kTextWrite));
}

void F_FileTextOpenAppend(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    const char* name = BRGetString(args, argc, 0);
    const std::string path = SaveAreaPath(name);
    if (!path.empty()) {
        CreateGameDirectories(path.c_str(), false);
        // Appending to a file that exists only in the bundle first copies it to the save area, so
        // the new text follows the bundled content: "abc" plus "d" gives "abcd". A save copy that
        // already exists is not overwritten.
        if (!SaveFileExists(name) && BundleFileExists(name)) {
            int32_t size = 0;
            char* bytes = ReadBundleFile(name, &size);
            // If the bundled content can't be read, the append goes on without it.
            if (bytes) {
                WriteSaveFile(name, bytes, size);
                MemoryManager::Free(bytes);
            }
        }
    }
    SetReal(&result, OpenText(name, path, "a+", kTextWrite));
}

void F_FileTextClose(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    const int32_t h = BRGetInt32(args, argc, 0);
    TextEntry* e = FileHandles_Text(h);
    if (!e) {
        RaiseErrorText("Trying to close text file that has not been opened.");
        return;
    }
    // An entry may hold no file, and then there is nothing to close; the reset below runs in both
    // cases and makes the entry free.
    if (e->file) FileHandles_CloseText(*e);
    *e = TextEntry{};
}

void F_FileTextEof(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    TextEntry* e = TextIn(args, argc, kTextRead, "File is not opened for reading.");
    // A result of 0 also follows the error for a handle not open for reading.
    if (e) SetReal(&result, LoadSave_feof(e->file) ? 1 : 0);
}

void F_FileTextEoln(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    TextEntry* e = TextIn(args, argc, kTextRead, "File is not opened for reading.");
    if (e) SetReal(&result, LoadSave_feoln(e->file) ? 1 : 0);
}

void F_FileTextReadString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetValueString(&result, "");
    TextEntry* e = TextIn(args, argc, kTextRead, "File is not opened for reading.");
    if (!e) return;
    // The line's end is left for the next readln to consume; 0xFF bytes are
    // dropped, and the text ends at a zero byte.
    std::string text(LoadSave_freadToLineEnd(e->file));
    if (text.find('\xFF') != std::string::npos) text.erase(std::remove(text.begin(), text.end(), '\xFF'), text.end());
    SetValueString(&result, text.c_str());
}

void F_FileTextReadReal(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    TextEntry* e = TextIn(args, argc, kTextRead, "File is not opened for reading.");
    if (!e) return;
    // Starts at 0, so a read that stores no number gives 0.
    double value = 0;
    LoadSave_freadReal(e->file, &value);
    SetReal(&result, value);
}

void F_FileTextReadln(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetValueString(&result, "");
    TextEntry* e = TextIn(args, argc, kTextRead, "File is not opened for reading.");
    if (!e) return;
    // Unlike F_FileTextReadString, the line is passed on without dropping 0xFF bytes.
    const std::string text(LoadSave_freadLine(e->file));
    SetValueString(&result, text.c_str());
}

void F_FileTextWriteString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    TextEntry* e = TextIn(args, argc, kTextWrite, "File not opened for writing.");
    if (!e) return;
    LoadSave_fputs(e->file, BRGetString(args, argc, 1));
}

void F_FileTextWriteReal(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    TextEntry* e = TextIn(args, argc, kTextWrite, "File not opened for writing.");
    if (!e) return;
    char text[64];
    // "%g" keeps six significant digits, so 3.14159265 is written as "3.14159 " and 1234567 as
    // "1.23457e+06 ". The trailing space parts one number from the next, so that
    // F_FileTextReadReal can read them back in turn.
    snprintf(text, sizeof text, "%g ", BRGetReal(args, argc, 1));
    LoadSave_fputs(e->file, text);
}

void F_FileTextWriteln(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    TextEntry* e = TextIn(args, argc, kTextWrite, "File not opened for writing.");
    if (!e) return;
    // Text and numbers are written without a line end, so a line is finished only by this call or
    // by a "\n" in the text itself.
    LoadSave_fputs(e->file, "\n");
}
