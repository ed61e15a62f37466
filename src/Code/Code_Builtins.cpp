// Bindings of built-ins over the interpreter's own state: each reads its
// arguments, asks the owning unit and writes the result.
#include "Code/Code_Builtins.h"

#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Value.h"

void F_DebugGetCallstack(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // The depth takes the value conversion, with its error texts, rather than
    // an argument reader's.
    const int32_t depth = argc > 0 ? ValueToInt32(&args[0]) : 100;
    const std::vector<std::string> entries = GetCallStackEntries(depth);
    const int32_t n = static_cast<int32_t>(entries.size());
    FreeValue(&result);
    RefDynamicArrayOfRValue* a = NewArray();
    a->m_refCount = 1;
    GCHolderScope holder(a);
    // One element past the entries, left 0.
    a->Resize(n + 1);
    for (int32_t i = 0; i <= n; ++i) SetReal(&a->m_elements[i], 0.0);
    for (int32_t i = 0; i < n; ++i) InitValueString(&a->m_elements[i], entries[size_t(i)].c_str());
    result.pArray = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}
