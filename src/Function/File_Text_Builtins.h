// The binary and text file built-ins over two tables of memory-backed file
// handles (numbers 1 to 31 each), and the emptying and closing of both tables.
#pragma once
#include <cstdint>
#include <string>

#include "Code/Code_Value.h"

class BRObjectBase;

#define FILE_BUILTIN(name) void name(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
FILE_BUILTIN(F_FileBinOpen);
FILE_BUILTIN(F_FileBinRewrite);
FILE_BUILTIN(F_FileBinClose);
FILE_BUILTIN(F_FileBinPosition);
FILE_BUILTIN(F_FileBinSize);
FILE_BUILTIN(F_FileBinSeek);
FILE_BUILTIN(F_FileBinReadByte);
FILE_BUILTIN(F_FileBinWriteByte);
FILE_BUILTIN(F_FileTextOpenFromString);
FILE_BUILTIN(F_FileTextOpenRead);
FILE_BUILTIN(F_FileTextOpenWrite);
FILE_BUILTIN(F_FileTextOpenAppend);
FILE_BUILTIN(F_FileTextClose);
FILE_BUILTIN(F_FileTextReadString);
FILE_BUILTIN(F_FileTextReadReal);
FILE_BUILTIN(F_FileTextReadln);
FILE_BUILTIN(F_FileTextEof);
FILE_BUILTIN(F_FileTextEoln);
FILE_BUILTIN(F_FileTextWriteString);
FILE_BUILTIN(F_FileTextWriteReal);
FILE_BUILTIN(F_FileTextWriteln);
#undef FILE_BUILTIN

// Forgets every entry of both tables without writing anything back.
void FileHandles_Reset();
// Closes every open binary and text handle, writing back the writable ones.
void FileHandles_CloseAll();

// A game file name mapped into the save area when the file exists there, else
// into the bundle area when it exists there; empty when in neither or refused.
std::string ResolveGameFile(const char* name);
// The name mapped into one area; empty when the mapper refuses it.
std::string SaveAreaPath(const char* name);
std::string BundleAreaPath(const char* name);
