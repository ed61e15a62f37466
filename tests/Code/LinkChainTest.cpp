// Linking of variable and function references in code large enough to be
// swept in several windows: chains that jump back and forth between windows
// link exactly as the same chains in ascending order do, and a chain that
// comes back or leaves the code far into the sweep is still refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Code/Code_Load.h"
#include "Code/Code_Package.h"
#include "Code/Code_Variable.h"
#include "Runner/Runner_Load.h"
#include "VMFixture.h"
#include "support/PackageTestSupport.h"
#include "support/ScratchArea.h"
#include "toolkit/PackageBuilder.h"

namespace {

uint32_t Get(const std::vector<uint8_t>& p, size_t at)
{
    uint32_t v;
    memcpy(&v, &p[at], 4);
    return v;
}
void Put(std::vector<uint8_t>& p, size_t at, uint32_t v) { memcpy(&p[at], &v, 4); }

struct ChunkSpan {
    uint32_t data = 0;
    uint32_t length = 0;
};

ChunkSpan FindChunk(const std::vector<uint8_t>& p, const char* tag)
{
    size_t o = 8;
    while (o + 8 <= p.size()) {
        const uint32_t len = Get(p, o + 4);
        if (memcmp(&p[o], tag, 4) == 0) return {static_cast<uint32_t>(o + 8), len};
        o += 8 + len;
    }
    ADD_FAILURE() << "no chunk " << tag;
    return {};
}

// One chain as the package holds it: where its count and first place are
// stored, and every place in chain order.
struct ChainRecord {
    std::string name;
    size_t countAt;
    size_t firstAt;
    bool variable;
    std::vector<int64_t> places;
};

struct Layout {
    int distanceBits;  // of variable operands
    std::vector<ChainRecord> chains;
};

int32_t Distance(uint32_t operand, int bits)
{
    const int shift = 32 - bits;
    return static_cast<int32_t>(operand << shift) >> shift;
}

void Follow(const std::vector<uint8_t>& p, ChainRecord& c, int bits)
{
    int64_t place = Get(p, c.firstAt) + (!c.variable && bits == 29 ? 4 : 0);
    for (uint32_t n = Get(p, c.countAt); n > 0; --n) {
        c.places.push_back(place);
        const uint32_t operand = Get(p, static_cast<size_t>(place) + (c.variable ? 4 : 0));
        place += c.variable ? Distance(operand, bits) : static_cast<int32_t>(operand);
    }
}

Layout ReadLayout(const std::vector<uint8_t>& p, bool newFormat)
{
    Layout l;
    l.distanceBits = newFormat ? 28 : 29;
    const ChunkSpan vari = FindChunk(p, "VARI");
    const size_t varRecord = newFormat ? 20 : 12;
    for (size_t e = vari.data + (newFormat ? 12 : 0); e + varRecord <= vari.data + vari.length; e += varRecord) {
        const size_t tail = e + varRecord - 8;
        l.chains.push_back({reinterpret_cast<const char*>(&p[Get(p, e)]), tail, tail + 4, true, {}});
    }
    const ChunkSpan func = FindChunk(p, "FUNC");
    const uint32_t funcs = newFormat ? Get(p, func.data) : func.length / 12;
    for (uint32_t i = 0; i < funcs; ++i) {
        const size_t e = func.data + (newFormat ? 4 : 0) + 12ull * i;
        l.chains.push_back({reinterpret_cast<const char*>(&p[Get(p, e)]), e + 4, e + 8, false, {}});
    }
    for (ChainRecord& c : l.chains) Follow(p, c, l.distanceBits);
    return l;
}

// Writes chain c in the order of its places vector; the last place gets
// the distance `tail`.
void WriteChain(std::vector<uint8_t>& p, const ChainRecord& c, int bits, int32_t tail)
{
    const int64_t firstBias = !c.variable && bits == 29 ? 4 : 0;
    Put(p, c.firstAt, static_cast<uint32_t>(c.places.front() - firstBias));
    Put(p, c.countAt, static_cast<uint32_t>(c.places.size()));
    const uint32_t distMask = (1u << bits) - 1;
    for (size_t i = 0; i < c.places.size(); ++i) {
        const int32_t d = i + 1 < c.places.size() ? static_cast<int32_t>(c.places[i + 1] - c.places[i]) : tail;
        const size_t at = static_cast<size_t>(c.places[i]) + (c.variable ? 4 : 0);
        const uint32_t word = c.variable ? (Get(p, at) & ~distMask) | (static_cast<uint32_t>(d) & distMask)
                                         : static_cast<uint32_t>(d);
        Put(p, at, word);
    }
}

std::string UnitText(int salt, bool calls = true)
{
    std::string t;
    for (int i = 0; i < 200; ++i) {
        const int v = (i * 5 + salt) % 12;
        t += "push.v $v" + std::to_string(v) + "$\n";
        t += "push.v global.$g" + std::to_string((v + salt) % 6) + "$\n";
        t += "add.v.v\n";
        t += "pop.v.v $v" + std::to_string((v + 1) % 12) + "$\n";
        t += "push.d 2.500000\n";
        if (calls) {
            t += "call.i string 1\n";
            t += "call.i show_debug_message 1\n";
        } else {
            t += "conv.d.v\n";
        }
        t += "pop.v.v $v" + std::to_string((v + 7) % 12) + "$\n";
    }
    return t;
}

// About 400 KB of byte code: several windows of the sweep.
std::vector<uint8_t> LargePackage(int version)
{
    toolkit::PackageBuilder b;
    b.header.bytecodeVersion = static_cast<uint8_t>(version);
    for (int u = 0; u < 32; ++u) b.AddCode("unit" + std::to_string(u), UnitText(u));
    return b.Build();
}

// The linked byte code, with the distance bits above the id cleared in the
// variable operands: they keep whatever the last distance held there.
std::vector<uint8_t> LinkedCode(const std::vector<uint8_t>& package, const Layout& l, std::string* log)
{
    if (!pkgtest::Load(package, log)) return {};
    std::vector<uint8_t> image(Runner_PackageImage(), Runner_PackageImage() + Runner_PackageSize());
    const uint32_t distMask = (1u << l.distanceBits) - 1;
    for (const ChainRecord& c : l.chains) {
        if (!c.variable) continue;
        for (int64_t place : c.places) {
            const size_t at = static_cast<size_t>(place) + 4;
            Put(image, at, Get(image, at) & ~(distMask & ~0x07FFFFFFu));
        }
    }
    const ChunkSpan code = FindChunk(image, "CODE");
    return std::vector<uint8_t>(image.begin() + code.data, image.begin() + code.data + code.length);
}

class LinkChainSweep : public testing::TestWithParam<int> {};

TEST_P(LinkChainSweep, ShuffledChainsLinkAsAscendingOnes)
{
    const std::vector<uint8_t> ascending = LargePackage(GetParam());
    ASSERT_GT(FindChunk(ascending, "CODE").length, 256u * 1024);
    const Layout layout = ReadLayout(ascending, GetParam() > 14);
    ASSERT_EQ(layout.chains.size(), 12u + 6u + 2u);
    std::string log;
    const std::vector<uint8_t> expected = LinkedCode(ascending, layout, &log);
    ASSERT_FALSE(expected.empty()) << log;

    // Every chain visits its places in a random order: back and forth over
    // windows already swept and windows still ahead.
    std::vector<uint8_t> shuffled = ascending;
    std::mt19937 random(1234);
    Layout order = layout;
    for (ChainRecord& c : order.chains) {
        std::shuffle(c.places.begin(), c.places.end(), random);
        WriteChain(shuffled, c, order.distanceBits, 0);
    }
    ASSERT_NE(shuffled, ascending);
    const std::vector<uint8_t> linked = LinkedCode(shuffled, order, &log);
    ASSERT_FALSE(linked.empty()) << log;
    EXPECT_TRUE(linked == expected);
}

TEST_P(LinkChainSweep, LateFaultsAreRefused)
{
    const std::vector<uint8_t> ascending = LargePackage(GetParam());
    const Layout layout = ReadLayout(ascending, GetParam() > 14);
    const ChunkSpan code = FindChunk(ascending, "CODE");
    for (const ChainRecord& c : layout.chains) {
        const int64_t last = c.places.back();
        const uint64_t operandDelta = c.variable ? 4 : 0;
        const uint32_t placeBytes = c.variable ? 8 : 4;
        struct Case {
            int64_t next;
            std::string message;
        } cases[] = {
            // From the last window back to the first place.
            {c.places.front(), "link chain of " + c.name + " comes back to offset " +
                                   std::to_string(c.places.front() + static_cast<int64_t>(operandDelta))},
            {int64_t{code.data} + code.length, "link chain of " + c.name + " leads to offset " +
                                                  std::to_string(code.data + code.length) + ", outside the code"},
            {int64_t{code.data} - 4, "link chain of " + c.name + " leads to offset " + std::to_string(code.data - 4) +
                                         ", outside the code"},
            // A place whose operand would end one byte past the code.
            {int64_t{code.data} + code.length - placeBytes + 1,
             "link chain of " + c.name + " leads to offset " +
                 std::to_string(code.data + code.length - placeBytes + 1) + ", outside the code"},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(c.name + ": " + k.message);
            std::vector<uint8_t> p = ascending;
            ChainRecord longer = c;
            WriteChain(p, longer, layout.distanceBits, static_cast<int32_t>(k.next - last));
            Put(p, c.countAt, static_cast<uint32_t>(c.places.size() + 1));
            std::string log;
            EXPECT_FALSE(pkgtest::Load(p, &log));
            EXPECT_NE(log.find("Error: chunk " + std::string(c.variable ? "VARI" : "FUNC") + ": " + k.message),
                      std::string::npos)
                << log;
        }
    }
}

// Variables wait to be linked in one sweep with the functions; older byte
// code that calls nothing has an empty function chunk, which the data pass
// skips, and its variables are still linked when the pass ends.
TEST(LinkChainSweep, VariablesOfAPackageWithoutFunctionsAreLinked)
{
    toolkit::PackageBuilder b;
    b.header.bytecodeVersion = 14;
    for (int u = 0; u < 32; ++u) b.AddCode("unit" + std::to_string(u), UnitText(u, false));
    const std::vector<uint8_t> package = b.Build();
    ASSERT_EQ(FindChunk(package, "FUNC").length, 0u);
    const Layout layout = ReadLayout(package, false);
    ASSERT_EQ(layout.chains.size(), 12u + 6u);
    std::string log;
    ASSERT_TRUE(pkgtest::Load(package, &log)) << log;
    const std::vector<uint8_t> image(Runner_PackageImage(), Runner_PackageImage() + Runner_PackageSize());
    for (const ChainRecord& c : layout.chains) {
        const uint32_t id = static_cast<uint32_t>(FindOrAddVariable(c.name.c_str()));
        for (int64_t place : c.places) {
            ASSERT_EQ(Get(image, static_cast<size_t>(place) + 4) & 0x07FFFFFFu, id) << c.name << " at " << place;
        }
    }
}

// The package loaded as the runner loads it, from the file game.unx in dir:
// whether the file was read and the package loaded, and the load's log.
struct FileLoad {
    bool read = false;
    bool loaded = false;
    std::string log;
};
FileLoad LoadFromFile(ScratchDir& dir, const std::vector<uint8_t>& package)
{
    dir.Put("game.unx", std::string(package.begin(), package.end()));
    testing::internal::CaptureStdout();
    FileLoad load;
    load.read = Runner_ReadPackageFile(dir.At("game.unx").c_str());
    load.loaded = load.read && Runner_LoadPackage();
    load.log = testing::internal::GetCapturedStdout();
    return load;
}

// A package file of several MB is read into memory of its own rather than the
// memory manager's; it must link exactly as the same bytes taken from memory,
// also when a second read replaces the first image.
// A package read from its file brings its byte code in while the loader
// links it: whichever side of the CODE entries the byte code lies on, and in
// the older format (renumbered before it is linked), the image comes out as
// the same package loaded from memory does, read after read.
TEST(PackageFile, ALargeOneLinksAsTheSameBytesFromMemory)
{
    const struct {
        const char* name;
        int version;
        bool codeBeforeEntries;
    } cases[] = {{"entries first", 17, false}, {"byte code first", 17, true}, {"older format", 14, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        toolkit::PackageBuilder b;
        b.header.bytecodeVersion = static_cast<uint8_t>(c.version);
        b.codeBeforeEntries = c.codeBeforeEntries;
        for (int u = 0; u < 8; ++u) b.AddCode("unit" + std::to_string(u), UnitText(u));
        b.AddRawChunk("AUDO", std::vector<uint8_t>(9u << 20, 0x5A));
        const std::vector<uint8_t> package = b.Build();
        std::string log;
        ASSERT_TRUE(pkgtest::Load(package, &log)) << log;
        const std::vector<uint8_t> expected(Runner_PackageImage(), Runner_PackageImage() + Runner_PackageSize());
        ASSERT_NE(expected, package);

        ScratchDir dir;
        const std::string path = dir.At("game.unx");
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const FileLoad file = LoadFromFile(dir, package);
            ASSERT_TRUE(file.loaded) << file.log;
            ASSERT_EQ(Runner_PackageSize(), package.size());
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), Runner_PackageImage()));
        }
        // A package given up before its load leaves nothing running.
        ASSERT_TRUE(Runner_ReadPackageFile(path.c_str()));
        RunnerFreeGameData();
        EXPECT_EQ(Runner_PackageImage(), nullptr);
    }
}

// The error lines of a load's log.
std::string Errors(const std::string& log)
{
    std::string errors;
    for (size_t at = log.find("Error:"); at != std::string::npos; at = log.find("Error:", at + 1)) {
        errors += log.substr(at, log.find('\n', at) - at) + "\n";
    }
    return errors;
}

// A broken package may point a text or a string record into its byte code,
// which a package file brings in while the header pass runs: the load must
// see the bytes of the file there, never the image still being filled, and
// end exactly as the same bytes loaded from memory do.
TEST(PackageFile, OffsetsIntoTheByteCodeLoadAsFromMemory)
{
    for (const bool codeBeforeEntries : {false, true}) {
        toolkit::PackageBuilder b;
        b.codeBeforeEntries = codeBeforeEntries;
        for (int u = 0; u < 32; ++u) b.AddCode("unit" + std::to_string(u), UnitText(u));
        const std::vector<uint8_t> built = b.Build();
        const ChunkSpan code = FindChunk(built, "CODE");
        const uint32_t firstEntry = Get(built, code.data + 4);
        // Near the end of the byte code: the last of it to arrive.
        const uint32_t late = codeBeforeEntries ? firstEntry - 16 : code.data + code.length - 16;
        const ChunkSpan strg = FindChunk(built, "STRG");
        const struct {
            const char* name;
            size_t at;
        } patches[] = {{"code entry name", firstEntry}, {"string record", strg.data + 4}};
        for (const auto& patch : patches) {
            for (uint32_t delta = 0; delta < 16; delta += 4) {
                SCOPED_TRACE(std::string(patch.name) + (codeBeforeEntries ? ", byte code first +" : ", entries first +") +
                             std::to_string(delta));
                std::vector<uint8_t> package = built;
                Put(package, patch.at, late + delta);
                std::string log;
                const bool expected = pkgtest::Load(package, &log);
                const std::string expectedErrors = Errors(log);
                const std::vector<uint8_t> expectedImage(Runner_PackageImage(), Runner_PackageImage() + Runner_PackageSize());

                ScratchDir dir;
                const FileLoad file = LoadFromFile(dir, package);
                ASSERT_TRUE(file.read);
                EXPECT_EQ(file.loaded, expected) << file.log;
                EXPECT_EQ(Errors(file.log), expectedErrors);
                ASSERT_EQ(Runner_PackageSize(), expectedImage.size());
                if (expected) {
                    EXPECT_TRUE(std::equal(expectedImage.begin(), expectedImage.end(), Runner_PackageImage()));
                }
                RunnerFreeGameData();
            }
        }
    }
}

// Over a MB of byte code is linked as its units first run. A package file
// brings the same image as the same bytes from memory, with the byte code on
// either side of the entries, and a broken chain fails the link of the rest
// alike; a package given up before its code runs leaves nothing behind.
TEST(PackageFile, LargeCodeLinksOnRunAsFromMemory)
{
    for (const bool codeBeforeEntries : {false, true}) {
        toolkit::PackageBuilder b;
        b.codeBeforeEntries = codeBeforeEntries;
        for (int u = 0; u < 96; ++u) b.AddCode("unit" + std::to_string(u), UnitText(u));
        const std::vector<uint8_t> built = b.Build();
        const ChunkSpan code = FindChunk(built, "CODE");
        ASSERT_GT(code.length, 1u << 20);
        const Layout layout = ReadLayout(built, true);
        const ChainRecord& v = layout.chains.front();
        ASSERT_TRUE(v.variable);
        const struct {
            const char* name;
            int64_t next;  // one more place of v; 0: none
        } cases[] = {{"intact", 0},
                     {"variable chain comes back", v.places.front()},
                     {"variable chain leaves the code", int64_t{code.data} + code.length}};
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (codeBeforeEntries ? ", byte code first" : ", entries first"));
            std::vector<uint8_t> package = built;
            if (c.next != 0) {
                WriteChain(package, v, layout.distanceBits, static_cast<int32_t>(c.next - v.places.back()));
                Put(package, v.countAt, static_cast<uint32_t>(v.places.size() + 1));
            }
            std::string log;
            ASSERT_TRUE(pkgtest::Load(package, &log)) << log;
            // Nothing has run: the last place still holds its distance.
            const size_t lastOperand = static_cast<size_t>(v.places.back()) + 4;
            EXPECT_EQ(memcmp(Runner_PackageImage() + lastOperand, &package[lastOperand], 4), 0);
            const char* failure = Code_LinkRest();
            const std::string expectedFailure = failure ? failure : "";
            EXPECT_EQ(expectedFailure.empty(), c.next == 0) << expectedFailure;
            const std::vector<uint8_t> expectedImage(Runner_PackageImage(), Runner_PackageImage() + Runner_PackageSize());

            ScratchDir dir;
            const FileLoad file = LoadFromFile(dir, package);
            ASSERT_TRUE(file.loaded) << file.log;
            failure = Code_LinkRest();
            EXPECT_EQ(failure ? failure : "", expectedFailure);
            if (c.next == 0) { EXPECT_TRUE(std::equal(expectedImage.begin(), expectedImage.end(), Runner_PackageImage())); }

            ASSERT_TRUE(Runner_ReadPackageFile(dir.At("game.unx").c_str()));
            EXPECT_TRUE(LoadGameHeader(Runner_PackageImage(), Runner_PackageSize()));
            RunnerFreeGameData();
            EXPECT_EQ(Runner_PackageImage(), nullptr);
            EXPECT_EQ(Code_LinkRest(), nullptr);
        }
    }
}

// Units that run over a MB of byte code: the first and last of the code,
// with fillers between them that read and write the same two globals and call
// a function, so that every chain runs through the whole code.
class LinkOnRun : public vmtest::VMTest {
protected:
    static std::vector<uint8_t> Build(int fillers)
    {
        toolkit::PackageBuilder b;
        Declare(b);
        b.AddCode("first", "push.d 5\npop.v.d global.$g0$\npush.d 7\npop.v.d global.$g1$\npush.v global.$g0$\nret.v\n");
        std::string filler;
        for (int i = 0; i < 1000; ++i) {
            filler += "push.v global.$g0$\npush.v global.$g1$\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
        }
        for (int u = 0; u < fillers; ++u) b.AddCode("filler" + std::to_string(u), filler);
        b.AddCode("last", "push.v global.$g0$\npush.v global.$g1$\nadd.v.v\nret.v\n");
        return b.Build();
    }

    void LoadBytes(const std::vector<uint8_t>& bytes)
    {
        units.clear();
        pkgtest::InstallTestRegistry();
        std::string log;
        ASSERT_TRUE(pkgtest::Load(bytes, &log)) << log;
        for (uint32_t i = 0; auto u = std::make_unique<CCode>(i, 0); ++i) {
            if (!u->code) break;
            units.push_back(std::move(u));
        }
    }

    // Whether the operand of the unit's first instruction is still the package's.
    bool Unlinked(const std::string& name, const std::vector<uint8_t>& package)
    {
        const uint8_t* operand = Unit(name)->code->bytes + 4;
        return memcmp(operand, &package[static_cast<size_t>(operand - Runner_PackageImage())], 4) == 0;
    }
};

TEST_F(LinkOnRun, AUnitLinksTheCodeBelowItsEnd)
{
    const std::vector<uint8_t> package = Build(36);
    ASSERT_GT(FindChunk(package, "CODE").length, 1u << 20);
    LoadBytes(package);
    ASSERT_EQ(units.size(), 38u);
    EXPECT_TRUE(Unlinked("last", package));
    EXPECT_EQ(RunOutcome("first"), "real 5.000000");
    EXPECT_TRUE(Unlinked("last", package));
    EXPECT_EQ(RunOutcome("last"), "real 12.000000");
    EXPECT_FALSE(Unlinked("last", package));

    // Every unit reads as the same units linked at load in a small package.
    const std::vector<std::string> filler = pkgtest::Disassemble(20);
    const std::vector<std::string> last = pkgtest::Disassemble(37);
    LoadBytes(Build(1));
    EXPECT_EQ(filler, pkgtest::Disassemble(1));
    EXPECT_EQ(last, pkgtest::Disassemble(2));
}

// A broken chain fails the units above the break each time they would run,
// whichever unit ran first; those below it run.
TEST_F(LinkOnRun, ABrokenChainFailsOnlyTheUnitsAboveIt)
{
    const std::vector<uint8_t> built = Build(36);
    const Layout layout = ReadLayout(built, true);
    const auto g0 = std::find_if(layout.chains.begin(), layout.chains.end(),
                                 [](const ChainRecord& c) { return c.name == "g0"; });
    ASSERT_NE(g0, layout.chains.end());
    std::vector<uint8_t> package = built;
    WriteChain(package, *g0, layout.distanceBits, static_cast<int32_t>(g0->places.front() - g0->places.back()));
    Put(package, g0->countAt, static_cast<uint32_t>(g0->places.size() + 1));
    const std::string error = "Load error: code unit last cannot be linked: chunk VARI: link chain of g0 comes back to offset " +
                              std::to_string(g0->places.front() + 4);
    for (const bool firstRunsFirst : {true, false}) {
        SCOPED_TRACE(firstRunsFirst ? "first runs first" : "last runs first");
        LoadBytes(package);
        if (firstRunsFirst) { EXPECT_EQ(RunOutcome("first"), "real 5.000000"); }
        EXPECT_EQ(RunError("last"), error);
        EXPECT_EQ(RunError("last"), error);
        EXPECT_EQ(RunOutcome("first"), "real 5.000000");
    }
}

// Byte code that never arrives fails the load with an error naming CODE, at
// the first window that waits for it or at the end of the pass.
TEST(PackageFile, ByteCodeThatDoesNotArriveFailsTheLoad)
{
    for (const uint64_t arrives : {uint64_t{0}, uint64_t{200} << 10}) {
        SCOPED_TRACE(arrives);
        static uint64_t s_arrives;
        s_arrives = arrives;
        Package_SetLateReader([](uint64_t offset) { return offset <= s_arrives; });
        std::string log;
        EXPECT_FALSE(pkgtest::Load(LargePackage(17), &log));
        Package_SetLateReader(nullptr);
        EXPECT_NE(log.find("Error: chunk CODE: the package file ends before its byte code\n"), std::string::npos) << log;
    }
}

// What cannot be read whole is refused with the usual line, before any memory
// is sized from it: a directory opens, but its end lies at the largest offset.
TEST(PackageFile, WhatIsNoRegularFileIsNotRead)
{
    ScratchDir dir;
    dir.Put("folder.unx/inner", "x");
    for (const std::string name : {"folder.unx", "missing.unx"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.At(name);
        LogCapture log;
        EXPECT_FALSE(Runner_ReadPackageFile(path.c_str()));
        EXPECT_NE(log.Text().find("FAILED to load File " + path + "\n"), std::string::npos) << log.Text();
        EXPECT_EQ(Runner_PackageImage(), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, LinkChainSweep, testing::Values(17, 14),
                         [](const testing::TestParamInfo<int>& info) { return "Version" + std::to_string(info.param); });

} // namespace
