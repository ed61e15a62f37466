// The vertex-format built-ins through the registry: layouts, ids, the
// element limit and its exception, the builder's errors, and deletion
// dropping the lookup cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Graphics/Graphics_Services.h"
#include "Graphics/VertexFormat.h"

namespace {

// What one built-in call left behind: an empty error means no BRQVLException reached Call, and
// value is the result's number, 0 unless the built-in wrote another.
struct Outcome {
    double value = 0;
    std::string error;
};

// Finds the built-in by name in the registry, so a missing registration fails here too. The real
// number of arguments is passed on, not the declared argc, which is how vertex_format_begin with
// {1} gets to report its illegal count.
Outcome Call(const char* name, std::vector<double> numbers = {})
{
    int32_t id = -1;
    EXPECT_TRUE(FindFunctionIndex(name, &id)) << name;
    const char* found = nullptr;
    BuiltinFunction fn = nullptr;
    int32_t argc = 0;
    GetBuiltinFunction(id, &found, &fn, &argc);
    std::vector<RValue> args;
    for (double d : numbers) {
        RValue v;
        SetReal(&v, d);
        args.push_back(v);
    }
    Outcome o;
    RValue result;
    // A built-in that throws or writes no result then reads back as 0.
    SetReal(&result, 0);
    g_CurrentBuiltinName = name;
    try {
        fn(result, nullptr, nullptr, static_cast<int32_t>(args.size()), args.data());
    } catch (const BRQVLException& e) {
        o.error = e.message;
    }
    // Reached after a caught exception as well, so a refused call does not leave its name set for
    // the next one.
    g_CurrentBuiltinName = "";
    o.value = result.val;
    return o;
}

// The builder's open format outlives a test, while the registry is rebuilt for each one.
// Registration has to come before the clean-up in SetUp, because Call looks vertex_format_end up
// by name.
class VertexFormats : public testing::Test {
protected:
    void SetUp() override
    {
        FreeBuiltins();
        RegisterVertexFormatFunctions();
        // A format left open by an earlier test is closed first.
        if (VertexFormat_IsOpen()) Call("vertex_format_end");
    }
    void TearDown() override { FreeBuiltins(); }
};

// The 20 bytes are position 8, colour 4 and texture coordinate 8, packed without gaps, so the
// offsets run 0, 8, 12.
TEST_F(VertexFormats, PositionColourTexcoordMakeATwentyByteFormatWithPackedOffsets)
{
    EXPECT_EQ(Call("vertex_format_begin").error, "");
    Call("vertex_format_add_position");
    Call("vertex_format_add_colour");
    Call("vertex_format_add_textcoord");
    const Outcome end = Call("vertex_format_end");
    ASSERT_EQ(end.error, "");
    const auto id = static_cast<uint32_t>(end.value);
    // The top byte of an id holds the format bit and nothing else; the count lives in the low 24
    // bits.
    EXPECT_EQ(id & 0xFF000000u, kVertexFormatIdBit);
    const VertexFormat* f = VertexFormat_Find(id);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->byteSize, 20);
    ASSERT_EQ(f->elements.size(), 3u);
    EXPECT_EQ(f->elements[1].offset, 8);
    EXPECT_EQ(f->elements[2].offset, 12);
    EXPECT_EQ(f->usageMask, (1u << kVuPosition) | (1u << kVuColour) | (1u << kVuTexCoord));
    // One bit for each of the three named elements: 1 + 2 + 4.
    EXPECT_EQ(f->flags, 7u);
    EXPECT_TRUE(f->attribs[1].normalised);
    EXPECT_EQ(VertexFormat_Stride(static_cast<int32_t>(id)), 20);

    // Ids count up; a deleted one is gone from the cache too.
    Call("vertex_format_begin");
    Call("vertex_format_add_custom", {5, 6});  // usage 6 is kept as a texture coordinate
    const auto second = static_cast<uint32_t>(Call("vertex_format_end").value);
    EXPECT_EQ(second, id + 1);
    EXPECT_EQ(VertexFormat_Find(second)->elements[0].usage, kVuTexCoord);
    EXPECT_NE(VertexFormat_Find(id), nullptr);  // cached
    Call("vertex_format_delete", {static_cast<double>(id)});
    EXPECT_EQ(VertexFormat_Find(id), nullptr);
    // The stride of an id that names no format is 1, not 0 or a negative value.
    EXPECT_EQ(VertexFormat_Stride(static_cast<int32_t>(id)), 1);
    Call("vertex_format_delete", {static_cast<double>(second)});
}

// Each named element takes one bit of a 32-bit flag word, so the 33rd is refused. A custom element
// past that point is stored with flagBit 0 and leaves the full word as it is.
TEST_F(VertexFormats, ThirtyTwoNamedElementsAreTheLimitButCustomOnesGoOnWithoutAFlag)
{
    Call("vertex_format_begin");
    for (int i = 0; i < 32; ++i) ASSERT_EQ(Call("vertex_format_add_normal").error, "") << i;
    EXPECT_EQ(Call("vertex_format_add_normal").error, "vertex_format_add_normal(): Too many elements");
    // Both spellings report under the colour name, so the expected text differs from the name
    // called.
    EXPECT_EQ(Call("vertex_format_add_color").error, "vertex_format_add_colour(): Too many elements");
    EXPECT_EQ(Call("vertex_format_add_custom", {1, 1}).error, "");
    const auto id = static_cast<uint32_t>(Call("vertex_format_end").value);
    const VertexFormat* f = VertexFormat_Find(id);
    ASSERT_EQ(f->elements.size(), 33u);
    EXPECT_EQ(f->elements[32].flagBit, 0u);
    EXPECT_EQ(f->flags, 0xFFFFFFFFu);
    // 32 normals of 12 bytes and one custom element of 4 make 388; the two refused calls added
    // nothing.
    EXPECT_EQ(f->byteSize, 32 * 12 + 4);
    Call("vertex_format_delete", {static_cast<double>(id)});
}

// The closed cases must run first and none of them may open a format, or the later rows would meet
// a different builder state.
TEST_F(VertexFormats, TheBuilderRefusesWhatItCannotDo)
{
    struct Case {
        const char* name;
        std::vector<double> args;
        const char* error;
    };
    // With no format open.
    const Case closed[] = {
        {"vertex_format_end", {}, "vertex_format_end(): Can't end format, you haven't started one yet."},
        {"vertex_format_add_position_3d", {}, "vertex_format_add_position_3d(): haven't started a new format."},
        {"vertex_format_add_texcoord", {}, "vertex_format_add_textcoord(): haven't started a new format."},
        {"vertex_format_add_custom", {1, 1}, "vertex_format_add_custom(): haven't started a new format."},
        {"vertex_format_begin", {1}, "vertex_format_begin(): Illegal argument count"},
    };
    for (const Case& c : closed) EXPECT_EQ(Call(c.name, c.args).error, c.error) << c.name;
    EXPECT_FALSE(VertexFormat_IsOpen());
    // With one open.
    Call("vertex_format_begin");
    // Types are tried just outside the accepted 1 to 6 and usages at 0 and 15. The repeated begin
    // must fail without disturbing the format that is already open.
    const Case open[] = {
        {"vertex_format_begin", {}, "vertex_format_begin(): Can't start a new format, still creating another one."},
        {"vertex_format_add_custom", {0, 1}, "vertex_format_add_custom(): illegal types"},
        {"vertex_format_add_custom", {7, 1}, "vertex_format_add_custom(): illegal types"},
        {"vertex_format_add_custom", {1, 0}, "vertex_format_add_custom(): illegal usage"},
        {"vertex_format_add_custom", {1, 15}, "vertex_format_add_custom(): illegal usage"},
    };
    for (const Case& c : open) EXPECT_EQ(Call(c.name, c.args).error, c.error) << c.name;
    // The first format stays open and empty.
    const auto id = static_cast<uint32_t>(Call("vertex_format_end").value);
    // Zero bytes shows that no refused call left a partial element behind.
    EXPECT_EQ(VertexFormat_Find(id)->byteSize, 0);
    Call("vertex_format_delete", {static_cast<double>(id)});
    // Deleting an id that names no format raises no error.
    EXPECT_EQ(Call("vertex_format_delete", {12345}).error, "");
}

} // namespace
