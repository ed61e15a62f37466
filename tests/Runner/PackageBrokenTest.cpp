// Broken packages give a clear error and a failed load, never a crash, a
// read outside the image or a hang.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "Code/Code_Error.h"
#include "Code/Code_Package.h"
#include "support/PackageTestSupport.h"
#include "toolkit/PackageBuilder.h"

namespace {

// Loads deliberately damaged packages and checks that they are refused with an error naming the
// spot. BasePackage gives one small valid image, and the damage table cuts or patches fresh copies
// of it through ChunkData, Get and Put. Further tests probe counts at the chunk end, reads at the
// image end, additional chunks, every prefix and random bytes. The patches rely on the layout of
// the base image, so changing its code or the order of its names moves what they hit.
std::vector<uint8_t> BasePackage()
{
    toolkit::PackageBuilder b;
    b.header.roomOrder = {0, 1};
    // The code gives the patches their targets: score occurs at two places, total at one, and
    // show_debug_message is called twice.
    b.AddCode("main", R"(
        push.v $score$
        push.i.e 1
        add.v.i
        pop.v.v $score$
        push.s "text"
        call.i show_debug_message 1
        call.i show_debug_message 1
        popz.v
        push.v global.$total$
        ret.v
    )");
    // Without a global initialiser there would be no entry for the GLOB cases to work on.
    b.AddGlobalInit("main");
    return b.Build();
}

// Returns the offset of the chunk's content, so its length word lies 4 bytes before and its tag 8
// bytes before. The walk starts behind the FORM tag and length, and steps over each chunk by its
// 8-byte header plus its length. An absent tag fails the test and gives 0, which is not a usable
// offset.
uint32_t ChunkData(const std::vector<uint8_t>& p, const char* tag)
{
    size_t o = 8;
    // A whole header must remain before the tag and length are read.
    while (o + 8 <= p.size()) {
        uint32_t len;
        memcpy(&len, &p[o + 4], 4);
        if (memcmp(&p[o], tag, 4) == 0) return static_cast<uint32_t>(o + 8);
        o += 8 + len;
    }
    ADD_FAILURE() << "no chunk " << tag;
    return 0;
}

// Copying with memcpy allows any alignment. Nothing checks the range, so four bytes must exist
// from the given offset on.
void Put(std::vector<uint8_t>& p, size_t at, uint32_t v) { memcpy(&p[at], &v, 4); }
uint32_t Get(const std::vector<uint8_t>& p, size_t at)
{
    uint32_t v;
    memcpy(&v, &p[at], 4);
    return v;
}
// The FORM length counts everything behind the first 8 bytes. Calling this after a cut gets the
// package past the length check, so that a later check has to find the damage. The package must
// hold at least 8 bytes, or the subtraction wraps round.
void FixFormLength(std::vector<uint8_t>& p) { Put(p, 4, static_cast<uint32_t>(p.size() - 8)); }

// This is the control for the table below: if the base did not load, every damaged copy would fail
// for a reason of its own.
TEST(PackageLoad, TheUntouchedBasePackageLoads)
{
    std::string log;
    EXPECT_TRUE(pkgtest::Load(BasePackage(), &log)) << log;
}

struct Broken {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;  // part of the "Error: " line
};

// ChunkData gives the count in CODE, STRG, FUNC and GLOB, and the length is 4 bytes before. VARI
// has 12 bytes ahead of its 20-byte records, which hold the name at 0, the slot at 8, the
// occurrences at 12 and the chain start at 16. Score comes first and total second, hence the added
// 20. A FUNC record has 12 bytes, with the occurrences at 4 and the chain at 8. A string record
// starts with its length, so raising that by one moves the terminator check off the zero byte.
const Broken kBroken[] = {
    {"cut short, FORM length unchanged", [](auto& p) { p.resize(p.size() - 7); }, "does not match the file size"},
    {"cut inside a chunk", [](auto& p) { p.resize(p.size() - 7); FixFormLength(p); }, "runs past the end of the package"},
    {"cut inside a chunk header", [](auto& p) { p.resize(ChunkData(p, "VARI") - 5); FixFormLength(p); }, "is cut off"},
    {"FORM length too large", [](auto& p) { Put(p, 4, Get(p, 4) + 4); }, "does not match the file size"},
    {"not a package", [](auto& p) { memcpy(&p[0], "RIFF", 4); }, "no FORM tag"},
    {"too short", [](auto& p) { p.resize(8); FixFormLength(p); }, "too short"},
    {"chunk running past the end", [](auto& p) { Put(p, ChunkData(p, "CODE") - 4, 0x7FFFFFF0u); }, "chunk CODE: length"},
    {"CODE count larger than the data", [](auto& p) { Put(p, ChunkData(p, "CODE"), 0x40000000u); }, "chunk CODE: entry count"},
    {"CODE entry outside the chunk", [](auto& p) { Put(p, ChunkData(p, "CODE") + 4, 3); }, "chunk CODE: entry 0"},
    {"byte code running past the chunk", [](auto& p) { Put(p, Get(p, ChunkData(p, "CODE") + 4) + 4, 0x10000000u); }, "chunk CODE: byte code of entry 0"},
    {"STRG count larger than the data", [](auto& p) { Put(p, ChunkData(p, "STRG"), 0xFFFFFFFFu); }, "chunk STRG: string count"},
    {"string record outside the package", [](auto& p) { Put(p, ChunkData(p, "STRG") + 4, 0xFFFFFFF0u); }, "chunk STRG: word at offset 4294967280"},
    {"string without its terminator", [](auto& p) { const uint32_t r = Get(p, ChunkData(p, "STRG") + 4); Put(p, r, Get(p, r) + 1); }, "chunk STRG: string 0 is not terminated"},
    {"variable chain leading outside the image", [](auto& p) { Put(p, ChunkData(p, "VARI") + 12 + 16, 0xFFFFFF00u); }, "chunk VARI: link chain of score leads to offset"},
    {"variable chain leading outside the code", [](auto& p) { Put(p, ChunkData(p, "VARI") + 12 + 16, ChunkData(p, "STRG")); }, "outside the code"},
    {"variable occurrences larger than the code", [](auto& p) { Put(p, ChunkData(p, "VARI") + 12 + 12, 0x7FFFFFFFu); }, "more than the code can hold"},
    {"variable chain longer than its places", [](auto& p) { Put(p, ChunkData(p, "VARI") + 12 + 20 + 12, 2); }, "link chain of total comes back"},
    {"variable name outside the image", [](auto& p) { Put(p, ChunkData(p, "VARI") + 12, 0xFFFFFFF0u); }, "chunk VARI: text"},
    {"variable slot beyond the id range", [](auto& p) { Put(p, ChunkData(p, "VARI") + 12 + 8, 0x7FFFFFFAu); }, "chunk VARI: slot 2147483642 of score is out of range"},
    {"variable counts larger than the package", [](auto& p) { Put(p, ChunkData(p, "VARI") + 4, 0x7FFFFFFFu); }, "chunk VARI: variable counts"},
    {"FUNC count larger than the data", [](auto& p) { Put(p, ChunkData(p, "FUNC"), 0x10000000u); }, "chunk FUNC: function count"},
    {"function chain leading outside the image", [](auto& p) { Put(p, ChunkData(p, "FUNC") + 4 + 8, 0x80000000u); }, "chunk FUNC: link chain of show_debug_message"},
    {"function chain running on past its places", [](auto& p) { Put(p, ChunkData(p, "FUNC") + 4 + 4, 3); }, "chunk FUNC: link chain of show_debug_message"},
    {"local-name count larger than the data", [](auto& p) { Put(p, ChunkData(p, "FUNC") + 4 + 12, 0x01000000u); }, "chunk FUNC: local-name count"},
    {"GLOB count larger than the data", [](auto& p) { Put(p, ChunkData(p, "GLOB"), 0x20000000u); }, "chunk GLOB: count"},
    {"room order count larger than the header", [](auto& p) { Put(p, ChunkData(p, "GEN8") + 4 * 32, 0x10000000u); }, "chunk GEN8: room order count"},
    {"header without a project name", [](auto& p) { Put(p, ChunkData(p, "GEN8") + 40, 0); }, "project name is missing"},
    {"code chunk before the header", [](auto& p) { memcpy(&p[ChunkData(p, "GEN8") - 8], "DAFL", 4); }, "chunk CODE: comes before the header chunk"},
};

class BrokenPackage : public testing::TestWithParam<Broken> {};

TEST_P(BrokenPackage, FailsWithAClearError)
{
    std::vector<uint8_t> p = BasePackage();
    ASSERT_FALSE(p.empty());
    // Each case damages its own newly built image, so no patch can affect another case.
    GetParam().damage(p);
    std::string log;
    // Load must return false here. An exception escaping from it would fail the test as well.
    EXPECT_FALSE(pkgtest::Load(p, &log));
    EXPECT_NE(log.find(std::string("Error: ")), std::string::npos) << log;
    EXPECT_NE(log.find(GetParam().message), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Table, BrokenPackage, testing::ValuesIn(kBroken),
                         [](const testing::TestParamInfo<Broken>& info) {
                             std::string n = info.param.name;
                             for (char& c : n) {
                                 // Test names may hold only letters, digits and underscores, so
                                 // "cut short, FORM length unchanged" becomes
                                 // cut_short__FORM_length_unchanged. Names in the table must stay
                                 // different after this replacement. The cast is needed because
                                 // isalnum is undefined for negative values.
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return n;
                         });

// A count that fills its chunk exactly passes the count check (whatever the
// records then hold); one more is refused by it.
TEST(PackageLoad, CountsAreCheckedExactlyAtTheChunkEnd)
{
    struct Count {
        const char* tag;
        uint32_t countAt;  // from the chunk data
        uint32_t tableAt;  // where the records start
        uint32_t recordSize;
        const char* message;
        bool locals = false;  // on a package whose one unit has locals
    };
    // Offsets count from the chunk's content. In FUNC, 4 + 12 steps over the function count and
    // the single function record to the local-name count. In the last row there are no functions,
    // so the local-name count is at 4, the row's own local count at 8, and its entries begin at
    // 16.
    const Count counts[] = {
        {"CODE", 0, 4, 4, "chunk CODE: entry count"},
        {"STRG", 0, 4, 4, "chunk STRG: string count"},
        {"FUNC", 0, 4, 12, "chunk FUNC: function count"},
        {"GEN8", 4 * 32, 4 * 32 + 4, 4, "chunk GEN8: room order count"},
        {"GLOB", 0, 4, 4, "chunk GLOB: count"},
        // After the one function: the local-name rows, two words at least each.
        {"FUNC", 4 + 12, 4 + 12 + 4, 8, "chunk FUNC: local-name count"},
        // No function, one row: its locals, two words each.
        {"FUNC", 4 + 4, 4 + 4 + 8, 8, "chunk FUNC: local count", true},
    };
    toolkit::PackageBuilder withLocals;
    // This unit calls no function and uses two locals, which leaves a function table of length
    // zero and one row of local names.
    withLocals.AddCode("main", "push.d 1\npop.v.d local.$i$\npush.d 2\npop.v.d local.$j$\nexit.i\n");
    for (const Count& c : counts) {
        SCOPED_TRACE(c.message);
        const std::vector<uint8_t> base = c.locals ? withLocals.Build() : BasePackage();
        const uint32_t data = ChunkData(base, c.tag);
        // The word before the content is the chunk length. What remains behind the start of the
        // table is divided by the record size and rounded down: with 30 bytes, a table at 4 and
        // 12-byte records, 26 / 12 gives 2, so 2 must pass and 3 must be refused.
        const uint32_t fits = (Get(base, data - 4) - c.tableAt) / c.recordSize;
        for (const uint32_t count : {fits, fits + 1}) {
            std::vector<uint8_t> p = base;
            Put(p, data + c.countAt, count);
            std::string log;
            const bool loaded = pkgtest::Load(p, &log);
            // The message must appear exactly when the count is one too many. At the largest
            // fitting count the load may still fail, since the enlarged table can take in bytes
            // that are no records, so the result is tested only above the limit.
            EXPECT_EQ(log.find(c.message) != std::string::npos, count > fits) << count << "\n" << log;
            if (count > fits) {
                EXPECT_FALSE(loaded);
            }
        }
    }
}

// Every read through the view: one ending exactly at the image end is
// taken, one byte further is refused.
TEST(PackageView, ReadsEndAtTheImageEnd)
{
    // The image is all zeros, so a text starting at the last byte finds its terminator there and
    // is empty.
    uint8_t image[16] = {};
    image[15] = 0;
    PackageView v(image, sizeof image);
    // The name set here is put in front of the error text, which the check at the bottom looks
    // for.
    v.SetChunk("TEST");
    struct Read {
        const char* what;
        std::function<void()> read;
        bool inside;
    };
    // The cases come in pairs on either side of the limit. An array of 3 records of 4 bytes from
    // offset 4 ends at 4 + 12 = 16 and fits, while a fourth would end at 20. An empty block may
    // start at 16, but not at 17, although it would read nothing.
    const Read reads[] = {
        {"byte at the last offset", [&] { v.U8(15); }, true},
        {"byte past the end", [&] { v.U8(16); }, false},
        {"half word ending at the end", [&] { v.U16(14); }, true},
        {"half word one byte past", [&] { v.U16(15); }, false},
        {"word ending at the end", [&] { v.U32(12); }, true},
        {"word one byte past", [&] { v.U32(13); }, false},
        {"block of the whole image", [&] { v.Ptr(0, 16); }, true},
        {"block one byte longer", [&] { v.Ptr(0, 17); }, false},
        {"empty block at the end", [&] { v.Ptr(16, 0); }, true},
        {"empty block past the end", [&] { v.Ptr(17, 0); }, false},
        {"array filling the image", [&] { v.CheckArray(4, 3, 4, "array"); }, true},
        {"array one record too long", [&] { v.CheckArray(4, 4, 4, "array"); }, false},
        {"text ending at the last byte", [&] { v.Text(15); }, true},
        {"text past the end", [&] { v.Text(16); }, false},
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.what);
        if (r.inside) {
            EXPECT_NO_THROW(r.read());
        } else {
            try {
                r.read();
                // Reached only when the read did not throw. The failure is recorded without
                // leaving the loop, so the remaining cases still run.
                ADD_FAILURE() << "the read was taken";
            } catch (const PackageError& e) {
                EXPECT_NE(std::string(e.message).find("chunk TEST: "), std::string::npos) << e.message;
            }
        }
    }
}

TEST(PackageLoad, UnknownChunkIsLoggedTheWalkGoesOnAndTheLoadFails)
{
    toolkit::PackageBuilder b;
    b.AddRawChunk("ZZZZ", {1, 2, 3, 4});
    b.AddRawChunk("DAFL", {});  // a chunk of length 0 is skipped
    // This chunk is placed last on purpose: its own log line can appear only if the walk got past
    // both the unknown chunk and the empty one.
    b.AddRawChunk("NINE", {0, 0, 0, 0});
    std::string log;
    EXPECT_FALSE(pkgtest::Load(b.Build(), &log));
    // 'Z' is 0x5A: the tag read as one little-endian word is 0x5A5A5A5A.
    EXPECT_NE(log.find("unknown Chunk ZZZZ:1515870810\n"), std::string::npos) << log;
    // The walk went on past the unknown chunk.
    EXPECT_NE(log.find("Nine-slice resource type not handled yet\n"), std::string::npos) << log;
}

TEST(PackageLoad, ShortCountChunksAreRefused)
{
    for (const char* tag : {"GLOB", "QVEN", "TPAG", "TXTR"}) {
        toolkit::PackageBuilder b;
        // Two bytes cannot hold the four-byte count that these chunks begin with.
        b.AddRawChunk(tag, {1, 0});
        std::string log;
        EXPECT_FALSE(pkgtest::Load(b.Build(), &log)) << tag;
        EXPECT_NE(log.find(std::string("Error: chunk ") + tag + ": too short"), std::string::npos) << log;
    }
}

TEST(PackageLoad, KnownChunkWithoutReaderIsReadOver)
{
    toolkit::PackageBuilder b;
    // Unlike an unknown tag, a known one that has no reader does not make the load fail.
    b.AddRawChunk("SPRT", {0, 0, 0, 0});
    std::string log;
    EXPECT_TRUE(pkgtest::Load(b.Build(), &log)) << log;
}

TEST(PackageLoad, ReversedFormTagIsAccepted)
{
    std::vector<uint8_t> p = BasePackage();
    // Only the tag is reversed. The lengths and contents keep their byte order.
    memcpy(&p[0], "MROF", 4);
    EXPECT_TRUE(pkgtest::Load(p));
}

TEST(PackageLoad, UnresolvedFunctionNameIsALoadError)
{
    toolkit::PackageBuilder b;
    b.AddCode("main", "call.i no_such_function 0\npopz.v\n");
    try {
        // This error leaves Load as an exception, while damaged structure makes it return false,
        // so the call needs its own try block.
        pkgtest::Load(b.Build());
        FAIL() << "the load went on";
    } catch (const BRQVLException& e) {
        EXPECT_STREQ(e.message, "Error on load\nUnable to find function no_such_function\n");
    }
}

// Every prefix of a package, and random damage to it, ends in a clean
// result: the sanitizers watch for reads outside the image.
TEST(PackageLoad, EveryPrefixFailsCleanly)
{
    const std::vector<uint8_t> base = BasePackage();
    // The loop stops one byte short of the full package, which would load.
    for (size_t n = 0; n < base.size(); ++n) {
        std::vector<uint8_t> p(base.begin(), base.begin() + static_cast<long>(n));
        // A corrected length lets the longer prefixes through the file size check, so the cut
        // itself has to be found. Prefixes below 8 bytes have no complete length word to correct.
        if (p.size() >= 8) FixFormLength(p);
        EXPECT_FALSE(pkgtest::Load(p)) << "prefix of " << n << " bytes";
    }
}

TEST(PackageLoad, RandomDamageNeverCrashes)
{
    const std::vector<uint8_t> base = BasePackage();
    // The fixed seed gives the same damage in every run, so a failing round can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> p = base;
        const int hits = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < hits; ++i) {
            // The first 8 bytes are spared. Damage to the FORM tag or length would end the load
            // before any chunk was looked at.
            const size_t at = 8 + random() % (p.size() - 8);
            // About a third of the hits write 0xFF, which tends to turn counts, lengths and
            // offsets into very large values.
            p[at] = static_cast<uint8_t>(random() % 3 == 0 ? 0xFF : random());
        }
        try {
            // The result is ignored because some damage is harmless, such as a changed letter in a
            // text, and the package may then load.
            pkgtest::Load(p);
        } catch (const BRQVLException&) {
            // A damaged function name is reported through the run-time error path.
        }
    }
}

} // namespace
