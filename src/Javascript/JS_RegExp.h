// RegExp objects of script-object mode over PCRE (byte offsets), and the
// String methods that take a pattern: match, replace and search.
#pragma once
#include <cstdint>
#include <string>

#include "Code/Code_Value.h"

class BRObjectBase;

void JS_InitRegExp();

void JS_StringMatch(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void JS_StringReplace(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void JS_StringSearch(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// split with a RegExp separator: appends the pieces to the Array object.
void JS_SplitByRegExp(BRObjectBase* array, BRObjectBase* regexp, const std::string& subject, uint32_t limit);

// PCRE's limits for one match attempt, so that a pattern that backtracks
// without end or recurses deeply ends with an error instead of a hang or a
// stack overflow.
constexpr unsigned long kRegExpMatchLimit = 10000000;
constexpr unsigned long kRegExpRecursionLimit = 5000;
