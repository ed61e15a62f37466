// The save stream's reads: each takes exactly the bytes left, and a short or
// past-the-end read gives zero and sets the failure flag.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "Code/Code_Value.h"
#include "Run/Run_SaveStream.h"

namespace {

// Each read takes exactly the bytes left and refuses one byte fewer, giving
// zero and the failure flag.
TEST(SaveStreamRead, NeedsEveryByteItReads)
{
    struct Read {
        const char* what;
        size_t bytes;
        std::function<bool(SaveStream&)> read;  // true when the value came back whole
    };
    const Read reads[] = {
        {"s32", 4, [](SaveStream& s) { return s.GetS32() == -1; }},
        {"u32", 4, [](SaveStream& s) { return s.GetU32() == 0xFFFFFFFFu; }},
        {"f32", 4, [](SaveStream& s) { return std::isnan(s.GetF32()); }},
        {"f64", 8, [](SaveStream& s) { return std::isnan(s.GetF64()); }},
        {"u64 value", 8, [](SaveStream& s) {
             RValue v;
             s.Read(BUFFER_U64, &v);
             return v.v64 == -1;
         }},
        {"f64 value", 8, [](SaveStream& s) {
             RValue v;
             s.Read(BUFFER_F64, &v);
             return std::isnan(v.val);
         }},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.what);
        SaveStream whole(std::vector<uint8_t>(r.bytes, 0xFF));
        EXPECT_TRUE(r.read(whole));
        EXPECT_FALSE(whole.Failed());
        EXPECT_TRUE(whole.Exhausted());
        SaveStream shortOne(std::vector<uint8_t>(r.bytes - 1, 0xFF));
        EXPECT_FALSE(r.read(shortOne));
        EXPECT_TRUE(shortOne.Failed());
        // Past the end, too.
        SaveStream after(std::vector<uint8_t>(r.bytes, 0xFF));
        after.Seek(r.bytes + 1);
        EXPECT_FALSE(r.read(after));
        EXPECT_TRUE(after.Failed());
    }
    SaveStream text(std::vector<uint8_t>{'a', 'b', 0});
    EXPECT_EQ(text.GetString(), "ab");
    EXPECT_FALSE(text.Failed());
    SaveStream unterminated(std::vector<uint8_t>{'a', 'b'});
    EXPECT_EQ(unterminated.ReadString(), nullptr);
    EXPECT_TRUE(unterminated.Failed());
}

} // namespace
