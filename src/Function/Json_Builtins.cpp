// Bodies of json_encode, json_decode, json_stringify and json_parse, and the
// value conversions they share with the secure map files.
#include "Function/Json_Builtins.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Value.h"
#include "Code/Code_Variable.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_DsList.h"
#include "Support/Support_DsMap.h"

namespace {

// Marks a structure as being converted; the old stamp comes back on scope exit
// so that side-by-side repeats convert again.
constexpr uint32_t kJsonVisiting = 0xFFFFFFFDu;

class VisitGuard {
public:
    explicit VisitGuard(uint32_t* stamp) : m_stamp(stamp), m_saved(*stamp) { *stamp = kJsonVisiting; }
    ~VisitGuard() { *m_stamp = m_saved; }
    VisitGuard(const VisitGuard&) = delete;
    VisitGuard& operator=(const VisitGuard&) = delete;

private:
    uint32_t* m_stamp;
    uint32_t m_saved;
};

const char* TextOfValue(const RValue* v)
{
    return v->pRefString ? v->pRefString->text : nullptr;
}

JsonObject* Int64ToJson(int64_t v)
{
    if (v >= -2147483647 && v <= 2147483646) return JsonObject_NewInt(static_cast<int32_t>(v));
    const double d = static_cast<double>(v);
    // 2^63 itself does not convert back; every other double here does.
    if (d < 9223372036854775808.0 && static_cast<int64_t>(d) == v) return JsonObject_NewDouble(d);
    char text[48];
    std::snprintf(text, sizeof text, "@i64@%llx$i64$", static_cast<unsigned long long>(v));
    return JsonObject_NewString(text);
}

JsonObject* ListToJsonArray(CDS_List* list)
{
    JsonObject* a = JsonObject_NewArray();
    for (int32_t i = 0; i < list->Size(); ++i) JsonArray_Add(a, JsonFromValue(list->At(i)));
    return a;
}

JsonObject* StructToJsonObject(BRObjectBase* o)
{
    JsonObject* j = JsonObject_NewObject();
    if (!o->m_vars) return j;
    o->m_vars->ForEach([j](int32_t id, RValue* cell) {
        if (!cell || cell->Kind() == VALUE_UNSET) return;
        if (cell->Kind() == VALUE_OBJECT && cell->pObj && cell->pObj->m_objectKind == OBJECT_KIND_FUNCTION) return;
        JsonObject_ObjectAdd(j, VariableName(id), JsonFromValue(cell));
    });
    return j;
}

// A string that carries a 64-bit integer the printer could not keep as a double.
bool ScanInt64Text(const std::string& s, int64_t* out)
{
    if (s.size() < 11 || s.compare(0, 5, "@i64@") != 0 || s.compare(s.size() - 5, 5, "$i64$") != 0) return false;
    unsigned long long v = 0;
    if (std::sscanf(s.c_str(), "@i64@%llx", &v) != 1) return false;
    *out = static_cast<int64_t>(v);
    return true;
}

void JsonArrayIntoList(JsonObject* array, CDS_List* list);

// The map and list style of a JSON value; inMap picks how a missing value reads.
void ValueFromJson(RValue* out, JsonObject* j, bool inMap)
{
    if (!j) {
        if (inMap) {
            out->ptr = nullptr;
            out->flags = 0;
            out->kind = VALUE_PTR;
        } else {
            SetUndefined(out);
        }
        return;
    }
    switch (j->type) {
    case json_type_null:
        out->ptr = nullptr;
        out->flags = 0;
        out->kind = VALUE_PTR;
        return;
    case json_type_boolean:
    case json_type_double:
    case json_type_int: SetReal(out, JsonObject_GetDouble(j)); return;
    case json_type_string: {
        int64_t v = 0;
        if (ScanInt64Text(*j->u.string, &v)) {
            out->v64 = v;
            out->flags = 0;
            out->kind = VALUE_INT64;
        } else {
            InitValueString(out, j->u.string->c_str());
        }
        return;
    }
    case json_type_object:
        SetReal(out, JsonObjectToNewMap(j));
        DsSetOwnerMark(out, DS_MARK_MAP);
        return;
    case json_type_array: {
        const int32_t handle = DsListCreate();
        JsonArrayIntoList(j, g_DsListPool.Find(handle));
        SetReal(out, handle);
        DsSetOwnerMark(out, DS_MARK_LIST);
        return;
    }
    }
    SetUndefined(out);
}

void JsonArrayIntoList(JsonObject* array, CDS_List* list)
{
    if (!list) return;
    for (int32_t i = 0; i < JsonArray_Length(array); ++i) {
        RValue v;
        ValueFromJson(&v, JsonArray_GetAt(array, i), false);
        list->Add(&v);
        FreeValue(&v);
    }
}

void JsonObjectIntoMap(JsonObject* object, CDS_Map* map)
{
    for (JsonMember* m = JsonObject_GetObject(object)->Head(); m; m = m->next) {
        RValue key, value;
        InitValueString(&key, m->key.c_str());
        ValueFromJson(&value, m->value, true);
        map->Add(&key, &value);
        FreeValue(&key);
        FreeValue(&value);
    }
}

} // namespace

JsonObject* MapToJsonObject(CDS_Map* map)
{
    DsMutexHold hold;
    VisitGuard guard(&map->m_visitStamp);
    JsonObject* j = JsonObject_NewObject();
    std::string scratch;
    map->ForEach([&](CDS_MapEntry* e) {
        const char* name = e->key.Kind() == VALUE_STRING ? TextOfValue(&e->key) : nullptr;
        if (!name) {
            char* cursor = nullptr;
            char* start = nullptr;
            int32_t capacity = 0;
            ValueToString(&cursor, &start, &capacity, &e->key);
            scratch = start ? start : "";
            MemoryManager::Free(start);
            name = scratch.c_str();
        }
        JsonObject_ObjectAdd(j, name, JsonFromValue(&e->value));
        return true;
    });
    return j;
}

JsonObject* JsonFromValue(const RValue* value)
{
    DsMutexHold hold;
    if (value->kind & (DS_MARK_MAP | DS_MARK_LIST)) {
        DsType type{};
        int32_t handle = -1;
        if (!DsOwnedTarget(value, &type, &handle)) return nullptr;
        if (type == DsType::Map) {
            CDS_Map* m = g_DsMapPool.Find(handle);
            if (!m || m->m_visitStamp == kJsonVisiting) return nullptr;
            return MapToJsonObject(m);
        }
        if (type == DsType::List) {
            CDS_List* l = g_DsListPool.Find(handle);
            if (!l || l->m_visitStamp == kJsonVisiting) return nullptr;
            VisitGuard guard(&l->m_visitStamp);
            return ListToJsonArray(l);
        }
        return nullptr;
    }
    switch (value->Kind()) {
    case VALUE_REAL: return JsonObject_NewDouble(value->val);
    case VALUE_STRING: return JsonObject_NewString(TextOfValue(value));
    case VALUE_ARRAY: {
        RefDynamicArrayOfRValue* a = value->pArray;
        if (!a || a->m_arrayVisitStamp == kJsonVisiting) return nullptr;
        VisitGuard guard(&a->m_arrayVisitStamp);
        JsonObject* j = JsonObject_NewArray();
        for (int32_t i = 0; i < a->m_length; ++i) JsonArray_Add(j, JsonFromValue(&a->m_elements[i]));
        return j;
    }
    case VALUE_PTR: {
        if (!value->ptr) return JsonObject_NewNull();
        char text[32];
        std::snprintf(text, sizeof text, "%p", value->ptr);
        return JsonObject_NewString(text);
    }
    case VALUE_UNDEFINED: return JsonObject_NewNull();
    case VALUE_OBJECT: {
        BRObjectBase* o = value->pObj;
        if (!o || o->m_visitStamp == kJsonVisiting) return nullptr;
        VisitGuard guard(&o->m_visitStamp);
        return StructToJsonObject(o);
    }
    case VALUE_INT32: return JsonObject_NewInt(value->v32);
    case VALUE_INT64: return Int64ToJson(value->v64);
    case VALUE_BOOL: return JsonObject_NewBoolean(value->val != 0.0);
    default: return nullptr;
    }
}

int32_t JsonObjectToNewMap(JsonObject* object)
{
    if (!JsonObject_GetObject(object)) return -1;
    DsMutexHold hold;
    auto* filled = new CDS_Map(kDsMapDefaultBuckets);
    JsonObjectIntoMap(object, filled);
    return AllocMapSlot(filled);
}

int32_t JsonTextToMap(const char* text, int32_t map)
{
    JsonObject* j = nullptr;
    if (!text || JsonParse(text, &j) != json_success) return -1;
    int32_t result = -1;
    if (JsonObject_GetObject(j)) {
        DsMutexHold hold;
        if (map < 0) result = JsonObjectToNewMap(j);
        else if (CDS_Map* m = GetDsMap(map)) JsonObjectIntoMap(j, m);
    }
    JsonObject_Put(j);
    return result;
}

bool MapToJsonText(int32_t map, std::string* out)
{
    DsMutexHold hold;
    CDS_Map* m = GetDsMap(map);
    if (!m) return false;
    JsonObject* j = MapToJsonObject(m);
    *out = JsonObject_ToString(j);
    JsonObject_Put(j);
    return true;
}

void JsonToValue(RValue* out, JsonObject* j)
{
    if (!j || j->type == json_type_null) {
        out->ptr = nullptr;
        out->flags = 0;
        out->kind = VALUE_PTR;
        return;
    }
    switch (j->type) {
    case json_type_object: {
        InitValueStruct(out);
        BRObjectBase* o = out->pObj;
        g_InitPlainObjectHook(o);
        o->m_className = "___struct___";
        // Rooted while its members are made: making them may run the collector.
        GCHolderScope holder(o);
        for (JsonMember* m = j->u.object->Head(); m; m = m->next) {
            RValue member;
            JsonToValue(&member, m->value);
            o->AddValue(m->key.c_str(), &member, RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE);
            FreeValue(&member);
        }
        return;
    }
    case json_type_array: {
        RefDynamicArrayOfRValue* a = NewArray();
        const int32_t n = JsonArray_Length(j);
        out->pArray = a;
        out->flags = 0;
        out->kind = VALUE_ARRAY;
        GCHolderScope holder(a);
        a->Resize(n);
        for (int32_t i = n - 1; i >= 0; --i) JsonToValue(&a->m_elements[i], JsonArray_GetAt(j, i));
        return;
    }
    default: ValueFromJson(out, j, true); return;
    }
}

void F_JsonEncode(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    const int32_t handle = BRGetInt32(args, 0);
    if (handle >= 0 && handle < DsMapPoolCount()) {
        DsMutexHold hold;
        if (CDS_Map* m = GetDsMap(handle)) {
            JsonObject* j = MapToJsonObject(m);
            SetValueString(&result, JsonObject_ToString(j));
            JsonObject_Put(j);
            return;
        }
    }
    SetValueString(&result, nullptr);
}

namespace {
std::string Wrapped(const char* before, const std::string& text, const char* after)
{
    std::string s = before;
    s += text;
    s += after;
    return s;
}
} // namespace

void F_JsonDecode(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    SetReal(&result, -1.0);
    std::string text;
    if (args[0].Kind() == VALUE_STRING) {
        const char* t = TextOfValue(&args[0]);
        if (!t) return;
        text = t;
    } else {
        char buf[400];
        std::snprintf(buf, sizeof buf, "{ \"default\" : \"%.2f\" }", BRGetReal(args, 0));
        text = buf;
    }
    if (text.size() > 2 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    const size_t first = text.find_first_not_of(" \t\n\v\f\r");
    const size_t last = text.find_last_not_of(" \t\n\v\f\r");
    const char a = first == std::string::npos ? 0 : text[first];
    const char z = last == std::string::npos ? 0 : text[last];
    std::string tried;
    if (a == '[' && z == ']') tried = Wrapped("{ \"default\" : ", text, " }");
    else if (a == '{' && z == '}') tried = text;
    else tried = Wrapped("{ \"default\" : \"", text, "\" }");
    JsonObject* j = nullptr;
    if (JsonParse(tried.c_str(), &j) != json_success) {
        tried = Wrapped("{ \"default\" : \"", tried, "\" }");
        if (JsonParse(tried.c_str(), &j) != json_success) return;
    }
    SetReal(&result, JsonObjectToNewMap(j));
    JsonObject_Put(j);
}

void F_JsonStringify(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 1) {
        RaiseErrorText("json_stringify expects a parameter");
        return;
    }
    JsonObject* j = JsonFromValue(&args[0]);
    SetValueString(&result, JsonObject_ToString(j));
    JsonObject_Put(j);
}

void F_JsonParse(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    if (argc < 1 || args[0].Kind() != VALUE_STRING) {
        RaiseErrorText("json_parse : expects a string argument");
        return;
    }
    FreeValue(&result);
    SetUndefined(&result);
    const char* text = TextOfValue(&args[0]);
    JsonObject* j = nullptr;
    if (!text || JsonParse(text, &j) != json_success || !j) {
        RaiseErrorText("JSON parse error");
        return;
    }
    JsonToValue(&result, j);
    JsonObject_Put(j);
}
