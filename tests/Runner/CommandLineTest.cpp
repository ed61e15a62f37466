// The command line: joining the process arguments, tokenising, the options
// and the hand-over to the next package.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Code/Code_Main.h"
#include "Code/VM_Exec.h"
#include "Platform/Console.h"
#include "Run/Run_Launch.h"
#include "Runner/Runner_CommandLine.h"
#include "Runner/Runner_GEN8.h"

namespace {

// Follows the command line from the process arguments to the launch settings.
// BuildEntryCommandLine joins the arguments into one string, and ParseCommandLine cuts it into
// tokens, records them as parameters and applies the options. SwitchGame and ParsePendingSwitch
// later bring a queued package in as a new command line. The parameters, package name and settings
// are globals, so the fixture resets them around each test, while parses within one test see what
// earlier ones left.
class CommandLine : public testing::Test {
protected:
    void SetUp() override { CommandLine_ResetForTests(); }
    void TearDown() override { CommandLine_ResetForTests(); }
    static std::vector<std::string> Parameters()
    {
        std::vector<std::string> p;
        for (int32_t i = 0; i < ParameterCount(); ++i) p.emplace_back(ParameterString(i));
        return p;
    }
};

TEST_F(CommandLine, EntryLineQuotesArgumentsWithBlanksAndAppendsTheDefaultGame)
{
    const char* none[] = {"runner"};
    EXPECT_EQ(BuildEntryCommandLine(1, none), "-game game.unx");
    const char* args[] = {"runner", "-exit", "my game.unx", "tab\there", "-debugoutput", "log"};
    // The program name is dropped. Only arguments holding a blank or a tab are quoted, and the
    // default game goes last.
    EXPECT_EQ(BuildEntryCommandLine(6, args), "-exit \"my game.unx\" \"tab\there\" -debugoutput log -game game.unx");

    // The quotes are dropped again: the token is the argument as given.
    ParseCommandLine(BuildEntryCommandLine(6, args).c_str());
    EXPECT_EQ(Parameters(), (std::vector<std::string>{"-exit", "my game.unx", "tab\there", "-debugoutput", "log",
                                                      "-game", "game.unx"}));
    // "-exit" names the package to run next, while the appended "-game" names the one to run now,
    // so the two names differ.
    EXPECT_EQ(Run_GetNextPackage(), "my game.unx");
    EXPECT_STREQ(Run_GetPackageName(), "game.unx");
}

TEST_F(CommandLine, NoArgumentsGiveTheDefaultGame)
{
    const char* none[] = {"runner"};
    ParseCommandLine(BuildEntryCommandLine(1, none).c_str());
    EXPECT_EQ(Parameters(), (std::vector<std::string>{"-game", "game.unx"}));
}

TEST_F(CommandLine, ALongCommandLineStaysWithinItsLimit)
{
    const std::string big(5000, 'a');
    const char* args[] = {"runner", big.c_str(), big.c_str()};
    // Two arguments of 5,000 bytes cannot both fit below 8,192. The second is left out whole
    // instead of being cut, and the default game is still appended, giving 5,015 bytes.
    const std::string line = BuildEntryCommandLine(3, args);
    EXPECT_LT(line.size(), 8192u);
    EXPECT_EQ(line, big + " -game game.unx");
}

TEST_F(CommandLine, TokensSplitOnControlBytesAndQuotesJoin)
{
    // The literal is split after \x01 because the hex escape would otherwise swallow the b. Bytes
    // 0x01 and 0x1F separate tokens as blanks do. Quoted text joins whatever touches it, so "c d"e
    // becomes c de, an empty pair of quotes gives an empty token, and the unclosed quote in f"g h
    // runs to the end of the line.
    ParseCommandLine("  a\x01" "b\x1f\"c d\"e \"\" f\"g h");
    EXPECT_EQ(Parameters(), (std::vector<std::string>{"a", "b", "c de", "", "fg h"}));
    // Bytes above 127 do not separate.
    ParseCommandLine("\xc3\xa9t\xc3\xa9 x");
    EXPECT_EQ(Parameters(), (std::vector<std::string>{"\xc3\xa9t\xc3\xa9", "x"}));
}

TEST_F(CommandLine, TokenAndListLimits)
{
    const std::string longToken(5000, 'x');
    ParseCommandLine(longToken.c_str());
    ASSERT_EQ(ParameterCount(), 1);
    // The token is cut to 4,095 characters, and the 905 left over do not turn into a second
    // parameter.
    EXPECT_EQ(strlen(ParameterString(0)), 4095u);

    std::string many;
    for (int i = 0; i < 150; ++i) many += "t ";
    // This makes 152 tokens. Only the first 100 are recorded, but parsing goes on, so the option
    // at the end takes effect without being listed.
    ParseCommandLine((many + "-game last.unx").c_str());
    EXPECT_EQ(ParameterCount(), 100);
    EXPECT_STREQ(Run_GetPackageName(), "last.unx");  // still applied
    EXPECT_EQ(ParameterString(100), nullptr);
    EXPECT_EQ(ParameterString(-1), nullptr);
}

TEST_F(CommandLine, DebugCountsOnlyBeforeAPackageIsNamed)
{
    ParseCommandLine("-debug -game a.unx");
    EXPECT_TRUE(g_Launch.debugMode);
    EXPECT_EQ(g_Launch.debugFlags, 2u);

    // A name left from the first parse could by itself rule out "-debug". Clearing it leaves the
    // order within the next line as the only cause.
    Run_SetPackageName(nullptr);
    ParseCommandLine("-game a.unx -debug");
    EXPECT_FALSE(g_Launch.debugMode);
    EXPECT_EQ(g_Launch.debugFlags, 0u);
}

TEST_F(CommandLine, OptionsAndWhatEachParseClears)
{
    // Some options take arguments: "-profiledump" takes a file and a frame count, "-sleepmargin" a
    // number. Others switch something off: "-oldexec" clears g_VMEnabled and "-ext" sets
    // extensionsOff.
    ParseCommandLine("-audiodebug -trace -noaudio -inawindow -ext -oldexec -steam -networkdebug -intel "
                     "-record rec.dat -playback play.dat -headless -profiledump prof.txt 120 -sleepmargin 4 "
                     "-dir somewhere -vmtrace -game g.unx");
    EXPECT_EQ(g_Launch.debugFlags, 16u);
    EXPECT_TRUE(g_Launch.traceMode && g_Launch.noAudio && g_Launch.inAWindow && g_Launch.extensionsOff);
    EXPECT_TRUE(g_StartInAWindow);
    EXPECT_TRUE(g_VMTraceCalls);
    EXPECT_FALSE(g_VMEnabled);
    EXPECT_TRUE(g_Launch.steamMode && g_Launch.networkDebug && g_Launch.intelWorkaroundA && g_Launch.headless);
    EXPECT_TRUE(g_Launch.recordInput && g_Launch.playbackInput);
    EXPECT_EQ(g_Launch.recordFile, "rec.dat");
    EXPECT_EQ(g_Launch.playbackFile, "play.dat");
    EXPECT_EQ(g_Launch.profileDumpFile, "prof.txt");
    EXPECT_EQ(g_Launch.profileDumpFrames, 120);
    EXPECT_EQ(g_Launch.sleepMargin, 4);
    EXPECT_STREQ(Run_GetPackageName(), "g.unx");  // "-dir" took "somewhere" as its argument

    // A later parse clears only the per-parse settings.
    ParseCommandLine("");
    EXPECT_EQ(g_Launch.debugFlags, 0u);
    EXPECT_FALSE(g_Launch.noAudio || g_Launch.inAWindow || g_Launch.extensionsOff || g_Launch.recordInput ||
                 g_Launch.playbackInput);
    // The byte code switch returns to its default, so "-oldexec" holds for one parse only, unlike
    // the trace, steam and headless modes below.
    EXPECT_TRUE(g_VMEnabled);
    EXPECT_FALSE(g_StartInAWindow);
    EXPECT_TRUE(g_Launch.traceMode && g_Launch.steamMode && g_Launch.headless);
    EXPECT_EQ(g_Launch.sleepMargin, 4);
    EXPECT_EQ(ParameterCount(), 0);
}

TEST_F(CommandLine, DebugOutputSwitchesTheLoaderConsoleOn)
{
    EXPECT_FALSE(g_LoaderConsole.Printing());
    ParseCommandLine("-debugoutput out.txt");
    EXPECT_TRUE(g_LoaderConsole.Printing());
    EXPECT_EQ(g_Launch.debugOutputFile, "out.txt");
    ParseCommandLine("-game x");
    // A parse without "-debugoutput" does not switch the console off again.
    EXPECT_TRUE(g_LoaderConsole.Printing());
}

TEST_F(CommandLine, AMissingOptionArgumentIsEmpty)
{
    ParseCommandLine("-sleepmargin");
    EXPECT_EQ(g_Launch.sleepMargin, 0);
    ParseCommandLine("-game");
    // A missing name is stored as empty text. That differs from null, which the other tests set to
    // mean that no package is named.
    ASSERT_NE(Run_GetPackageName(), nullptr);
    EXPECT_STREQ(Run_GetPackageName(), "");
}

TEST_F(CommandLine, SwitchGameRunsTheExitPackageNext)
{
    ParseCommandLine("-exit next.unx -game first.unx");
    g_RestartFlag = false;
    SwitchGame();
    EXPECT_FALSE(g_RestartFlag);  // nothing pending until the game ended

    // The "-exit" package counts only once it is queued and the current name is cleared.
    // SwitchGame then raises the restart flag, and ParsePendingSwitch does the actual parsing.
    Run_QueueNextPackage();
    Run_SetPackageName(nullptr);
    SwitchGame();
    EXPECT_TRUE(g_RestartFlag);
    ParsePendingSwitch();
    EXPECT_STREQ(Run_GetPackageName(), "next.unx");
    EXPECT_EQ(Parameters(), (std::vector<std::string>{"-game", "next.unx"}));

    // The switch is used up.
    g_RestartFlag = false;
    SwitchGame();
    EXPECT_FALSE(g_RestartFlag);
}

TEST_F(CommandLine, APackageNameWithQuotesCannotAddOptions)
{
    // Pasted between plain quotes, this name would close them, add two options and name another
    // package. It must come back as one token, so that only "-game" and the name are counted.
    const char* name = "x\" -debug -oldexec -game \"evil.unx";
    Run_SetNextPackage(name);
    Run_QueueNextPackage();
    SwitchGame();
    ParsePendingSwitch();
    EXPECT_STREQ(Run_GetPackageName(), name);
    EXPECT_FALSE(g_Launch.debugMode);
    EXPECT_TRUE(g_VMEnabled);
    EXPECT_EQ(ParameterCount(), 2);
}

TEST_F(CommandLine, ReadCommandTokenRecordsOneToken)
{
    const char* text = "  one \"two three\" four";
    int32_t pos = ReadCommandToken(0, text);
    // The returned position lies directly behind the token read, so passing it back in reads the
    // next one. The blank before "four" is therefore still there at the end.
    pos = ReadCommandToken(pos, text);
    EXPECT_EQ(Parameters(), (std::vector<std::string>{"one", "two three"}));
    EXPECT_EQ(std::string(text + pos), " four");
}

} // namespace
