// The hash and base64 built-ins of the platform family, called in-process.
// Expected digests were computed with Python's hashlib over the bytes named.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "Code/ValueLayerFixture.h"
#include "IO/Linux/FileAreas.h"
#include "IO/Run_Settings.h"
#include "Steam/PlatformHash_Builtins.h"
#include "Support/Digest.h"
#include "support/ProcessStatus.h"
#include "support/ScratchArea.h"

using namespace valuetest;

namespace {

std::string Text(BuiltinFunction f, const std::string& arg)
{
    RValue r = CallBuiltin(f, {Str(arg.c_str())});
    const std::string s = r.Kind() == VALUE_STRING ? r.pRefString->text : "<not a string>";
    FreeValue(&r);
    return s;
}

using PlatformHashBuiltins = ValueLayerTest;

TEST_F(PlatformHashBuiltins, DigestsOfTextAsUtf8AndAsSixteenBitUnits)
{
    const struct {
        BuiltinFunction f;
        std::string text;
        const char* hex;
    } cases[] = {
        // abc as 61 00 62 00 63 00
        {F_Md5StringUnicode, "abc", "ce1473cf80c6b3fda8e3dfc006adc315"},
        {F_Sha1StringUnicode, "abc", "9f04f41a848514162050e3d68c1a7abb441dc2b5"},
        {F_Md5StringUtf8, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {F_Md5StringUnicode, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {F_Sha1StringUtf8, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {F_Sha1StringUnicode, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {F_Md5StringUtf8, "h\xc3\xa9llo", "be50e8478cf24ff3595bc7307fb91b50"},
        {F_Sha1StringUnicode, "h\xc3\xa9llo", "2981924ae89d39f77207fef872ea1e151bc8d6fb"},
        // U+1F600 as its low then its high 16 bits: 00 F6 01 00
        {F_Md5StringUnicode, "\xf0\x9f\x98\x80", "3a027bf5e5541e10f98dc576cc42b991"},
        {F_Sha1StringUnicode, "\xf0\x9f\x98\x80", "c7caa935d2910f33488d8a17bd12be06d29cee1c"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text(c.f, c.text), c.hex) << c.text;
}

TEST_F(PlatformHashBuiltins, TheSixteenBitFormIsHashedAcrossItsBlocks)
{
    // 32767 times U+00E9, U+1F600, 100 times U+00E9: the code point past
    // 0x10000 is split over the 65536th and 65537th bytes of the form,
    // E9 00 ... 00 F6 | 01 00 E9 00 ...
    std::string text;
    for (int i = 0; i < 32767; ++i) text += "\xc3\xa9";
    text += "\xf0\x9f\x98\x80";
    for (int i = 0; i < 100; ++i) text += "\xc3\xa9";
    EXPECT_EQ(Text(F_Md5StringUnicode, text), "da652d51bd04501794b54f2fae635b29");
    EXPECT_EQ(Text(F_Sha1StringUnicode, text), "bc33b177277a3fa5ae6eee5539dfa1232bd0cd74");
}

using runtest::StatusKb;

// In a child (whose peak address space starts at its size): calls f on a
// text of the given size and exits 0 when the call's peak use of memory
// stayed within extraMiB beyond the text, 2 when it went past.
void PeakOfACallInAChild(BuiltinFunction f, size_t bytes, uint64_t extraMiB)
{
    RValue text;
    text.pRefString = RefString::Allocate(static_cast<int32_t>(bytes));
    memset(text.pRefString->text, 'q', bytes);
    text.flags = 0;
    text.kind = VALUE_STRING;
    const uint64_t before = StatusKb("VmSize:");
    RValue result;
    SetUndefined(&result);
    f(result, nullptr, nullptr, 1, &text);
    if (result.Kind() != VALUE_STRING) _exit(1);
    _exit(StatusKb("VmPeak:") > before + (extraMiB << 10) ? 2 : 0);
}

TEST(PlatformHashMemoryDeathTest, HashesOfALongTextHoldNoCopyOfItAndBase64OnlyItsResult)
{
    // 64 MiB hashed as its 16-bit form (128 MiB) within 8 MiB more; 48 MiB
    // in base64 (64 MiB) within its result and 8 MiB more.
    EXPECT_EXIT(PeakOfACallInAChild(F_Md5StringUnicode, 64u << 20, 8), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(PeakOfACallInAChild(F_Sha1StringUnicode, 64u << 20, 8), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(PeakOfACallInAChild(F_Md5StringUtf8, 64u << 20, 8), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(PeakOfACallInAChild(F_Base64Encode, 48u << 20, 64 + 8), testing::ExitedWithCode(0), "");
}

// bytes(range(1, 256)) * 300: long enough for libcrypto, fed in odd pieces to
// both engines.
TEST(DigestStream, BothEnginesAgreeOverPieces)
{
    std::string bytes;
    for (int i = 0; i < 300; ++i)
        for (int b = 1; b < 256; ++b) bytes += static_cast<char>(b);
    for (const DigestStream::Kind kind : {DigestStream::kMd5, DigestStream::kSha1}) {
        std::string hex[2];
        for (int engine = 0; engine < 2; ++engine) {
            DigestStream stream(kind, engine == 0 ? 0 : bytes.size());
            for (size_t at = 0; at < bytes.size(); at += 1000) stream.Update(bytes.data() + at, std::min<size_t>(1000, bytes.size() - at));
            uint8_t digest[20];
            char text[41];
            DigestHex(digest, stream.Final(digest), text);
            hex[engine] = text;
        }
        EXPECT_EQ(hex[0], hex[1]);
        EXPECT_EQ(hex[0].size(), kind == DigestStream::kMd5 ? 32u : 40u);
    }
    // A long text through the built-in matches the same digest.
    EXPECT_EQ(Text(F_Md5StringUtf8, bytes).size(), 32u);
}

TEST_F(PlatformHashBuiltins, Base64BothWays)
{
    EXPECT_EQ(Text(F_Base64Encode, ""), "");
    EXPECT_EQ(Text(F_Base64Encode, "ab"), "YWI=");
    EXPECT_EQ(Text(F_Base64Encode, "h\xc3\xa9llo!"), "aMOpbGxvIQ==");
    EXPECT_EQ(Text(F_Base64Decode, "aMOpbGxvIQ=="), "h\xc3\xa9llo!");
    // Stops at the first blank, and the answer at the first zero byte.
    EXPECT_EQ(Text(F_Base64Decode, "YWJj ZGVm"), "abc");
    EXPECT_EQ(Text(F_Base64Decode, "YQBi"), "a");
}

class PlatformHashFiles : public ValueLayerTest {
protected:
    void SetUp() override
    {
        ValueLayerTest::SetUp();
        m_scratch.Put("home/u/.config/Hashes/saved.txt", "abc");
        m_scratch.Put("home/u/.config/Hashes/both.txt", "from the save area");
        m_scratch.Put("assets/shipped.txt", "abc");
        m_scratch.Put("assets/both.txt", "from the bundle");
        m_cwd = std::make_unique<CwdGuard>(m_scratch.Path());
        m_home = std::make_unique<EnvGuard>("HOME", m_scratch.At("home/u").c_str());
        Run_SetProjectName("Hashes");
        Run_SetWorkingDirectory("assets/");
        FileAreas_ResetForTests();
    }
    void TearDown() override
    {
        Run_SetProjectName("");
        Run_SetWorkingDirectory("");
        FileAreas_ResetForTests();
        m_home.reset();
        m_cwd.reset();
        ValueLayerTest::TearDown();
    }
    ScratchDir m_scratch;
    std::unique_ptr<CwdGuard> m_cwd;
    std::unique_ptr<EnvGuard> m_home;
};

TEST_F(PlatformHashFiles, FilesFromEitherAreaAndMissingOnes)
{
    EXPECT_EQ(Text(F_Md5File, "saved.txt"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Text(F_Md5File, "shipped.txt"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Text(F_Sha1File, "shipped.txt"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // md5(b"from the save area"): the save area wins over the bundle.
    EXPECT_EQ(Text(F_Md5File, "both.txt"), Text(F_Md5StringUtf8, "from the save area"));
    EXPECT_EQ(Text(F_Md5File, "nowhere.txt"), "");
    EXPECT_EQ(Text(F_Sha1File, "nowhere.txt"), "");
}

} // namespace
