// Date (UTC time values, parse, ISO text) and JSON (parse into script
// values, stringify through the JSON model's printer). Time values from node.
#include <gtest/gtest.h>

#include "LibraryFixture.h"
#include "Javascript/JS_Operators.h"

using namespace jstest;

// Calls the Date and JSON functions by their script path and compares what comes back. CallText
// turns a result or a thrown error into one text, so failures can sit in the same tables as
// values, while Call returns the value itself where a test has to look at its kind or its members.
// The Date tests go from time values to ISO text. The JSON tests parse text into objects and
// arrays, inspect them, and then print such objects again after changing them.
TEST_F(JSLibraryTest, DateTimeValuesMatchNode)
{
    // Months count from 0 and carry into the year: month 12 of 2021 is January 2022, and month -1
    // is December 2020. A year of 99 means 1999, and a call without arguments gives the start of
    // 1900.
    const struct {
        const char* fn;
        std::vector<RValue> args;
        const char* expected;
    } cases[] = {
        {"Date.UTC", {Num(2000), Num(0), Num(1)}, "946684800000"},
        {"Date.UTC", {Num(99), Num(0)}, "915148800000"},
        {"Date.UTC", {Num(2020), Num(1), Num(29)}, "1582934400000"},
        {"Date.UTC", {Num(2021), Num(12), Num(1)}, "1640995200000"},
        {"Date.UTC", {Num(2021), Num(-1), Num(1)}, "1606780800000"},
        {"Date.UTC", {}, "-2208988800000"},
        {"Date.UTC", {Num(kNaN)}, "NaN"},
        {"Date.UTC", {Num(1e20)}, "NaN"},
        {"Date.parse", {S("2020-01-01T10:00:00.500+02:00")}, "1577865600500"},
        {"Date.parse", {S("2020-01-01T10:00:00+02:00")}, "1577872800000"},  // offset read only after ms (deliberate)
        {"Date.parse", {S("2020-01-01T10:00:00.500Z")}, "1577872800500"},
        {"Date.parse", {S("May 2020")}, "0"},  // bad text gives 0 (deliberate)
        {"Date.parse", {S("2020")}, "1577836800000"},
    };
    for (const auto& c : cases) EXPECT_EQ(CallText(c.fn, U(), c.args), c.expected) << c.fn;
    RValue now = Call("Date.now", U());
    // The clock is read in whole seconds, so the milliseconds are zero.
    EXPECT_EQ(std::fmod(now.val, 1000.0), 0.0);
}

TEST_F(JSLibraryTest, DateObjectsWriteIsoTextAndLeaveTheRestUnbuilt)
{
    // Builds a Date from the arguments and returns its ISO text. The arguments are plain values in
    // a vector, so they are freed by hand once the constructor has used them.
    auto iso = [&](std::vector<RValue> args) {
        Val d;
        JS_Construct(&d.v, At("Date").pObj, int32_t(args.size()), args.data());
        for (RValue& a : args) FreeValue(&a);
        return CallText("Date.prototype.toISOString", d.v);
    };
    EXPECT_EQ(iso({Num(0)}), "1970-01-01T00:00:00.000Z");
    // One millisecond before the epoch has to round down to the previous day. Division that
    // truncates towards zero would leave the date on 1970-01-01 with a negative time.
    EXPECT_EQ(iso({Num(-1)}), "1969-12-31T23:59:59.999Z");
    EXPECT_EQ(iso({Num(2000), Num(1), Num(29), Num(13), Num(14), Num(15), Num(16)}), "2000-02-29T13:14:15.016Z");
    // The offset is subtracted, so 10:00 at +02:00 is written as 08:00 in UTC.
    EXPECT_EQ(iso({S("2020-01-01T10:00:00.500+02:00")}), "2020-01-01T08:00:00.500Z");
    // NaN has no fields: the standard's RangeError rather than a meaningless text.
    EXPECT_EQ(iso({Num(kNaN)}), "throws RangeError: Invalid time value");
    // A receiver that is not a Date is refused with an error of its own, different from the one
    // for an invalid time.
    EXPECT_EQ(CallText("Date.prototype.toISOString", valuetest::Obj(JS_NewPlainObject())),
              "throws RangeError: NoMessage");
    Val d;
    JS_Construct(&d.v, At("Date").pObj, 0, nullptr);
    // The receiver is a valid Date, so the error comes from the method itself. Calling Date
    // without new ends the same way.
    EXPECT_EQ(CallText("Date.prototype.getTime", d.v), "throws ReferenceError: unimplemented function");
    EXPECT_EQ(CallText("Date", U(), {}), "throws ReferenceError: unimplemented function");
}

TEST_F(JSLibraryTest, JsonParseBuildsScriptValues)
{
    RValue a = Call("JSON.parse", U(), {S(" [1, 2.5, \"x\"] ")});
    ASSERT_TRUE(JSArray_IsArray(a.pObj));
    EXPECT_EQ(CallText("Array.prototype.join", a), "1,2.5,x");
    RValue o = Call("JSON.parse", U(), {S("{\"b\": {\"c\": [true, false]}, \"a\": null, \"s\": \"\\u00e9\\n\"}")});
    ASSERT_EQ(o.Kind(), uint32_t(VALUE_OBJECT));
    RValue keys = Call("Object.keys", U(), {o});
    // The keys are sorted before the comparison, so the test does not depend on the order in which
    // Object.keys lists them.
    EXPECT_EQ(CallText("Array.prototype.sort", keys), "a,b,s");
    RValue b;
    GetPropertyByName(o.pObj, &b, "b");
    RValue c;
    GetPropertyByName(b.pObj, &c, "c");
    EXPECT_EQ(JSArray_StoreOf(c.pObj)->m_slots[0].Kind(), uint32_t(VALUE_REAL));  // true reads as 1 (deliberate)
    EXPECT_EQ(JSArray_StoreOf(c.pObj)->m_slots[0].val, 1.0);
    RValue n;
    GetPropertyByName(o.pObj, &n, "a");
    // A JSON null arrives as a value of kind VALUE_PTR.
    EXPECT_EQ(n.Kind(), uint32_t(VALUE_PTR));
    RValue s;
    GetPropertyByName(o.pObj, &s, "s");
    EXPECT_EQ(Text(s), "\xC3\xA9\n");
    // A text of this form is read as a 64-bit integer with hexadecimal digits between the markers,
    // so ff gives 255.
    RValue big = Call("JSON.parse", U(), {S("\"@i64@ff$i64$\"")});
    EXPECT_EQ(big.Kind(), uint32_t(VALUE_INT64));
    EXPECT_EQ(big.v64, 255);
    // There are two kinds of failure. Text left over after a complete value is reported with its
    // position from 0: in "01" the number 0 is complete, so the 1 at position 1 is the surplus.
    // Input that breaks inside a value gets the general message.
    const struct {
        const char* text;
        const char* expected;
    } bad[] = {
        {"{}{}", "throws SyntaxError: JSON.parse - unexpected non-whitespace character at pos 2 of input"},
        {"[1,]", "throws SyntaxError: JSON.parse - error parsing input data"},
        {"{\"a\" 1}", "throws SyntaxError: JSON.parse - error parsing input data"},
        {"", "throws SyntaxError: JSON.parse - error parsing input data"},
        {"\"\\x\"", "throws SyntaxError: JSON.parse - error parsing input data"},
        {"01", "throws SyntaxError: JSON.parse - unexpected non-whitespace character at pos 1 of input"},
    };
    for (const auto& c : bad) EXPECT_EQ(CallText("JSON.parse", U(), {S(c.text)}), c.expected) << c.text;
    // Nesting deeper than the reader takes is malformed input, not a stack
    // overflow: a value may sit inside 512 arrays, not inside 513.
    const auto nested = [](size_t depth) { return std::string(depth, '[') + "7" + std::string(depth, ']'); };
    RValue deepest = Call("JSON.parse", U(), {S(nested(512).c_str())});
    // Arrays have kind VALUE_OBJECT too, so each pass steps into the first element. Reaching the 7
    // takes all 512 passes.
    for (int level = 0; level < 512 && deepest.Kind() == VALUE_OBJECT; ++level) {
        deepest = JSArray_StoreOf(deepest.pObj)->m_slots[0];
    }
    EXPECT_EQ(deepest.Kind(), uint32_t(VALUE_REAL));
    EXPECT_EQ(deepest.val, 7.0);
    // 513 is the first depth refused, and 100000 is deep enough to show that the limit stops the
    // reader early.
    for (size_t depth : {size_t{513}, size_t{100000}}) {
        EXPECT_EQ(CallText("JSON.parse", U(), {S(nested(depth).c_str())}),
                  "throws SyntaxError: JSON.parse - error parsing input data")
            << depth;
    }
}

TEST_F(JSLibraryTest, JsonStringifyLeavesOutMethodsAndUnsetMembers)
{
    RValue o = Call("JSON.parse", U(), {S("{\"a\":[1,\"x\",{\"b\":null}],\"t\":true}")});
    const std::string text = CallText("JSON.stringify", U(), {o});
    // Reals print as the JSON model prints doubles.
    EXPECT_NE(text.find("\"a\":[1.0,\"x\",{\"b\":null}]"), std::string::npos) << text;
    RValue f = At("isNaN");
    JS_PutProperty(o.pObj, &f, "method", true);
    // The unset value is written straight into the variable's slot, so the member exists but holds
    // nothing to print.
    RValue unset;
    SetUnset(&unset);
    unset.flags = 7;
    *o.pObj->FindOrAllocVarById(FindOrAddVariableSlot("gone")) = unset;
    const std::string again = CallText("JSON.stringify", U(), {o});
    EXPECT_EQ(again.find("method"), std::string::npos) << again;
    EXPECT_EQ(again.find("gone"), std::string::npos) << again;
    // A structure that holds itself ends.
    JS_PutProperty(o.pObj, &o, "self", true);
    // The member that refers back to its own object is printed as null instead of being followed
    // again.
    EXPECT_NE(CallText("JSON.stringify", U(), {o}).find("\"self\":null"), std::string::npos);
    // A text on its own is valid input: it gains surrounding quotes, and the quote inside it is
    // escaped.
    EXPECT_EQ(CallText("JSON.stringify", U(), {S("q\"")}), "\"q\\\"\"");
}
