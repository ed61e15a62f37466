// The INI built-ins over the one open INI file of the game.
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"

class BRObjectBase;

#define FILE_BUILTIN(name) void name(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
FILE_BUILTIN(F_IniOpenFromString);
FILE_BUILTIN(F_IniOpen);
FILE_BUILTIN(F_IniClose);
FILE_BUILTIN(F_IniReadString);
FILE_BUILTIN(F_IniReadReal);
FILE_BUILTIN(F_IniWriteString);
FILE_BUILTIN(F_IniWriteReal);
FILE_BUILTIN(F_IniKeyExists);
FILE_BUILTIN(F_IniSectionExists);
FILE_BUILTIN(F_IniKeyDelete);
FILE_BUILTIN(F_IniSectionDelete);
#undef FILE_BUILTIN
