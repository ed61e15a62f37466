// The script and object built-ins called in-process: their errors, the
// offset and count limits of argument arrays, and object table edits that
// must leave no dangling links behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Code/ValueLayerFixture.h"
#include "Function/Resource_Script_Builtins.h"
#include "Object/Object_Main.h"

namespace {

// The number stays 0 when a call throws or gives something other than a real, so a 0 has to be
// read together with the error.
struct Outcome {
    double number = 0;
    std::string error;
};

// Runs a built-in directly and turns a thrown script error into text the test can compare. The
// values are taken by copy because the built-in gets a modifiable pointer to them.
Outcome Call(const char* name, BuiltinFunction fn, std::vector<RValue> values)
{
    RValue result;
    SetUndefined(&result);
    Outcome out;
    // The function pointer doesn't carry the name, so it is put into the global before the call.
    g_CurrentBuiltinName = name;
    try {
        fn(result, nullptr, nullptr, static_cast<int32_t>(values.size()), values.data());
    } catch (const BRQVLException& e) {
        out.error = e.message;
    }
    // The kind is checked first, since the number field has a meaning only for a real.
    if (result.Kind() == VALUE_REAL) out.number = result.val;
    FreeValue(&result);
    return out;
}

RValue Real(double d)
{
    RValue v;
    SetReal(&v, d);
    return v;
}

// An array value of n reals, 0..n-1.
RValue ArrayOf(int n)
{
    RefDynamicArrayOfRValue* a = NewArray();
    for (int i = 0; i < n; ++i) {
        RValue e = Real(i);
        ArrayAppendValue(a, &e);
    }
    RValue v;
    v.kind = VALUE_ARRAY;
    v.flags = 0;
    v.pArray = a;
    // Takes the reference that v stands for; whoever receives the value gives it back with
    // FreeValue.
    a->AddRef();
    return v;
}

// The value-layer fixture's teardown collects the argument arrays, so no later
// test finds them in the object table.
class ResourceScriptBuiltins : public valuetest::ValueLayerTest {};

TEST_F(ResourceScriptBuiltins, MissingCalleesAndBadOffsetsRaiseTheirErrors)
{
    const char* const noScript = "Trying to execute non-existing script.";
    struct Case {
        const char* name;
        BuiltinFunction fn;
        std::vector<RValue> args;
        std::string error;
    };
    // One array serves the rows below and is released once, after the loop.
    RValue five = ArrayOf(5);
    // The "non-existing script" rows with an array also show that the offset passed its check.
    // With five elements offset 5 is allowed and leaves nothing to pass on, while 6 and -1 are
    // refused before the script is looked up.
    const Case cases[] = {
        {"script_execute", F_ScriptExecute, {Real(100077), Real(1)}, noScript},
        {"script_execute", F_ScriptExecute, {Real(-1)}, noScript},
        {"script_execute", F_ScriptExecute, {Real(99999)}, noScript},
        {"script_execute_ext", F_ScriptExecuteExt, {Real(100077), five, Real(2), Real(10)}, noScript},
        // A negative count passes nothing rather than a negative count.
        {"script_execute_ext", F_ScriptExecuteExt, {Real(100077), five, Real(0), Real(-4)}, noScript},
        {"script_execute_ext", F_ScriptExecuteExt, {Real(100077), five, Real(5)}, noScript},
        {"script_execute_ext", F_ScriptExecuteExt, {Real(100077), five, Real(6)},
         "array base offset 6 is out of range 0..5"},
        {"script_execute_ext", F_ScriptExecuteExt, {Real(100077), five, Real(-1)},
         "array base offset -1 is out of range 0..5"},
        // Not an array: the list is empty, so only offset 0 is in range.
        {"script_execute_ext", F_ScriptExecuteExt, {Real(100077), Real(3), Real(1)},
         "array base offset 1 is out of range 0..0"},
    };
    for (const Case& c : cases) {
        const Outcome o = Call(c.name, c.fn, c.args);
        // Searches for a part of the message, so text around it doesn't matter.
        EXPECT_NE(o.error.find(c.error), std::string::npos) << c.name << ": " << o.error;
    }
    FreeValue(&five);
}

// The object table is global, so it is emptied after a test; otherwise objects would be left for
// the next one.
class ResourceObjects : public ::testing::Test {
protected:
    void TearDown() override { Object_FreeAll(); }
};

TEST_F(ResourceObjects, ParentEditsRefuseMissingParentsAndCycles)
{
    // Builds a chain in which c has parent b and b has parent a. Making c the parent of a would
    // then close a loop.
    const int a = Object_Add("a"), b = Object_Add("b"), c = Object_Add("c");
    Object_SetParent(b, a);
    Object_SetParent(c, b);
    EXPECT_EQ(Call("object_is_ancestor", F_ObjectIsAncestor, {Real(c), Real(a)}).number, 1);
    EXPECT_EQ(Call("object_set_parent", F_ObjectSetParent, {Real(a), Real(c)}).error,
              "Creating a cycle in the parent relation.");
    EXPECT_EQ(Call("object_set_parent", F_ObjectSetParent, {Real(a), Real(77)}).error,
              "Setting a non-existing parent.");
    // Checked after both refused edits: an error must leave the old state, not a half-made link.
    EXPECT_EQ(Object_Data(a)->parent, nullptr);
    // Same index and missing objects change nothing.
    EXPECT_EQ(Call("object_set_parent", F_ObjectSetParent, {Real(b), Real(b)}).error, "");
    EXPECT_EQ(Call("object_set_parent", F_ObjectSetParent, {Real(77), Real(a)}).error, "");
    // Neither naming b as its own parent nor editing the missing object 77 has changed the link
    // from b to a.
    EXPECT_EQ(Object_Data(b)->parentIndex, a);
    Call("object_set_parent", F_ObjectSetParent, {Real(c), Real(-1)});
    EXPECT_EQ(Object_Data(c)->parent, nullptr);
    EXPECT_EQ(Object_Data(c)->parentIndex, -1);
    // The relation is stored on both sides, as the child's parent and in the parent's set of
    // children. Clearing just the first would leave b listing an object that is no longer its
    // child.
    EXPECT_EQ(Object_Data(b)->children.count(c), 0u);
}

TEST_F(ResourceObjects, DeletingAParentLeavesItsChildrenWithoutLinksOrItsEvents)
{
    const int a = Object_Add("a"), b = Object_Add("b");
    // The event is handed over to the table of object a, and the test doesn't delete it itself.
    auto* ev = new CEvent;
    ev->owner = a;
    Object_Data(a)->events[EventKey(EventType::Step, 0)] = ev;
    Object_SetParent(b, a);
    // Confirms that b really inherits the event. Without this the checks after the deletion would
    // pass even if nothing had been inherited, so a failure stops the test here.
    ASSERT_TRUE(Object_Data(b)->HasEvent(EventType::Step, 0));
    EXPECT_EQ(Call("object_delete", F_ObjectDelete, {Real(a)}).number, 1);
    // Fetched after the deletion, so the checks look at the state it left.
    const CObject* child = Object_Data(b);
    EXPECT_EQ(child->parent, nullptr);
    EXPECT_EQ(child->parentIndex, -1);
    EXPECT_FALSE(child->HasEvent(EventType::Step, 0));
    // The lookup by event must come back empty too, since the event belonged to the deleted
    // object.
    EXPECT_EQ(child->FindEvent(EventType::Step, 0), nullptr);
    const Outcome again = Call("object_delete", F_ObjectDelete, {Real(a)});
    EXPECT_EQ(again.error, "Trying to delete non-existing object.");
    EXPECT_EQ(again.number, 0);
}

TEST_F(ResourceObjects, MissingObjectsGiveTheDefaults)
{
    struct Case {
        const char* name;
        BuiltinFunction fn;
        double expected;
    };
    const Case cases[] = {
        {"object_exists", F_ObjectExists, 0},       {"object_get_sprite", F_ObjectGetSprite, -1},
        {"object_get_mask", F_ObjectGetMask, -1},   {"object_get_parent", F_ObjectGetParent, -1},
        {"object_get_solid", F_ObjectGetSolid, 0},  {"object_get_physics", F_ObjectGetPhysics, 0},
    };
    for (const Case& c : cases) {
        // One index lies below the valid range and one far above the objects present, so both ends
        // of the lookup are tried.
        for (double index : {-1.0, 5000.0}) {
            const Outcome o = Call(c.name, c.fn, {Real(index)});
            EXPECT_EQ(o.number, c.expected) << c.name << " " << index;
            // The defaults are plain answers: asking about a missing object must not raise an
            // error, unlike deleting one.
            EXPECT_EQ(o.error, "") << c.name;
        }
    }
}

} // namespace
