// The JSON text format on its own: the reference-counted value (JsonObject),
// the lenient reader and the printer. Knows nothing of script values; the
// built-ins and the secure map files convert to and from it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum JsonType : int32_t {
    json_type_null = 0,
    json_type_boolean = 1,
    json_type_double = 2,
    json_type_int = 3,
    json_type_object = 4,
    json_type_array = 5,
    json_type_string = 6,
};

enum JsonError : int32_t {
    json_success = 0,
    json_continue = 1,
    json_depth = 2,
    json_end_of_input = 3,
    json_unexpected_char = 4,
    json_null_error = 5,
    json_boolean_error = 6,
    json_number_error = 7,
    json_array_error = 8,
    json_object_key_error = 9,
    json_object_key_separator_error = 10,
    json_object_value_separator_error = 11,
    json_string_error = 12,
    json_comment_error = 13,
};

// Deepest nesting the reader accepts: a container at depth kJsonMaxDepth - 1
// (the outermost value is depth 0) can only be empty.
inline constexpr int kJsonMaxDepth = 32;

struct JsonObject;

// Members keyed by text in insertion order; an open-addressing table with
// linear probing finds them.
struct JsonMember {
    std::string key;
    JsonObject* value = nullptr;
    JsonMember* prev = nullptr;
    JsonMember* next = nullptr;
};

class JsonMemberTable {
public:
    JsonMemberTable();
    ~JsonMemberTable();
    JsonMemberTable(const JsonMemberTable&) = delete;
    JsonMemberTable& operator=(const JsonMemberTable&) = delete;

    // Takes over the caller's reference; a present key is removed first, so
    // the new member goes to the end.
    void Add(const std::string& key, JsonObject* value);
    JsonMember* Find(const std::string& key) const;
    bool Delete(const std::string& key);
    JsonMember* Head() const { return head_; }
    int32_t Count() const { return count_; }

    static uint32_t Hash(const std::string& key);

private:
    void Grow();
    void Insert(JsonMember* m);
    size_t SlotOf(const std::string& key) const;  // slot holding key, or npos

    std::vector<JsonMember*> slots_;  // null empty, kFreed after a removal
    JsonMember* head_ = nullptr;
    JsonMember* tail_ = nullptr;
    int32_t count_ = 0;
};

struct JsonObject {
    JsonType type = json_type_null;
    int32_t refs = 1;
    std::string* printBuffer = nullptr;  // made on first printing, reused after
    union {
        int32_t boolean;
        double real;
        int32_t integer;
        JsonMemberTable* object;
        std::vector<JsonObject*>* array;
        std::string* string;
    } u{};
};

JsonObject* JsonObject_NewObject();
JsonObject* JsonObject_NewBoolean(int32_t b);
JsonObject* JsonObject_NewInt(int32_t i);
JsonObject* JsonObject_NewDouble(double d);
JsonObject* JsonObject_NewString(const char* s);
JsonObject* JsonObject_NewStringLen(const char* s, size_t len);
JsonObject* JsonObject_NewArray();
JsonObject* JsonObject_NewNull();

JsonObject* JsonObject_Get(JsonObject* o);  // one more reference; null stays null
void JsonObject_Put(JsonObject* o);         // one less; freed at 0; null ignored

JsonType JsonObject_GetType(const JsonObject* o);
bool JsonObject_IsType(const JsonObject* o, JsonType t);
bool JsonObject_GetBoolean(JsonObject* o);
int32_t JsonObject_GetInt(JsonObject* o);
double JsonObject_GetDouble(JsonObject* o);
// The text of a string; any other value's JSON text; null for a null pointer.
const char* JsonObject_GetString(JsonObject* o);

JsonMemberTable* JsonObject_GetObject(JsonObject* o);
void JsonObject_ObjectAdd(JsonObject* o, const char* key, JsonObject* value);
JsonObject* JsonObject_ObjectGet(JsonObject* o, const char* key);
void JsonObject_ObjectDelete(JsonObject* o, const char* key);

std::vector<JsonObject*>* JsonObject_GetArray(JsonObject* o);
int32_t JsonArray_Length(JsonObject* o);
JsonObject* JsonArray_GetAt(JsonObject* o, int32_t index);
void JsonArray_Add(JsonObject* o, JsonObject* value);
void JsonArray_PutAt(JsonObject* o, int32_t index, JsonObject* value);

// The value's JSON text ("null" for a null pointer), valid until the value is
// printed again or released.
const char* JsonObject_ToString(JsonObject* o);
// Appends the JSON text of o to out.
void JsonPrint(const JsonObject* o, std::string& out);
// The printer's scalars, for writers that walk their own containers.
void JsonPrintString(const char* s, size_t length, std::string& out);
void JsonPrintDouble(double d, std::string& out);
void JsonPrintInt(int32_t i, std::string& out);

// Reads the zero-terminated text. On success *out is the value (a null
// pointer for a top-level null) and json_success is returned; on failure
// nothing is kept and *out is null.
JsonError JsonParse(const char* text, JsonObject** out);
