// Named constants: names and script values looked up as text at run time
// (the built-in constants, the game's option constants and the constants of
// extensions). Additions never replace; lookups scan from the newest entry.
#pragma once
#include <cstdint>

struct RValue;

void AddConstant(const char* name, const RValue* value);
void AddConstantReal(const char* name, double value);
void AddConstantString(const char* name, const char* text);
// Newest first, names compared without regard to ASCII case; null when unknown.
RValue* FindConstant(const char* name);
// An asset first, then a constant (names compared exactly); result preset to -1.
bool ResolveAssetOrConstant(const char* name, RValue* result);
bool IsValidConstantName(const char* text);
bool ValidateMacroConstant(const char* text);
// The option-constant names of the options chunk, in order.
bool Code_Constant_Prepare(const char* const* names, int32_t count);
// The built-in list; the groups depend on the header's major version (above
// 1) and on Steam mode. Ends with the platform constants when installed.
void RegisterBuiltinConstants(bool majorVersionAbove1, bool steamMode);
void FreeConstants();
int32_t ConstantCount();
// Entry i, oldest first (for the script object library).
const char* ConstantName(int32_t i);
const RValue* ConstantValue(int32_t i);

// Installed by the asset tables and the platform area.
void SetAssetFindByName(int32_t (*find)(const char* name));
// The platform's constants, added after the built-in list; newFormat is the
// header's major version above 1.
void SetOSConstantsRegistration(void (*registerOSConstants)(bool newFormat));
