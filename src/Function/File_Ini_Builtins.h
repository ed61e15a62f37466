// The INI built-ins over the one open INI file of the game.
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"

// Script-facing calls that work on one shared INI file instead of on handles. A script opens it
// from a name or from text, then reads, writes, tests or deletes by section and key, and closes it
// at the end. Opening another replaces the current one, and the other calls raise an error while
// none is open.
class BRObjectBase;

void F_IniOpenFromString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_IniOpen(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_IniClose(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_IniReadString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_IniReadReal(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_IniWriteString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_IniWriteReal(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_IniKeyExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_IniSectionExists(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_IniKeyDelete(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_IniSectionDelete(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
