// for-in iteration of script-object mode: the iterator over an object's
// enumerable own members, then its elements, then the unshadowed enumerable
// names of its prototypes, carried on the stack as an iterator value.
#pragma once
#include <cstdint>

#include "Code/Code_Value.h"

class BRObjectBase;

struct ForInIterator {
    BRObjectBase* object;
    int32_t state;  // 0 own members, 1 elements, 2 done
    int32_t index;
    uint32_t attributeMask;
    bool walkPrototypes;
    bool includeInternal;
    BRObjectBase* holder;
    ForInIterator* child;
    bool rootsObject;  // the object is a wrapper made for the loop, kept in the root container
};

ForInIterator* ForInIterator_New(BRObjectBase* object, uint32_t mask, BRObjectBase* holder);
void ForInIterator_Free(ForInIterator* it);
// The next raw pair; false when the state is done. name is the caller's buffer (32 bytes) or a table name.
bool ForInIterator_Next(ForInIterator* it, const char** name, RValue* cell, char* buffer);
bool ForInIterator_Advance(ForInIterator* it, const char** name, char* buffer);

// The iterator of a for-in loop over value (a wrapper object for a
// primitive, kept rooted while the loop runs); null for undefined and null,
// which loop zero times. A value with no object form is a TypeError.
ForInIterator* JS_ForInIteratorOf(const RValue* value);
