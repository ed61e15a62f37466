// What the property accessors of sequence and curve objects share: reading
// an index argument, handing an object (exposed first) or an array of them
// to a script, taking an array of objects back, and binding a table of
// accessors to an object. Each family of objects binds its own table
// (Sequence_Properties.cpp dispatches by kind). Only these units include it.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "Animation/Sequence_Properties.h"
#include "Animation/Sequence_Track.h"
#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_RealArray.h"
#include "Code/Code_Value.h"

namespace seqprop {

inline int32_t IndexOf(const RValue* arg)
{
    return arg->Kind() == VALUE_INT64 ? static_cast<int32_t>(arg->v64) : ARRAY_INDEX_NONE;
}
// True when the property is read or set whole; an index raises the error.
bool Plain(const RValue* index);
// The object exposed to scripts as a struct; -1 for none.
void StructValue(RValue& result, BRObjectBase* obj);

// An array of the objects, or with an index the one at it.
template <typename T>
void ObjectArray(RValue& result, const std::vector<T*>& objects, const RValue* index)
{
    const int32_t i = IndexOf(index);
    if (i != ARRAY_INDEX_NONE) {
        if (i < 0 || i >= static_cast<int32_t>(objects.size())) {
            RaiseError("trying to access index %d from an array with %d elements", i, static_cast<int32_t>(objects.size()));
            return;
        }
        StructValue(result, objects[static_cast<size_t>(i)]);
        return;
    }
    RefDynamicArrayOfRValue* a = NewArray();
    GCHolderScope hold(a);
    for (T* o : objects) {
        RValue e;
        SetUndefined(&e);
        StructValue(e, o);
        ArrayAppendValue(a, &e);
    }
    FreeValue(&result);
    result.pArray = a;
    result.flags = 0;
    result.kind = VALUE_ARRAY;
}

// The objects of kind held by an array value; false (with the message raised
// for the first bad element) when one is not.
template <typename T>
bool ArrayOf(const RValue* value, int32_t kind, std::vector<T*>* out, const char* badEntry)
{
    if (value->Kind() != VALUE_ARRAY || !value->pArray) return false;
    RefDynamicArrayOfRValue* a = value->pArray;
    if (a->m_length > 0 && !a->m_elements) {
        RaiseError("Invalid array passed to property");
        return false;
    }
    for (int32_t i = 0; i < a->m_length; ++i) {
        const RValue& e = a->m_elements[i];
        if (e.Kind() != VALUE_OBJECT || !e.pObj || e.pObj->m_objectKind != kind) {
            RaiseError(badEntry, i);
            return false;
        }
        out->push_back(static_cast<T*>(e.pObj));
    }
    return true;
}

template <typename T>
T* As(BRObjectBase* self, int32_t kind)
{
    return self && self->m_objectKind == kind ? static_cast<T*>(self) : nullptr;
}

std::vector<CSequenceBaseTrack*> TrackList(CSequenceBaseTrack* first);
// A tracks property set whole: the array's tracks become the list at first.
void SetTrackList(BRObjectBase* holder, CSequenceBaseTrack** first, CSequenceBaseTrack* parent, const RValue* args);
// A keyframes property set whole; corrupted is the error when there is no store.
void SetKeyframes(CKeyFrameStore* store, const RValue* value, const RValue* index, const char* corrupted);

struct Row {
    const char* name;
    PropertyCallback get;
    PropertyCallback set;
};
void Bind(BRObjectBase* o, std::initializer_list<Row> rows);

// The tables of each family.
void ExposeSequence(BRObjectBase* obj);          // Sequence_TrackProperties.cpp
void ExposeTrack(BRObjectBase* obj);
void ExposeKeyframe(BRObjectBase* obj);          // Sequence_KeyProperties.cpp
void ExposeTrackKey(BRObjectBase* obj);
void ExposeSequenceInstance(BRObjectBase* obj);  // Sequence_PlayProperties.cpp
void ExposeEvalNode(BRObjectBase* obj);
void ExposeAnimCurve(BRObjectBase* obj);         // Sequence_CurveProperties.cpp
void ExposeCurveChannel(BRObjectBase* obj);
void ExposeCurvePoint(BRObjectBase* obj);

} // namespace seqprop
