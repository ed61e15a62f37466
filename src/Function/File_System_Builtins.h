// The file-system, file-name, parameter and environment built-ins of the
// file group: every change they make lands in the save area.
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"

class BRObjectBase;

#define FILE_BUILTIN(name) void name(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
FILE_BUILTIN(F_FileExists);
FILE_BUILTIN(F_FileDelete);
FILE_BUILTIN(F_FileRename);
FILE_BUILTIN(F_FileCopy);
FILE_BUILTIN(F_DirectoryExists);
FILE_BUILTIN(F_DirectoryCreate);
FILE_BUILTIN(F_DirectoryDestroy);
FILE_BUILTIN(F_FileFindFirst);
FILE_BUILTIN(F_FileFindNext);
FILE_BUILTIN(F_FileFindClose);
FILE_BUILTIN(F_FileAttributes);
FILE_BUILTIN(F_FilenameName);
FILE_BUILTIN(F_FilenamePath);
FILE_BUILTIN(F_FilenameDir);
FILE_BUILTIN(F_FilenameDrive);
FILE_BUILTIN(F_FilenameExt);
FILE_BUILTIN(F_FilenameChangeExt);
FILE_BUILTIN(F_ParameterCount);
FILE_BUILTIN(F_ParameterString);
FILE_BUILTIN(F_EnvironmentGetVariable);
#undef FILE_BUILTIN
