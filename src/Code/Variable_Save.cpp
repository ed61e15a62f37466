// The global variables and the marker table as one saved-game record, and the
// short debug text of a value in instance dumps.
#include "Code/Variable_Save.h"

#include <cmath>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_Value.h"
#include "Code/Code_Variable.h"
#include "Code/Variable_Marks.h"
#include "Platform/Console.h"

namespace {
// Counts and flags are numbers handed to the buffer as reals.
void WriteS32(IBuffer* buffer, int32_t v)
{
    RValue n;
    SetReal(&n, v);
    buffer->Write(BUFFER_S32, &n);
}

bool ReadS32(IBuffer* buffer, int32_t* out)
{
    if (buffer->Exhausted()) return false;
    RValue n;
    SetUndefined(&n);
    buffer->Read(BUFFER_S32, &n);
    *out = BRGetInt32(&n, 0);
    FreeValue(&n);
    return true;
}

// Position i of the record holds the global variable of slot i.
RValue* GlobalCell(int32_t position)
{
    return g_GlobalObject ? g_GlobalObject->FindOrAllocVarById(kVariableSlotBase + position) : nullptr;
}

void DebugText(tagIConsole* console, const RValue* value)
{
    switch (value->kind) {
    case VALUE_REAL: {
        const double d = value->val;
        if (!std::isnan(d) && d == static_cast<double>(std::lrint(d))) {
            console->Output("%d", static_cast<int>(std::lrint(d)));
        } else {
            console->Output("%f", d);
        }
        break;
    }
    case VALUE_STRING:
        console->Output("\"%s\"", value->pRefString && value->pRefString->text ? value->pRefString->text : "");
        break;
    case VALUE_ARRAY: {
        console->Output("{ ");
        if (const RefDynamicArrayOfRValue* a = value->pArray) {
            const int32_t shown = a->m_length < 30 ? a->m_length : 30;
            for (int32_t i = 0; i < shown; ++i) {
                if (i > 0) console->Output(" ,");
                // A self-containing array prints itself by name, not forever.
                if (a->m_elements[i].Kind() == VALUE_ARRAY && a->m_elements[i].pArray == a) {
                    console->Output("{ ... }");
                } else {
                    DebugText(console, &a->m_elements[i]);
                }
            }
            if (a->m_length > 30) console->Output(" ... ");
        }
        console->Output(" }");
        break;
    }
    case VALUE_PTR:
        console->Output("%p", value->ptr);
        break;
    case VALUE_UNDEFINED:
        console->Output("undefined");
        break;
    case VALUE_OBJECT:
        console->Output("[[Object %p]]", static_cast<void*>(value->pObj));
        break;
    case VALUE_INT32:
        console->Output("%d", value->v32);
        break;
    case VALUE_INT64:
        console->Output("%ld", static_cast<long>(value->v64));
        break;
    case VALUE_BOOL:
        console->Output("%s", value->val != 0.0 ? "true" : "false");
        break;
    case VALUE_ITERATOR:
        console->Output("iterator");
        break;
    case VALUE_UNSET:
        console->Output("unset");
        break;
    default:
        console->Output("UNKNOWN TYPE!!!");
        break;
    }
}
} // namespace

void Variable_SaveGlobals(IBuffer* buffer)
{
    const int32_t count = Variable_GlobalCount();
    WriteS32(buffer, count);
    for (int32_t i = 0; i < count; ++i) {
        RValue* cell = GlobalCell(i);
        RValue unset;
        SetUnset(&unset);
        WriteValueToBuffer(cell ? cell : &unset, buffer);
    }
    int32_t length = 0;
    const uint8_t* marks = Variable_GlobalMarks(&length);
    WriteS32(buffer, marks ? length : 0);
    for (int32_t i = 0; marks && i < length; ++i) WriteS32(buffer, marks[i] ? 1 : 0);
}

bool Variable_LoadGlobals(IBuffer* buffer)
{
    int32_t saved = 0;
    if (!ReadS32(buffer, &saved)) return false;
    const int32_t count = Variable_GlobalCount();
    if (saved != count) RaiseError("Save game format has changed");
    // Everything is read before anything is replaced: a record cut short
    // leaves the running game as it was.
    std::vector<RValue> values;
    auto dropValues = [&values] {
        for (RValue& v : values) FreeValue(&v);
    };
    for (int32_t i = 0; i < count; ++i) {
        if (buffer->Exhausted()) {
            dropValues();
            return false;
        }
        RValue value;
        SetUndefined(&value);
        ReadValueFromBuffer(&value, buffer);
        values.push_back(value);
    }
    int32_t marks = 0;
    std::vector<uint8_t> bytes;
    bool ok = ReadS32(buffer, &marks) && marks >= 0;
    for (int32_t i = 0; ok && i < marks; ++i) {
        if (buffer->Exhausted()) {
            ok = false;
            break;
        }
        RValue n;
        SetUndefined(&n);
        buffer->Read(BUFFER_S32, &n);
        bytes.push_back(BRGetBool(&n, 0) ? 1 : 0);
        FreeValue(&n);
    }
    if (!ok) {
        dropValues();
        return false;
    }
    // The global object holds what it takes from here on: the collector must
    // learn of each array or struct stored into it, or a young one is freed
    // while the global still names it.
    GCHolderScope holder(g_GlobalObject);
    for (int32_t i = 0; i < count; ++i) {
        RValue* cell = GlobalCell(i);
        if (cell) AssignValue(cell, &values[i]);
        FreeValue(&values[i]);
    }
    Variable_SetGlobalMarks(bytes.empty() ? nullptr : bytes.data(), marks);
    return true;
}

void Value_ToDebugString(tagIConsole* console, const RValue* value)
{
    if (console && value) DebugText(console, value);
}
