// Code units built from a loaded package, the pre-decoding of byte-code
// buffers and the code-unit vector.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Package.h"
#include "ValueLayerFixture.h"
#include "support/PackageTestSupport.h"
#include "toolkit/PackageBuilder.h"

namespace {

// Loads a package with two code entries, so index 0 is "first", index 1 is "second" and higher
// indices have no entry. The package stays loaded in global state, and the tests build their units
// from it.
void LoadUnits(int version)
{
    toolkit::PackageBuilder b;
    b.header.bytecodeVersion = static_cast<uint8_t>(version);
    // The argument field carries 0x2000 on top of the count 5, and the unit must report 5
    // arguments, so that bit may not leak into the count. The code takes three words: push.i with
    // its operand is two and ret.i is one, which gives the 12 bytes checked below.
    b.AddCode("first", "push.i 1\nret.i\n", 3, 0x2000 | 5);
    b.AddCode("second", "exit.i\n");
    ASSERT_TRUE(pkgtest::Load(b.Build()));
}

TEST(CodeUnits, NewFormatEntryFields)
{
    LoadUnits(17);
    // The top bit of the first parameter is a flag, not part of the index: it has to reappear in
    // flags while index reads 0.
    CCode unit(0x80000000u | 0, 0);
    EXPECT_STREQ(unit.name, "first");
    EXPECT_EQ(unit.index, 0);
    EXPECT_EQ(unit.kind, 1);
    EXPECT_EQ(unit.localsCount, 3);
    EXPECT_EQ(unit.argsCount, 5);
    EXPECT_EQ(unit.flags, 0x80000000u | 1u);
    EXPECT_EQ(unit.blockOffset, 0u);
    ASSERT_NE(unit.code, nullptr);
    EXPECT_EQ(unit.code->size, 12);
    EXPECT_TRUE(IsInGameData(unit.code->bytes));
    // A new unit goes in at the head of the global list.
    EXPECT_EQ(g_CodeListHead, &unit);
}

TEST(CodeUnits, OlderFormatHasNoCountsAndCodeAfterTheLength)
{
    // The same builder input gives 0 for both counts here, although LoadUnits passes 3 and 5.
    LoadUnits(13);
    CCode unit(0, 0);
    EXPECT_EQ(unit.localsCount, 0);
    EXPECT_EQ(unit.argsCount, 0);
    EXPECT_EQ(unit.blockOffset, 0u);
    ASSERT_NE(unit.code, nullptr);
    // The code pointer must lie inside the loaded image, 8 bytes after the start of the entry, and
    // not in a copy.
    const uint32_t entry = Package_CodeEntry(0);
    EXPECT_EQ(unit.code->bytes, g_Package.view.Data() + entry + 8);
}

TEST(CodeUnits, AnIndexPastTheChunkHasNoCode)
{
    LoadUnits(17);
    const int32_t before = g_CodeListCount;
    {
        // A unit without an entry still joins the global list and leaves it again in its
        // destructor. Its name is null, but its source is an empty string.
        CCode unit(7, 0);
        EXPECT_EQ(unit.code, nullptr);
        EXPECT_EQ(unit.name, nullptr);
        EXPECT_STREQ(unit.source, "");
        EXPECT_EQ(g_CodeListCount, before + 1);
    }
    EXPECT_EQ(g_CodeListCount, before);
}

TEST(CodeUnits, ExecuteRunsOnlyUnitsWithCodeAndOnlyWhenEnabled)
{
    LoadUnits(17);
    // The runner lambda captures nothing, so it can only count through a static. Statics outlive
    // the test body, hence the explicit zero when the test is repeated.
    static int runs;
    runs = 0;
    SetCodeRunner([](CCode*, BRObjectBase*, BRObjectBase*, RValue*) { ++runs; });
    CCode unit(0, 0);
    CCode none(9, 0);
    EXPECT_TRUE(ExecuteCode(nullptr, nullptr, &unit, nullptr, false));
    // A unit without code counts as success but never reaches the runner, so two calls make one
    // run.
    EXPECT_TRUE(ExecuteCode(nullptr, nullptr, &none, nullptr, false));
    EXPECT_EQ(runs, 1);
    g_VMEnabled = false;
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, &unit, nullptr, false));
    // The flag is global and goes back on before the last check, so a failure there cannot leave
    // it off for later tests.
    g_VMEnabled = true;
    EXPECT_EQ(runs, 1);
    SetCodeRunner(nullptr);
}

TEST(CodeUnits, CodeListGrowsFromTheEntryCount)
{
    LoadUnits(17);
    const int32_t a = CodeList_Add(0, 0);
    // An index of -1 still takes a slot, which then holds null. This keeps list positions in step
    // with the order of the calls.
    const int32_t b = CodeList_Add(-1, 0);
    const int32_t c = CodeList_Add(1, 0);  // past the first capacity of 2
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
    EXPECT_STREQ(CodeList_Get(a)->name, "first");
    EXPECT_EQ(CodeList_Get(b), nullptr);
    EXPECT_STREQ(CodeList_Get(c)->name, "second");
    EXPECT_EQ(CodeList_Get(c + 1), nullptr);
    CodeList_Free();
}

// Distinct handlers to tell which one each instruction got.
template <int N>
void* H(uint32_t, void* sp, const uint8_t*, void*)
{
    // The handlers only serve as distinct addresses to compare; the test does not execute the
    // byte-code.
    return sp;
}

TEST(VMBuffers, PrepareSelectsHandlersAndMapsOffsets)
{
    toolkit::PackageBuilder b;
    auto call = [](int32_t id) { return "call.i " + std::to_string(id) + " 0\n"; };
    // Scripts run directly up to the extension base; below them, built-ins.
    b.AddCode("main", "pop.v.v local.$i$\nconv.i.v\n" + call(kScriptFunctionBase) + call(kExtensionFunctionBase) +
                          call(kScriptFunctionBase - 1) + call(kScriptFromArgumentId) +
                          call(kExtensionFunctionBase + 1) + "add.d.d\n");
    ASSERT_TRUE(pkgtest::Load(b.Build()));
    static VMHandlerTable table;
    // With H<0> in every general slot, an instruction that picks a wrong slot shows up as a
    // mismatch instead of a null handler.
    for (int i = 0; i < 32; ++i) table.handlers[i] = H<0>;
    table.handlers[12] = H<12>;
    table.handlers[25] = H<25>;
    table.popLocalFast = H<100>;
    table.convIntToValue = H<101>;
    table.callScriptDirect = H<102>;
    table.callBuiltinDirect = H<103>;
    // The table has to be registered before Prepare, which takes the handlers from it.
    SetVMHandlerTable(&table);
    CCode unit(0, 0);
    VMBuffer& buf = *unit.code;
    buf.Prepare();
    ASSERT_EQ(buf.instructionCount, 8);
    // The five calls in order: the script base and the extension base both run directly, so the
    // upper bound is inclusive. One below the script base is a built-in. The argument id and one
    // past the extension base fall back to the general call handler in slot 25.
    const VMHandler expected[] = {H<100>, H<101>, H<102>, H<102>, H<103>, H<25>, H<25>, H<12>};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(buf.handlers[i], expected[i]) << i;
    // Words: pop 2, conv 1, five calls of 2 each, add 1.
    const int32_t map[] = {0, -1, 1, 2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(buf.offsetMap[i], map[i]) << i;

    // A second buffer over the same bytes shares the decoded tables.
    {
        VMBuffer twin;
        twin.bytes = buf.bytes;
        twin.size = buf.size;
        twin.Prepare();
        EXPECT_EQ(twin.handlers, buf.handlers);
        twin.bytes = nullptr;  // the image owns them
    }
    EXPECT_NE(buf.handlers, nullptr);  // freeing the borrower kept them
    EXPECT_EQ(buf.handlers[0], H<100>);
    // And freeing the buffer that made them keeps them for the borrower
    // (ASan reads freed memory here otherwise).
    {
        auto maker = std::make_unique<VMBuffer>();
        maker->bytes = buf.bytes;
        maker->size = buf.size;
        VMBuffer borrower;
        borrower.bytes = buf.bytes;
        borrower.size = buf.size;
        // buf gives up its tables first. Otherwise maker would share those, and destroying maker
        // would not test the loss of the buffer that decoded them.
        buf.FreeDecoded();
        maker->Prepare();
        borrower.Prepare();
        ASSERT_EQ(borrower.handlers, maker->handlers);
        // The bytes belong to the image, so maker must forget them before its destructor runs.
        maker->bytes = nullptr;
        maker.reset();
        EXPECT_EQ(borrower.handlers[0], H<100>);
        EXPECT_EQ(borrower.offsetMap[13], 7);
        EXPECT_EQ(borrower.nextOffsets[7], buf.size);
        borrower.bytes = nullptr;
    }
    SetVMHandlerTable(nullptr);
}

TEST(VMBuffers, WriteBufferGrowsAndKeepsWhatWasWritten)
{
    // The buffer starts at 4 and receives 4 + 8 + 8 + 4 = 24 bytes, so it has to grow while
    // keeping the earlier words.
    VMWriteBuffer w(4);
    w.Write(int32_t{1});
    w.Write(int64_t{0x0000000300000002});
    w.Write(1.0);
    w.Write(2.0f);
    ASSERT_EQ(w.Written(), 24);
    const uint32_t* words = reinterpret_cast<const uint32_t*>(w.bytes);
    EXPECT_EQ(words[0], 1u);
    // The 64-bit value starts at byte 4 without padding, low word first: 2, then 3.
    EXPECT_EQ(words[1], 2u);
    EXPECT_EQ(words[2], 3u);
    EXPECT_EQ(words[3], 0u);            // low word of 1.0
    EXPECT_EQ(words[4], 0x3FF00000u);   // high word of 1.0
    EXPECT_EQ(words[5], 0x40000000u);   // 2.0f
}

} // namespace

namespace {

class MethodPrototypes : public valuetest::ValueLayerTest {};

void ToText(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) {}

TEST_F(MethodPrototypes, MadeOnFirstUseAndFoundById)
{
    LoadUnits(17);
    // Set before the first request, because the prototype is made then and must carry toString.
    SetMethodToString(ToText);
    CCode unit(1, 0);
    EXPECT_EQ(Code_GetMethodPrototypeForId(kScriptFunctionBase - 1), nullptr);
    // Ids count from the script base, so base + 1 leads to the unit with index 1, and both ways of
    // asking give the same object.
    BRObjectBase* p = Code_GetMethodPrototypeForId(kScriptFunctionBase + 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, unit.GetMethodPrototype());
    EXPECT_STREQ(p->m_className, "[[Method]]");
    EXPECT_EQ(p->m_prototype, nullptr);
    EXPECT_TRUE(p->IsExtensible());
    EXPECT_TRUE(p->HasVariable("toString"));
    EXPECT_EQ(Code_GetMethodPrototypeForId(100009), nullptr);
    // Each direct call makes a new object; only the unit's own prototype is kept and shared.
    BRObjectBase* fresh = NewMethodPrototype();
    EXPECT_NE(fresh, p);
    SetMethodToString(nullptr);
}

} // namespace
