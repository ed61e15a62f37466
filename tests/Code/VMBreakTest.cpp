// The break sub-operations: the index check, nested array writes and reads
// through pushac, popaf and pushaf, the owner token, the statics marker and
// the saved array holder.
#include <gtest/gtest.h>

#include "Code/Code_Arguments.h"
#include "Code/Code_Array.h"
#include "Code/VM_Break.h"
#include "VMFixture.h"

namespace {
using namespace valuetest;
using namespace vmtest;

class BreakOps : public VMTest {};

TEST_F(BreakOps, IndexCheck)
{
    struct Case {
        int index;
        const char* error;  // "" when the index passes
    };
    const Case cases[] = {{0, ""}, {31999, ""}, {32000, "Array index must be < 32000"}, {-1, "Array index must be positive"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        One("push.i " + std::to_string(c.index) + "\nchkindex\nconv.i.v\nret.v\n");
        const std::string error = RunError("main");
        if (*c.error) {
            EXPECT_TRUE(Contains(error, c.error)) << error;
        } else {
            EXPECT_EQ(error, "");
            RValue r = Run("main");
            EXPECT_EQ(r.Kind() == VALUE_INT32 ? r.v32 : int(r.val), c.index);
        }
    }
}

TEST_F(BreakOps, UnknownSubOperation)
{
    One("break -20\npush.i 1\nconv.i.v\nret.v\n");
    EXPECT_TRUE(Contains(RunError("main"), "Unhandled break instruction 0000ffec")) << RunError("main");
}

TEST_F(BreakOps, StaticsMarkerPerCodeUnit)
{
    toolkit::PackageBuilder b;
    Declare(b);
    b.AddCode("first", "isstaticok\nconv.b.v\nsetstatic\nret.v\n");
    b.AddCode("second", "isstaticok\nconv.b.v\nret.v\n");
    Load(b);
    auto truth = [](RValue r) { return r.val != 0; };
    EXPECT_FALSE(truth(Run("first")));
    EXPECT_TRUE(truth(Run("first")));
    EXPECT_FALSE(truth(Run("second")));
}

TEST_F(BreakOps, NestedArrayWriteCreatesTheArrays)
{
    // a[2][3] = 5 on an undefined local a, then a[2][3] read back.
    One("push.d 5\nconv.d.v\npush.i 2\npush.v local.$a$ array write\npush.i 3\npopaf\n"
        "push.i 2\npush.v local.$a$ array\npush.i 3\npushaf\nret.v\n");
    RValue r = Run("main");
    ASSERT_EQ(r.Kind(), static_cast<uint32_t>(VALUE_REAL)) << KindName(&r);
    EXPECT_EQ(r.val, 5.0);
}

TEST_F(BreakOps, PushacMakesInnerArrays)
{
    // a[1][2][0] = 7 through pushac for the middle dimension.
    One("push.d 7\nconv.d.v\npush.i 1\npush.v local.$a$ array write\npush.i 2\npushac\npush.i 0\npopaf\n"
        "push.v local.$a$\nret.v\n");
    RValue r = Run("main");
    ASSERT_EQ(r.Kind(), static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(r.pArray->m_length, 2);
    const RValue& middle = r.pArray->m_elements[1];
    ASSERT_EQ(middle.Kind(), static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(middle.pArray->m_length, 3);
    const RValue& inner = middle.pArray->m_elements[2];
    ASSERT_EQ(inner.Kind(), static_cast<uint32_t>(VALUE_ARRAY));
    ASSERT_EQ(inner.pArray->m_length, 1);
    EXPECT_EQ(inner.pArray->m_elements[0].val, 7.0);
    FreeValue(&r);
}

TEST_F(BreakOps, ArraySetupErrors)
{
    One("push.d 1\nconv.d.v\npush.d 2\nconv.d.v\npush.i 0\npopaf\npush.i 1\nconv.i.v\nret.v\n");
    EXPECT_TRUE(Contains(RunError("main"), "Array setup incorrect"));
    One("push.d 2\nconv.d.v\npush.i 0\npushac\npush.i 1\nconv.i.v\nret.v\n");
    EXPECT_TRUE(Contains(RunError("main"), "variable is not an array"));
}

TEST_F(BreakOps, OwnerTokenAndSavedHolder)
{
    One("push.i 77\nsetowner\npush.i 1\nconv.i.v\nret.v\n");
    RValue r = Run("main");
    EXPECT_EQ(ArrayOwnerToken, 77);
    One("push.d 7\nconv.d.v\npush.i 1\npush.v local.$a$ array write\npush.i 2\npushac\nsavearef\npush.i 0\npopaf\n"
        "push.i 1\nconv.i.v\nret.v\n");
    r = Run("main");
    EXPECT_NE(VM_SavedArrayHolder(), nullptr);
    One("restorearef\npush.i 1\nconv.i.v\nret.v\n");
    r = Run("main");
    EXPECT_EQ(VM_SavedArrayHolder(), nullptr);
}

} // namespace
