/*
 * Tests script weak references, the text made from structs, prototypes shared between objects, and
 * the container that keeps objects alive for the collector. The collector tests set up
 * reachability by hand: they put an object in the global object or the container, or leave it
 * unrooted, then call GCCollect and check what lived. A weak reference is tied to its target in
 * two calls, SetWeakRefTarget and then AddWeakRef on the target. Tests that use the container
 * create g_ObjectContainer first, since adding to it and sharing prototypes go through that
 * global.
 */
#include <string>

#include "Animation/Animation_PlainObject.h"
#include "Code/Code_Error.h"
#include "Code/Code_Variable.h"
#include "ValueLayerFixture.h"

using namespace valuetest;

namespace {
class ScriptRefTest : public ValueLayerTest {
protected:
    static RValue ReadRef(CWeakRef* w)
    {
        RValue out = Undef();
        // Goes the way a script's read of a property without an index goes: ARRAY_INDEX_NONE
        // stands for no index, and w is passed as the object being read.
        ArrayGetElement(&out, FindVarRefByName(w, "ref"), w, ARRAY_INDEX_NONE, false, false);
        return out;
    }

    static std::string TextOf(BRObjectBase* o)
    {
        RValue r = Undef();
        StructToStringWithProto(r, o, o, 0, nullptr);
        // The text is copied out before the value holding it is released.
        std::string s = Text(r);
        FreeValue(&r);
        return s;
    }
};

TEST_F(ScriptRefTest, WeakRefReadsTargetUntilCollected)
{
    BRObjectBase* global = MakeGlobal();
    BRObjectBase* target = NewStruct();
    CWeakRef* w = new CWeakRef;
    EXPECT_STREQ(w->m_className, "WeakRef");
    SetWeakRefTarget(w, target);
    target->AddWeakRef(w);
    // The target has one strong holder, sr_target, while sr_weak keeps the weak reference itself
    // reachable throughout.
    global->AddObject("sr_target", target, 0);
    global->AddObject("sr_weak", w, 0);

    GCCollect(0);
    RValue r = ReadRef(w);
    EXPECT_EQ(r.Kind(), uint32_t(VALUE_OBJECT));
    EXPECT_EQ(r.pObj, target);

    // Overwriting the member with a real drops the last strong reference. The weak one must not
    // keep the target alive, so ref now reads as a null pointer instead of an object.
    global->AddReal("sr_target", 0, 0);
    GCCollect(4);
    r = ReadRef(w);
    EXPECT_EQ(r.Kind(), uint32_t(VALUE_PTR));
    EXPECT_EQ(r.ptr, nullptr);
    EXPECT_TRUE(Alive(w));
}

TEST_F(ScriptRefTest, WeakRefReadWithIndexIsAnError)
{
    CWeakRef* w = new CWeakRef;
    RValue out = Undef();
    try {
        GetValueThroughProperty(&out, FindVarRefByName(w, "ref"), w, 3);
        FAIL();
    } catch (const BRQVLException& e) {
        EXPECT_STREQ(e.message, "trying to index a property which is not an array");
    }
}

TEST_F(ScriptRefTest, RetargetLeavesOldTargetsList)
{
    BRObjectBase* a = NewStruct();
    BRObjectBase* b = NewStruct();
    CWeakRef* w = new CWeakRef;
    SetWeakRefTarget(w, a);
    a->AddWeakRef(w);
    SetWeakRefTarget(w, b);
    b->AddWeakRef(w);
    // Retargeting alone must take w off a's list. Were it still there, freeing a on the next line
    // could clear a reference that already belongs to b.
    EXPECT_EQ(a->m_weakRefCount, 0u);
    FreeObject(a, false);
    EXPECT_EQ(w->m_target, b);
}

TEST_F(ScriptRefTest, WeakRefAndTargetDyingTogetherInEitherOrder)
{
    // Both found dead by one sweep: whichever is freed first must not leave
    // the other pointing at freed memory (the sanitizer build checks).
    for (int order = 0; order < 2; ++order) {
        BRObjectBase* t = nullptr;
        CWeakRef* w = nullptr;
        if (order == 0) {
            t = NewStruct();
            w = new CWeakRef;
        } else {
            w = new CWeakRef;
            t = NewStruct();
        }
        SetWeakRefTarget(w, t);
        t->AddWeakRef(w);
        GCCollect(4);
        // No global object is made and neither object is rooted, so the table must be completely
        // empty after each pass.
        EXPECT_EQ(g_GCTable.liveCount, 0);
    }
}

TEST_F(ScriptRefTest, StructText)
{
    BRObjectBase* empty = NewStruct();
    EXPECT_EQ(TextOf(empty), "{  }");

    BRObjectBase* proto = NewStruct();
    proto->AddReal("sr_b", 2, 0);
    BRObjectBase* o = NewStruct();
    o->AddReal("sr_a", 1, 0);
    o->AddString("sr_s", "x", 0);
    o->m_prototype = proto;
    // The stamp marks objects already visited by a walk. The walk starting at o must carry its 5
    // on to the prototype, whose members follow o's own.
    o->m_visitStamp = 5;
    const std::string t = TextOf(o);
    // Member order follows the map; both orders of a and s are valid.
    EXPECT_TRUE(t == "{ sr_a : 1, sr_s : x, sr_b : 2 }" || t == "{ sr_s : x, sr_a : 1, sr_b : 2 }") << t;
    EXPECT_EQ(proto->m_visitStamp, 5u);

    BRObjectBase* self = NewStruct();
    self->m_visitStamp = 1;
    // The struct holds itself, so the walk meets its own stamp again and must write the warning
    // text instead of descending forever.
    self->AddObject("sr_me", self, 0);
    EXPECT_EQ(TextOf(self), "{ sr_me : \"Warning: recursive struct found\" }");
}

TEST_F(ScriptRefTest, AppendUndefinedIsAnError)
{
    TextBuffer b;
    RValue u = Undef();
    try {
        AppendValueText(&b, &u);
        FAIL();
    } catch (const BRQVLException& e) {
        EXPECT_STREQ(e.message, "unable to add undefined to a string");
    }
    b.Free();
}

void GetSeven(RValue& r, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&r, 7); }

TEST_F(ScriptRefTest, StructClassesShareOnePrototype)
{
    BRObjectBase* global = MakeGlobal();
    g_ObjectContainer = new GCObjectContainer;
    // Neither a nor b is rooted, so the prototype's survival of the collection below rests on the
    // container being reachable from the global object.
    global->AddObject("sr_container", g_ObjectContainer, 0);
    BRObjectBase* holder = nullptr;
    const StructClassProperty props[] = {{"sr_seven", GetSeven, nullptr}};
    BRObjectBase* a = NewStruct();
    BRObjectBase* b = NewStruct();
    // The first call finds holder null and fills it in; the second finds it set and must reuse it.
    InitStructClass(a, &holder, "Thing", "ThingProto", props, 1);
    InitStructClass(b, &holder, "Thing", "ThingProto", props, 1);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(a->m_prototype, holder);
    EXPECT_EQ(b->m_prototype, holder);
    EXPECT_STREQ(a->m_className, "Thing");
    EXPECT_STREQ(holder->m_className, "ThingProto");
    RValue* ts = FindVarRefByName(holder, "toString");
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(ts->flags, uint32_t(RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE));  // not enumerable
    EXPECT_EQ(ts->pObj->m_objectKind, OBJECT_KIND_FUNCTION);
    // The dynamically bound property reads with the accessing object as self.
    RValue out = Undef();
    ArrayGetElement(&out, a->GetCellForRead(FindOrAddVariableSlot("sr_seven")), a, ARRAY_INDEX_NONE, false, false);
    EXPECT_EQ(out.val, 7.0);
    GCCollect(4);
    EXPECT_TRUE(Alive(holder));  // kept by the root container
}

TEST_F(ScriptRefTest, ContainerKeepsOneEntryAndShrinks)
{
    g_ObjectContainer = new GCObjectContainer;
    BRObjectBase* o = NewStruct();
    AddToObjectContainer(o);
    AddToObjectContainer(o);
    EXPECT_EQ(g_ObjectContainer->m_set->count, 1);
    // Adding is not counted: one removal undoes both additions.
    RemoveFromObjectContainer(o);
    EXPECT_EQ(g_ObjectContainer->m_set->count, 0);

    std::vector<BRObjectBase*> many;
    for (int i = 0; i < 40; ++i) {
        many.push_back(NewStruct());
        AddToObjectContainer(many.back());
    }
    // 40 * 5/3 is about 66.7, which is past 64, so 128 is the next power of two.
    EXPECT_EQ(g_ObjectContainer->m_set->capacity, 128);
    for (int i = 0; i < 34; ++i) RemoveFromObjectContainer(many[i]);
    // 6 left: shrunk to the smallest power of two not below max(8, 6 * 5/3).
    EXPECT_EQ(g_ObjectContainer->m_set->capacity, 16);
    // The entries that remain must still be found after the table was resized.
    for (int i = 34; i < 40; ++i) EXPECT_NE(g_ObjectContainer->m_set->Find(many[i]), nullptr);
}

TEST_F(ScriptRefTest, ContainerMembersSurviveCollections)
{
    BRObjectBase* global = MakeGlobal();
    g_ObjectContainer = new GCObjectContainer;
    global->AddObject("sr_container", g_ObjectContainer, 0);
    BRObjectBase* kept = NewStruct();
    BRObjectBase* dropped = NewStruct();
    AddToObjectContainer(kept);
    AddToObjectContainer(dropped);
    // Nothing else refers to either struct, so leaving the container is enough to make this one
    // collectable.
    RemoveFromObjectContainer(dropped);
    GCCollect(4);
    EXPECT_TRUE(Alive(kept));
    EXPECT_EQ(g_GCTable.liveCount, 3);  // global, container, kept
}

TEST_F(ScriptRefTest, PlainObjectsShareTheObjectPrototype)
{
    BRObjectBase* global = MakeGlobal();
    g_ObjectContainer = new GCObjectContainer;
    global->AddObject("sr_container", g_ObjectContainer, 0);
    InstallPlainObjectHook();
    BRObjectBase* a = NewStruct();
    BRObjectBase* b = NewStruct();
    InitPlainObject(a);
    InitPlainObject(b);
    EXPECT_STREQ(a->m_className, "Object");
    ASSERT_NE(a->m_prototype, nullptr);
    // Both objects must get the same prototype, which the container holds so that it outlives
    // them.
    EXPECT_EQ(a->m_prototype, b->m_prototype);
    EXPECT_STREQ(a->m_prototype->m_className, "[[Object]]");
    EXPECT_NE(g_ObjectContainer->m_set->Find(a->m_prototype), nullptr);
    // InitPlainObject is not called on w: construction alone must give it the shared prototype,
    // yet leave its class name as WeakRef and not Object.
    CWeakRef* w = new CWeakRef;  // weak references are plain objects too
    EXPECT_EQ(w->m_prototype, a->m_prototype);
    EXPECT_STREQ(w->m_className, "WeakRef");
}
} // namespace
