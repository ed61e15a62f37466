// A new script array placed in a built-in's result.
#pragma once
#include "Code/Code_Array.h"
#include "Code/Code_Value.h"

inline RefDynamicArrayOfRValue* NewArrayResult(RValue& result)
{
    RefDynamicArrayOfRValue* a = NewArray();
    result.pArray = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
    return a;
}
