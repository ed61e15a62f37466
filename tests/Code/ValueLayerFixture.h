// Shared fixture of the value-layer tests: a fresh collector state before each
// test, and after it a full collection with no roots that must leave no object.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_ScriptRef.h"
#include "Support/Support_Data_Structures.h"

namespace valuetest {

inline RValue Str(const char* text)
{
    RValue v;
    v.pRefString = RefString::Create(text);
    v.flags = 0;
    v.kind = VALUE_STRING;
    return v;
}

inline RValue Real(double d)
{
    RValue v;
    SetReal(&v, d);
    return v;
}

inline RValue Int32(int32_t n)
{
    RValue v;
    v.v64 = 0;
    v.v32 = n;
    v.flags = 0;
    v.kind = VALUE_INT32;
    return v;
}

inline RValue Obj(BRObjectBase* o)
{
    RValue v;
    v.pObj = o;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

inline RValue Arr(RefDynamicArrayOfRValue* a)
{
    RValue v;
    v.pArray = a;
    v.flags = 0;
    v.kind = VALUE_ARRAY;
    return v;
}

inline RValue Undef()
{
    RValue v;
    SetUndefined(&v);
    return v;
}

inline BRObjectBase* NewStruct() { return AllocObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false); }

inline const char* Text(const RValue& v) { return v.pRefString ? v.pRefString->text : nullptr; }

// The fake clock: a thread-safe counter the tests move by hand or per read.
struct FakeClock {
    static inline std::atomic<int64_t> now{0};
    static inline std::atomic<int64_t> step{0};
    static int64_t Read() { return now.fetch_add(step.load()) + step.load(); }
};

// Calls a built-in as the interpreter does; the arguments are released
// afterwards.
inline RValue CallBuiltin(BuiltinFunction f, std::initializer_list<RValue> list)
{
    std::vector<RValue> args(list);
    // The arguments are released whether the built-in returns or raises.
    struct Release {
        std::vector<RValue>& args;
        ~Release()
        {
            for (RValue& a : args) FreeValue(&a);
        }
    } release{args};
    RValue r;
    SetUndefined(&r);
    f(r, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    return r;
}

// The error text a built-in call raises; empty when it raises none.
inline std::string BuiltinErrorOf(BuiltinFunction f, std::initializer_list<RValue> list)
{
    try {
        RValue r = CallBuiltin(f, list);
        FreeValue(&r);
    } catch (const BRQVLException& e) {
        return e.message;
    }
    return "";
}

class ValueLayerTest : public ::testing::Test {
public:
protected:
    void SetUp() override
    {
        ResetCollector();
        ArrayOwnerToken = 0;
        g_ArrayIndexError = ArrayIndexError{};
    }

protected:
    void TearDown() override
    {
        PopGCRoots(GCRootCount());
        g_GlobalObject = nullptr;
        g_ObjectContainer = nullptr;
        g_PlainObjectPrototype = nullptr;
        g_MethodValuePrototype = nullptr;
        g_ValueLayerHooks.initPlainObject = InitValueLayerPlainObject;
        g_ScriptObjectHooks = ScriptObjectHooks{};
        for (auto& r : g_GCFixedRoots) r = nullptr;
        for (auto& g : g_GCGenerations)
            if (g.remembered) g.remembered->Clear();
        g_GC.enabled = true;
        g_GC.headless = false;
        GCCollect(4);
        GCFinishBatch();
        FreeAllPooledObjects();
        EXPECT_EQ(g_GCTable.liveCount, 0) << "objects left after a collection without roots";
        g_GCClock = GCDefaultClock;
    }

public:
    static void ResetCollector()
    {
        GCFinishBatch();
        const uint32_t epoch = g_GC.epoch;
        g_GC = GCState{};
        g_GC.epoch = epoch;
        g_GC.threaded = g_GC.threadedSetting = false;
        g_GC.budget = 1000000000;
        GCInitGenerations();
        GCNumberGenerations();
        GCResetGenerations();
        // What the collector and a structure's destruction reach of the
        // data structures, as the runner's start-up installs it.
        DataStructures_InstallTypes();
    }

    // A global object in generation 4, rooted through generation 4's remembered set.
    static BRObjectBase* MakeGlobal()
    {
        GCSetLoading(true);
        BRObjectBase* g = NewStruct();
        GCSetLoading(false);
        AddToRememberedSet(&g_GCGenerations[4], g);
        g_GlobalObject = g;
        return g;
    }

    // Looks the object up without touching it: it may have been freed.
    static bool Alive(const BRObjectBase* o)
    {
        for (int32_t i = 0; i < g_GCTable.capacity; ++i)
            if (g_GCTable.objects[i] == o) return true;
        return false;
    }
};

// Structures that hold collected objects: a rooted global with the object
// container, on a clean collector.
class ObjectContainerTest : public ValueLayerTest {
protected:
    void SetUp() override
    {
        // Objects other tests of this program left behind, with no roots,
        // swept while the collector still knows their generations.
        GCCollect(4);
        GCFinishBatch();
        ValueLayerTest::SetUp();
        MakeGlobal();
        GCSetLoading(true);
        g_ObjectContainer = new GCObjectContainer;
        GCSetLoading(false);
        g_GlobalObject->AddObject("ObjectContainer", g_ObjectContainer, 0);
    }
};

} // namespace valuetest
