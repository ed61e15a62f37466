// String objects and their methods (UTF-16 positions, byte splits), RegExp
// objects over PCRE and the pattern methods of String. Standard results come
// from node; the rows where this runner differs on purpose say so.
#include <gtest/gtest.h>

#include "LibraryFixture.h"
#include "Javascript/JS_Operators.h"
#include "Javascript/JS_String.h"

using namespace jstest;

namespace {
// Wraps a raw object pointer as an RValue, so that it can stand as the this value or in an
// argument list.
RValue Obj(BRObjectBase* o) { return valuetest::Obj(o); }
} // namespace

// Calls each method through String.prototype with the row's text as the this value and compares
// texts. One table can hold results of different kinds because numbers, strings, arrays and
// exceptions are turned into text first.
TEST_F(JSLibraryTest, StringMethodsMatchNode)
{
    // The two charCodeAt rows on a four-byte character show the UTF-16 view: 0x1F600 less 0x10000
    // is 0xF600, whose upper ten bits give 0xD800 + 0x3D = 55357 and whose lower ten give 0xDC00 +
    // 0x200 = 56832. In the last replace row $' is "b" and $` is "a", so "aXb" becomes "a" + "ba"
    // + "b".
    const struct {
        const char* self;
        const char* method;
        std::vector<RValue> args;
        // The result as text. An array is joined with a bar, so "a|b|" means three elements of
        // which the last is empty. An exception reads "throws " and then its kind and message.
        const char* expected;
    } cases[] = {
        {"hello", "charAt", {Num(1)}, "e"},
        {"hello", "charAt", {Num(-1)}, ""},
        {"hello", "charCodeAt", {Num(1)}, "101"},
        {"hi", "charCodeAt", {Num(10)}, "0"},  // 0, not NaN, past the end (deliberate)
        {"\xF0\x9F\x98\x80", "charCodeAt", {Num(0)}, "55357"},
        {"\xF0\x9F\x98\x80", "charCodeAt", {Num(1)}, "56832"},
        {"ab", "concat", {S("cd"), S("e")}, "abcde"},
        {"abcabc", "indexOf", {S("c")}, "2"},
        {"abcabc", "indexOf", {S("c"), Num(3)}, "5"},
        {"abc", "indexOf", {S(""), Num(9)}, "3"},
        {"abcabc", "lastIndexOf", {S("bc")}, "4"},
        {"abcabc", "lastIndexOf", {S("bc"), Num(3)}, "1"},
        {"abcabc", "lastIndexOf", {S("a"), Num(kNaN)}, "0"},  // NaN searches from 0 (deliberate)
        {"a", "localeCompare", {S("b")}, "-1"},
        {"abcdef", "slice", {Num(1), Num(3)}, "bc"},
        {"abcdef", "slice", {Num(-2)}, "ef"},
        {"abcdef", "slice", {Num(0), Num(kInf)}, ""},  // the end truncates to -2147483648 (deliberate)
        {"abcdef", "substring", {Num(4), Num(1)}, "bcd"},
        {"abcdef", "substring", {Num(kInf)}, "abcdef"},  // deliberate, as above
        {"Hello \xD0\xB0\xCE\xB2", "toUpperCase", {}, "HELLO \xD0\x90\xCE\x92"},
        {"ABC", "toLowerCase", {}, "abc"},
        {" \t\n x y \xC2\xA0\r", "trim", {}, "x y"},
        {" \t ", "trim", {}, ""},
        {"a,b,", "split", {S(",")}, "a|b|"},
        {"a,b,c", "split", {S(","), Num(1)}, "a"},
        {"abc", "split", {}, "abc"},
        {"", "split", {S(",")}, ""},
        {"ab", "split", {S("")}, "a|b"},
        {"aXbXc", "replace", {S("X"), S("[$&]")}, "a[X]bXc"},
        {"aXb", "replace", {S("X"), S("$$")}, "a$b"},
        {"aXb", "replace", {S("Y"), S("z")}, "aXb"},
        {"aXb", "replace", {S("X"), S("$'$`")}, "abab"},
        {"abc", "toLocaleUpperCase", {}, "throws ReferenceError: unimplemented function"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.self) + "." + c.method);
        // The rows are const, so a copy is made that can be moved into the call.
        std::vector<RValue> args = c.args;
        std::string out;
        const std::string thrown = Thrown([&] {
            RValue r = Call(std::string("String.prototype.") + c.method, S(c.self), std::move(args));
            // The kind is tested before pObj is read, because only an object value has an object
            // to ask.
            if (r.Kind() == VALUE_OBJECT && JSArray_IsArray(r.pObj)) {
                out = CallText("Array.prototype.join", r, {S("|")});
            } else {
                out = Show(r);
            }
            FreeValue(&r);
        });
        // The choice rests on the exception text and not on out, because an empty out is a valid
        // result: charAt(-1) gives "".
        EXPECT_EQ(thrown.empty() ? out : "throws " + thrown, c.expected);
    }
}

// Follows one String object made from "a" and a character outside the 16-bit range. It has three
// units, one for the letter and two for the surrogate pair, although its UTF-8 text has five
// bytes.
TEST_F(JSLibraryTest, StringObjectsCountUtf16UnitsAndReadIndices)
{
    RValue s = Call("String.prototype.valueOf", S("x"));
    EXPECT_EQ(Show(s), "x");
    FreeValue(&s);
    Val made;
    Val text(S("a\xF0\x9F\x98\x80"));
    // Construction gives an object with a length and index members. The plain call of String near
    // the end of this test gives a primitive string instead.
    JS_Construct(&made.v, At("String").pObj, 1, &text.v);
    // An ASSERT, since the lines below follow pObj and must not run on another kind of value.
    ASSERT_EQ(made->Kind(), uint32_t(VALUE_OBJECT));
    BRObjectBase* o = made->pObj;
    // The calls below create further objects while this test still reads o through a raw pointer,
    // so o is registered as a root.
    PushGCRoot(o);
    Val v;
    JS_GetProperty(o, &v.v, "length");
    EXPECT_EQ(v->val, 3.0);
    JS_GetProperty(o, &v.v, "0");
    EXPECT_EQ(Show(v.v), "a");
    RValue own;
    DispatchGetOwnProperty(o, &own, "5");
    EXPECT_EQ(own.Kind(), uint32_t(VALUE_UNDEFINED));  // found: the lookup stops there
    DispatchGetOwnProperty(o, &own, "charAt");
    EXPECT_EQ(own.Kind(), uint32_t(VALUE_UNSET));  // left to String.prototype
    // The index members are listed, and writable.
    RValue names = Call("Object.getOwnPropertyNames", U(), {valuetest::Obj(o)});
    // Sorting makes the check independent of the order in which the names are listed. Digits sort
    // before letters, so length comes last.
    EXPECT_EQ(CallText("Array.prototype.sort", names), "0,1,2,length");
    RValue z = S("z");
    // The write must report success and be seen by the next read. In standard JavaScript these
    // index members are read-only.
    EXPECT_TRUE(JS_PutProperty(o, &z, "0", false));
    FreeValue(&z);
    JS_GetProperty(o, &v.v, "0");
    EXPECT_EQ(Show(v.v), "z");
    // The prototype is not a String object.
    EXPECT_EQ(CallText("String.prototype.toString", Obj(g_JSStringPrototype)), "throws TypeError: NoMessage");
    // A high and a low surrogate join into one four-byte character. A high one followed by 65 is
    // dropped and leaves "A". A zero ends the text, so the 66 after it is lost. Codes are taken
    // modulo 65536, so 65601 is 65 again.
    const struct {
        std::vector<RValue> codes;
        const char* expected;
    } codes[] = {
        {{Num(0xD83D), Num(0xDE00)}, "\xF0\x9F\x98\x80"},
        {{Num(0xD83D), Num(65)}, "A"},
        {{Num(65), Num(0), Num(66)}, "A"},
        {{Num(65 + 65536)}, "A"},
    };
    for (const auto& c : codes) EXPECT_EQ(CallText("String.fromCharCode", U(), c.codes), c.expected);
    // No argument at all gives the empty text, not "undefined".
    EXPECT_EQ(CallText("String", U(), {}), "");
    EXPECT_EQ(CallText("String", U(), {Num(12)}), "12");
}

// Covers building a RegExp from text, from flags and from another RegExp. The flags print in the
// fixed order g, i, m whatever order they were given in, so "mg" comes back as "gm"; a repeated or
// unknown flag is refused.
TEST_F(JSLibraryTest, RegExpConstructionFlagsAndErrors)
{
    const struct {
        std::vector<RValue> args;
        const char* expected;
    } cases[] = {
        {{S("a+"), S("gim")}, "/a+/gim"},
        {{S("a"), S("mg")}, "/a/gm"},
        {{S("a"), S("gg")}, "throws SyntaxError: malformed flags in RegExp"},
        {{S("a"), S("x")}, "throws SyntaxError: malformed flags in RegExp"},
        {{S("(")}, "throws SyntaxError: missing )"},
        {{}, "//"},
    };
    for (const auto& c : cases) {
        std::string out;
        const std::string thrown = Thrown([&] {
            RValue re = Call("RegExp", U(), c.args);
            // Runs inside the guarded block as well, so a pattern that fails to build skips the
            // printing and leaves out empty.
            out = CallText("RegExp.prototype.toString", re);
        });
        EXPECT_EQ(thrown.empty() ? out : "throws " + thrown, c.expected);
    }
    // A RegExp passed as the pattern already has its flags. Giving flags as well is an error, even
    // when they are the same ones; without them the new object keeps the old flags.
    RValue re = Call("RegExp", U(), {S("a"), S("g")});
    EXPECT_EQ(CallText("RegExp", U(), {re, S("g")}),
              "throws TypeError: flags is not undefined at RegExp construction");
    EXPECT_EQ(CallText("RegExp.prototype.toString", Call("RegExp", U(), {re})), "/a/g");
    EXPECT_EQ(CallText("RegExp.prototype.exec", Obj(JS_NewPlainObject()), {S("a")}), "throws TypeError: NoMessage");
    // RegExp.prototype has no pattern: it matches nothing.
    EXPECT_EQ(CallText("RegExp.prototype.test", At("RegExp.prototype"), {S("a")}), "false");
}

// Checks where a search starts and what it leaves in lastIndex, for patterns with and without the
// g flag.
TEST_F(JSLibraryTest, ExecAndTestMoveLastIndexAsTheyShould)
{
    RValue re = Call("RegExp", U(), {S("(a)b")});
    RValue r = Call("RegExp.prototype.exec", re, {S("abab")});
    EXPECT_EQ(Show(r), "ab,a");
    Val v;
    JS_GetProperty(re.pObj, &v.v, "lastIndex");
    // The match starts at 0 and is two long, so lastIndex is 2 even without the g flag. Standard
    // exec would leave it at 0 here.
    EXPECT_EQ(v->val, 2.0);
    JS_GetProperty(r.pObj, &v.v, "index");
    EXPECT_EQ(v->val, 0.0);
    // Not global: the same first match every time.
    r = Call("RegExp.prototype.exec", re, {S("xxab")});
    JS_GetProperty(r.pObj, &v.v, "index");
    EXPECT_EQ(v->val, 2.0);
    RValue optional = Call("RegExp", U(), {S("a(x)?")});
    r = Call("RegExp.prototype.exec", optional, {S("a")});
    // The group took no part in the match. The slot itself is read because joined text shows
    // undefined and an empty string alike.
    EXPECT_EQ(JSArray_StoreOf(r.pObj)->m_slots[1].Kind(), uint32_t(VALUE_UNDEFINED));
    // A global test reads lastIndex and never writes it.
    RValue g = Call("RegExp", U(), {S("b"), S("g")});
    EXPECT_EQ(CallText("RegExp.prototype.test", g, {S("ab")}), "true");
    // Had the first test moved lastIndex to 2, this one would start at the end of "ab" and give
    // false.
    EXPECT_EQ(CallText("RegExp.prototype.test", g, {S("ab")}), "true");
    JS_GetProperty(g.pObj, &v.v, "lastIndex");
    EXPECT_EQ(v->val, 0.0);
    EXPECT_EQ(CallText("RegExp.prototype.exec", g, {S("ab")}), "b");
    // The exec before it matched at 1 and left lastIndex at 2, the end of the text. This search
    // therefore finds nothing and sets lastIndex back to 0, which the next check reads.
    EXPECT_EQ(CallText("RegExp.prototype.exec", g, {S("ab")}), "null");
    JS_GetProperty(g.pObj, &v.v, "lastIndex");
    EXPECT_EQ(v->val, 0.0);
}

TEST_F(JSLibraryTest, PatternMethodsOfString)
{
    // Builds patterns through the script's own RegExp function, so the rows use the same objects a
    // script would.
    auto re = [&](const char* p, const char* f = "") { return Call("RegExp", U(), {S(p), S(f)}); };
    // An empty match must still move the search on: "x*" matches "abc" at 0, 1, 2 and 3, which
    // gives the four dashes of "-a-b-c-". Groups of a split pattern become elements between the
    // pieces. In "[$1$2$0]" $1 and $0 are both "b" and $2 is nothing, hence "[bb]".
    const struct {
        const char* self;
        const char* method;
        std::vector<RValue> args;
        const char* expected;
    } cases[] = {
        {"xxab", "search", {re("ab")}, "2"},
        {"\xC3\xA9" "ab", "search", {re("ab")}, "2"},  // a byte offset
        {"xx", "search", {re("ab")}, "-1"},
        {"xxab", "search", {S("a.")}, "2"},
        {"a1b22", "match", {re("\\d+", "g")}, "1|22"},
        {"ab", "match", {re("x*", "g")}, "||"},
        {"ab", "match", {re("z", "g")}, "null"},
        {"a1b2", "replace", {re("\\d", "g"), S("<$&>")}, "a<1>b<2>"},
        {"a1b2", "replace", {re("\\d"), S("#")}, "a#b2"},
        {"abc", "replace", {re("z", "g"), S("#")}, "abc"},  // no match keeps the text
        {"abc", "replace", {re("(b)"), S("[$1$2$0]")}, "a[bb]c"},  // a group beyond the pattern gives nothing (deliberate)
        {"abc", "replace", {re("x*", "g"), S("-")}, "-a-b-c-"},
        {"abc", "replace", {re("b"), S("$")}, "a$c"},
        {"a,b;c", "split", {re("[,;]")}, "a|b|c"},
        {"a1b2c", "split", {re("(\\d)")}, "a|1|b|2|c"},
        {"abc", "split", {re("")}, "a|b|c"},
        {"", "split", {re("")}, ""},
        {"", "split", {re("x")}, ""},
        {"a1b2c", "split", {re("\\d"), Num(2)}, "a|b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.self) + "." + c.method);
        std::vector<RValue> args = c.args;
        RValue r = Call(std::string("String.prototype.") + c.method, S(c.self), std::move(args));
        // The pointer is tested as well as the kind, so a value without an object goes to Show
        // instead of the array check.
        const std::string out =
            r.Kind() == VALUE_OBJECT && r.pObj && JSArray_IsArray(r.pObj) ? CallText("Array.prototype.join", r, {S("|")})
                                                                        : Show(r);
        EXPECT_EQ(out, c.expected);
        FreeValue(&r);
    }
    // "".split(/x/) is [""], "".split(/(?:)/) is [].
    Val len;
    // Both arrays join to an empty text, so the table above cannot tell them apart; only their
    // lengths can.
    RValue one = Call("String.prototype.split", S(""), {re("x")});
    JS_GetProperty(one.pObj, &len.v, "length");
    EXPECT_EQ(len->val, 1.0);
    RValue none = Call("String.prototype.split", S(""), {re("")});
    JS_GetProperty(none.pObj, &len.v, "length");
    EXPECT_EQ(len->val, 0.0);
}

TEST_F(JSLibraryTest, GlobalReplaceReplacesEveryMatchAndLongResultsGrow)
{
    // 300 matches (more than a fixed record table) and a result past 32 KB.
    std::string subject;
    for (int i = 0; i < 300; ++i) subject += "ab";
    RValue re = Call("RegExp", U(), {S("a"), S("g")});
    const std::string big(200, 'x');
    RValue r = Call("String.prototype.replace", S(subject.c_str()), {re, S(big.c_str())});
    const std::string out = Show(r);
    // Each "ab" turns into 200 x's and a "b", which is 201 characters, so the result has 60300.
    EXPECT_EQ(out.size(), 300u * 201u);
    // The replacement holds no "a", so one found here would be a match that was passed over.
    EXPECT_EQ(out.find('a'), std::string::npos);
    FreeValue(&r);
}

namespace {
// Replacement callback that returns the match in upper case, an at sign and the match position.
// The arguments are the match, its groups, the position and the whole text, so the position is
// second from the end however many groups there are. For "b(c)" in "abcbc" the first call has four
// arguments and args[2] is 1. It needs at least two arguments.
void Upper(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    std::string t = argc > 0 && args[0].Kind() == VALUE_STRING ? args[0].pRefString->text : "?";
    for (char& c : t) c = char(toupper(c));
    InitValueString(&result, (t + "@" + std::to_string(int(args[argc - 2].val))).c_str());
}
// Leaves the result untouched, which the replace call then sees as undefined.
void NoResult(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) {}
} // namespace

TEST_F(JSLibraryTest, ReplaceWithAFunction)
{
    RValue f = Obj(JS_NewNativeFunction(Upper, 1));
    PushGCRoot(f.pObj);
    RValue re = Call("RegExp", U(), {S("b(c)"), S("g")});
    EXPECT_EQ(CallText("String.prototype.replace", S("abcbc"), {re, f}), "aBC@1BC@3");
    // A text pattern has no groups, so the callback gets three arguments and finds the position 2
    // in args[1].
    EXPECT_EQ(CallText("String.prototype.replace", S("abc"), {S("c"), f}), "abC@2");
    RValue none = Obj(JS_NewNativeFunction(NoResult, 1));
    PushGCRoot(none.pObj);
    try {
        Call("String.prototype.replace", S("abc"), {re, none});
        // Reached only when the call returns normally, which would mean that the missing result
        // was accepted.
        ADD_FAILURE() << "an undefined replacement was taken";
    } catch (const BRQVLException& e) {
        EXPECT_NE(std::string(e.message).find("unable to add undefined to a string"), std::string::npos) << e.message;
    }
}

TEST_F(JSLibraryTest, APatternThatBacktracksWithoutEndStopsAtItsLimit)
{
    // Catastrophic backtracking: PCRE's limit ends the search, which then finds nothing.
    std::string subject(40, 'a');
    subject += "!";
    // The nested repeats can divide forty a's in 2 to the power 39 ways, and the "!" makes each of
    // them fail at the end anchor.
    RValue re = Call("RegExp", U(), {S("(a+)+$")});
    EXPECT_EQ(CallText("RegExp.prototype.test", re, {S(subject.c_str())}), "false");
    // A search that was cut short counts as no match, so replace has to return the whole text
    // unchanged.
    EXPECT_EQ(CallText("String.prototype.replace", S(subject.c_str()), {re, S("x")}), subject);
}
