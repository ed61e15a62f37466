// The file-system, file-name, parameter and environment built-ins: file search,
// existence, deletion and the like, with every change kept in the save area.
#include "Function/File_System_Builtins.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Function/File_Text_Builtins.h"
#include "IO/IO_FileFind.h"
#include "IO/Linux/FileAreas.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Run/Run_Launch.h"
#include "Support/Linux/PathOps.h"
#include "Support/Support.h"

namespace {

// Sets the result to a memory-manager text and frees it.
void TakeString(RValue& result, char* text)
{
    // A null text becomes an empty string. The result is set before the free because it is made
    // from that same memory.
    SetValueString(&result, text ? text : "");
    MemoryManager::Free(text);
}
} // namespace

void F_FileFindFirst(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetValueString(&result, "");
    // The search calls share one search, so a new one first ends the old, even when it then finds
    // nothing.
    FileFind_Close();
    const char* mask = BRGetString(args, argc, 0);
    // The mask is mapped to both areas and the two patterns start a single search. A mask that
    // can't be mapped to an area arrives as an empty string.
    SetValueString(&result, FileFind_First(SaveAreaPath(mask), BundleAreaPath(mask)));
}

void F_FileFindNext(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Goes on with the search begun by F_FileFindFirst; no handle is passed, so nested searches in
    // a script would disturb each other.
    SetValueString(&result, FileFind_Next());
}

void F_FileFindClose(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    FileFind_Close();
}

void F_FileExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* name = BRGetString(args, argc, 0);
    // Either area is enough, and the save area is asked only when the bundle has no such file.
    SetReal(&result, (BundleFileExists(name) || SaveFileExists(name)) ? 1 : 0);
}

void F_FileDelete(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    const char* name = BRGetString(args, argc, 0);
    // Only a file in the save area can be deleted. One that exists just in the bundle gives 0 and
    // stays.
    if (!SaveFileExists(name)) return;
    const std::string path = SaveAreaPath(name);
    SetReal(&result, !path.empty() && RemoveGameFile(path.c_str()) ? 1 : 0);
}

void F_FileRename(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    const char* from = BRGetString(args, argc, 0);
    const char* to = BRGetString(args, argc, 1);
    // A source that isn't in the save area leaves the result undefined, while an attempted rename
    // gives 1 or 0.
    if (!SaveFileExists(from)) return;
    const std::string source = SaveAreaPath(from);
    const std::string dest = SaveAreaPath(to);
    SetReal(&result, !dest.empty() && RenameGameFile(source.c_str(), dest.c_str()) ? 1 : 0);
}

void F_FileCopy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The result stays -1 through every early return and becomes 0 only once the copy is written.
    SetReal(&result, -1);
    const char* from = BRGetString(args, argc, 0);
    // A saved version is found before a bundled one of the same name, so the copy takes the saved
    // content.
    const std::string source = ResolveGameFile(from);
    if (source.empty()) {
        g_LogConsole.Output("Unable to open source file %s\n", from);
        return;
    }
    const std::string to = BRGetString(args, argc, 1);
    int32_t size = 0;
    char* bytes = ReadWholeFile(source.c_str(), &size);
    // When the plain read fails, the bundle reader is tried with the game name, not with the
    // resolved path.
    if (!bytes) bytes = ReadBundleFile(from, &size);
    if (!bytes) {
        g_LogConsole.Output("Unable to open source file %s\n", from);
        return;
    }
    // The writer makes the missing folders and counts a short write as a failure.
    const bool ok = !SaveAreaPath(to.c_str()).empty() && WriteSaveFile(to.c_str(), bytes, size);
    // The bytes are freed before ok is tested, so both outcomes release them.
    MemoryManager::Free(bytes);
    if (!ok) {
        g_LogConsole.Output("Unable to open destination file %s\n", to.c_str());
        return;
    }
    SetReal(&result, 0);
}

void F_DirectoryExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* name = BRGetString(args, argc, 0);
    const std::string save = SaveAreaPath(name);
    const std::string bundle = BundleAreaPath(name);
    bool inSave = false;
    // The save area counts only if the call succeeds and the flag it fills is true. Failing that,
    // the bundle decides. Empty paths are skipped, since they mean the name couldn't be mapped.
    const bool found = (!save.empty() && GamePathKind(save.c_str(), &inSave) && inSave) ||
                       (!bundle.empty() && DirectoryExists(bundle.c_str()));
    SetReal(&result, found ? 1 : 0);
}

void F_DirectoryCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    const std::string path = SaveAreaPath(BRGetString(args, argc, 0));
    if (path.empty()) return;
    // The whole path names a folder here, so true is passed. The file openers pass false for paths
    // that end in a file name.
    SetReal(&result, CreateGameDirectories(path.c_str(), true) ? 1 : 0);
}

void F_DirectoryDestroy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetUndefined(&result); }

void F_FileAttributes(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, 0); }

void F_FilenameName(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // A null name is treated as empty here, whereas F_FilenamePath and F_FilenameDir raise an
    // error for it.
    const char* name = BROptionalString(args, argc, 0);
    TakeString(result, GetFileNamePart(name ? name : ""));
}

void F_FilenamePath(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetValueString(&result, "");
    const char* name = BROptionalString(args, argc, 0);
    if (!name) {
        RaiseErrorText("null string passed to filename_path");
        return;
    }
    char* part = GetDirectoryPart(name, true);
    // The part is memory-manager text, so it's copied into dir and freed at once, leaving the
    // pointer free for use again below.
    std::string dir = part ? part : "";
    MemoryManager::Free(part);
    // A name without a directory part takes the folder where the game file is found, save area
    // first. If no such file exists, the result stays empty.
    if (dir.empty()) {
        const std::string path = ResolveGameFile(name);
        if (!path.empty()) {
            part = GetDirectoryPart(path.c_str(), false);
            dir = part ? part : "";
            MemoryManager::Free(part);
        }
    }
    // A non-empty folder ends in a separator: "saves" becomes "saves/", while "saves/" and
    // "saves\" stay as they are. Empty text is left alone, as adding a slash would turn it into
    // the root.
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    SetValueString(&result, dir.c_str());
}

void F_FilenameDir(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetValueString(&result, "");
    const char* name = BROptionalString(args, argc, 0);
    if (!name) {
        RaiseErrorText("null string passed to filename_dir");
        return;
    }
    char* part = GetDirectoryPart(name, false);
    std::string dir = part ? part : "";
    MemoryManager::Free(part);
    if (dir.empty()) {
        const std::string path = ResolveGameFile(name);
        if (!path.empty()) {
            part = GetDirectoryPart(path.c_str(), false);
            dir = part ? part : "";
            MemoryManager::Free(part);
        }
    }
    // The counterpart of F_FilenamePath: one trailing separator is taken off, so "saves/" gives
    // "saves".
    if (!dir.empty() && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    SetValueString(&result, dir.c_str());
}

void F_FilenameDrive(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* name = BROptionalString(args, argc, 0);
    TakeString(result, GetDrivePart(name ? name : ""));
}

void F_FilenameExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* name = BROptionalString(args, argc, 0);
    TakeString(result, GetFileExtension(name ? name : ""));
}

void F_FilenameChangeExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* nameArg = BROptionalString(args, argc, 0);
    const char* extArg = BROptionalString(args, argc, 1);
    const std::string name = nameArg ? nameArg : "";
    const std::string ext = extArg ? extArg : "";
    // The last dot decides, so "a.b.txt" with ".bak" gives "a.b.bak", and an empty extension turns
    // "a.txt" into "a". A dot is supplied only for a name that has none: "a" with "bak" gives
    // "a.bak".
    const size_t dot = name.rfind('.');
    std::string out;
    if (dot != std::string::npos)
        out = name.substr(0, dot) + ext;
    else if (!ext.empty() && ext[0] != '.')
        out = name + "." + ext;
    else
        out = name + ext;
    SetValueString(&result, out.c_str());
}

void F_ParameterCount(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, ParameterCount()); }

void F_ParameterString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* text = ParameterString(BRGetInt32(args, argc, 0));
    // A null text for the asked index reads as an empty string.
    SetValueString(&result, text ? text : "");
}

void F_EnvironmentGetVariable(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // GetEnv's text belongs to the memory manager, so TakeString frees it, and an unset variable
    // that comes back null reads as "".
    TakeString(result, GetEnv(BRGetString(args, argc, 0)));
}
