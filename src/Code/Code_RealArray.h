// Handing several numbers to a script at once: the result becomes a new
// array holding each value as a real. A template, so that any range of
// numbers serves without a copy into a vector first.
#pragma once
#include "Code/Code_Array.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Value.h"

template <typename Range>
void SetResultRealArray(RValue& result, const Range& values)
{
    RefDynamicArrayOfRValue* a = NewArray();
    GCHolderScope hold(a);
    for (double v : values) {
        RValue e;
        SetReal(&e, v);
        ArrayAppendValue(a, &e);
    }
    FreeValue(&result);
    result.pArray = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}
