// The object library's start-up, native function objects, Function and the
// global object, Object, and the property put operations.
#include <gtest/gtest.h>

#include "Code/Code_Function.h"
#include "CompiledExpression.h"
#include "LibraryFixture.h"
#include "Javascript/JS_ForIn.h"
#include "Javascript/JS_Operators.h"

using namespace jstest;

namespace {
// Checks the script library that JS_Init builds, by two routes. Call and CallText turn a member
// path, a this value and arguments into byte code and run it, so results and throws come back the
// way a script would see them. The other checks go straight to the C++ property functions and
// object fields, where attributes, prototype links and reference counts are visible. The routes
// meet in the global object and the built-in prototypes, which the fixture sets up before a test
// body runs. Objects made directly here are mostly rooted by hand before further calls, because
// only a C++ local refers to them.
RValue Obj(BRObjectBase* o) { return valuetest::Obj(o); }

// Looks at the object's own member only, so an inherited one counts as missing. A missing member
// gives 0xFF, which cannot be mistaken for a real attribute set: the three attribute bits together
// make 7.
uint32_t Attributes(BRObjectBase* o, const char* name)
{
    RValue own;
    DispatchGetOwnProperty(o, &own, name);
    return own.Kind() == VALUE_UNSET ? 0xFF : own.flags;
}
} // namespace

TEST_F(JSLibraryTest, ConstructorsSitOnTheGlobalObjectWithTheirPrototypesAndAttributes)
{
    // Attributes 6 are two of the three bits, 7 without the enumerable 1. Array's prototype cell
    // has none at all, which is why the expected value is a column and not a constant.
    const struct {
        const char* name;
        const char* protoClass;
        uint32_t protoAttributes;
    } cases[] = {
        {"Function", "[[Function]]", 6},
        {"Object", "[[Object]]", 6},
        {"Array", "[[Array]]", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RValue ctor = At(c.name);
        ASSERT_TRUE(JS_IsFunctionObject(&ctor));
        // Zero means present with no attributes; a constructor missing from the global object
        // would give 0xFF and fail here too.
        EXPECT_EQ(Attributes(g_GlobalObject, c.name), 0u);
        EXPECT_STREQ(ctor.pObj->m_className, "Function");
        EXPECT_EQ(ctor.pObj->m_prototype, g_JSFunctionPrototype);
        // Reads the raw cell by its id instead of looking up a property by name, so both the
        // prototype object and the attributes kept in the cell's flags can be checked.
        const RValue* cell = ctor.pObj->FindVar(kPrototypeCellId);
        ASSERT_NE(cell, nullptr);
        EXPECT_STREQ(cell->pObj->m_className, c.protoClass);
        EXPECT_EQ(cell->flags, c.protoAttributes);
    }
    // Both chains must end at the Object prototype, whose own prototype is null; that null is what
    // stops a member lookup.
    EXPECT_EQ(g_JSFunctionPrototype->m_prototype, g_JSObjectPrototype);
    EXPECT_EQ(g_GlobalObject->m_prototype, g_JSObjectPrototype);
    EXPECT_EQ(g_JSObjectPrototype->m_prototype, nullptr);
    RValue global = At("global");
    EXPECT_EQ(global.pObj, g_GlobalObject);
    // 1 leaves only the enumerable bit: the member is listed, but cannot be written or
    // reconfigured.
    EXPECT_EQ(Attributes(g_GlobalObject, "global"), 1u);
    EXPECT_EQ(Attributes(g_GlobalObject, "qv"), 1u);
}

TEST_F(JSLibraryTest, MethodsAreFunctionObjectsWithAFixedLengthAndStayOutOfForIn)
{
    // These lengths are the library's fixed values, not a count of the arguments a method can use:
    // join accepts a separator and parseInt a string and a radix, yet both report 0.
    const struct {
        const char* path;
        double length;
    } cases[] = {
        {"Function.prototype.apply", 1},  {"Function.prototype.bind", 1},
        {"Object.prototype.hasOwnProperty", 0}, {"Object.defineProperty", 3},
        {"Array.prototype.splice", 2},    {"Array.prototype.join", 0},
        {"Array.isArray", 0},             {"parseInt", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        RValue f = At(c.path);
        ASSERT_TRUE(JS_IsFunctionObject(&f));
        EXPECT_STREQ(f.pObj->m_className, "Function");
        EXPECT_EQ(f.pObj->m_prototype, g_JSFunctionPrototype);
        Val len;
        JS_GetProperty(f.pObj, &len.v, "length");
        EXPECT_EQ(len->val, c.length);
        // "length" is not writable.
        RValue nine = Num(9);
        // The last argument picks how a refused write is reported: false returns false, true
        // throws a TypeError. The value is read again afterwards because the return value alone
        // would not show that 9 was kept out.
        EXPECT_FALSE(JS_PutProperty(f.pObj, &nine, "length", false));
        JS_GetProperty(f.pObj, &len.v, "length");
        EXPECT_EQ(len->val, c.length);
    }
    // One element is enough: for-in also visits inherited members, so an enumerable method on the
    // Array or Object prototype would appear beside "0", as would an enumerable length.
    RValue a = Array({Num(1)});
    ForInIterator* it = ForInIterator_New(a.pObj, RVALUE_FLAG_ENUMERABLE, nullptr);
    char buffer[32];
    const char* name = nullptr;
    std::string names;
    while (ForInIterator_Advance(it, &name, buffer)) names += std::string(name) + ",";
    ForInIterator_Free(it);
    EXPECT_EQ(names, "0,");
}

TEST_F(JSLibraryTest, FunctionPrototypeMembers)
{
    RValue proto = Obj(g_JSFunctionPrototype);
    // The Function prototype is refused just as a plain object is, so it does not itself count as
    // a function here.
    EXPECT_EQ(CallText("Function.prototype.toString", proto), "throws TypeError: NoMessage");
    // A native function prints a fixed text, never an address.
    EXPECT_EQ(CallText("Function.prototype.toString", At("Array.prototype.join")), "function native() {}");
    // The source text is not turned into a function: calling Function and constructing with it
    // both give undefined.
    EXPECT_EQ(CallText("Function", U(), {S("return 1")}), "undefined");
    Val made;
    // Val starts out undefined, so this also holds when the construction leaves its result
    // untouched.
    JS_Construct(&made.v, At("Function").pObj, 0, nullptr);
    EXPECT_EQ(made->Kind(), uint32_t(VALUE_UNDEFINED));

    // apply and call through Array.prototype.join with an array as this.
    RValue a = Array({Num(1), Num(2), Num(3)});
    // apply spreads this array into the argument list, so join receives "-" as its separator. Null
    // in its place means no arguments, and join falls back to the comma.
    RValue sep = Array({S("-")});
    EXPECT_EQ(CallText("Function.prototype.apply", At("Array.prototype.join"), {a, sep}), "1-2-3");
    EXPECT_EQ(CallText("Function.prototype.apply", At("Array.prototype.join"), {a, Null()}), "1,2,3");
    EXPECT_EQ(CallText("Function.prototype.apply", At("Array.prototype.join"), {a, Num(3)}),
              "throws TypeError: Second argument to Function.prototype.apply is not an object");
    EXPECT_EQ(CallText("Function.prototype.call", At("Array.prototype.join"), {a, S("+")}), "1+2+3");
    // A plain object does not inherit call, so CallCode cannot read the method off it and runs
    // Function.prototype.call.call(object) instead. That is how a non-callable this reaches the
    // check.
    EXPECT_EQ(CallText("Function.prototype.call", Obj(JS_NewPlainObject()), {}),
              "throws TypeError: Using Function.prototype.call on a non-callable object");
    // call with undefined as this runs on the global object.
    EXPECT_EQ(CallText("Function.prototype.call", At("Object.prototype.toString"), {U()}), "[object Object]");
    // The number 5 is boxed when it becomes this, hence the class name Number.
    EXPECT_EQ(CallText("Function.prototype.call", At("Object.prototype.toString"), {Num(5)}), "[object Number]");
}

TEST_F(JSLibraryTest, BindFixesThisAndLeadingArgumentsAndLength)
{
    RValue join = At("Array.prototype.join");
    RValue a = Array({S("x"), S("y")});
    // Here join is the this value of bind; the array becomes the bound this and "/" the first
    // bound argument.
    RValue bound = Call("Function.prototype.bind", join, {a, S("/")});
    ASSERT_TRUE(JS_IsFunctionObject(&bound));
    Val r;
    CallScriptFunction(g_GlobalObject, g_GlobalObject, &r.v, bound.pObj, 0, nullptr);
    // Bound arguments reach natives through the interpreter's call path; the
    // bound this reaches every call.
    EXPECT_EQ(Show(r.v).substr(0, 1), "x");
    Val len;
    JS_GetProperty(bound.pObj, &len.v, "length");
    // join has length 0 and one argument is bound after this; the difference of -1 is raised to 0.
    EXPECT_EQ(len->val, 0.0);
    // Merely reading caller on a bound function throws, so the read sits inside the lambda that
    // Thrown runs.
    EXPECT_EQ(Thrown([&] {
                  Val c;
                  JS_GetProperty(bound.pObj, &c.v, "caller");
              }),
              "TypeError: NoMessage");
    // length 3 bound with two arguments after this: 1.
    RValue three = Call("Function.prototype.bind", At("Object.defineProperty"), {U(), Num(1), Num(2)});
    JS_GetProperty(three.pObj, &len.v, "length");
    EXPECT_EQ(len->val, 1.0);
    // Five arguments bound after this against a length of 3 would give -2; the length stops at 0.
    RValue none = Call("Function.prototype.bind", At("Object.defineProperty"),
                       {U(), Num(1), Num(2), Num(3), Num(4), Num(5)});
    JS_GetProperty(none.pObj, &len.v, "length");
    EXPECT_EQ(len->val, 0.0);
}

TEST_F(JSLibraryTest, GlobalValuesAndFunctions)
{
    // Some rows worth tracing: "  -0x1A" skips the blanks, takes the sign and the hex prefix and
    // gives -(16 + 10) = -26; "08" is read as decimal; radix 37 is above the limit of 36;
    // "4294967296" is 2 to the power 32 and wraps to 0 in 32 bits; "1e999" overflows to NaN, not
    // to Infinity.
    const struct {
        const char* path;
        std::vector<RValue> args;
        const char* expected;
    } cases[] = {
        {"isNaN", {}, "true"},
        {"isNaN", {S("abc")}, "true"},
        {"isFinite", {S("12")}, "true"},
        {"parseInt", {S("  -0x1A")}, "-26"},
        {"parseInt", {S("08")}, "8"},
        {"parseInt", {S("12"), Num(37)}, "NaN"},
        {"parseInt", {S("z"), Num(36)}, "35"},
        {"parseInt", {S("4294967296")}, "0"},
        {"parseFloat", {S("  3.5e2xyz")}, "350"},
        {"parseFloat", {S("1e999")}, "NaN"},
        {"decodeURI", {S("a")}, "throws ReferenceError: unimplemented function"},
        {"encodeURIComponent", {S("a")}, "throws ReferenceError: unimplemented function"},
    };
    // The call releases the strings a row holds, so a row can be run only once. An undefined this
    // with a one-part path makes CallCode emit a call without a receiver.
    for (const auto& c : cases) EXPECT_EQ(CallText(c.path, U(), c.args), c.expected) << c.path;
    EXPECT_TRUE(std::isnan(At("NaN").val));
    EXPECT_EQ(At("Infinity").val, kInf);
    EXPECT_EQ(At("undefined").Kind(), uint32_t(VALUE_UNDEFINED));
    // qv is read-only.
    RValue five = Num(5);
    EXPECT_FALSE(JS_PutProperty(g_GlobalObject, &five, "qv", false));
    EXPECT_EQ(At("qv").pObj, g_JSBuiltinObject);
}

TEST_F(JSLibraryTest, TheBuiltInObjectHoldsEveryRegisteredFunctionWithItsCount)
{
    // Counts the entries really compared, so that a table with hardly any functions cannot pass by
    // skipping its way through the loop.
    int32_t checked = 0;
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) {
        const BuiltinFunctionEntry& e = g_BuiltinFunctions[i];
        // A name may be registered without a function behind it; such entries are not expected on
        // the built-in object.
        if (!e.function) continue;
        RValue f;
        GetPropertyByName(g_JSBuiltinObject, &f, e.name);
        ASSERT_TRUE(JS_IsFunctionObject(&f)) << e.name;
        Val len;
        JS_GetProperty(f.pObj, &len.v, "length");
        EXPECT_EQ(len->val, double(e.argc)) << e.name;
        ++checked;
    }
    EXPECT_GT(checked, 30);
    // The global scope chain reaches it after the global object.
    EXPECT_EQ(g_GlobalObject->m_next, g_JSBuiltinObject);
}

TEST_F(JSLibraryTest, ObjectConstructorAndStatics)
{
    // The class name is put between "[object " and "]" as it stands, so a prototype whose class is
    // "[[Object]]" shows doubled brackets.
    EXPECT_EQ(CallText("Object.prototype.toString", Obj(g_JSObjectPrototype)), "[object [[Object]]]");
    EXPECT_EQ(CallText("Object.prototype.toString", Array({})), "[object Array]");
    EXPECT_EQ(CallText("Object.prototype.toString", At("Object")), "[object Function]");
    RValue o = Obj(JS_NewPlainObject());
    PushGCRoot(o.pObj);
    RValue one = Num(1);
    JS_PutProperty(o.pObj, &one, "a", false);
    JS_PutProperty(o.pObj, &one, "b", false);
    // A descriptor is an ordinary object whose members are read by name. With enumerable false, c
    // is hidden from Object.keys but still listed by getOwnPropertyNames.
    RValue descriptor = Obj(JS_NewPlainObject());
    PushGCRoot(descriptor.pObj);
    JS_PutProperty(descriptor.pObj, &one, "value", false);
    RValue no = B(false);
    JS_PutProperty(descriptor.pObj, &no, "enumerable", false);
    Call("Object.defineProperty", U(), {o, S("c"), descriptor});
    // Names come in the member map's order.
    RValue keys = Call("Object.keys", U(), {o});
    // Sorting makes the text independent of the map's order.
    EXPECT_EQ(CallText("Array.prototype.sort", keys), "a,b");
    RValue names = Call("Object.getOwnPropertyNames", U(), {o});
    EXPECT_EQ(CallText("Array.prototype.sort", names), "a,b,c");
    // Object.keys does not box a primitive; a number is refused.
    EXPECT_EQ(CallText("Object.keys", U(), {Num(1)}), "throws TypeError: NoMessage");
    // create(null) has no prototype.
    RValue bare = Call("Object.create", U(), {Null()});
    EXPECT_EQ(CallText("Object.getPrototypeOf", U(), {bare}), "null");
    RValue child = Call("Object.create", U(), {o});
    EXPECT_EQ(child.pObj->m_prototype, o.pObj);
    // defineProperties with one bad descriptor defines nothing.
    RValue props = Obj(JS_NewPlainObject());
    PushGCRoot(props.pObj);
    // One valid entry beside an invalid one, since the number 1 is no descriptor object. The empty
    // name list below shows that "good" was not defined before "bad" was refused, so descriptors
    // are checked ahead of the first definition.
    JS_PutProperty(props.pObj, &descriptor, "good", false);
    JS_PutProperty(props.pObj, &one, "bad", false);
    EXPECT_EQ(CallText("Object.defineProperties", U(), {child, props}), "throws TypeError: NoMessage");
    EXPECT_EQ(CallText("Object.getOwnPropertyNames", U(), {child}), "");
    // freeze: not writable, not configurable, not extensible.
    Call("Object.freeze", U(), {o});
    // Of the 7 a fresh member starts with, freezing leaves only the enumerable 1.
    EXPECT_EQ(Attributes(o.pObj, "a"), 1u);
    EXPECT_EQ(CallText("Object.isFrozen", U(), {o}), "true");
    EXPECT_EQ(CallText("Object.isExtensible", U(), {o}), "false");
    RValue two = Num(2);
    EXPECT_EQ(Thrown([&] { JS_PutProperty(o.pObj, &two, "a", true); }), "TypeError: NoMessage");
    // A non-enumerable configurable member alone: isSealed looks at enumerable ones only.
    RValue lone = Obj(JS_NewPlainObject());
    PushGCRoot(lone.pObj);
    RValue c = Num(1);
    c.flags = RVALUE_FLAG_CONFIGURABLE;
    JS_DefineOwnProperty(lone.pObj, "x", &c, false);
    // Sealed requires a non-extensible object, so this must come before the question; otherwise
    // the answer would be false whatever the member's attributes.
    Call("Object.preventExtensions", U(), {lone});
    EXPECT_EQ(CallText("Object.isSealed", U(), {lone}), "true");
    // Wrappers and new objects.
    RValue wrapped = Call("Object", U(), {S("ab")});
    // Object called as a function boxes a string, while null gives a new plain object.
    EXPECT_STREQ(wrapped.pObj->m_className, "String");
    RValue fresh = Call("Object", U(), {Null()});
    EXPECT_STREQ(fresh.pObj->m_className, "Object");
}

TEST_F(JSLibraryTest, ObjectPrototypeMembers)
{
    RValue o = Obj(JS_NewPlainObject());
    PushGCRoot(o.pObj);
    // A member that exists, has all three attributes and holds undefined. It separates the two
    // kinds of test below: hasOwnProperty sees it, whereas propertyIsEnumerable and
    // getOwnPropertyDescriptor answer as for a missing member.
    RValue undef = U();
    undef.flags = 7;
    JS_DefineOwnProperty(o.pObj, "u", &undef, false);
    EXPECT_EQ(CallText("Object.prototype.hasOwnProperty", o, {S("u")}), "true");
    EXPECT_EQ(CallText("Object.prototype.hasOwnProperty", o, {S("toString")}), "false");
    // The text "0" shows that this answer is a number, not the boolean that would print "false";
    // isPrototypeOf does the same for an argument that is not an object.
    EXPECT_EQ(CallText("Object.prototype.propertyIsEnumerable", o, {S("u")}), "0");
    EXPECT_EQ(CallText("Object.getOwnPropertyDescriptor", U(), {o, S("u")}), "undefined");
    EXPECT_EQ(CallText("Object.prototype.isPrototypeOf", o, {Num(5)}), "0");
    EXPECT_EQ(CallText("Object.prototype.isPrototypeOf", Obj(g_JSObjectPrototype), {o}), "true");
    EXPECT_EQ(CallText("Object.prototype.toLocaleString", o), "[object Object]");
    // valueOf returns the object itself, and the text comes from converting that object
    // afterwards.
    EXPECT_EQ(CallText("Object.prototype.valueOf", o), "[object Object]");
}

TEST_F(JSLibraryTest, PutFollowsCanPutAlongThePrototypeChain)
{
    BRObjectBase* proto = JS_NewPlainObject();
    PushGCRoot(proto);
    RValue fixed = Num(1);
    // Enumerable only, so not writable; o will inherit this member without having one of its own.
    fixed.flags = RVALUE_FLAG_ENUMERABLE;
    JS_DefineOwnProperty(proto, "fixed", &fixed, false);
    BRObjectBase* o = JS_NewPlainObject();
    PushGCRoot(o);
    o->m_prototype = proto;
    RValue two = Num(2);
    // A non-writable inherited member blocks the write.
    EXPECT_FALSE(JS_CanPut(o, "fixed"));
    // The same write twice: the flag false gives a quiet refusal, true the TypeError.
    EXPECT_FALSE(JS_PutProperty(o, &two, "fixed", false));
    EXPECT_EQ(Thrown([&] { JS_PutProperty(o, &two, "fixed", true); }), "TypeError: NoMessage");
    // A new member gets all three attributes; not on an object that is not extensible.
    EXPECT_TRUE(JS_PutProperty(o, &two, "fresh", false));
    EXPECT_EQ(Attributes(o, "fresh"), 7u);
    // Clears the bit directly on o alone; proto stays extensible, so the definition of "w" on it
    // further down still works.
    o->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
    EXPECT_FALSE(JS_PutProperty(o, &two, "other", false));
    // An existing member keeps its attributes.
    RValue seen = Num(1);
    // Writable alone differs from the 7 a new member gets, so a put that rebuilt the member
    // instead of only replacing its value would show in the attributes.
    seen.flags = RVALUE_FLAG_WRITABLE;
    JS_DefineOwnProperty(proto, "w", &seen, false);
    EXPECT_TRUE(JS_PutProperty(proto, &two, "w", false));
    EXPECT_EQ(Attributes(proto, "w"), uint32_t(RVALUE_FLAG_WRITABLE));
}

// Every method of every built-in object, called from byte code in the shapes
// compiled code has (CompiledExpression.h); the expected texts come from node
// (method_table_oracle.js checks them), except where a row says otherwise.
TEST_F(JSLibraryTest, EveryMethodCalledAsCompiledCodeCallsIt)
{
    const MethodTableRow rows[] = {
#include "MethodTable.inc"
    };
    // Argument k is addressed as slot argument0 + k, which relies on the argument variables having
    // consecutive slots.
    const int32_t argument0 = BuiltinVariable_Find("argument0");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expression);
        // Texts reach the code as arguments: no package holds them.
        std::vector<RValue> args;
        ExpressionTarget target;
        // Appends the text to args and returns code that reads it back by position: the first text
        // makes the size 1 and reads argument0 + 0. Compile must therefore have finished before
        // RunCode is handed args.
        target.text = [&](const std::string& t) {
            args.push_back(S(t.c_str()));
            return "push.v arg.#" + std::to_string(argument0 + int32_t(args.size()) - 1) + "\n";
        };
        // Built-ins and members are written as numbers, because RunCode assembles the text as a
        // unit of its own with no package to resolve names.
        target.builtin = [](const std::string& name) { return std::to_string(FindBuiltinIndex(name.c_str())); };
        target.member = [](const std::string& name) { return "#" + std::to_string(FindOrAddVariableSlot(name.c_str())); };
        // Pushes the global object and then reads the member off the top of the stack, the same
        // shape CallCode uses for the first part of a path.
        target.global = [&](const std::string& name) {
            return "call.i " + target.builtin("@@Global@@") + " 0\npush.v stacktop." + target.member(name) + "\n";
        };
        const std::string code = ExpressionCompiler(row.expression, target).Compile();
        std::string out;
        // RunCode throws a script's error again after its unit has returned, so Thrown sees it
        // here and out stays empty. RunCode releases args on either path.
        const std::string thrown = Thrown([&] {
            RValue r = RunCode(code, args);
            out = Show(r);
            FreeValue(&r);
        });
        EXPECT_EQ(thrown.empty() ? out : "throws " + thrown, row.expected);
    }
}

// A library method that throws, called through callv and caught by the
// calling code, leaves its arguments' copies on the stack: they are released
// once, the text ending with the one reference the test keeps.
TEST_F(JSLibraryTest, ACaughtLibraryErrorReleasesTheArgumentsOfItsCall)
{
    RValue text;
    InitValueString(&text, "(");
    // Keeps the string reachable after the call has consumed text. With the extra reference the
    // count is 2, and the first call must bring it back to 1.
    RefString* const s = text.pRefString;
    ++s->refCount;  // the test's own
    // 18 characters cover exactly "throws SyntaxError"; the message after it is left open. The
    // unclosed group is what makes the pattern invalid.
    EXPECT_EQ(CallText("RegExp", U(), {text}).substr(0, 18), "throws SyntaxError");
    RValue held;
    // Builds a second value on the same string by hand, so its reference has to be added by hand
    // too: 1 becomes 2, and the second call takes it back to 1.
    held.pRefString = s;
    held.flags = 0;
    held.kind = VALUE_STRING;
    ++s->refCount;
    EXPECT_EQ(CallText("String.prototype.toLocaleUpperCase", S("x"), {held}),
              "throws ReferenceError: unimplemented function");
    // A copy left on the stack by the throw would keep the count above 1, and one released twice
    // would take it below.
    EXPECT_EQ(s->refCount, 1) << "leaked " << s->refCount - 1 << " copies";
    // Gives up the test's own reference, the last one.
    ReleaseString(s);
}
