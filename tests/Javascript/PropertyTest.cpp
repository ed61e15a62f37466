// Properties of script-object mode: define with attributes and accessors,
// delete, descriptors, and for-in order over members, elements and prototypes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Variable.h"
#include "JSFixture.h"
#include "Javascript/JS_ForIn.h"
#include "Javascript/JS_Function.h"
#include "Javascript/JS_Operators.h"
#include "Javascript/VMHelper_Builtins.h"

using namespace jstest;

namespace {

// Short names for the three attribute bits, so a test can spell out a cell's attributes in full. A
// bit left out is a denied permission, and 0 is a fully locked property.
constexpr uint32_t E = RVALUE_FLAG_ENUMERABLE;
constexpr uint32_t C = RVALUE_FLAG_CONFIGURABLE;
constexpr uint32_t W = RVALUE_FLAG_WRITABLE;

// Replaces the whole flags word instead of adding to it, so a reused value never carries
// attributes over from an earlier step. The parameter is a copy, and the caller's variable keeps
// its own flags.
RValue With(RValue v, uint32_t flags)
{
    v.flags = flags;
    return v;
}

// Reads a number straight from the object itself. Anything that is not a real, an absent property
// included, comes back as -999.0, so tests must not store that number. The flags are written
// before the kind is checked, so they are reported even when the value is not a number.
double Own(BRObjectBase* o, const char* name, uint32_t* flags = nullptr)
{
    RValue v;
    JS_GetOwnProperty(o, &v, name);
    if (flags) *flags = v.flags;
    return v.Kind() == VALUE_REAL ? v.val : -999.0;
}

// Registers the object as a collector root and hands the same pointer back, which lets an
// allocation be rooted within its own declaration. Nothing here removes the root again.
BRObjectBase* Rooted(BRObjectBase* o)
{
    PushGCRoot(o);
    return o;
}

// Walks an object the way a for-in loop does: create the iterator, ask for names until a
// non-string comes back, then delete the iterator. The names keep the order of the walk, and
// repeated names stay repeated.
std::vector<std::string> ForInNames(BRObjectBase* o)
{
    RValue arg = valuetest::Obj(o);
    RValue it;
    SetUndefined(&it);
    F_JS_ForInIterator(it, nullptr, nullptr, 1, &arg);
    std::vector<std::string> names;
    // The bound turns an iterator that never finishes into a wrong list instead of a hang. It also
    // cuts the list at 100 names, so a test object must stay below that.
    for (int guard = 0; guard < 100; ++guard) {
        RValue n;
        SetUndefined(&n);
        F_JS_ForInIteratorGetNext(n, nullptr, nullptr, 1, &it);
        if (n.Kind() != VALUE_STRING) break;
        // The text is copied into the vector before FreeValue gives up the string that holds it.
        names.push_back(n.pRefString->text);
        FreeValue(&n);
    }
    F_JS_ForInIteratorDelete(it, nullptr, nullptr, 1, &it);
    return names;
}

// The same walk for an arbitrary value, so numbers can be iterated too. There is no bound here: it
// relies on the iterator reporting its end with a non-string.
std::vector<std::string> ForInNamesOfValue(RValue* v)
{
    RValue it;
    SetUndefined(&it);
    F_JS_ForInIterator(it, nullptr, nullptr, 1, v);
    std::vector<std::string> names;
    // The release sits in the loop's step, so it runs after a name has been copied and before the
    // next pass resets n. The break skips it, and by then n holds no string.
    for (RValue n;; FreeValue(&n)) {
        SetUndefined(&n);
        F_JS_ForInIteratorGetNext(n, nullptr, nullptr, 1, &it);
        if (n.Kind() != VALUE_STRING) break;
        names.push_back(n.pRefString->text);
    }
    F_JS_ForInIteratorDelete(it, nullptr, nullptr, 1, &it);
    return names;
}

// Shared by every test that uses Getter and Setter and not reset between them, so a test that
// counts calls must zero the counter first.
int s_getterCalls = 0;
double s_setValue = 0;
// The fixed 42 shows that a value came from the call and not from a stored cell.
void Getter(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    ++s_getterCalls;
    SetReal(&result, 42.0);
}
// Records the first argument, or -1 when called with none, so a store that reaches the setter
// without its value is told apart from a real one.
void Setter(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { s_setValue = argc ? args[0].val : -1; }

} // namespace

TEST_F(JSTest, DefineFollowsTheAttributeRules)
{
    BRObjectBase* o = Rooted(JS_NewPlainObject());
    // A property holding undefined is replaced even when locked.
    RValue d = With(U(), 0);
    ASSERT_EQ(JS_DefineOwnProperty(o, "u", &d, false), 1);
    d = With(Num(1), 0);
    EXPECT_EQ(JS_DefineOwnProperty(o, "u", &d, false), 1);
    EXPECT_EQ(Own(o, "u"), 1.0);
    // Frozen: an identical definition succeeds, a different value is rejected (2 asks to throw).
    d = With(Num(1), 0);
    EXPECT_EQ(JS_DefineOwnProperty(o, "u", &d, false), 1);
    d = With(Num(2), 0);
    EXPECT_EQ(JS_DefineOwnProperty(o, "u", &d, false), 0);
    EXPECT_EQ(JS_DefineOwnProperty(o, "u", &d, true), 2);
    // The value is the same 1, but W is asked for on a locked property. An identical definition
    // must therefore match in attributes as well as in value.
    d = With(Num(1), W);
    EXPECT_EQ(JS_DefineOwnProperty(o, "u", &d, false), 0);
    // Non-configurable and enumerable may become non-enumerable, not the reverse.
    d = With(Num(3), E | W);
    // Created without C, so the definitions that follow are all judged against a non-configurable
    // property.
    ASSERT_EQ(JS_DefineOwnProperty(o, "e", &d, false), 1);
    // W is still set on the property, so the value may go from 3 to 4 in the same step that drops
    // E.
    d = With(Num(4), W);
    EXPECT_EQ(JS_DefineOwnProperty(o, "e", &d, false), 1);
    uint32_t flags = 0;
    EXPECT_EQ(Own(o, "e", &flags), 4.0);
    EXPECT_EQ(flags, W);
    // The property now has W alone, so E here asks to turn enumerability back on. W would allow
    // the new value, which leaves E as the reason for the refusal.
    d = With(Num(5), E | W);
    EXPECT_EQ(JS_DefineOwnProperty(o, "e", &d, false), 0);
    // A configurable descriptor for a non-configurable property is rejected.
    d = With(Num(5), C | W);
    EXPECT_EQ(JS_DefineOwnProperty(o, "e", &d, false), 0);
    // Not extensible: new names are rejected, existing ones still change.
    o->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
    d = With(Num(6), E | C | W);
    EXPECT_EQ(JS_DefineOwnProperty(o, "fresh", &d, false), 0);
    // The flags equal those the property already has, because the two refused definitions changed
    // nothing. This is a plain value change and does not need an extensible object.
    d = With(Num(7), W);
    EXPECT_EQ(JS_DefineOwnProperty(o, "e", &d, false), 1);
}

TEST_F(JSTest, DeleteHonoursConfigurableAndArrayElements)
{
    BRObjectBase* o = Rooted(JS_NewPlainObject());
    RValue d = With(Num(1), E | C | W);
    JS_DefineOwnProperty(o, "gone", &d, false);
    d = With(Num(2), E | W);
    JS_DefineOwnProperty(o, "stays", &d, false);
    RValue r;
    JS_DeleteProperty(o, &r, "gone", false);
    EXPECT_EQ(r.Kind(), uint32_t(VALUE_BOOL));
    EXPECT_EQ(r.val, 1.0);
    RValue after;
    JS_GetOwnProperty(o, &after, "gone");
    // VALUE_UNSET means there is no such property, which differs from a property that exists and
    // holds undefined.
    EXPECT_EQ(after.Kind(), uint32_t(VALUE_UNSET));
    JS_DeleteProperty(o, &r, "stays", false);
    EXPECT_EQ(r.val, 0.0);
    // The last argument turns the false result of a refused delete into an exception.
    EXPECT_THROW(JS_DeleteProperty(o, &r, "stays", true), BRQVLException);
    // A name never registered: true, and it stays unregistered.
    JS_DeleteProperty(o, &r, "never_seen_name_for_delete", false);
    EXPECT_EQ(r.val, 1.0);
    // -1 means the name has no slot, so deleting must look a name up without registering it.
    // Reading a property does register it, as the next test shows.
    EXPECT_EQ(LookupVariableSlot("never_seen_name_for_delete"), -1);
    // Elements of an "Array": in range becomes undefined, out of range is false.
    BRObjectBase* a = Rooted(JS_NewPlainObject());
    // The class name is what makes this plain object behave as an array; its elements live in a
    // separate object reached through the kElementsCellId cell.
    a->m_className = "Array";
    BRObjectBase* elements = AllocObject(3, VALUE_UNDEFINED, OBJECT_KIND_STRUCT, true);
    for (int i = 0; i < 3; ++i) SetReal(elements->GetCellForWrite(i), 10.0 + i);
    RValue* cell = a->FindOrAllocVar(kElementsCellId);
    *cell = valuetest::Obj(elements);
    JS_DeleteProperty(a, &r, "5", false);
    EXPECT_EQ(r.val, 0.0);
    JS_DeleteProperty(a, &r, "1", false);
    EXPECT_EQ(r.val, 1.0);
    // Deleting an element blanks its cell and keeps the length: 10, 11, 12 becomes 10, undefined,
    // 12, still with three slots.
    EXPECT_EQ(elements->m_slots[1].Kind(), uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(elements->m_slotCount, 3u);
}

TEST_F(JSTest, LookupByANewNameRegistersIt)
{
    BRObjectBase* o = Rooted(JS_NewPlainObject());
    RValue d = With(Num(1), E);
    JS_DefineOwnProperty(o, "x", &d, false);
    RValue v;
    JS_GetOwnProperty(o, &v, "name_registered_by_lookup");
    EXPECT_EQ(v.Kind(), uint32_t(VALUE_UNSET));
    EXPECT_GE(LookupVariableSlot("name_registered_by_lookup"), 100000);
}

TEST_F(JSTest, DescriptorsReadAndBuild)
{
    BRObjectBase* desc = Rooted(JS_NewPlainObject());
    desc->AddReal("value", 9.0, E | C | W);
    desc->AddBool("enumerable", true, E | C | W);
    desc->AddBool("writable", false, E | C | W);
    RValue dv = valuetest::Obj(desc);
    RValue cell;
    // Returns 0 when the descriptor was read and 1 when it is malformed.
    ASSERT_EQ(JS_ToPropertyDescriptor(&cell, &dv), 0);
    EXPECT_EQ(cell.val, 9.0);
    // "enumerable" is true, "writable" is false and "configurable" was never given, which counts
    // as false, so E alone remains.
    EXPECT_EQ(cell.flags, E);
    // Both "value" and "get" fail; "get" of a number fails.
    BRObjectBase* f = MakeBuiltinFunction(Getter, 0, false);
    // The descriptor still holds "value" from above, so adding "get" creates the conflict.
    desc->AddObject("get", f, E | C | W);
    EXPECT_EQ(JS_ToPropertyDescriptor(&cell, &dv), 1);
    BRObjectBase* bad = Rooted(JS_NewPlainObject());
    bad->AddReal("get", 3.0, E | C | W);
    RValue bv = valuetest::Obj(bad);
    EXPECT_EQ(JS_ToPropertyDescriptor(&cell, &bv), 1);
    RValue num = Num(1);
    EXPECT_EQ(JS_ToPropertyDescriptor(&cell, &num), 1);
    // A data cell back to a descriptor object.
    RValue data = With(Num(5), E | W);
    RValue out;
    JS_FromPropertyDescriptor(&out, &data);
    ASSERT_EQ(out.Kind(), uint32_t(VALUE_OBJECT));
    // The new object is referred to by a local value alone, so it is rooted before the reads
    // below.
    PushGCRoot(out.pObj);
    RValue field;
    JS_GetOwnProperty(out.pObj, &field, "writable");
    EXPECT_EQ(field.Kind(), uint32_t(VALUE_BOOL));
    EXPECT_EQ(field.val, 1.0);
    JS_GetOwnProperty(out.pObj, &field, "configurable");
    EXPECT_EQ(field.val, 0.0);
    JS_GetOwnProperty(out.pObj, &field, "value");
    EXPECT_EQ(field.val, 5.0);
}

TEST_F(JSTest, AccessorPropertiesCallTheirFunctions)
{
    BRObjectBase* o = Rooted(JS_NewPlainObject());
    BRObjectBase* desc = Rooted(JS_NewPlainObject());
    desc->AddObject("get", MakeBuiltinFunction(Getter, 0, false), E | C | W);
    desc->AddObject("set", MakeBuiltinFunction(Setter, 1, false), E | C | W);
    desc->AddBool("configurable", true, E | C | W);
    RValue dv = valuetest::Obj(desc);
    RValue cell;
    ASSERT_EQ(JS_ToPropertyDescriptor(&cell, &dv), 0);
    // The cell built from the descriptor is passed on unchanged: it carries both the accessor pair
    // and the attributes.
    ASSERT_EQ(JS_DefineOwnProperty(o, "acc", &cell, false), 1);
    s_getterCalls = 0;
    Val r;
    JS_GetProperty(o, &r, "acc");
    EXPECT_EQ(r->val, 42.0);
    EXPECT_EQ(s_getterCalls, 1);
    // The raw read does not call the getter.
    RValue raw;
    // Returns the cell that holds the accessor itself, which is why the call count must stay at 1.
    GetPropertyByName(o, &raw, "acc");
    EXPECT_TRUE(IsAccessorProperty(&raw));
    EXPECT_EQ(s_getterCalls, 1);
    RValue seven = Num(7);
    JS_PutProperty(o, "acc", &seven);
    EXPECT_EQ(s_setValue, 7.0);
    // Through a prototype too, with the object the walk started from as self.
    BRObjectBase* child = Rooted(JS_NewPlainObject());
    child->m_prototype = o;
    JS_GetProperty(child, &r, "acc");
    EXPECT_EQ(r->val, 42.0);
}

TEST_F(JSTest, ForInOrderIsMembersThenElementsThenUnshadowedPrototypeNames)
{
    BRObjectBase* proto = Rooted(JS_NewPlainObject());
    BRObjectBase* o = Rooted(JS_NewPlainObject());
    o->m_prototype = proto;
    RValue d = With(Num(1), E | C | W);
    JS_DefineOwnProperty(proto, "shadowed", &d, false);
    JS_DefineOwnProperty(proto, "same", &d, false);
    JS_DefineOwnProperty(proto, "inherited", &d, false);
    d = With(Num(2), E | C | W);
    // The prototype holds 1 and the object 2 under this name. The differing value is what makes
    // the prototype's entry count as shadowed.
    JS_DefineOwnProperty(o, "shadowed", &d, false);
    d = With(Num(1), E | C | W);
    JS_DefineOwnProperty(o, "same", &d, false);
    // It has all three attributes, E included, and is still left out of the walk, so the name
    // itself is what excludes it. "hidden" below is left out for lacking E.
    JS_DefineOwnProperty(o, "[[internal]]", &d, false);
    d = With(Num(1), C | W);
    JS_DefineOwnProperty(o, "hidden", &d, false);
    const std::vector<std::string> names = ForInNames(o);
    // Own members come first (table order), then the prototype's: "shadowed"
    // once, "same" twice (identical value), "inherited" once.
    auto count = [&](const std::string& n) { return std::count(names.begin(), names.end(), n); };
    EXPECT_EQ(count("shadowed"), 1);
    EXPECT_EQ(count("same"), 2);
    EXPECT_EQ(count("inherited"), 1);
    EXPECT_EQ(count("hidden"), 0);
    EXPECT_EQ(count("[[internal]]"), 0);
    // One "shadowed", two "same" and one "inherited" make four.
    ASSERT_EQ(names.size(), 4u);
    // The order among the prototype's own names depends on its table, so either of its two visible
    // names may come last.
    EXPECT_EQ(names.back() == "inherited" || names.back() == "same", true);
    EXPECT_NE(names[0], "inherited");
    // An "Arguments" object yields its element indices only.
    RValue args[3] = {Num(1), Num(2), Num(3)};
    RValue ao;
    SetUndefined(&ao);
    MakeArgumentsObject(&ao, nullptr, 3, args, false);
    PushGCRoot(ao.pObj);
    EXPECT_EQ(ForInNames(ao.pObj), (std::vector<std::string>{"0", "1", "2"}));
    // A string enumerates its indices through its wrapper; a number nothing.
    Val s(S("h\xc3\xa9\xf0\x9f\x98\x80"));
    RValue sit;
    SetUndefined(&sit);
    F_JS_ForInIterator(sit, nullptr, nullptr, 1, &s.v);
    std::vector<std::string> indices;
    for (RValue n; ; FreeValue(&n)) {
        SetUndefined(&n);
        F_JS_ForInIteratorGetNext(n, nullptr, nullptr, 1, &sit);
        if (n.Kind() != VALUE_STRING) break;
        indices.push_back(n.pRefString->text);
    }
    F_JS_ForInIteratorDelete(sit, nullptr, nullptr, 1, &sit);
    // One index per UTF-16 unit, as node counts them; members come in table order.
    std::sort(indices.begin(), indices.end());
    EXPECT_EQ(indices, (std::vector<std::string>{"0", "1", "2", "3"}));
    RValue number = Num(5);
    EXPECT_TRUE(ForInNamesOfValue(&number).empty());
    // undefined and null run zero times.
    RValue u = U();
    RValue it;
    SetUndefined(&it);
    F_JS_ForInIterator(it, nullptr, nullptr, 1, &u);
    // The result stays undefined, so no iterator is made and a loop has nothing to step through.
    EXPECT_EQ(it.Kind(), uint32_t(VALUE_UNDEFINED));
}

TEST_F(JSTest, ConstructAndInstanceOf)
{
    // new of a native constructor gives a plain "Object".
    BRObjectBase* ctor = MakeBuiltinFunction(Getter, 0, true);
    PushGCRoot(ctor);
    RValue args[1] = {valuetest::Obj(ctor)};
    Val r;
    F_JS_New(r.v, nullptr, nullptr, 1, args);
    ASSERT_EQ(r->Kind(), uint32_t(VALUE_OBJECT));
    EXPECT_STREQ(r->pObj->m_className, "Object");
    // instanceof: a prototype cell holding a number throws; an object found on the chain is true.
    RValue* protoCell = ctor->FindOrAllocVar(kPrototypeCellId);
    SetReal(protoCell, 3.0);
    // The right operand, the constructor, goes first and the tested object second.
    RValue io[2] = {valuetest::Obj(ctor), r.v};
    Val b;
    EXPECT_THROW(F_JS_InstanceOf(b.v, nullptr, nullptr, 2, io), BRQVLException);
    BRObjectBase* proto = JS_NewPlainObject();
    *protoCell = valuetest::Obj(proto);
    // The link is set by hand so that the chain holds the very object now in the constructor's
    // cell.
    r->pObj->m_prototype = proto;
    F_JS_InstanceOf(b.v, nullptr, nullptr, 2, io);
    EXPECT_EQ(b->val, 1.0);
    // A plain object on the right is not a function.
    RValue plain[2] = {valuetest::Obj(proto), r.v};
    EXPECT_THROW(F_JS_InstanceOf(b.v, nullptr, nullptr, 2, plain), BRQVLException);
    // new of a non-object throws; an "Arguments" object has length and elements.
    RValue n[1] = {Num(1)};
    EXPECT_THROW(F_JS_New(r.v, nullptr, nullptr, 1, n), BRQVLException);
}

TEST_F(JSTest, ArgumentsObjectCoversTheDeclaredLength)
{
    // Declares three parameters, while the call below passes one argument, so the two counts can
    // be told apart.
    BRObjectBase* f = MakeBuiltinFunction(Getter, 3, false);
    PushGCRoot(f);
    RValue one[1] = {Num(8)};
    Val ao;
    MakeArgumentsObject(&ao, f, 1, one, false);
    RValue len;
    JS_GetOwnProperty(ao->pObj, &len, "length");
    // The length is the number of arguments passed, 1, not the three declared.
    EXPECT_EQ(len.val, 1.0);
    // Without E the length stays out of for-in, which fits the index-only walk of an arguments
    // object.
    EXPECT_EQ(len.flags, C | W);
    RValue elements;
    // This local receives the callee despite its name; the element cells are reached through ec
    // below.
    JS_GetOwnProperty(ao->pObj, &elements, "callee");
    EXPECT_EQ(elements.pObj, f);
    const RValue* ec = ao->pObj->FindVar(kElementsCellId);
    ASSERT_NE(ec, nullptr);
    // The storage is padded to the declared length: slot 0 holds 8 and the slots after it hold
    // undefined.
    EXPECT_EQ(ec->pObj->m_slotCount, 3u);
    EXPECT_EQ(ec->pObj->m_slots[0].val, 8.0);
    EXPECT_EQ(ec->pObj->m_slots[2].Kind(), uint32_t(VALUE_UNDEFINED));
}

TEST_F(JSTest, ReservedBuiltinNames)
{
    EXPECT_TRUE(IsReservedBuiltinName("argument0"));
    EXPECT_TRUE(IsReservedBuiltinName("view_yview"));
    EXPECT_TRUE(IsReservedBuiltinName("undefined"));
    // The look of a name does not decide it: "view_yview" is reserved and this one is not.
    EXPECT_FALSE(IsReservedBuiltinName("webgl_enabled"));
    EXPECT_FALSE(IsReservedBuiltinName("x"));
}

TEST_F(JSTest, MemberAccessByKeyUsesPropertiesAndElements)
{
    BRObjectBase* o = Rooted(JS_NewPlainObject());
    Val key(S("k"));
    RValue five = Num(5);
    JS_SetMemberByKey(o, &key.v, &five);
    Val r;
    JS_GetMemberByKey(o, &key.v, &r.v);
    EXPECT_EQ(r->val, 5.0);
    // A numeric key names the member of its text; absent members read undefined.
    RValue seven = Num(7);
    RValue numKey = Num(3);
    // Stores under the number 3 and reads back under the text "3", so both keys must reach the
    // same member.
    JS_SetMemberByKey(o, &numKey, &seven);
    Val text(S("3"));
    JS_GetMemberByKey(o, &text.v, &r.v);
    EXPECT_EQ(r->val, 7.0);
    Val missing(S("missing"));
    JS_GetMemberByKey(o, &missing.v, &r.v);
    EXPECT_EQ(r->Kind(), uint32_t(VALUE_UNDEFINED));
    // A read-only member keeps its value; an accessor's setter is called.
    RValue ro = With(Num(1), E);
    // No W, so the store below is dropped without an exception and the member keeps its 1.
    JS_DefineOwnProperty(o, "ro", &ro, false);
    Val roKey(S("ro"));
    JS_SetMemberByKey(o, &roKey.v, &five);
    JS_GetMemberByKey(o, &roKey.v, &r.v);
    EXPECT_EQ(r->val, 1.0);
    // "Array" objects are indexed by the key's number.
    BRObjectBase* a = Rooted(JS_NewPlainObject());
    a->m_className = "Array";
    BRObjectBase* elements = AllocObject(2, VALUE_UNDEFINED, OBJECT_KIND_STRUCT, true);
    SetReal(elements->GetCellForWrite(0), 10.0);
    SetReal(elements->GetCellForWrite(1), 11.0);
    *a->FindOrAllocVar(kElementsCellId) = valuetest::Obj(elements);
    RValue one = Num(1);
    JS_GetMemberByKey(a, &one, &r.v);
    EXPECT_EQ(r->val, 11.0);
    JS_SetMemberByKey(a, &one, &seven);
    EXPECT_EQ(elements->m_slots[1].val, 7.0);
    // Past the two elements, a read gives undefined and does not fail.
    RValue far = Num(9);
    JS_GetMemberByKey(a, &far, &r.v);
    EXPECT_EQ(r->Kind(), uint32_t(VALUE_UNDEFINED));
}

namespace {
// Stands in for a built-in variable: BuiltinSet writes it and BuiltinGet reads it, so a store and
// a later load through the property must agree.
double s_builtinValue = 0;
bool BuiltinGet(BRObjectBase*, int32_t, RValue* out)
{
    SetReal(out, s_builtinValue);
    return true;
}
bool BuiltinSet(BRObjectBase*, int32_t, RValue* value)
{
    s_builtinValue = value->val;
    return true;
}
} // namespace

TEST_F(JSTest, AccessorsAroundBuiltinVariablesAndNatives)
{
    BRObjectBase* o = Rooted(JS_NewPlainObject());
    // The cell has E but not W, and the store below still reaches BuiltinSet. Writability does not
    // block a property that has a setter.
    RValue acc = With(valuetest::Obj(MakeAccessorFromBuiltins(BuiltinGet, BuiltinSet)), E);
    ASSERT_EQ(JS_DefineOwnProperty(o, "speed", &acc, false), 1);
    RValue three = Num(3);
    JS_PutProperty(o, "speed", &three);
    EXPECT_EQ(s_builtinValue, 3.0);
    Val r;
    JS_GetProperty(o, &r.v, "speed");
    EXPECT_EQ(r->val, 3.0);
    // A getter-only pair: the store changes nothing.
    RValue ro = With(valuetest::Obj(MakeAccessorFromBuiltins(BuiltinGet, nullptr)), E);
    JS_DefineOwnProperty(o, "fixed", &ro, false);
    RValue nine = Num(9);
    JS_PutProperty(o, "fixed", &nine);
    EXPECT_EQ(s_builtinValue, 3.0);
    // Native callbacks.
    RValue nat = With(valuetest::Obj(MakeAccessorFromNatives(Getter, Setter)), E);
    JS_DefineOwnProperty(o, "native", &nat, false);
    JS_GetProperty(o, &r.v, "native");
    EXPECT_EQ(r->val, 42.0);
    JS_PutProperty(o, "native", &nine);
    EXPECT_EQ(s_setValue, 9.0);
}

namespace {
int32_t ThreeAssets() { return 3; }
// Leaves a hole at index 1, so the listing has to skip an entry without renumbering those after
// it.
bool AllButOne(int32_t i) { return i != 1; }
const char* AssetName(int32_t i) { return i == 0 ? "spr_a" : i == 1 ? "spr_gone" : "spr_c"; }
int32_t OneScript() { return 1; }
bool Always(int32_t) { return true; }
const char* ScriptName(int32_t) { return "scr_x"; }
} // namespace

TEST_F(JSTest, ResourceObjectListsExistingAssetsByIndex)
{
    BRObjectBase* global = MakeGlobal();
    // Each row gives a count, an existence check and a name lookup, all working on the same index.
    const ResourceTable tables[] = {{ThreeAssets, AllButOne, AssetName}, {OneScript, Always, ScriptName}};
    CreateResourceObject(tables, 2);
    RValue res;
    JS_GetOwnProperty(global, &res, "resource");
    ASSERT_EQ(res.Kind(), uint32_t(VALUE_OBJECT));
    EXPECT_EQ(res.flags, E);
    uint32_t flags = 0;
    EXPECT_EQ(Own(res.pObj, "spr_a", &flags), 0.0);
    EXPECT_EQ(flags, E);
    // Each value is the asset's index within its own table. "spr_c" keeps 2 although index 1 is
    // missing, and "scr_x" starts again at 0 in the second table.
    EXPECT_EQ(Own(res.pObj, "spr_c"), 2.0);
    EXPECT_EQ(Own(res.pObj, "scr_x"), 0.0);
    RValue gone;
    JS_GetOwnProperty(res.pObj, &gone, "spr_gone");
    EXPECT_EQ(gone.Kind(), uint32_t(VALUE_UNSET));
}
