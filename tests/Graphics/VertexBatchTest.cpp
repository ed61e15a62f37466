// The vertex batch as the device receives it: which requests share a draw,
// strip joins, the store's growth and margin, given-back vertices, and how
// flushes order draws, render states and the shader change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Graphics/Graphics_RenderState.h"
#include "Graphics/RecordedDrawing.h"

namespace {

DeviceTexture g_texA{1, 1, 101}, g_texB{1, 1, 102};

// Requests of 16-byte vertices whose x numbers them: 10 * request + vertex.
void Request(int32_t type, int32_t count, int32_t id, DeviceTexture* texture = &g_texA, int32_t format = 16)
{
    auto* v = static_cast<VertexPC*>(AllocVerts(type, texture, format, count));
    if (format != 16) return;
    for (int32_t i = 0; i < count; ++i) v[i] = {float(10 * id + i + 1), 0, 0, 0xFFFFFFFFu};
}

std::vector<int> Xs(const std::vector<VertexPC>& v)
{
    std::vector<int> xs;
    for (const VertexPC& p : v) xs.push_back(static_cast<int>(p.x));
    return xs;
}

using VertexBatch = RecordedDrawing;

TEST_F(VertexBatch, RequestsThatAgreeShareOneDrawInOrderAndAnyKeyChangeSplits)
{
    struct Case {
        const char* name;
        int32_t type2;
        DeviceTexture* texture2;
        int32_t format2;
        size_t draws;
    };
    const Case cases[] = {
        {"same keys", 4, &g_texA, 16, 1},     {"other type", 2, &g_texA, 16, 2},
        {"other texture", 4, &g_texB, 16, 2}, {"other layout", 4, &g_texA, 24, 2},
        {"line strips", 3, &g_texA, 16, 2},   {"fans", 6, &g_texA, 16, 2},
    };
    for (const Case& c : cases) {
        device.calls.clear();
        const int32_t type1 = c.type2 == 3 || c.type2 == 6 ? c.type2 : 4;
        Request(type1, 3, 1);
        Request(c.type2, 3, 2, c.texture2, c.format2);
        FlushBatch();
        const auto draws = Draws();
        ASSERT_EQ(draws.size(), c.draws) << c.name;
        if (c.draws == 1) {
            EXPECT_EQ(Xs(VerticesOf<VertexPC>(*draws[0])), (std::vector<int>{11, 12, 13, 21, 22, 23})) << c.name;
        }
    }
}

TEST_F(VertexBatch, TriangleStripsAreJoinedWithDegenerateVerticesKeepingEachWinding)
{
    struct Case {
        int32_t first, second;
        std::vector<int> xs;
    };
    const Case cases[] = {
        {4, 4, {11, 12, 13, 14, 14, 21, 21, 22, 23, 24}},
        {3, 4, {11, 12, 13, 13, 21, 21, 21, 22, 23, 24}},
    };
    for (const Case& c : cases) {
        device.calls.clear();
        Request(5, c.first, 1);
        Request(5, c.second, 2);
        FlushBatch();
        const auto draws = Draws();
        ASSERT_EQ(draws.size(), 1u);
        EXPECT_EQ(Describe(*draws[0]), "DrawBatch(5, 10, 16, 16)");
        EXPECT_EQ(Xs(VerticesOf<VertexPC>(*draws[0])), c.xs);
    }
}

TEST_F(VertexBatch, AStateSetBetweenRequestsAppliesToTheSecondOnly)
{
    Request(4, 3, 1);
    SetRenderState(g_RenderStates, RS_ZWriteEnable, 0);
    Request(4, 3, 2);
    FlushBatch();
    const std::vector<std::string> expected = {"SetTexture(0, 101)", "DrawBatch(4, 3, 16, 16)",
                                               "ApplyRenderState(4, 0)", "SetTexture(0, 101)",
                                               "DrawBatch(4, 3, 16, 16)"};
    EXPECT_EQ(device.Describe(), expected);
}

TEST_F(VertexBatch, GivenBackVerticesAreNotDrawn)
{
    Request(4, 60, 0);
    ReleaseUnusedVerts(18);
    FlushBatch();
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Draws()[0]->args[1], 42);
}

TEST_F(VertexBatch, AnEmptyFlushDrawsAndCountsNothingButAppliesStatesAndTheProgram)
{
    FlushBatch();  // whatever an earlier test left
    device.calls.clear();
    const int32_t before = BatchCount();
    SetRenderState(g_RenderStates, RS_CullMode, 2);
    SetPendingProgram(7);
    FlushBatch();
    EXPECT_EQ(BatchCount(), before);
    EXPECT_EQ(device.Describe(), (std::vector<std::string>{"ApplyRenderState(8, 2)", "UseProgram(7)"}));
    EXPECT_EQ(ActiveProgram(), 7);
    SetPendingProgram(-1);
    FlushBatch();
}

TEST_F(VertexBatch, AProgramRequestStartsANewBatchAndTakesEffectAfterTheQueuedDraw)
{
    Request(4, 3, 1);
    SetPendingProgram(3);
    Request(4, 3, 2);
    FlushBatch();
    SetPendingProgram(-1);
    FlushBatch();
    EXPECT_EQ(device.Describe(),
              (std::vector<std::string>{"SetTexture(0, 101)", "DrawBatch(4, 3, 16, 16)", "UseProgram(3)",
                                        "SetTexture(0, 101)", "DrawBatch(4, 3, 16, 16)", "UseProgram(-1)"}));
    // Asking for the program already requested changes nothing.
    device.calls.clear();
    SetPendingProgram(-1);
    FlushBatch();
    EXPECT_TRUE(device.calls.empty());
}

TEST_F(VertexBatch, TheStoreGrowsToAPowerOfTwoAndKeepsAMarginOfThree)
{
    FlushBatch();
    // A stride of 100 bytes (a plain value drawn as the 36-byte layout).
    const int64_t before = BatchStoreBytes();
    const int32_t count = static_cast<int32_t>(before / 100) + 1;
    ASSERT_LE(count, GetMaxBatchVertices());
    AllocVerts(4, nullptr, 100, count);
    int64_t expected = 1;
    while (expected < count * 100) expected <<= 1;
    EXPECT_EQ(BatchStoreBytes(), expected);
    FlushBatch();

    // Room left under the margin continues the batch without growing the
    // store; one vertex more does not continue it.
    const int32_t storeVerts = static_cast<int32_t>(BatchStoreBytes() / 16);
    for (const int32_t extra : {0, 1}) {
        device.calls.clear();
        Request(4, 1, 1);
        AllocVerts(4, &g_texA, 16, storeVerts - 3 - 1 + extra);
        FlushBatch();
        EXPECT_EQ(Draws().size(), extra ? 2u : 1u) << "extra " << extra;
        if (!extra) {
            EXPECT_EQ(BatchStoreBytes(), storeVerts * 16);
        }
    }
}

// The store never shrinks, so each case runs in a fresh process, with
// vertices of 1 KiB that the fixture's store holds only 16 of. A long run of
// same-key strips or lists must grow it into long batches rather than
// settle at a size that flushes every few requests.
TEST_F(VertexBatch, ARunOfShortStripsOrListsGrowsTheStoreIntoLongBatches)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int32_t type, count;
    };
    for (const Case c : {Case{5, 4}, Case{4, 6}}) {
        EXPECT_EXIT(
            {
                for (int32_t i = 0; i < 2000; ++i) Request(c.type, c.count, 1, &g_texA, 1024);
                FlushBatch();
                const size_t draws = Draws().size();
                fprintf(stderr, "%zu draws\n", draws);
                exit(draws <= 16 ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << "type " << c.type << ", " << c.count << " vertices";
    }
}

TEST_F(VertexBatch, AnUnknownVertexFormatIsLoggedAndItsBatchIsNotDrawn)
{
    testing::internal::CaptureStdout();
    AllocVerts(4, nullptr, 0x1000005, 3);
    FlushBatch();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid vertex format: 0x1000005\n");
    EXPECT_TRUE(Draws().empty());
    Batch_SetVertexFormatSizeHook([](int32_t id) { return id == 0x1000005 ? 20 : -1; });
    AllocVerts(4, nullptr, 0x1000005, 3);
    FlushBatch();
    Batch_SetVertexFormatSizeHook(nullptr);
    ASSERT_EQ(Draws().size(), 1u);
    EXPECT_EQ(Describe(*Draws()[0]), "DrawBatch(4, 3, 16777221, 20)");
}

} // namespace
