// Array objects: the element store and "length", the constructor, the
// members of Array.prototype as tables of cases (expected values from node,
// with this runner's deliberate differences), array literals in byte code,
// and the faults: comparators that resize the array, huge lengths, methods
// on objects that are not arrays, reduce of an empty array.
#include <gtest/gtest.h>

#include "LibraryFixture.h"

using namespace jstest;

namespace {
RValue Obj(BRObjectBase* o) { return valuetest::Obj(o); }
} // namespace

TEST_F(JSLibraryTest, ArrayMethodsMatchNode)
{
    // Some rows differ from the standard on purpose: join with an explicit undefined uses the text
    // "undefined" as separator, and indexOf(3, -1) finds nothing, although the standard would
    // start at index 2 and find the 3. Others show the usual rules: splice from -3 on five
    // elements starts at 5 - 3 = 2, and sort without a comparator compares texts, so 10 comes
    // before 9.
    const struct {
        const char* method;
        std::vector<double> array;
        std::vector<RValue> args;
        const char* expected;  // the result's text, then "|" and the array's text after the call
    } cases[] = {
        {"join", {1, 2, 3}, {}, "1,2,3|1,2,3"},
        {"join", {1, 2, 3}, {S("-")}, "1-2-3|1,2,3"},
        {"join", {1, 2}, {U()}, "1undefined2|1,2"},
        {"toString", {1, 2}, {}, "1,2|1,2"},
        {"push", {1, 2}, {Num(3)}, "3|1,2,3"},
        {"push", {1}, {Num(2), Num(3)}, "3|1,2,3"},
        {"pop", {1, 2}, {}, "2|1"},
        {"pop", {}, {}, "undefined|"},
        {"shift", {1, 2, 3}, {}, "1|2,3"},
        {"unshift", {3}, {Num(1), Num(2)}, "3|1,2,3"},
        {"reverse", {1, 2, 3}, {}, "3,2,1|3,2,1"},
        {"slice", {1, 2, 3, 4}, {Num(1), Num(3)}, "2,3|1,2,3,4"},
        {"slice", {1, 2, 3, 4}, {Num(-2)}, "3,4|1,2,3,4"},
        {"splice", {1, 2, 3, 4}, {Num(1), Num(2)}, "2,3|1,4"},
        {"splice", {1, 2, 3}, {Num(1), Num(0), Num(9), Num(8)}, "|1,9,8,2,3"},
        {"splice", {1, 2, 3, 4, 5}, {Num(-3), Num(1), Num(7)}, "3|1,2,7,4,5"},
        {"sort", {3, 1, 2}, {}, "1,2,3|1,2,3"},
        {"sort", {10, 9, 1}, {}, "1,10,9|1,10,9"},
        {"indexOf", {1, 2, 3, 2}, {Num(2)}, "1|1,2,3,2"},
        {"indexOf", {1, 2, 3}, {Num(3), Num(-1)}, "-1|1,2,3"},
        {"indexOf", {1, 2, 3}, {S("2")}, "-1|1,2,3"},
        {"lastIndexOf", {1, 2, 3, 2}, {Num(2)}, "3|1,2,3,2"},
        {"lastIndexOf", {1, 2, 3, 2}, {Num(2), Num(2)}, "1|1,2,3,2"},
        {"concat", {1, 2}, {Num(3)}, "1,2,3|1,2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        RValue a;
        SetUndefined(&a);
        JSArray_Create(&a, 0);
        // Only this C++ local refers to the array, so it is made a root before the element writes
        // and calls that follow can allocate.
        PushGCRoot(a.pObj);
        for (size_t i = 0; i < c.array.size(); ++i) {
            RValue v = Num(c.array[i]);
            JSArray_StoreElement(JSArray_StoreOf(a.pObj), uint32_t(i), &v);
        }
        std::vector<RValue> args;
        for (const RValue& v : c.args) {
            RValue copy = v;
            // Copying an RValue copies just the string pointer. The call takes over its arguments,
            // so each string gains a reference here and the table keeps its own for the loop at
            // the end.
            if (copy.Kind() == VALUE_STRING) RetainString(copy.pRefString);
            args.push_back(copy);
        }
        // The method runs in a statement of its own because the operands of + have no fixed order
        // of evaluation. The join below must see the array after the call, as pop on {1, 2} shows
        // with "2|1".
        const std::string out = CallText(std::string("Array.prototype.") + c.method, a, std::move(args));
        EXPECT_EQ(out + "|" + CallText("Array.prototype.join", a), c.expected);
    }
    // Gives back the table's own string references, which the calls above left untouched.
    for (const auto& c : cases)
        for (const RValue& v : c.args) {
            RValue copy = v;
            FreeValue(&copy);
        }
}

TEST_F(JSLibraryTest, ConcatAppendsTheTextOfNonArraysAndSkipsHoles)
{
    RValue a = Array({Num(1)});
    // Array(2) has length 2 but no elements, so concat takes nothing from it and the 3 lands in
    // slot 1 instead of slot 3.
    RValue holes = Call("Array", U(), {Num(2)});
    RValue r = Call("Array.prototype.concat", a, {holes, Num(3)});
    EXPECT_EQ(CallText("Array.prototype.join", r), "1,3");
    // The joined text looks the same for a number and a string, so the kind is read from the slot
    // itself: the number 3 was appended as text.
    const RValue* third = &JSArray_StoreOf(r.pObj)->m_slots[1];
    EXPECT_EQ(third->Kind(), uint32_t(VALUE_STRING));
}

TEST_F(JSLibraryTest, ConstructorLengthsAndHoles)
{
    RValue three = Call("Array", U(), {Num(3)});
    Val len;
    JS_GetProperty(three.pObj, &len.v, "length");
    EXPECT_EQ(len->val, 3.0);
    // Three holes join to an empty text here, where the standard would give two separators, even
    // though the length reads 3.
    EXPECT_EQ(CallText("Array.prototype.join", three, {S("-")}), "");
    // A lone number is a length and must be a whole number from 0 to 4294967295. The cases are one
    // below that range, a fraction, one past its top, and NaN.
    for (double bad : {-1.0, 1.5, 4294967296.0, kNaN})
        EXPECT_EQ(CallText("Array", U(), {Num(bad)}), "throws RangeError: NoMessage") << bad;
    // A length the store cannot hold is a RangeError, not the end of the process.
    EXPECT_EQ(CallText("Array", U(), {Num(4294967295.0)}), "throws RangeError: NoMessage");
    // A lone argument that is not a number becomes the single element, and two numbers are two
    // elements, not lengths.
    EXPECT_EQ(CallText("Array", U(), {S("x")}), "x");
    EXPECT_EQ(CallText("Array", U(), {Num(1), Num(2)}), "1,2");
    // The prototype is not itself an array in this runner, although the standard says it is. The
    // sort test relies on the same fact.
    EXPECT_EQ(CallText("Array.isArray", U(), {Obj(g_JSArrayPrototype)}), "false");
    EXPECT_EQ(CallText("Array.isArray", U(), {three}), "true");
}

TEST_F(JSLibraryTest, LengthAndElementWritesGoThroughTheStore)
{
    RValue a = Array({});
    RValue x = S("x");
    // Writing index 3 of an empty array raises the length to 4. The three holes before it join as
    // empty texts, which gives ",,,x".
    JS_PutProperty(a.pObj, &x, "3", true);
    // The array holds its own reference to the string, so the local one can go before the join
    // reads the element.
    FreeValue(&x);
    EXPECT_EQ(CallText("Array.prototype.join", a), ",,,x");
    Val len;
    JS_GetProperty(a.pObj, &len.v, "length");
    EXPECT_EQ(len->val, 4.0);
    RValue two = Num(2);
    // Shortening to 2 drops the "x" for good: growing to 5 below gives five empty places and four
    // separators, not the old element.
    JS_PutProperty(a.pObj, &two, "length", true);
    EXPECT_EQ(CallText("Array.prototype.join", a), ",");
    RValue five = Num(5);
    JS_PutProperty(a.pObj, &five, "length", true);
    EXPECT_EQ(CallText("Array.prototype.join", a, {S("-")}), "----");
    // Element 007 is element 7; a member name that is not an index stays a member.
    RValue seven = Num(7);
    JS_PutProperty(a.pObj, &seven, "007", true);
    JS_GetProperty(a.pObj, &len.v, "length");
    EXPECT_EQ(len->val, 8.0);
    JS_PutProperty(a.pObj, &seven, "name", true);
    JS_GetProperty(a.pObj, &len.v, "name");
    EXPECT_EQ(len->val, 7.0);
    // Writing far past the largest length is a RangeError.
    RValue huge = Num(4294967295.0);
    EXPECT_EQ(Thrown([&] { JS_PutProperty(a.pObj, &huge, "length", true); }), "RangeError: NoMessage");
    EXPECT_EQ(Thrown([&] { JS_PutProperty(a.pObj, &seven, "2000000000", true); }), "RangeError: NoMessage");
}

TEST_F(JSLibraryTest, SortPutsUndefinedLastAndChecksItsComparator)
{
    RValue a = Array({Num(3), U(), S("b"), Num(1)});
    // The undefined element sorts last and joins as an empty text, hence the trailing comma.
    EXPECT_EQ(CallText("Array.prototype.sort", a), "1,3,b,");
    // An explicit undefined is refused as a comparator, where the standard treats it as left out.
    // Only a call without the argument gets the default order.
    EXPECT_EQ(CallText("Array.prototype.sort", a, {U()}),
              "throws TypeError: Could not call comparison function from Array.prototype.sort");
    // Element-store methods refuse what is not an array.
    RValue plain = Obj(JS_NewPlainObject());
    PushGCRoot(plain.pObj);
    // The argument is a real function, so the TypeError can only come from the receiver, not from
    // a bad callback.
    for (const char* m : {"sort", "unshift", "indexOf", "forEach", "map", "reduce"})
        EXPECT_NE(CallText(std::string("Array.prototype.") + m, plain, {At("isNaN")}).find("throws TypeError"),
                  std::string::npos)
            << m;
    EXPECT_EQ(CallText("Array.prototype.sort", Obj(g_JSArrayPrototype)).substr(0, 15), "throws TypeErro");
}

namespace {
// Comparators that misbehave: one that empties the array it sorts, one that
// answers at random.
void EmptyingComparator(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    // Finds the array through the global object, since a comparator is given only the two
    // elements. It cuts the length to 0 on each call, while the sort is still running, so a sort
    // that kept reading the live slots would lose elements.
    RValue zero;
    SetReal(&zero, 0);
    RValue target;
    GetPropertyByName(g_GlobalObject, &target, "sortTarget");
    if (target.Kind() == VALUE_OBJECT && target.pObj) JS_PutProperty(target.pObj, &zero, "length", true);
    SetReal(&result, -1);
}
// The fixed seed makes the sequence, and so any failure, repeatable. Unsigned arithmetic lets the
// product wrap without undefined behaviour.
uint32_t s_random = 1;
void RandomComparator(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    s_random = s_random * 1103515245u + 12345u;
    // The upper 16 bits modulo 3, less 1, give -1, 0 or 1. The first call computes 1103527590,
    // whose upper half is 16838; 16838 % 3 is 2, so the answer is 1.
    SetReal(&result, double(int32_t(s_random >> 16) % 3 - 1));
}
} // namespace

TEST_F(JSLibraryTest, SortSurvivesAComparatorThatResizesOrContradictsItself)
{
    std::initializer_list<RValue> values = {Num(5), Num(4), Num(3), Num(2), Num(1), S("s"), Num(0)};
    RValue a = Array(values);
    // Publishes the array under the name that EmptyingComparator looks up; without it the
    // comparator would not touch the array.
    g_GlobalObject->AddObject("sortTarget", a.pObj, 7);
    RValue emptying = Obj(JS_NewNativeFunction(EmptyingComparator, 2));
    PushGCRoot(emptying.pObj);
    RValue r = Call("Array.prototype.sort", a, {emptying});
    // Every element is still there, each once.
    Val len;
    JS_GetProperty(a.pObj, &len.v, "length");
    // The comparator set the length to 0, so a length of 7 shows that the sort put its elements
    // back after the comparisons.
    EXPECT_EQ(len->val, 7.0);
    // The first sort leaves an order that means nothing, so a default sort brings the elements
    // into a known one before they are compared.
    RValue sorted = Call("Array.prototype.sort", a);
    EXPECT_EQ(Show(sorted), "0,1,2,3,4,5,s");
    // Many equal elements and an inconsistent comparator end and keep every element.
    RValue big = Call("Array", U(), {Num(2000)});
    for (uint32_t i = 0; i < 2000; ++i) {
        // Odd indexes hold 1 and even ones 7, a thousand of each. With single digits, counting
        // characters in the text counts elements, so a lost or doubled one shows.
        RValue v = Num(i % 2 ? 1 : 7);
        JSArray_StoreElement(JSArray_StoreOf(big.pObj), i, &v);
    }
    RValue random = Obj(JS_NewNativeFunction(RandomComparator, 2));
    PushGCRoot(random.pObj);
    Call("Array.prototype.sort", big, {random});
    RValue plainSorted = Call("Array.prototype.sort", big);
    const std::string text = Show(plainSorted);
    EXPECT_EQ(std::count(text.begin(), text.end(), '1'), 1000);
    EXPECT_EQ(std::count(text.begin(), text.end(), '7'), 1000);
    EXPECT_EQ(text.substr(0, 4), "1,1,");
}

namespace {
// Callbacks: the element doubled, a truth test (x > 1), and a sum.
void Double(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args) { SetReal(&result, args[0].val * 2); }
// Reads the number field directly, so it suits only arrays of numbers, such as the one in
// IterationMethods.
void Above1(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args) { SetBool(&result, args[0].val > 1); }
// For reduce, args[0] is the running value and args[1] the element. Addition gives the same total
// from either end, so reduceRight is checked for its result, not its direction.
void Sum(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue* args)
{
    SetReal(&result, ValueToReal(&args[0]) + ValueToReal(&args[1]));
}
} // namespace

TEST_F(JSLibraryTest, IterationMethods)
{
    RValue dbl = Obj(JS_NewNativeFunction(Double, 1));
    // The function objects are held only by C++ locals, so each is made a root before the next
    // allocation.
    PushGCRoot(dbl.pObj);
    RValue above = Obj(JS_NewNativeFunction(Above1, 1));
    PushGCRoot(above.pObj);
    RValue sum = Obj(JS_NewNativeFunction(Sum, 2));
    PushGCRoot(sum.pObj);
    RValue a = Array({Num(1), Num(2), Num(3)});
    // With Above1 the element 1 fails and 2 and 3 pass, so every is false and some is true.
    // Without an initial value reduce starts from the first element, 1 + 2 + 3 = 6; with 10 it
    // gives 16.
    const struct {
        const char* method;
        RValue callback;
        std::vector<RValue> extra;
        const char* expected;
    } cases[] = {
        {"map", dbl, {}, "2,4,6"},
        {"filter", above, {}, "2,3"},
        {"every", above, {}, "false"},
        {"some", above, {}, "true"},
        {"forEach", dbl, {}, "undefined"},
        {"reduce", sum, {}, "6"},
        {"reduce", sum, {Num(10)}, "16"},
        {"reduceRight", sum, {}, "6"},
    };
    for (const auto& c : cases) {
        std::vector<RValue> args = {c.callback};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(CallText(std::string("Array.prototype.") + c.method, a, args), c.expected) << c.method;
    }
    RValue empty = Array({});
    // With nothing to visit, the initial value comes back as it is.
    EXPECT_EQ(CallText("Array.prototype.reduce", empty, {sum, Num(0)}), "0");
    // The standard's error where this runner once produced the unset value.
    EXPECT_EQ(CallText("Array.prototype.reduce", empty, {sum}),
              "throws TypeError: Reduce of empty array with no initial value");
    // A number in place of the callback and a missing callback give the same error, and its text
    // speaks of a comparison function even for map and reduceRight.
    EXPECT_EQ(CallText("Array.prototype.map", a, {Num(1)}),
              "throws TypeError: Could not call comparison function from Array.prototype.map");
    EXPECT_EQ(CallText("Array.prototype.reduceRight", a, {}),
              "throws TypeError: Could not call comparison function from Array.prototype.reduceRight");
}

// The byte code pushes the arguments of @@NewArray@@ last to first, so 3, "two", 1 builds [1,
// "two", 3]. The write to index 5 then goes past the end and leaves holes at 3 and 4.
TEST_F(JSLibraryTest, ArrayLiteralsInByteCodeBuildArrayObjects)
{
    // a = [1, "two", 3]; a[5] = 6; return a.join("-") + " " + a.length
    One("push.i.e 3\nconv.i.v\npush.s \"two\"\nconv.s.v\npush.i.e 1\nconv.i.v\ncall.i @@NewArray@@ 3\n"
        "pop.v.v local.$a$\n"
        "push.i.e 6\nconv.i.v\npush.i.e 5\nconv.i.v\npush.v local.$a$\npop.v.v member.$x$\n"
        "push.s \"-\"\nconv.s.v\npush.v local.$a$\npush.s \"join\"\nconv.s.v\npush.v local.$a$\npush.v member.$x$\n"
        "call.v 1\nret.v\n");
    // The package has no mode bit: loading it left the mode; the test runs it in the mode.
    JS_InstallScriptObjectMode();
    JS_Init();
    // The two holes join as empty texts, which puts three hyphens between 3 and 6. A count of 1
    // means that the result holds the only reference to the string.
    EXPECT_EQ(RunOutcome("main"), "string 1-two-3---6 refs 1");
}

TEST_F(JSLibraryTest, ArgumentsElementsReadAndWriteByIndex)
{
    constexpr int kMakesArguments = 1 << 13;
    toolkit::PackageBuilder b;
    Declare(b);
    // arguments[1] = arguments[2]; return arguments[1] (a number key, then a text key)
    b.AddCode("second",
              "push.i.e 2\nconv.i.v\npush.v local.$arguments$\npush.v member.$x$\n"
              "push.i.e 1\nconv.i.v\npush.v local.$arguments$\npop.v.v member.$x$\n"
              "push.s \"1\"\nconv.s.v\npush.v local.$arguments$\npush.v member.$x$\nret.v\n",
              4, kMakesArguments);
    Load(b, {{"second", "second"}});
    JS_InstallScriptObjectMode();
    JS_Init();
    RValue f = ScriptRef(0);
    PushGCRoot(f.pObj);
    // The script copies arguments[2], the 7, over arguments[1], the 6. A result of 6 would mean
    // that the write by number key or the read by the text key "1" missed the element.
    RValue args[3] = {Num(5), Num(6), Num(7)};
    RValue r;
    // The result starts as undefined, so a call that wrote nothing would fail the comparison
    // instead of showing an unset value.
    SetUndefined(&r);
    CallScriptFunction(self, self, &r, f.pObj, 3, args);
    EXPECT_EQ(Show(r), "7");
    // The caller owns the returned value and has to release it.
    FreeValue(&r);
}
