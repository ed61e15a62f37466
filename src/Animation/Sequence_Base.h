// The base of every sequence and animation-curve object: a collected script
// object with two change stamps, so caches built from other objects learn
// cheaply whether anything they were built from changed.
#pragma once
#include <cstdint>

#include "Code/Code_Object.h"

// Object kinds of the sequence subsystem (17 is not used).
enum : int32_t {
    OBJECT_KIND_SEQUENCE = 8,
    OBJECT_KIND_SEQUENCE_INSTANCE = 9,
    OBJECT_KIND_SEQUENCE_TRACK = 10,
    OBJECT_KIND_ANIMCURVE = 11,
    OBJECT_KIND_ANIMCURVE_CHANNEL = 12,
    OBJECT_KIND_ANIMCURVE_POINT = 13,
    OBJECT_KIND_KEYFRAME_STORE = 14,
    OBJECT_KIND_KEYFRAME = 15,
    OBJECT_KIND_TRACK_KEY = 16,
    OBJECT_KIND_EVAL_NODE = 18,
};

// The global change counter: starts at 1, never reset. Reading it does not
// change it; taking a stamp returns it and then advances it.
int32_t GetChangeStamp();
int32_t NextChangeStamp();

// Every derived class sets its own kind: the collector pools freed objects
// of kind 0 as plain structs, which a sequence object must never become.
class CSequenceBaseClass : public BRObjectBase {
public:
    // Registered with the collector; both stamps set to a new stamp.
    CSequenceBaseClass();
    void DeleteSelf() override;
    void Free(bool keepMap) override;
    void FreeFromGCThread(bool keepMap, GCDeferralContext* context) override;

    // Brings derived data up to date from the object's children.
    virtual void Rebuild() {}
    // Rebuilds at most once per counter value, then answers whether the
    // object changed after stamp.
    bool ChangedSince(int32_t stamp);
    void Touch() { modifiedStamp = NextChangeStamp(); }

    int32_t modifiedStamp;
    int32_t checkedStamp;
    // Whether a script has been handed the object (its properties are bound).
    bool exposed = false;
};

// Binds obj to the script class and its prototype (one prototype per class
// and per root container; a new game's collector starts new ones).
void BindSequenceClass(BRObjectBase* obj, const char* className, const char* protoName);
