// The file-system, file-name, parameter and environment built-ins of the
// file group: every change they make lands in the save area.
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"

// Script calls for finding, testing, copying, renaming and deleting game files, for splitting file
// names, and for reading launch parameters and environment variables. Lookups may be answered from
// the save area or from the read-only bundle. The three search calls share one running search: the
// first starts it, the next ones step through it and the close ends it.
class BRObjectBase;

void F_FileExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileDelete(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
// Works within the save area on both sides; a source found only in the bundle isn't renamed.
void F_FileRename(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileCopy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_DirectoryExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
// Gives 1 when the folders could be made, otherwise 0.
void F_DirectoryCreate(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_DirectoryDestroy(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
// Ends a search still running before it starts its own.
void F_FileFindFirst(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileFindNext(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileFindClose(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileAttributes(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FilenameName(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FilenamePath(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
// Drops the trailing separator that F_FilenamePath keeps or adds.
void F_FilenameDir(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FilenameDrive(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FilenameExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FilenameChangeExt(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_ParameterCount(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_ParameterString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_EnvironmentGetVariable(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
