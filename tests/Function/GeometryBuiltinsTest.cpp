// The vector helpers, kind names, weak references, game speed, alarms and
// extension options called in-process: the edge cases (NaN, infinities, huge
// and missing arguments, signed zeros), the exact error texts, and weak
// references against a real collection.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/ValueLayerFixture.h"
#include "Function/GameSpeed_Builtins.h"
#include "Function/Geometry_Builtins.h"
#include "IO/IniFile.h"
#include "Option/Options.h"
#include "Run/Run_Timing.h"

using namespace valuetest;

namespace {

using Builtin = void (*)(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*);

// What one call produced; the result and the error are kept together so that tests can check
// either.
struct Outcome {
    // Undefined if the error came before a result was set. A string in here is left for the caller
    // to free.
    RValue value;
    std::string error;  // empty when none was raised
};

// Runs one built-in the way the interpreter would, with self also passed as other, and turns a
// raised error into text. Another type of exception isn't caught and fails the test.
Outcome Call(Builtin fn, const char* name, std::vector<RValue> args, BRObjectBase* self = nullptr)
{
    Outcome o;
    SetUndefined(&o.value);
    // The argument readers start their messages with this name, as in "point_distance argument 3
    // missing", so it has to be set before the call.
    g_CurrentBuiltinName = name;
    try {
        fn(o.value, self, self, static_cast<int32_t>(args.size()), args.data());
    } catch (const BRQVLException& e) {
        o.error = e.message;
    }
    g_CurrentBuiltinName = "";
    // Reached after an error too, so a failed call leaves nothing behind for the next one.
    ResetScratchArea();
    // Strings are made per call; arrays and structs stay with the test.
    for (RValue& a : args)
        if (a.Kind() == VALUE_STRING) FreeValue(&a);
    return o;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Expected: a number (compared exactly, zero's sign included), or NaN.
struct NumberCase {
    // The function is called directly, and name is only what its messages and the trace show.
    Builtin fn;
    const char* name;
    std::vector<double> args;
    double expected;
};

TEST(GeometryBuiltins, EdgeValuesGiveTheirResultsWithoutFault)
{
    // Two effects shape the lengthdir rows. Values pass through floats, so 10 at 60 degrees falls
    // just short of 5. A tiny fraction is then dropped towards zero: 3.00005 becomes 3, but
    // 2.99995 isn't raised to 3. Distances use floats as well: with 3e19 and 4e19 the squares are
    // beyond the float range. The dot product of the same numbers stays in doubles and gives
    // 1.2e39. The 3D sum is written in the order the function adds, as another order could round
    // differently.
    const NumberCase cases[] = {
        {F_LengthdirX, "lengthdir_x", {10, 90}, -0.0},         // -4.37e-07 snaps to negative zero
        {F_LengthdirX, "lengthdir_x", {10, 60}, 4.999999523162842},  // short of 5: not lifted
        {F_LengthdirX, "lengthdir_x", {3.00005, 0}, 3.0},       // a small excess drops
        {F_LengthdirX, "lengthdir_x", {2.99995, 0}, static_cast<double>(2.99995f)},
        {F_LengthdirX, "lengthdir_x", {-1e-5, 0}, -0.0},
        {F_LengthdirX, "lengthdir_x", {kInf, 0}, kInf},
        {F_LengthdirX, "lengthdir_x", {10, kInf}, kNaN},
        {F_LengthdirY, "lengthdir_y", {1e300, 270}, kInf},      // huge reals become float infinity
        {F_LengthdirY, "lengthdir_y", {kNaN, 0}, kNaN},
        {F_PointDirection, "point_direction", {0, 0, 1, 0}, -0.0},
        {F_PointDirection, "point_direction", {0, 0, kNaN, 0}, kNaN},
        {F_PointDirection, "point_direction", {0, 0, 0, kNaN}, 0.0},  // dx 0, dy neither side of 0
        {F_PointDirection, "point_direction", {0, 0, 1e300, -1}, 0.0},
        {F_PointDirection, "point_direction", {0, 0, -kInf, -kInf}, 135.0},
        {F_PointDistance, "point_distance", {0, 0, 1e300, 0}, kInf},
        {F_PointDistance, "point_distance", {0, 0, 3e19, 4e19}, kInf},  // squares overflow in floats
        {F_PointDistance3D, "point_distance_3d", {kNaN, 0, 0, 0, 0, 0}, kNaN},
        {F_DotProduct, "dot_product", {1e300, 1, 1e300, 1}, kInf},  // doubles: no float overflow below
        {F_DotProduct, "dot_product", {3e19, 0, 4e19, 0}, 1.2e39},
        {F_DotProduct3D, "dot_product_3d", {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, 0.6 * 0.3 + (0.5 * 0.2 + 0.4 * 0.1)},
        {F_DotProductNormalised, "dot_product_normalised", {0, 0, 1, 0}, kNaN},
        {F_DotProductNormalised, "dot_product_normalized", {2, 0, -5, 0}, -1.0},
        {F_DotProduct3DNormalised, "dot_product_3d_normalised", {0, 0, 0, 0, 0, 0}, kNaN},
        {F_AngleDifference, "angle_difference", {kInf, 0}, kNaN},
        {F_AngleDifference, "angle_difference", {1e300, 0}, kNaN},
        {F_AngleDifference, "angle_difference", {-90, 90}, -180.0},
    };
    for (const NumberCase& c : cases) {
        std::vector<RValue> args;
        for (double a : c.args) args.push_back(Real(a));
        const Outcome o = Call(c.fn, c.name, args);
        SCOPED_TRACE(std::string(c.name) + " case expecting " + std::to_string(c.expected));
        // Stops at the first error, since the value would be undefined and its number meaningless.
        ASSERT_EQ(o.error, "");
        ASSERT_EQ(o.value.Kind(), uint32_t(VALUE_REAL));
        // NaN is unequal even to itself, so it can't be compared like the others.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(o.value.val)) << o.value.val;
        } else {
            EXPECT_EQ(o.value.val, c.expected);
            // -0.0 and 0.0 compare equal, so the sign needs a check of its own.
            EXPECT_EQ(std::signbit(o.value.val), std::signbit(c.expected)) << o.value.val;
        }
    }
}

// Arguments are counted from 1 in the messages, and the first one missing is named: dot_product_3d
// with a single argument complains about 2. The closing word tells the reader used: BRGF where
// floats are read, as in lengthdir_x, and BRGR where doubles are.
TEST(GeometryBuiltins, ArgumentsAreCheckedAsTheReadersDo)
{
    struct ErrorCase {
        Builtin fn;
        const char* name;
        std::vector<RValue> args;
        const char* error;
    };
    const ErrorCase cases[] = {
        {F_PointDistance, "point_distance", {Real(1), Real(2)}, "point_distance argument 3 missing"},
        // Registered with one argument, but the second is read.
        {F_AngleDifference, "angle_difference", {Real(1)}, "angle_difference argument 2 missing"},
        {F_DotProduct3D, "dot_product_3d", {Real(1)}, "dot_product_3d argument 2 missing"},
        {F_LengthdirX, "lengthdir_x", {Real(1), Str("abc")},
         "lengthdir_x argument 2 incorrect type (string) expecting a Number (BRGF)"},
        {F_DotProduct, "dot_product", {Real(1), Undef(), Real(1), Real(1)},
         "dot_product argument 2 incorrect type (undefined) expecting a Number (BRGR)"},
        {F_TypeOf, "typeof", {}, "typeof argument 1 missing"},
    };
    // Call frees string arguments, and its copy of the list shares them with the case, so each
    // case can be run only once.
    for (const ErrorCase& c : cases) EXPECT_EQ(Call(c.fn, c.name, c.args).error, c.error) << c.name;
    // Digit strings are numbers to these readers.
    const Outcome o = Call(F_PointDistance, "point_distance", {Str("0"), Real(0), Str("-3"), Real(4)});
    // "0" to "-3" gives -3 across and 4 down, so the distance is 5.
    EXPECT_EQ(o.value.val, 5.0);
}

class ObjectBuiltins : public ValueLayerTest {
protected:
    // Takes the text out of a result and frees it, so the result must not be used afterwards.
    // Another kind is returned as "(kind n)", which makes the failed comparison show what came
    // back.
    static std::string TextResult(const Outcome& o)
    {
        if (o.value.Kind() != VALUE_STRING) return "(kind " + std::to_string(o.value.Kind()) + ")";
        std::string s = Text(o.value);
        // The outcome is const, so the string is released through a copy of the value.
        RValue copy = o.value;
        FreeValue(&copy);
        return s;
    }
};

TEST_F(ObjectBuiltins, KindNamesAndClassNames)
{
    BRObjectBase* global = MakeGlobal();
    // With no class name, "global" can only come from recognising the object itself.
    global->m_className = nullptr;
    BRObjectBase* plain = NewStruct();
    // Being held by the global object keeps a struct alive through collections; the same goes for
    // the two objects added below.
    global->AddObject("kn_plain", plain, 0);
    CScriptRef* function = new CScriptRef(0, VALUE_UNSET);
    global->AddObject("kn_function", function, 0);
    CWeakRef* weak = new CWeakRef;
    global->AddObject("kn_weak", weak, 0);
    RValue unset;
    SetUnset(&unset);
    RValue b = Real(1);
    // A real retagged by hand gives a bool.
    b.kind = VALUE_BOOL;

    EXPECT_EQ(Call(F_TypeOf, "typeof", {unset}).error, "typeof : argument is unset");
    EXPECT_EQ(TextResult(Call(F_TypeOf, "typeof", {Obj(function)})), "method");
    EXPECT_EQ(TextResult(Call(F_TypeOf, "typeof", {Obj(plain)})), "struct");
    EXPECT_EQ(TextResult(Call(F_TypeOf, "typeof", {b})), "bool");
    EXPECT_EQ(TextResult(Call(F_TypeOf, "typeof", {Str("")})), "string");

    // The script prefix is removed first and the result is then tested for an anonymous struct:
    // "qvl_Script____struct___12" becomes "___struct___12" and so "struct". With no class name at
    // all the answer is "<unknown>".
    struct NameCase {
        const char* className;
        const char* expected;
    };
    const NameCase names[] = {
        {"qvl_Script_Foo", "Foo"},
        {"qvl_Script____struct___12", "struct"},
        {"___struct___3", "struct"},
        {"qvl_Script", ""},  // the bare prefix: nothing read past its end
        {"Point", "Point"},
        {nullptr, "<unknown>"},
    };
    for (const NameCase& n : names) {
        // One struct serves all rows, as only its class name matters. The pointer is stored as it
        // is, and the literals outlive it.
        plain->m_className = n.className;
        EXPECT_EQ(TextResult(Call(F_InstanceOf, "instanceof", {Obj(plain)})), n.expected)
            << (n.className ? n.className : "(none)");
    }
    plain->m_className = nullptr;
    EXPECT_EQ(TextResult(Call(F_InstanceOf, "instanceof", {Obj(global)})), "global");
    EXPECT_EQ(TextResult(Call(F_InstanceOf, "instanceof", {Obj(function)})), "function");
    EXPECT_EQ(TextResult(Call(F_InstanceOf, "instanceof", {Obj(weak)})), "weakref");
    // A plain number is no error, just undefined.
    EXPECT_EQ(Call(F_InstanceOf, "instanceof", {Real(3)}).value.Kind(), uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(Call(F_InstanceOf, "instanceof", {Obj(plain), Real(1)}).error, "too many arguments to instanceof");
    // Calling without arguments gives the same text as calling with two.
    EXPECT_EQ(Call(F_InstanceOf, "instanceof", {}).error, "too many arguments to instanceof");
}

TEST_F(ObjectBuiltins, WeakReferencesFollowTheCollector)
{
    BRObjectBase* global = MakeGlobal();
    BRObjectBase* target = NewStruct();
    // This entry is what keeps the target alive; removing it later lets the collector take it.
    global->AddObject("wr_target", target, 0);
    Outcome made = Call(F_WeakRefCreate, "weak_ref_create", {Obj(target)});
    ASSERT_EQ(made.error, "");
    ASSERT_EQ(made.value.Kind(), uint32_t(VALUE_OBJECT));
    // The weak reference needs a holder too, or the collections below could take it along with its
    // target.
    global->AddValue("wr_weak", &made.value, 0);
    const RValue weak = made.value;

    Outcome alive = Call(F_WeakRefAlive, "weak_ref_alive", {weak});
    EXPECT_EQ(alive.value.Kind(), uint32_t(VALUE_BOOL));
    EXPECT_EQ(alive.value.val, 1.0);
    GCCollect(4);
    // A collection alone changes nothing while the target can still be reached.
    EXPECT_EQ(Call(F_WeakRefAlive, "weak_ref_alive", {weak}).value.val, 1.0);

    // Overwrites the entry with a number. The weak reference still points to the target, but that
    // must not count as holding it.
    global->AddReal("wr_target", 0, 0);
    GCCollect(4);
    alive = Call(F_WeakRefAlive, "weak_ref_alive", {weak});
    // Still a bool after the target is gone; undefined is kept for arguments that aren't weak
    // references.
    EXPECT_EQ(alive.value.Kind(), uint32_t(VALUE_BOOL));
    EXPECT_EQ(alive.value.val, 0.0);
    EXPECT_EQ(Call(F_WeakRefAlive, "weak_ref_alive", {Real(5)}).value.Kind(), uint32_t(VALUE_UNDEFINED));

    EXPECT_EQ(Call(F_WeakRefCreate, "weak_ref_create", {Real(5)}).error, "invalid argument passed to weak_ref_create");
    EXPECT_EQ(Call(F_WeakRefCreate, "weak_ref_create", {}).error, "incorrect number of arguments to weak_ref_create");
    EXPECT_EQ(Call(F_WeakRefAlive, "weak_ref_alive", {weak, weak}).error,
              "incorrect number of arguments to weak_ref_alive");
}

TEST_F(ObjectBuiltins, AnyAliveExaminesTheChosenRange)
{
    BRObjectBase* global = MakeGlobal();
    BRObjectBase* target = NewStruct();
    global->AddObject("aa_target", target, 0);
    // Linked by hand in both directions: the reference knows its target, and the target lists the
    // reference so that it can be told when it goes.
    CWeakRef* live = new CWeakRef;
    SetWeakRefTarget(live, target);
    target->AddWeakRef(live);
    // Never given a target, which makes it dead from the start without a collection.
    CWeakRef* dead = new CWeakRef;
    global->AddObject("aa_live", live, 0);
    global->AddObject("aa_dead", dead, 0);

    // [dead, live, 5, dead]
    RefDynamicArrayOfRValue* a = NewArray();
    a->Resize(4);
    a->m_elements[0] = Obj(dead);
    a->m_elements[1] = Obj(live);
    a->m_elements[2] = Real(5);
    a->m_elements[3] = Obj(dead);
    // The elements were written directly, past the array's own functions, so the collector has to
    // be told about the objects now stored in it.
    GCWriteBarrier(a, dead);
    GCWriteBarrier(a, live);
    RValue arr = Arr(a);
    global->AddValue("aa_array", &arr, 0);
    // The global object holds the array from here on; the local value is released and made anew
    // for the calls below, which leave arrays alone.
    FreeValue(&arr);
    arr = Arr(a);

    // Outside the two answers a bool can give, 0 and 1.
    constexpr double kUndef = -1;  // result undefined
    struct RangeCase {
        std::vector<double> range;  // index [, length]
        double expected;            // 1 true, 0 false, kUndef undefined
    };
    // A number inside the range makes the answer undefined, and so does an empty range; otherwise
    // it is true if a live reference is in it. {-1, 2} covers positions -1 and 0, so only the dead
    // element 0 is examined. {0, 2147483647} is cut to the four elements and meets the 5. The rows
    // with the largest and smallest integers would overflow if start and length were simply added
    // in 32 bits.
    const RangeCase cases[] = {
        {{}, kUndef},          // the number makes it undefined even with a live reference
        {{0, 2}, 1},
        {{0, 1}, 0},
        {{1}, kUndef},
        {{3}, 0},
        {{4}, kUndef},         // start at the end
        {{-1, 2}, 0},          // a negative index shortens the length: element 0 only
        {{-2, 2}, kUndef},     // nothing left to examine
        {{1, 0}, kUndef},
        {{1, -3}, kUndef},
        {{3, 1000}, 0},        // clamped to the end
        {{0, 2147483647}, kUndef},
        {{2147483647, 2147483647}, kUndef},
        {{-2147483648.0, 2147483647}, kUndef},
        {{1, 1}, 1},
    };
    for (const RangeCase& c : cases) {
        std::vector<RValue> args = {arr};
        for (double r : c.range) args.push_back(Real(r));
        const Outcome o = Call(F_WeakRefAnyAlive, "weak_ref_any_alive", args);
        SCOPED_TRACE(::testing::PrintToString(c.range));
        ASSERT_EQ(o.error, "");
        if (c.expected == kUndef) {
            EXPECT_EQ(o.value.Kind(), uint32_t(VALUE_UNDEFINED));
        } else {
            EXPECT_EQ(o.value.Kind(), uint32_t(VALUE_BOOL));
            EXPECT_EQ(o.value.val, c.expected);
        }
    }
    // An empty array is an error of its own, unlike an empty range of a filled one.
    RValue empty = Arr(NewArray());
    EXPECT_EQ(Call(F_WeakRefAnyAlive, "weak_ref_any_alive", {empty}).error,
              "array passed to weak_ref_any_alive is invalid");
    EXPECT_EQ(Call(F_WeakRefAnyAlive, "weak_ref_any_alive", {Real(1)}).error,
              "first argument to weak_ref_any_alive is not an array");
    EXPECT_EQ(Call(F_WeakRefAnyAlive, "weak_ref_any_alive", {}).error,
              "incorrect number of arguments to weak_ref_any_alive");
    EXPECT_EQ(Call(F_WeakRefAnyAlive, "weak_ref_any_alive", {arr, Real(0), Real(1), Real(1)}).error,
              "incorrect number of arguments to weak_ref_any_alive");
    // Dropping the element references before the fixture's final collection.
    for (int i = 0; i < 4; ++i) SetReal(&a->m_elements[i], 0);
}

TEST(GameSpeedBuiltins, BothUnitsOverTheFrameTimer)
{
    // The timer is shared by the process, so it's put back at the end.
    const CTiming saved = g_FrameTimer;
    auto set = [](double speed, double type) {
        return Call(F_GameSetSpeed, "game_set_speed", {Real(speed), Real(type)}).error;
    };
    auto get = [](double type) { return Call(F_GameGetSpeed, "game_get_speed", {Real(type)}).value.val; };

    EXPECT_EQ(set(60, 0), "");
    EXPECT_EQ(get(0), 60.0);
    // Type 0 is frames per second and type 1 microseconds per frame, so 60 frames a second are
    // 1000000 / 60, about 16667. The other way round, 20000 microseconds make 50 frames.
    EXPECT_EQ(get(1), 1000000.0 / 60.0);
    EXPECT_EQ(set(20000, 1), "");
    EXPECT_EQ(get(0), 50.0);
    EXPECT_EQ(set(30, 7), "");  // an unknown type changes nothing
    EXPECT_EQ(get(0), 50.0);
    EXPECT_EQ(set(-1, 0), "game_set_speed() - game time can't run backwards");
    // The refused speed must leave the old one in place.
    EXPECT_EQ(get(0), 50.0);
    EXPECT_EQ(set(0, 1), "");
    EXPECT_EQ(get(0), 0.0);
    // With the rate at 0 the frame time is 0 as well, not the result of a division by zero.
    EXPECT_EQ(get(1), 0.0);
    // The type is not read while the rate is off.
    EXPECT_EQ(Call(F_GameGetSpeed, "game_get_speed", {}).error, "");
    EXPECT_EQ(set(kNaN, 0), "");
    EXPECT_EQ(get(1), 0.0);  // NaN is not above 0
    // Minus infinity is refused as negative, whereas NaN above was accepted without an error.
    EXPECT_EQ(set(-kInf, 0), "game_set_speed() - game time can't run backwards");
    EXPECT_EQ(Call(F_GameSetSpeed, "game_set_speed", {Real(60)}).error, "game_set_speed argument 2 missing");
    g_FrameTimer = saved;
}

TEST_F(ObjectBuiltins, AlarmsNeedAnInstance)
{
    BRObjectBase* s = NewStruct();
    // Nothing else refers to the struct, so it's made a root to survive a collection.
    PushGCRoot(s);
    // A struct has no alarms: setting one is silently ignored and reading gives -1, the same as
    // with no self at all.
    EXPECT_EQ(Call(F_AlarmSet, "alarm_set", {Real(0), Real(5)}, s).error, "");
    EXPECT_EQ(Call(F_AlarmGet, "alarm_get", {Real(0)}, s).value.val, -1.0);
    EXPECT_EQ(Call(F_AlarmGet, "alarm_get", {Real(0)}, nullptr).value.val, -1.0);
    // Missing arguments are still reported, even though the call would have no effect.
    EXPECT_EQ(Call(F_AlarmSet, "alarm_set", {Real(0)}, s).error, "alarm_set argument 2 missing");
}

TEST(ExtensionOptions, ReadFromTheConfigurationFile)
{
    auto get = [](std::vector<RValue> args) {
        Outcome o = Call(F_ExtensionGetString, "extension_get_string", std::move(args));
        // Gives the text or else the error, so one comparison also proves that the other didn't
        // happen. The text is copied before the value is freed.
        std::string text = o.error.empty() && o.value.Kind() == VALUE_STRING ? Text(o.value) : o.error;
        FreeValue(&o.value);
        return text;
    };
    const std::string notFound = "extension_get_string() - Extension not found, extension name not listed with options";
    // The test is about to replace and delete the global options, which is only right if nobody
    // else has set them.
    ASSERT_EQ(g_OptionsIni, nullptr);
    // With no options loaded the answer is the same as for an extension that has no section.
    EXPECT_EQ(get({Str("ext"), Str("key")}), notFound);
    g_OptionsIni = IniFile::OpenFromText("[ext]\nkey=value one\nempty=\"\"\n");
    EXPECT_EQ(get({Str("ext"), Str("key")}), "value one");
    EXPECT_EQ(get({Str("ext"), Str("empty")}), "");
    EXPECT_EQ(get({Str("ext"), Str("absent")}), "<none>");
    EXPECT_EQ(get({Str("other"), Str("key")}), notFound);
    EXPECT_EQ(get({Str("ext")}), "extension_get_string() - should be passed two parameters");
    delete g_OptionsIni;
    // Cleared so that later tests don't use the deleted file and the assertion above holds again.
    g_OptionsIni = nullptr;
}

} // namespace
