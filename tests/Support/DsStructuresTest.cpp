// Stack, queue and list behaviour that the texts and handles make visible.
#include <gtest/gtest.h>

#include "Code/ValueLayerFixture.h"
#include "Support/Support_DsList.h"
#include "Support/Support_DsStack.h"

namespace {
// Drives queues, lists and stacks through edits and then looks at their sizes, slot contents and
// internal indices. The queue cases cover when consumed entries are squeezed out and what a text
// round trip restores. The list cases pin down what unused slots contain once a later write
// exposes them, and how self-ownership and self-assignment behave.
RValue Number(double d)
{
    RValue v;
    SetReal(&v, d);
    return v;
}

TEST(DsQueue, CompactsOnlyOnceTheConsumedPrefixIsLargeAndHalfTheQueue)
{
    CDS_Queue q;
    for (int i = 1; i <= 100; ++i) {
        const RValue v = Number(i);
        q.Enqueue(&v);
    }
    RValue out;
    SetUndefined(&out);
    for (int i = 0; i < 40; ++i) q.Dequeue(&out);
    EXPECT_EQ(q.Size(), 60);
    EXPECT_EQ(q.Head()->val, 41.0);
    EXPECT_EQ(q.m_head, 40) << "old head 16..39 is below half of end 100";
    for (int i = 0; i < 10; ++i) q.Dequeue(&out);
    EXPECT_EQ(q.m_head, 50);
    q.Dequeue(&out);  // old head 50 reaches end / 2
    EXPECT_EQ(out.val, 51.0);
    EXPECT_EQ(q.m_head, 0);
    // 51 of the 100 entries are consumed, so 49 remain and the entry holding 52 moves down to slot
    // 0.
    EXPECT_EQ(q.m_end, 49);
    EXPECT_EQ(q.Head()->val, 52.0);
    EXPECT_EQ(q.Tail()->val, 100.0);
}

TEST(DsQueue, TextRestoresHeadEndAndSlotCount)
{
    CDS_Queue q;
    for (int i = 0; i < 20; ++i) {
        const RValue v = Number(i);
        q.Enqueue(&v);
    }
    RValue out, text;
    SetUndefined(&out);
    SetUndefined(&text);
    // Three dequeues are too few to compact, so the head stays at 3 and the text has to carry a
    // start other than zero.
    for (int i = 0; i < 3; ++i) q.Dequeue(&out);
    q.WriteText(&text);
    CDS_Queue back;
    back.ReadText(text.pRefString->text, false);
    EXPECT_EQ(back.m_head, 3);
    EXPECT_EQ(back.m_end, 20);
    EXPECT_EQ(back.m_slotCount, 32);
    EXPECT_EQ(back.Head()->val, 3.0);
    EXPECT_EQ(back.Tail()->val, 19.0);
    FreeValue(&text);
}

TEST(DsList, SetPastTheEndFillsWithWhatTheStorageHolds)
{
    CDS_List l;
    const RValue x = Number(9);
    // Writing index 5 of an empty list makes the size 6; slots 0 to 4 were not written and read as
    // the real number 0.
    l.Set(5, &x, nullptr);
    ASSERT_EQ(l.Size(), 6);
    EXPECT_EQ(l.At(4)->Kind(), VALUE_REAL);
    // The size goes from 6 to 10, so the release leaves undefined in slots 0 to 9, and the set at
    // 3 then exposes slots 0 to 2.
    for (int i = 0; i < 4; ++i) l.Add(&x);
    l.ReleaseElements();
    l.Set(3, &x, nullptr);
    ASSERT_EQ(l.Size(), 4);
    EXPECT_EQ(l.At(2)->Kind(), VALUE_UNDEFINED) << "cleared slots hold undefined";
    // An index equal to the size appends. The size is then 5, so index 6 would leave a gap and is
    // refused.
    EXPECT_TRUE(l.Insert(4, &x));
    EXPECT_FALSE(l.Insert(6, &x));
}

// The storage grows without clearing: a slot never written shows as 0 once
// a set past the end reaches it, one that a clear released as undefined, a
// vacated one as 0, and a copy shows what its source shows whatever the
// target held before (strings there are released, not leaked).
TEST(DsList, SlotsPastTheEndShowTheSameHoweverTheStorageGrew)
{
    // Gives one character per entry: u for undefined, s for a string, otherwise the last digit of
    // the number.
    auto kinds = [](const CDS_List& l) {
        std::string k;
        for (int32_t i = 0; i < l.Size(); ++i)
            k += l.At(i)->Kind() == VALUE_UNDEFINED ? 'u' : l.At(i)->Kind() == VALUE_STRING ? 's' : char('0' + int(l.At(i)->val) % 10);
        return k;
    };
    const RValue x = Number(9);
    CDS_List a;
    for (int i = 0; i < 20; ++i) a.Add(&x);  // grows past 16
    a.ReleaseElements();
    for (int i = 0; i < 2; ++i) a.Add(&x);
    a.Set(24, &x, nullptr);  // 2..19 cleared, 20..23 never written
    EXPECT_EQ(kinds(a), "99uuuuuuuuuuuuuuuuuu00009");
    // The size drops to 24, so the set at 25 exposes slot 24 as a fifth zero after slots 20 to 23.
    a.Delete(24);
    a.Set(25, &x, nullptr);  // the vacated slot holds 0
    EXPECT_EQ(kinds(a), "99uuuuuuuuuuuuuuuuuu000009");

    // The targets are empty, shorter than the source and longer than it; the strings make
    // leftovers of the old contents show up as s.
    for (const int targetSize : {0, 3, 40}) {
        SCOPED_TRACE(targetSize);
        CDS_List b;
        for (int i = 0; i < targetSize; ++i) {
            RValue s = valuetest::Str("held");
            b.Add(&s);
            FreeValue(&s);
        }
        b.Assign(a);
        EXPECT_EQ(kinds(b), kinds(a));
        // Emptying both lists and writing at 30 exposes the slots beyond the copied size too, so
        // hidden storage is compared as well as the visible entries.
        b.ReleaseElements();
        b.Set(30, &x, nullptr);
        a.ReleaseElements();
        a.Set(30, &x, nullptr);
        EXPECT_EQ(kinds(b), kinds(a));
        a.Assign(b);
    }
    CDS_List c;
    c.Set(3, &x, nullptr);
    // The set gave 0009; the insert shifts it to 90009, and the set at 6 exposes slot 5 as 0
    // before the last 9.
    EXPECT_TRUE(c.Insert(0, &x));
    c.Set(6, &x, nullptr);
    EXPECT_EQ(kinds(c), "9000909");
}

TEST(DsList, AListOwningItselfIsClearedAndDestroyedOnce)
{
    const int32_t handle = DsListCreate();
    CDS_List* l = DsListGet(handle);
    const RValue self = Number(handle);
    l->Add(&self);
    // The mark turns the plain number into an owned list handle, here the list's own. Clearing
    // releases the entry but must leave the list itself in place under its handle.
    DsSetOwnerMark(l->At(0), DS_MARK_LIST);
    DsListClear(handle);
    EXPECT_EQ(DsListGet(handle), l);
    EXPECT_EQ(l->Size(), 0);
    l->Add(&self);
    DsSetOwnerMark(l->At(0), DS_MARK_LIST);
    DsListDestroy(handle);
    EXPECT_FALSE(DsExists(handle, static_cast<int32_t>(DsType::List)));
}

TEST(DsList, CopyingOntoItselfKeepsTheList)
{
    CDS_List l;
    const RValue x = Number(4);
    l.Add(&x);
    // Source and target are the same storage, so releasing the target before copying would lose
    // the entries.
    l.Assign(l);
    ASSERT_EQ(l.Size(), 1);
    EXPECT_EQ(l.At(0)->val, 4.0);
    CDS_Stack s;
    s.Push(&x);
    s.Assign(s);
    EXPECT_EQ(s.Size(), 1);
}
} // namespace

namespace {
TEST(DsStack, Layout1TextsCarryNoPayloadForIntegerKinds)
{
    // tag 101, count 2: an int32 without payload, then the number 2
    CDS_Stack s;
    // Each group of hex digits is little-endian, so 65000000 is 0x65, or 101. Reading a payload
    // after kind 07000000 would swallow the next entry's kind and misalign the number 2.
    s.ReadText("65000000" "02000000" "07000000" "00000000" "0000000000000040", false);
    ASSERT_EQ(s.Size(), 2);
    EXPECT_EQ(s.m_values[0].Kind(), VALUE_INT32);
    EXPECT_EQ(s.m_values[0].v32, 0);
    EXPECT_EQ(s.Top()->val, 2.0);
}
} // namespace
