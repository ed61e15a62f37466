// The binary and text file built-ins over the two tables of memory-backed
// file handles (IO/IO_FileHandles.h), numbers 1 to 31 each.
#pragma once
#include <cstdint>
#include <string>

#include "Code/Code_Value.h"

class BRObjectBase;

void F_FileBinOpen(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileBinRewrite(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileBinClose(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileBinPosition(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileBinSize(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileBinSeek(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileBinReadByte(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileBinWriteByte(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileTextOpenFromString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileTextOpenRead(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileTextOpenWrite(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileTextOpenAppend(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileTextClose(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileTextReadString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileTextReadReal(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileTextReadln(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileTextEof(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileTextEoln(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileTextWriteString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileTextWriteReal(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_FileTextWriteln(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);

// A game file name mapped into the save area when the file exists there, else
// into the bundle area when it exists there; empty when in neither or refused.
std::string ResolveGameFile(const char* name);
// The name mapped into one area; empty when the mapper refuses it.
std::string SaveAreaPath(const char* name);
std::string BundleAreaPath(const char* name);
