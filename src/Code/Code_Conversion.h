// The shared conversions of script values: value text (ValueToString), the
// number, pointer, bool and hash conversions with their messages, the plain
// string parsers, the byte form of a value in a buffer and the small
// constructors that make a value hold a new string or object.
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"

class BRObjectBase;

// Growing text block owned by the caller: cursor, start and capacity. A
// container met again inside itself, or nested deeper than JSON text is read
// (kJsonMaxDepth), is written as a quoted warning in its place.
void ValueToString(char** cursor, char** start, int32_t* capacity, const RValue* value);
// Containers ValueToString is inside (strings are quoted when above 0).
extern int32_t g_ValueTextDepth;

// ValueToString's block, freed however the text's making ends: a struct's
// toString may throw to a catch further out, past the caller.
struct ValueTextBuffer {
    char* cursor = nullptr;
    char* start = nullptr;
    int32_t capacity = 0;

    ValueTextBuffer() = default;
    ValueTextBuffer(const ValueTextBuffer&) = delete;
    ValueTextBuffer& operator=(const ValueTextBuffer&) = delete;
    ~ValueTextBuffer()
    {
        if (start) Free(start);
    }
    void Write(const RValue* value) { ValueToString(&cursor, &start, &capacity, value); }
    const char* Text() const { return start ? start : ""; }
    // The block, no longer freed here.
    char* Take()
    {
        char* s = start;
        start = cursor = nullptr;
        capacity = 0;
        return s;
    }

private:
    static void Free(char* block);
};

double ValueToReal(const RValue* value);
int32_t ValueToInt32(const RValue* value);
int64_t ValueToInt64(const RValue* value);
int64_t ValueToPtr(const RValue* value);
bool ValueToBool(const RValue* value);
uint32_t ValueToHash(const RValue* value);

// Silent parsers: true when something was parsed.
bool StrToDouble(const char* text, double* out);
bool StrToInt32(const char* text, int32_t* out);
bool StrToInt64(const char* text, int64_t* out);
bool StrToBool(const char* text, bool* out);
// Reporting parsers (report: raise the conversion message on failure).
double StringToReal(const char* text, bool report, bool* failed);
bool StringToBool(const char* text, bool report, bool* failed);
int64_t StringToInt64(const char* text, bool report, bool* failed);

// Truncation toward zero with the machine's out-of-range answer (the
// smallest integer) instead of undefined behaviour.
inline int32_t TruncToInt32(double d)
{
    return (d > -2147483649.0 && d < 2147483648.0) ? static_cast<int32_t>(d) : INT32_MIN;
}
inline int64_t TruncToInt64(double d)
{
    return (d >= -9223372036854775808.0 && d < 9223372036854775808.0) ? static_cast<int64_t>(d) : INT64_MIN;
}

// The buffer a value is written to and read from (the buffer service
// implements it). Types as the buffer built-ins number them.
enum : int32_t { BUFFER_U32 = 5, BUFFER_S32 = 6, BUFFER_F64 = 9, BUFFER_STRING = 11, BUFFER_U64 = 12 };
class IBuffer {
public:
    virtual ~IBuffer() = default;
    virtual void Write(int32_t type, const RValue* value) = 0;
    virtual void Read(int32_t type, RValue* value) = 0;
    virtual void WriteString(const char* text) = 0;
    // Text valid until the next read; null when none could be read.
    virtual const char* ReadString() = 0;
    // True when no further byte can be read.
    virtual bool Exhausted() const = 0;
};
void WriteValueToBuffer(const RValue* value, IBuffer* buffer);

// The arrays a value writer is inside, innermost first. One met again inside
// itself is written as undefined there: cut only at a depth limit, an array
// that holds itself twice writes 2^64 values.
struct ArrayPath {
    const RefDynamicArrayOfRValue* array;
    const ArrayPath* outer;

    static bool Holds(const ArrayPath* path, const RefDynamicArrayOfRValue* a)
    {
        for (; path; path = path->outer)
            if (path->array == a) return true;
        return false;
    }
};
void ReadValueFromBuffer(RValue* value, IBuffer* buffer);

void SetValueString(RValue* value, const char* text);
void InitValueString(RValue* value, const char* text);
void SetValueRefString(RValue* value, const RefString* record);
void InitValueRefString(RValue* value, const RefString* record);
// Kind 6 with a new plain struct.
void InitValueStruct(RValue* value);
BRObjectBase* NewLocalsObject(int32_t slotCount);
// Instance-variable slot count given to new plain structs.
extern int32_t g_StructSlotCount;
void SetClassNameOnce(BRObjectBase* obj, const char* name);

char* StringDuplicate(const char* text);
char* StringConcat(const char* a, const char* b);
int32_t StrNLen(const char* bytes, int32_t n);

// What conversions ask of the interpreter above.
struct ConversionHooks {
    // Calls a callable value with self and no arguments (VM_Init installs
    // it); false when the value cannot be called.
    bool (*callToString)(const RValue* callee, BRObjectBase* self, RValue* result) =
        [](const RValue*, BRObjectBase*, RValue*) { return false; };
};
extern ConversionHooks g_ConversionHooks;

// Installs ValueToString as the value layer's text hook.
void InstallValueConversions();
