/*
 * Checks how script arrays are written, read, shared and copied, by building RValues by hand and
 * looking at the array block behind them. A store through ValueSetArrayElement turns a variable
 * into an array if need be, then writes in place or into a copy, depending on the reference count
 * and on ArrayOwnerToken, which stands for the running scope. Index errors are left in
 * g_ArrayIndexError for the test to read and reset, while misuse raises an exception whose text is
 * compared. Strings and arrays are shared by count, and the counts are compared to show that
 * nothing is lost or released twice.
 */
#include <cstring>
#include <string>

#include "Code/Code_Error.h"
#include "ValueLayerFixture.h"

using namespace valuetest;

namespace {
class ArrayTest : public ValueLayerTest {
protected:
    // Takes a plain function pointer, so only lambdas without captures fit. Returns an empty
    // string when nothing is raised.
    static std::string ErrorOf(void (*fn)())
    {
        try {
            fn();
        } catch (const BRQVLException& e) {
            return e.message;
        }
        return "";
    }
};

TEST_F(ArrayTest, WritingPastTheEndGrowsWithZeroElements)
{
    RValue var = Undef();
    RValue v = Real(9.0);
    // The undefined variable becomes an array of length 6 on a store at index 5; the five elements
    // skipped over are real zeros, not undefined.
    ValueSetArrayElement(&var, &v, nullptr, 5);
    ASSERT_EQ(var.Kind(), uint32_t(VALUE_ARRAY));
    RefDynamicArrayOfRValue* a = var.pArray;
    ASSERT_EQ(a->m_length, 6);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(a->m_elements[i].Kind(), uint32_t(VALUE_REAL));
        EXPECT_EQ(a->m_elements[i].val, 0.0);
    }
    EXPECT_EQ(a->m_elements[5].val, 9.0);
    FreeValue(&var);
}

TEST_F(ArrayTest, ElementStoresReleaseWhatTheyReplaceAndShareWhatTheyStore)
{
    // Each store over each kind of element: the replaced text is released,
    // the stored text is shared, and numbers keep their kind and flags.
    RValue text = Str("held");
    RValue number = Real(2.5);
    RValue flagged = Real(-1.0);
    flagged.flags = RVALUE_FLAG_WRITABLE;
    RValue whole;
    whole.v64 = 7;
    whole.flags = 0;
    whole.kind = VALUE_INT64;
    for (const RValue* before : {&number, &text, &whole}) {
        for (const RValue* stored : {&flagged, &text, &whole}) {
            RValue var = Undef();
            ValueSetArrayElement(&var, before, nullptr, 0);
            // Counted after the first store, so text already stands at 2 when it is the element
            // about to be replaced. Replacing text by itself must give back one reference and take
            // one, leaving 2; storing it over a number goes from 1 to 2.
            const int32_t count = text.pRefString->refCount;
            ArraySetElement(&var, stored, nullptr, 0);
            const RValue& e = var.pArray->m_elements[0];
            EXPECT_EQ(e.kind, stored->kind);
            EXPECT_EQ(e.flags, stored->flags);
            EXPECT_EQ(e.v64, stored->v64);
            EXPECT_EQ(text.pRefString->refCount, count - (before == &text) + (stored == &text));
            ArraySetElement(&var, &number, nullptr, 0);
            FreeValue(&var);
        }
    }
    EXPECT_EQ(text.pRefString->refCount, 1);
    FreeValue(&text);
}

TEST_F(ArrayTest, SharedArrayFromAnotherScopeIsCopiedOnWrite)
{
    ArrayOwnerToken = 1;  // the caller's scope
    RValue caller = Undef();
    RValue one = Real(1.0);
    ValueSetArrayElement(&caller, &one, nullptr, 0);
    RefDynamicArrayOfRValue* original = caller.pArray;
    RValue callee = Undef();
    AssignValue(&callee, &caller);
    ASSERT_EQ(original->m_refCount, 2);

    ArrayOwnerToken = 2;  // the called function
    RValue two = Real(2.0);
    // The count is 2 and the token is no longer the array's owner, so the store makes a copy owned
    // by 2 and gives up its hold on the original, whose count falls to 1.
    ValueSetArrayElement(&callee, &two, nullptr, 0);
    EXPECT_NE(callee.pArray, original);
    EXPECT_EQ(callee.pArray->m_owner, 2);
    EXPECT_EQ(callee.pArray->m_elements[0].val, 2.0);
    EXPECT_EQ(original->m_elements[0].val, 1.0);
    EXPECT_EQ(original->m_refCount, 1);
    FreeValue(&callee);
    FreeValue(&caller);
}

TEST_F(ArrayTest, SoleHolderWritesInPlaceButNestedWriteStillCopies)
{
    ArrayOwnerToken = 1;
    RValue var = Undef();
    RValue one = Real(1.0);
    ValueSetArrayElement(&var, &one, nullptr, 0);
    RefDynamicArrayOfRValue* original = var.pArray;

    ArrayOwnerToken = 2;
    RValue two = Real(2.0);
    ValueSetArrayElement(&var, &two, nullptr, 0);
    EXPECT_EQ(var.pArray, original);  // count 1: in place
    EXPECT_EQ(original->m_elements[0].val, 2.0);

    ArrayOwnerToken = 3;
    RValue ref = Undef();
    // The two true flags ask for a place to write a nested element. ref receives a pointer into
    // the new block, holds no reference of its own, and must not be used once var is freed or its
    // array grows.
    ASSERT_TRUE(ArrayGetElement(&ref, &var, nullptr, 0, true, true));
    EXPECT_NE(var.pArray, original);  // the nested-write path copies regardless
    EXPECT_EQ(var.pArray->m_owner, 3);
    EXPECT_EQ(ref.Kind(), uint32_t(VALUE_PTR));
    EXPECT_EQ(ref.ptr, &var.pArray->m_elements[0]);
    EXPECT_EQ(static_cast<RValue*>(ref.ptr)->Kind(), uint32_t(VALUE_ARRAY));  // the element became an array
    EXPECT_EQ(g_LastArrayElementOwner, var.pArray);
    FreeValue(&var);
}

TEST_F(ArrayTest, IndexErrors)
{
    RValue var = Undef();
    RValue v = Real(1.0);
    for (int i = 0; i < 3; ++i) ValueSetArrayElement(&var, &v, nullptr, i);

    // A bad index raises no exception: the error is noted as pending, the store is dropped and the
    // length stays 3.
    ValueSetArrayElement(&var, &v, nullptr, -1);
    EXPECT_TRUE(g_ArrayIndexError.pending);
    EXPECT_EQ(g_ArrayIndexError.index, -1);
    EXPECT_EQ(var.pArray->m_length, 3);

    g_ArrayIndexError = ArrayIndexError{};
    RValue out = Str("old");
    // A failed read still writes its result: the old string gives way to a real 0. The error was
    // reset beforehand, since a pending one would hide whether this read set it.
    EXPECT_FALSE(ArrayGetElement(&out, &var, nullptr, 10, false, false));
    EXPECT_TRUE(g_ArrayIndexError.pending);
    EXPECT_EQ(g_ArrayIndexError.index, 10);
    EXPECT_EQ(g_ArrayIndexError.length, 3);
    EXPECT_EQ(g_ArrayIndexError.index2, 0);
    EXPECT_EQ(g_ArrayIndexError.length2, -1);
    EXPECT_EQ(out.Kind(), uint32_t(VALUE_REAL));
    EXPECT_EQ(out.val, 0.0);

    EXPECT_TRUE(ArrayGetElement(&out, &var, nullptr, 2, false, false));
    EXPECT_EQ(out.val, 1.0);

    // No length reaches the largest int32: refused, never a write past the block.
    g_ArrayIndexError = ArrayIndexError{};
    // Index INT32_MAX would need a length of 2,147,483,648, one more than an int32 can hold. The
    // read below, with both write flags set, would also have to grow the array and is refused in
    // the same way.
    ValueSetArrayElement(&var, &v, nullptr, INT32_MAX);
    EXPECT_TRUE(g_ArrayIndexError.pending);
    EXPECT_EQ(g_ArrayIndexError.index, INT32_MAX);
    g_ArrayIndexError = ArrayIndexError{};
    EXPECT_FALSE(ArrayGetElement(&out, &var, nullptr, INT32_MAX, true, true));
    EXPECT_TRUE(g_ArrayIndexError.pending);
    EXPECT_EQ(var.pArray->m_length, 3);
    g_ArrayIndexError = ArrayIndexError{};
    FreeValue(&var);
}

TEST_F(ArrayTest, StoringOwnElementWhileGrowingKeepsTheValue)
{
    RValue var = Undef();
    RValue s = Str("first");
    ValueSetArrayElement(&var, &s, nullptr, 0);
    FreeValue(&s);
    RefDynamicArrayOfRValue* a = var.pArray;
    // i runs 1, 38, 75, 112, 149, 186, so the stores go to 10, 380, 750, 1120, 1490 and 1860:
    // length 1,861 and, with element 0, seven references. The source lies in the very block that
    // growth may move, so its value has to survive the move.
    for (int i = 1; i < 200; i += 37) ValueSetArrayElement(&var, &a->m_elements[0], nullptr, i * 10);
    EXPECT_STREQ(Text(a->m_elements[380]), "first");
    EXPECT_EQ(a->m_length, 1861);
    EXPECT_EQ(a->m_elements[0].pRefString->refCount, 7);
    RValue x = Real(1);
    ArrayAppendValue(a, &a->m_elements[0]);  // append from inside the block too
    EXPECT_STREQ(Text(a->m_elements[a->m_length - 1]), "first");
    FreeValue(&x);
    FreeValue(&var);
}

TEST_F(ArrayTest, ElementStoreIntoStringVariableMakesArray)
{
    RValue keep = Str("text");
    RValue var = Undef();
    AssignValue(&var, &keep);
    ASSERT_EQ(keep.pRefString->refCount, 2);
    RValue v = Real(4.0);
    // The variable gives up its share of the text on becoming an array; keep still holds it, so
    // the count falls from 2 to 1.
    ValueSetArrayElement(&var, &v, nullptr, 0);
    EXPECT_EQ(var.Kind(), uint32_t(VALUE_ARRAY));
    EXPECT_EQ(var.pArray->m_length, 1);
    EXPECT_EQ(keep.pRefString->refCount, 1);
    FreeValue(&var);
    FreeValue(&keep);
}

TEST_F(ArrayTest, ErrorTexts)
{
    EXPECT_EQ(ErrorOf([] {
                  RValue n = Real(1);
                  RValue out = Undef();
                  ArrayGetElement(&out, &n, nullptr, 0, false, false);
              }),
              "trying to index a variable which is not an array");
    EXPECT_EQ(ErrorOf([] {
                  RValue var = Undef();
                  RValue v = Real(1);
                  ValueSetArrayElement(&var, &v, nullptr, 0);
                  var.pArray->m_arrayFlags |= ARRAY_FLAG_IMMUTABLE;
                  // The store below raises, so a FreeValue after it would not run; the destructor
                  // frees the array while the exception unwinds.
                  struct Free {
                      RValue* v;
                      ~Free() { FreeValue(v); }
                  } f{&var};
                  ValueSetArrayElement(&var, &v, nullptr, 0);
              }),
              "Unable to write to immutable array");
    EXPECT_EQ(ErrorOf([] {
                  RValue unset;
                  SetUnset(&unset);
                  ArrayGetElementPtr(&unset, 0);
              }),
              "ARRAY argument is unset");
    EXPECT_EQ(ErrorOf([] {
                  RValue p = Obj(NewPropertyObject(nullptr, nullptr, nullptr));
                  RValue out = Undef();
                  GetValueThroughProperty(&out, &p, nullptr, ARRAY_INDEX_NONE);
              }),
              "Unable to get property");
    EXPECT_EQ(ErrorOf([] {
                  RValue p = Obj(NewPropertyObject(nullptr, nullptr, nullptr));
                  RValue v = Real(1);
                  SetValueThroughProperty(&p, &v, nullptr, ARRAY_INDEX_NONE);
              }),
              "Unable to set property");
    EXPECT_EQ(ErrorOf([] {
                  // This property has a getter, unlike the two above, but is read with a null
                  // self, which is what the message reports.
                  RValue p = Obj(NewPropertyObject(nullptr, [](RValue&, BRObjectBase*, BRObjectBase*, int32_t,
                                                               RValue*) {},
                                                   nullptr));
                  RValue out = Undef();
                  GetValueThroughProperty(&out, &p, nullptr, ARRAY_INDEX_NONE);
              }),
              "Dynamically bound property called with NULL self");
}

// The getter below is a lambda without captures, so it reports what it was given through these
// globals.
int g_getterCalls = 0;
int64_t g_getterIndex = 0;
BRObjectBase* g_getterSelf = nullptr;

TEST_F(ArrayTest, PropertyObjectReadCallsGetterWithSelfAndIndex)
{
    g_getterCalls = 0;
    BRObjectBase* self = NewStruct();
    RValue p = Obj(NewPropertyObject(nullptr,
                                     [](RValue& r, BRObjectBase* s, BRObjectBase*, int32_t argc, RValue* args) {
                                         ++g_getterCalls;
                                         g_getterSelf = s;
                                         // -99 marks a wrong count or kind of argument, so the
                                         // comparison below checks the index and its int64 kind at
                                         // once.
                                         g_getterIndex = argc == 1 && args[0].kind == VALUE_INT64 ? args[0].v64 : -99;
                                         SetReal(&r, 12.0);
                                     },
                                     nullptr));
    RValue out = Undef();
    ASSERT_TRUE(ArrayGetElement(&out, &p, self, ARRAY_INDEX_NONE, false, false));
    EXPECT_EQ(g_getterCalls, 1);
    EXPECT_EQ(g_getterSelf, self);
    EXPECT_EQ(g_getterIndex, int64_t(ARRAY_INDEX_NONE));
    EXPECT_EQ(out.val, 12.0);
}

TEST_F(ArrayTest, ResultBuildersAndAppend)
{
    RValue r = Undef();
    SetResultArrayOfReals(&r, 3, 1.0, 2.5, -4.0);
    ASSERT_EQ(r.pArray->m_length, 3);
    EXPECT_EQ(r.pArray->m_elements[1].val, 2.5);
    EXPECT_EQ(r.pArray->m_refCount, 1);
    RValue r2 = Undef();
    // Each element takes a real and a string: the string is used when there is one, the real when
    // the pointer is null.
    SetResultArrayOfRealOrString(&r2, 2, 1.0, "one", 2.0, static_cast<const char*>(nullptr));
    EXPECT_STREQ(Text(r2.pArray->m_elements[0]), "one");
    EXPECT_EQ(r2.pArray->m_elements[1].val, 2.0);

    RefDynamicArrayOfRValue* a = r.pArray;
    for (int i = 0; i < 1000; ++i) {
        RValue v = Real(i);
        ArrayAppendValue(a, &v);
        ASSERT_EQ(a->m_length, 4 + i);  // scripts see the exact length
    }
    EXPECT_EQ(a->m_elements[1002].val, 999.0);
    FreeValue(&r);
    FreeValue(&r2);
}

TEST_F(ArrayTest, WholeArrayAssignmentTakesOwner)
{
    ArrayOwnerToken = 9;
    RefDynamicArrayOfRValue* src = NewArray();
    RValue s = Arr(src);
    RValue var = Undef();
    ValueSetArrayElement(&var, &s, nullptr, 0);  // var = [src]
    RValue whole = Undef();
    // ARRAY_INDEX_NONE stores the value itself rather than an element: whole shares var's block,
    // count 2, instead of holding it as a nested array.
    ValueSetArrayElement(&whole, &var, nullptr, ARRAY_INDEX_NONE);
    EXPECT_EQ(whole.pArray, var.pArray);
    EXPECT_EQ(var.pArray->m_refCount, 2);
    FreeValue(&whole);
    FreeValue(&var);
    FreeValue(&s);
}
// A store that takes the source's string must leave every count where the
// plain store leaves it, and fall back wherever the plain store copies,
// refuses or calls a setter.
TEST_F(ArrayTest, TakingStoreMovesStringsOnlyWhereThePlainStoreWouldWriteInPlace)
{
    ArrayOwnerToken = 4;
    RValue old = Str("old");
    RValue held = Undef();
    AssignValue(&held, &old);  // a second holder of the replaced string

    // Whole variables of every kind but a property take the string.
    RefDynamicArrayOfRValue* replaced = NewArray();
    const RValue targets[] = {Undef(), Real(3), old, Arr(replaced)};
    // Copying an RValue does not touch the count, so the loop variable stands for the one
    // reference that old or replaced held. The store releases it, which is why neither is freed
    // afterwards.
    for (RValue target : targets) {
        RValue source = Str("new");
        RefString* s = source.pRefString;
        ASSERT_TRUE(TakeStringElement(&target, &source, ARRAY_INDEX_NONE));
        EXPECT_EQ(target.pRefString, s);
        EXPECT_EQ(source.Kind(), uint32_t(VALUE_UNDEFINED));
        // A count of 1 shows that the reference moved: sharing the string would give 2.
        EXPECT_EQ(s->refCount, 1);
        FreeValue(&target);
    }
    EXPECT_EQ(held.pRefString->refCount, 1);  // the variable's reference went

    RValue var = Undef();
    RValue one = Real(1);
    ValueSetArrayElement(&var, &one, nullptr, 1);
    RefDynamicArrayOfRValue* a = var.pArray;
    // Element 0 now shares held's string, so the first store taken below has something to release:
    // the count must return to 1.
    ValueSetArrayElement(&var, &held, nullptr, 0);
    ASSERT_EQ(held.pRefString->refCount, 2);

    struct Case {
        const char* name;
        int64_t owner;
        uint32_t flags;
        int32_t index;
        bool taken;
    };
    const Case cases[] = {
        {"owned element", 4, 0, 0, true},
        {"element of another scope's array", 5, 0, 0, false},
        {"immutable array", 4, ARRAY_FLAG_IMMUTABLE, 0, false},
        {"past the end", 4, 0, 2, false},
        {"negative index", 4, 0, -1, false},
    };
    // The owned element comes first and fills element 0; the four refused cases after it must
    // leave that element, the block and the length of 2 alone. Owner 5 differs from the token 4 in
    // force.
    for (const Case& c : cases) {
        a->m_owner = c.owner;
        a->m_arrayFlags = c.flags;
        RValue source = Str("element");
        EXPECT_EQ(TakeStringElement(&var, &source, c.index), c.taken) << c.name;
        EXPECT_EQ(source.Kind() == VALUE_UNDEFINED, c.taken) << c.name;
        EXPECT_EQ(var.pArray, a) << c.name;
        EXPECT_EQ(a->m_length, 2) << c.name;
        FreeValue(&source);
    }
    EXPECT_STREQ(Text(a->m_elements[0]), "element");
    EXPECT_EQ(a->m_elements[0].pRefString->refCount, 1);
    EXPECT_EQ(held.pRefString->refCount, 1);

    // Numbers and a property target are the plain store's.
    RValue number = Real(2);
    EXPECT_FALSE(TakeStringElement(&var, &number, 0));
    RValue prop = Obj(NewPropertyObject(nullptr, nullptr, nullptr));
    RValue source = Str("x");
    EXPECT_FALSE(TakeStringElement(&prop, &source, ARRAY_INDEX_NONE));
    EXPECT_EQ(prop.Kind(), uint32_t(VALUE_OBJECT));

    // The full form stores what it cannot take, as the plain store does.
    a->m_owner = 4;
    a->m_arrayFlags = 0;
    // Index 3 is past the end, so the string cannot be taken. The plain path grows the array to 4
    // and shares the string, and its count of 2 means the caller still has to free source.
    ValueTakeArrayElement(&var, &source, nullptr, 3);
    EXPECT_EQ(a->m_length, 4);
    EXPECT_STREQ(Text(a->m_elements[3]), "x");
    EXPECT_EQ(source.pRefString->refCount, 2);
    FreeValue(&source);
    FreeValue(&var);
    FreeValue(&held);
}
} // namespace
