// Variables by name called in-process on structs: prototype members, removal,
// absent members and missing arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/ValueLayerFixture.h"
#include "Code/VM_Exec.h"
#include "Function/Variable_Builtins.h"

using namespace valuetest;

namespace {

using Builtin = void (*)(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*);

// Runs the variable built-ins as plain C++ functions on hand-made structs, then the debug-event
// command on the global switches it sets. The helper Call catches a raised error and returns its
// text beside the result, so one expression can check either. The struct tests follow members
// through set, get, exists, remove and count, mostly by reading back with one built-in what
// another wrote.
struct Outcome {
    RValue value;
    std::string error;
};

Outcome Call(Builtin fn, const char* name, std::vector<RValue> args)
{
    Outcome o;
    // A call that raises before it writes a result leaves this undefined value in the outcome.
    SetUndefined(&o.value);
    // The expected error texts further down begin with the name set here.
    g_CurrentBuiltinName = name;
    try {
        fn(o.value, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    } catch (const BRQVLException& e) {
        o.error = e.message;
    }
    g_CurrentBuiltinName = "";
    // The string arguments were made for this one call, so they end with it. Structs and numbers
    // need nothing here.
    for (RValue& a : args)
        if (a.Kind() == VALUE_STRING) FreeValue(&a);
    return o;
}

class VariableBuiltins : public ValueLayerTest {};

TEST_F(VariableBuiltins, PrototypeMembersAreReadButNeverRemoved)
{
    BRObjectBase* proto = NewStruct();
    BRObjectBase* s = NewStruct();
    s->m_prototype = proto;
    proto->AddReal("shared", 4, 7);
    s->AddReal("own", 1, 7);

    EXPECT_EQ(Call(F_VariableInstanceGet, "variable_struct_get", {Obj(s), Str("shared")}).value.val, 4.0);
    EXPECT_EQ(Call(F_VariableInstanceExists, "variable_struct_exists", {Obj(s), Str("shared")}).value.v64, 1);
    // The name is found only through the prototype, so the removal must leave it there: the next
    // read still gives 4.
    Call(F_VariableStructRemove, "variable_struct_remove", {Obj(s), Str("shared")});
    EXPECT_EQ(Call(F_VariableInstanceGet, "variable_struct_get", {Obj(s), Str("shared")}).value.val, 4.0);
    // Only own members are listed and counted.
    EXPECT_EQ(Call(F_VariableInstanceNamesCount, "variable_struct_names_count", {Obj(s)}).value.val, 1.0);

    Call(F_VariableStructRemove, "variable_struct_remove", {Obj(s), Str("own")});
    EXPECT_EQ(Call(F_VariableInstanceExists, "variable_struct_exists", {Obj(s), Str("own")}).value.v64, 0);
    EXPECT_EQ(Call(F_VariableInstanceNamesCount, "variable_struct_names_count", {Obj(s)}).value.val, 0.0);
    // The removed member can be written again.
    Call(F_VariableInstanceSet, "variable_struct_set", {Obj(s), Str("own"), Real(8)});
    EXPECT_EQ(Call(F_VariableInstanceGet, "variable_struct_get", {Obj(s), Str("own")}).value.val, 8.0);
}

// The count is the member table's own; it must stay what a walk of the names finds.
TEST_F(VariableBuiltins, NamesCountMatchesTheNamesAfterGrowthAndRemovals)
{
    BRObjectBase* s = NewStruct();
    // Forty inserts make the member table grow several names at a time before anything is removed.
    for (int i = 0; i < 40; ++i) {
        const std::string name = "counted_" + std::to_string(i);
        Call(F_VariableInstanceSet, "variable_struct_set", {Obj(s), Str(name.c_str()), Real(i)});
    }
    // 7 is listed twice on purpose. The second removal finds nothing and must not lower the count
    // again: 40 minus the four distinct names 0, 7, 12 and 39 gives 36.
    for (int i : {0, 7, 7, 39, 12}) {
        const std::string name = "counted_" + std::to_string(i);
        Call(F_VariableStructRemove, "variable_struct_remove", {Obj(s), Str(name.c_str())});
    }
    // counted_3 still exists, so this write changes its value and must not add to the count.
    Call(F_VariableInstanceSet, "variable_struct_set", {Obj(s), Str("counted_3"), Real(-3)});
    const double count = Call(F_VariableInstanceNamesCount, "variable_struct_names_count", {Obj(s)}).value.val;
    RValue names = Call(F_VariableInstanceGetNames, "variable_struct_get_names", {Obj(s)}).value;
    ASSERT_EQ(names.Kind(), VALUE_ARRAY);
    EXPECT_EQ(count, 36.0);
    EXPECT_EQ(count, static_cast<double>(names.pArray->m_length));
    // Call frees string arguments but not results, so the array of names is released here.
    FreeValue(&names);
}

TEST_F(VariableBuiltins, AbsentMembersAndMissingArguments)
{
    BRObjectBase* s = NewStruct();
    EXPECT_EQ(Call(F_VariableInstanceGet, "variable_struct_get", {Obj(s), Str("nothing_here")}).value.Kind(),
              VALUE_UNDEFINED);
    // The post form answers with the value from before the write, which is undefined for a new
    // member, yet the write still happens.
    const Outcome post = Call(F_VariableStructSetPost, "variable_struct_set_post", {Obj(s), Str("fresh"), Real(2)});
    EXPECT_EQ(post.value.Kind(), VALUE_UNDEFINED);
    EXPECT_EQ(Call(F_VariableInstanceGet, "variable_struct_get", {Obj(s), Str("fresh")}).value.val, 2.0);
    // Removing what was never there is harmless.
    EXPECT_EQ(Call(F_VariableStructRemove, "variable_struct_remove", {Obj(s), Str("never_named_anywhere")}).error, "");

    struct ErrorCase {
        Builtin fn;
        const char* name;
        std::vector<RValue> args;
        const char* error;
    };
    // With no arguments at all variable_instance_exists names argument 2, the last one it needs,
    // and not argument 1.
    const ErrorCase cases[] = {
        {F_VariableInstanceGet, "variable_struct_get", {Obj(s)}, "variable_struct_get argument 2 missing"},
        {F_VariableInstanceExists, "variable_instance_exists", {}, "variable_instance_exists argument 2 missing"},
        {F_VariableStructRemove, "variable_struct_remove", {Obj(s)}, "variable_struct_remove argument 2 missing"},
        {F_VariableGlobalGet, "variable_global_get", {}, "variable_global_get argument 1 missing"},
    };
    for (const ErrorCase& c : cases) EXPECT_EQ(Call(c.fn, c.name, c.args).error, c.error) << c.name;
}

} // namespace

namespace {

TEST(DebugEvent, CommandsAreRecognisedByPrefixAndSetTheirSwitches)
{
    struct Step {
        const char* command;
        bool trace, badRefs, threaded;
    };
    // Each row gives all three switches after its command, carried over from the rows above, so
    // the order matters. Foo matches no command and repeats the row before it.
    const Step steps[] = {
        {"VMTraceOn", true, false, true},         {"VMBadRefsIgnoreNow", true, true, true},
        {"MultithreadGCOff", true, true, false},  {"Foo", true, true, false},
        {"MultithreadGCOn", true, true, true},    {"VMBadRefsCrash", true, false, true},
        {"VMTraceOff", false, false, true},
    };
    const bool savedThreaded = g_GC.threadedSetting;
    // The first row counts on these starting values: only the threaded switch is on.
    g_VMTraceCalls = g_VMBadRefsIgnore = false;
    g_GC.threadedSetting = true;
    for (const Step& s : steps) {
        RValue r;
        SetUndefined(&r);
        RValue arg = Str(s.command);
        F_DebugEvent(r, nullptr, nullptr, 1, &arg);
        FreeValue(&arg);
        EXPECT_EQ(g_VMTraceCalls, s.trace) << s.command;
        EXPECT_EQ(g_VMBadRefsIgnore, s.badRefs) << s.command;
        EXPECT_EQ(g_GC.threadedSetting, s.threaded) << s.command;
    }
    g_GC.threadedSetting = savedThreaded;
}

} // namespace
