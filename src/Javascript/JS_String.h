// String objects of script-object mode: String.prototype and the String
// constructor, the UTF-16 view through which positions count code units,
// and the replacement builder the RegExp methods share.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Code/Code_Value.h"

class BRObjectBase;

void JS_InitString();

// UTF-8 text to UTF-16 units (no validation: continuation bytes are taken as
// they come; a zero byte ends the text).
std::u16string JS_Utf16Of(const char* text, size_t length);
// count units from start as UTF-8 (surrogate pairs joined, lone surrogates
// as their own three bytes, a unit 0 ends the text).
std::string JS_Utf8Of(const char16_t* units, size_t count);

// The get-own-property hook of String objects (index names read characters).
void JS_StringGetOwnProperty(BRObjectBase* object, RValue* out, const char* name);

// Adds the index members "0".."n-1" (undefined, attributes 7) of a String
// object that lacks them, before its members are listed.
void JS_StringMaterializeIndices(BRObjectBase* object);

// The text of this for a String method: JS_OK, JS_FAIL or JS_UNWIND.
int JS_SelfText(BRObjectBase* self, std::string* text);

// One match: the start and end byte offsets of each group (-1 when the group
// took no part); entry 0 is the whole match.
struct JSMatchRecord {
    std::vector<int32_t> offsets;  // 2 per group
    int32_t Groups() const { return int32_t(offsets.size() / 2); }
};
// Appends the replaced text of subject for the records (a function or a
// replacement text); false when a replacer call left an exception pending.
bool JS_BuildReplacement(std::string* out, bool isFunction, const RValue* replaceValue, const std::string& replaceText,
                         const std::string& subject, const std::vector<JSMatchRecord>& records);
