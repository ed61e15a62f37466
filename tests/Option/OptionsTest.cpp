// Game options: defaults, both OPTN layouts with their option constants, and
// the "Linux" section of "options.ini".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Code/Code_Package.h"
#include "IO/IniFile.h"
#include "IO/Run_Settings.h"
#include "Option/Options.h"
#include "Physics/Physics_Services.h"
#include "Platform/Console.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Launch.h"
#include "Runner/Runner_CommandLine.h"

namespace {

// A package image holding one OPTN chunk at offset 16 and its texts after it.
class OptnImage {
public:
    explicit OptnImage(std::vector<int32_t> words) : m_words(std::move(words)) {}
    // Appends a text and returns its package offset (fixed up by Build).
    uint32_t Text(const std::string& t)
    {
        m_texts.push_back(t);
        // Until Build runs, the result is the text's index with the top bit set, so the second
        // text gives 0x80000001. The final offset is not known here, since every later Push moves
        // the texts further back. The word that holds the result also needs MarkText, or Build
        // copies it unchanged.
        return 0x80000000u | static_cast<uint32_t>(m_texts.size() - 1);
    }
    void Word(size_t i, int32_t v) { m_words.at(i) = v; }
    void Push(uint32_t v) { m_words.push_back(static_cast<int32_t>(v)); }
    PackageView& Build()
    {
        // The tests pass the same 16 to OPTN_Load and Length subtracts it, so the three have to
        // change together.
        const uint32_t chunk = 16;
        // Texts begin right behind the last word. With 26 words the first record starts at 16 +
        // 104 = 120 and its characters at 124; a 12-letter text takes 4 + 12 + 1 bytes, so the
        // next record starts at 137.
        uint32_t at = chunk + static_cast<uint32_t>(4 * m_words.size());
        std::vector<uint32_t> offsets;
        for (const std::string& t : m_texts) {
            offsets.push_back(at + 4);
            at += 4 + static_cast<uint32_t>(t.size()) + 1;
        }
        m_bytes.assign(at, 0);
        for (size_t i = 0; i < m_words.size(); ++i) {
            uint32_t v = static_cast<uint32_t>(m_words[i]);
            // The mark decides whether a word is a text: plain values may have the top bit set
            // too, as the -1 in word 0 does. The index test keeps the lookup inside offsets.
            if (v & 0x80000000u && (v & 0x7FFFFFFFu) < offsets.size() && m_textWords.count(i)) v = offsets[v & 0x7FFFFFFFu];
            memcpy(&m_bytes[chunk + 4 * i], &v, 4);
        }
        for (size_t i = 0; i < m_texts.size(); ++i) memcpy(&m_bytes[offsets[i]], m_texts[i].c_str(), m_texts[i].size() + 1);
        m_view = PackageView(m_bytes.data(), m_bytes.size());
        m_view.SetChunk("OPTN");
        return m_view;
    }
    // Counts from the chunk's start to the image's end, texts included. It reads m_bytes, so Build
    // has to run first.
    uint32_t Length() const { return static_cast<uint32_t>(m_bytes.size() - 16); }
    void MarkText(size_t word) { m_textWords.insert(word); }

private:
    std::vector<int32_t> m_words;
    std::vector<std::string> m_texts;
    std::set<size_t> m_textWords;
    std::vector<uint8_t> m_bytes;
    PackageView m_view;
};

// The options, flags and launch settings are globals that the tests change, so SetUp and TearDown
// both put state back. A test then builds an image or an ini text, applies it and reads the
// globals.
class Options : public testing::Test {
protected:
    void SetUp() override
    {
        CommandLine_ResetForTests();
        // Options_SetDefaults keeps audioGroups from before, as the Defaults test shows, so the
        // flags are replaced whole first; otherwise one test's value would reach the next.
        g_OptionFlags = OptionFlags();
        Options_SetDefaults();
        g_GameHeader.bytecodeVersion = 17;
        Run_SetSandboxOff(false);
    }
    void TearDown() override
    {
        CommandLine_ResetForTests();
        Run_SetSandboxOff(false);
        SetOptionHooks(OptionHooks());
    }
    // Adds name/value pairs after the words; marks them as texts.
    static void AddConstants(OptnImage& img, size_t countWord, const std::vector<std::pair<std::string, std::string>>& pairs,
                             size_t firstWord)
    {
        img.Word(countWord, static_cast<int32_t>(pairs.size()));
        // Push appends at the end, so firstWord has to equal the number of words already in the
        // image, 16 or 36 in these tests. A wrong start would mark the wrong words.
        size_t w = firstWord;
        for (const auto& [n, v] : pairs) {
            img.Push(img.Text(n));
            img.MarkText(w++);
            img.Push(img.Text(v));
            img.MarkText(w++);
        }
    }
};

TEST_F(Options, Defaults)
{
    g_OptionFlags.showCursor = false;
    g_OptionFlags.abortOnError = true;
    g_OptionFlags.audioGroups = true;  // kept from the previous package
    g_Options.fullscreen = true;
    Options_SetDefaults();
    EXPECT_FALSE(g_Options.fullscreen);
    EXPECT_EQ(g_Options.windowColour, 0xFFFFFF);
    EXPECT_TRUE(g_OptionFlags.showCursor && g_OptionFlags.showErrors && g_OptionFlags.flagL);
    EXPECT_FALSE(g_OptionFlags.abortOnError || g_OptionFlags.uninitialisedValue);
    EXPECT_EQ(g_OptionFlags.scale, 100);
    EXPECT_TRUE(g_OptionFlags.audioGroups);
    EXPECT_TRUE(g_Options.constantNames.empty());
}

TEST_F(Options, FlagLayout)
{
    OptnImage img(std::vector<int32_t>(16, 0));
    // -1 in word 0 selects the flag layout, and word 1 holds the layout's version, 2 here; the
    // next test stores 3 there and its flags are ignored.
    img.Word(0, -1);
    img.Word(1, 2);
    // bits 0 fullscreen, 2 audio groups, 4 show cursor (off here), 21 abort, 22 uninitialised, 23 P, 28 sandbox
    const uint32_t low = (1u << 0) | (1u << 2) | (1u << 21) | (1u << 22) | (1u << 23) | (1u << 28);
    // The bits add up to 0x10E00005. Bit 4 is missing, which is what turns the cursor off against
    // its default of on.
    img.Word(2, static_cast<int32_t>(low));
    img.Word(3, 0x7);  // bits 32-34 are not read
    img.Word(4, 150);
    img.Word(5, 0x123456);
    img.Word(9, 7);
    img.Word(14, 0);
    AddConstants(img, 15,
                 {{"VersionMajor", "3"}, {"@@SleepMargin", "25"}, {"@@DrawColour", "0xFF8040"}, {"Other", "x"},
                  {"VersionMinor", "12"}},
                 16);
    PackageView& view = img.Build();
    ASSERT_TRUE(OPTN_Load(view, 16, img.Length()));
    EXPECT_TRUE(g_Options.fullscreen);
    EXPECT_TRUE(g_OptionFlags.audioGroups);
    EXPECT_FALSE(g_OptionFlags.showCursor);
    EXPECT_TRUE(g_OptionFlags.abortOnError && g_OptionFlags.uninitialisedValue && g_OptionFlags.flagP);
    EXPECT_TRUE(Run_GetSandboxOff());
    EXPECT_FALSE(g_OptionFlags.flagM);
    EXPECT_EQ(g_OptionFlags.scale, 150);
    EXPECT_EQ(g_Options.windowColour, 0x123456);
    EXPECT_EQ(g_Options.valueG, 7);
    EXPECT_EQ(g_Launch.sleepMargin, 25);
    EXPECT_EQ(g_OptionFlags.defaultDrawColour, 0xFF8040u);
    EXPECT_EQ(g_OptionFlags.drawColour, 0xFF8040u);
    EXPECT_EQ(g_Options.versionMajor, 3);
    EXPECT_EQ(g_Options.versionMinor, 12);
    // Names that begin with @@ set options and stay out of the lists. The version names do both:
    // they fill versionMajor and versionMinor and keep their place among the listed constants, in
    // package order.
    EXPECT_EQ(g_Options.constantNames, (std::vector<std::string>{"VersionMajor", "Other", "VersionMinor"}));
    EXPECT_EQ(g_Options.constantValues, (std::vector<std::string>{"3", "x", "12"}));
}

TEST_F(Options, FlagLayoutOfAnotherVersionIsIgnored)
{
    OptnImage img(std::vector<int32_t>(16, 0));
    img.Word(0, -1);
    img.Word(1, 3);
    // This is the fullscreen bit. The scale word is left at 0, so a scale still at 100 below shows
    // that it was not taken over either.
    img.Word(2, 1);
    PackageView& view = img.Build();
    ASSERT_TRUE(OPTN_Load(view, 16, img.Length()));
    EXPECT_FALSE(g_Options.fullscreen);
    EXPECT_EQ(g_OptionFlags.scale, 100);
}

TEST_F(Options, WordLayout)
{
    OptnImage img(std::vector<int32_t>(36, 0));
    img.Word(0, 1);    // fullscreen
    img.Word(4, 0);    // cursor off
    img.Word(5, 200);  // scale
    img.Word(8, 0x00FF00);
    img.Word(14, 9);   // value G
    img.Word(21, 4);   // value H
    img.Word(32, 1);   // abort on error
    img.Word(34, 1);   // flag P
    AddConstants(img, 35, {{"@@DrawColour", "16744512"}, {"K", "v"}}, 36);
    // Set beforehand so that the false expected below has to come from the load rather than from
    // the defaults.
    g_Options.flagI = true;
    PackageView& view = img.Build();
    ASSERT_TRUE(OPTN_Load(view, 16, img.Length()));
    EXPECT_TRUE(g_Options.fullscreen);
    EXPECT_FALSE(g_OptionFlags.showCursor);
    EXPECT_EQ(g_OptionFlags.scale, 200);
    EXPECT_EQ(g_Options.windowColour, 0x00FF00);
    EXPECT_EQ(g_Options.valueG, 9);
    EXPECT_EQ(g_Options.valueH, 4);
    EXPECT_TRUE(g_OptionFlags.abortOnError && g_OptionFlags.flagP);
    EXPECT_FALSE(g_Options.flagI);
    // The same colour as "0xFF8040" in hexadecimal.
    EXPECT_EQ(g_OptionFlags.defaultDrawColour, 0xFF8040u);
    EXPECT_EQ(g_Options.constantNames, (std::vector<std::string>{"K"}));
}

TEST_F(Options, FlagPNeedsByteCodeAbove4AndInAWindowKeepsFullscreenOff)
{
    // 4 is the highest version that still drops flag P. Both words below ask for their option, so
    // the version and the window setting alone hold them off.
    g_GameHeader.bytecodeVersion = 4;
    g_Launch.inAWindow = true;
    OptnImage img(std::vector<int32_t>(36, 0));
    img.Word(0, 1);
    img.Word(34, 1);
    PackageView& view = img.Build();
    ASSERT_TRUE(OPTN_Load(view, 16, img.Length()));
    EXPECT_FALSE(g_Options.fullscreen);
    EXPECT_FALSE(g_OptionFlags.flagP);
}

TEST_F(Options, ShortChunksAndHugeCountsAreLoadErrors)
{
    OptnImage small(std::vector<int32_t>(10, 0));
    PackageView& v1 = small.Build();
    EXPECT_THROW(OPTN_Load(v1, 16, small.Length()), PackageError);

    OptnImage huge(std::vector<int32_t>(36, 0));
    // At two words a pair, this many pairs would need 0x80000000 bytes, far more than the image
    // holds, so the load has to reject the count itself.
    huge.Word(35, 0x10000000);
    PackageView& v2 = huge.Build();
    try {
        OPTN_Load(v2, 16, huge.Length());
        ADD_FAILURE() << "no error";
    } catch (const PackageError& e) {
        EXPECT_NE(std::string(e.message).find("OPTN"), std::string::npos) << e.message;
    }
}

// The hook lambdas capture nothing and record into these statics. Statics outlive a test, so the
// test clears them before it installs the hooks.
struct Hooked {
    static inline std::string display;
    static inline int orientCalls = 0;
    static inline bool args[4] = {};
};

TEST_F(Options, LinuxSectionOfOptionsIni)
{
    Hooked::display.clear();
    Hooked::orientCalls = 0;
    std::fill(std::begin(Hooked::args), std::end(Hooked::args), false);
    OptionHooks hooks;
    hooks.setDisplayName = [](const char* n) { Hooked::display = n; };
    hooks.setAllowedOrientations = [](bool a, bool b, bool c, bool d) {
        ++Hooked::orientCalls;
        Hooked::args[0] = a, Hooked::args[1] = b, Hooked::args[2] = c, Hooked::args[3] = d;
    };
    SetOptionHooks(hooks);
    // Mixes several forms of value: True and 3 switch an orientation on, while False and the
    // absent landscape-flipped key leave it off. Trace=0 in the other section must not undo
    // Trace=1.
    IniFile* ini = IniFile::OpenFromText("[Linux]\nDisplayName=:5\nOrientLandscape=True\nOrientPortraitFlipped=3\n"
                                         "OrientPortrait=False\nDebug=1\nTrace=1\ndebugIP=10.0.0.2:7001\n"
                                         "[Other]\nTrace=0\n");
    ApplyLinuxIniSection(*ini);
    delete ini;
    EXPECT_EQ(Hooked::display, ":5");
    EXPECT_EQ(Hooked::orientCalls, 1);
    // landscape, portrait, landscape flipped, portrait flipped
    EXPECT_TRUE(Hooked::args[0]);
    EXPECT_FALSE(Hooked::args[1]);
    EXPECT_FALSE(Hooked::args[2]);
    EXPECT_TRUE(Hooked::args[3]);
    EXPECT_TRUE(g_Launch.debugMode);
    EXPECT_EQ(g_Launch.debugFlags, 2u);
    EXPECT_TRUE(g_Launch.traceMode);
    EXPECT_EQ(g_Launch.debugAddress, "10.0.0.2");
    EXPECT_EQ(g_Launch.debugAnnouncePort, 7001);
    EXPECT_TRUE(g_Launch.newDebugger);

    // An address alone keeps the port; Debug=0 turns off what -debug turned on.
    ParseCommandLine("-debug");
    ASSERT_TRUE(g_Launch.debugMode);
    ini = IniFile::OpenFromText("[Linux]\ndebugIP=10.0.0.3\nDebug=0\nNewDebugger=0\n");
    ApplyLinuxIniSection(*ini);
    delete ini;
    EXPECT_EQ(g_Launch.debugAddress, "10.0.0.3");
    EXPECT_EQ(g_Launch.debugAnnouncePort, 7001);
    EXPECT_FALSE(g_Launch.debugMode);
    // The second text has no orientation keys, yet the hook is called again, with the values kept
    // from the first.
    EXPECT_EQ(Hooked::orientCalls, 2);
    EXPECT_TRUE(Hooked::args[0]);  // missing keys keep their values
}

TEST_F(Options, DebugModeFromTheIniTurnsPhysicsAssertionsIntoErrors)
{
    SetEnableAssertErrorsHook(Physics_EnableAssertErrors);
    IniFile* ini = IniFile::OpenFromText("[Linux]\nDebug=2\n");
    ApplyLinuxIniSection(*ini);
    delete ini;
    EXPECT_TRUE(Physics_AssertErrorsEnabled());
    // TearDown makes no call for this hook, so the test removes it.
    SetEnableAssertErrorsHook(nullptr);
}

TEST_F(Options, CopyIniKeyCopiesOnlyPresentKeys)
{
    IniFile* source = IniFile::OpenFromText("[S]\nk=v\n");
    IniFile* target = IniFile::OpenFromText("");
    CopyIniKey(*target, *source, "S", "k");
    CopyIniKey(*target, *source, "S", "missing");
    EXPECT_STREQ(target->ReadString("S", "k", "none"), "v");
    EXPECT_STREQ(target->ReadString("S", "missing", "none"), "none");
    delete source;
    delete target;
}

} // namespace
