// The runner's command line: the parser that sets the launch settings and
// records the tokens scripts read as parameters, and the hand-over to another
// package.
#include "Runner/Runner_CommandLine.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/VM_Exec.h"
#include "Platform/Console.h"
#include "Run/Run_DebugOverlay.h"
#include "Run/Run_Launch.h"
#include "Runner/Runner_GEN8.h"

namespace {
// Turns command-line text, or the ready tokens of a package switch, into launch settings and
// script parameters. Both sources give ApplyTokens a next() function that records each token as it
// hands it out, so the option code does not care where tokens come from. A switch passes through
// two strings: "-exit" fills s_nextPackage, Run_QueueNextPackage moves it to s_pendingSwitch,
// SwitchGame raises the restart flag, and ParsePendingSwitch uses it up in the following pass.
constexpr size_t kCommandLineLimit = 8192;
constexpr size_t kTokenLimit = 4095;

std::string s_nextPackage;
std::string s_pendingSwitch;
bool s_havePendingSwitch = false;

// The range leaves out 0, which ends the text, and takes in tabs, line breaks and the other
// control characters besides the blank.
bool IsSeparator(unsigned char c) { return c >= 1 && c <= 32; }

// One token from position on; quotes switch quoting and are dropped.
size_t NextToken(const char* text, size_t pos, std::string& token)
{
    token.clear();
    while (text[pos] && IsSeparator(static_cast<unsigned char>(text[pos]))) ++pos;
    bool quoted = false;
    for (; text[pos]; ++pos) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        if (c == '"') {
            // A quote may open or close inside a token: ab"c d"e becomes the one token abc de.
            // There is no escape, so a quote character cannot be part of a token.
            quoted = !quoted;
            continue;
        }
        if (!quoted && IsSeparator(c)) break;
        // Characters past the limit are dropped but still scanned, so the rest of a long token
        // does not come back as the next one.
        if (token.size() < kTokenLimit) token.push_back(static_cast<char>(c));
    }
    return pos;
}

void Record(const std::string& token) { Run_AddParameter(token); }

int32_t ToInt(const std::string& text)
{
    int32_t v = 0;
    // Text that does not start with a number, or a number too large for int32, leaves v at 0;
    // "12ab" gives 12.
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

void ClearPerParseSettings()
{
    // Only the settings listed here go back to their defaults on each parse; others, such as
    // steamMode, headless and sleepMargin, are not touched.
    g_Launch.debugMode = false;
    g_Launch.debugFlags = 0;
    g_DebugOverlayFlags = 0;
    g_Launch.extensionsOff = false;
    g_Launch.recordInput = false;
    g_Launch.playbackInput = false;
    g_Launch.noAudio = false;
    g_Launch.inAWindow = false;
    g_StartInAWindow = false;
    g_VMEnabled = true;
}

// Applies a token stream; next() yields the following token (empty at the end).
template <typename Next>
void ApplyTokens(Next next, bool& more)
{
    static const char* const kIgnored[] = {"-vmtrace", "-noerrors", "-minidump", "-fullminidump", "-outputdebugstring",
                                           "-software", "-vanillaGFX", "-multivb", "-novb", "-compresstextures",
                                           "-manualvsync", "-nodirectinput", "-runTest"};
    static const char* const kIgnoredWithArgument[] = {"-minidumpdir", "-dir", "-brdebugpath", "-output"};
    std::string token;
    while (more) {
        token = next();
        // An empty token alone is not the end, since "" in quotes yields one. The end is an empty
        // token together with more being false. An option whose argument is absent gets an empty
        // string, and the loop then stops.
        if (!more && token.empty()) break;
        const std::string& t = token;
        if (t == "-game") {
            Run_SetPackageName(next().c_str());
        } else if (t == "-exit") {
            Run_SetNextPackage(next().c_str());
        } else if (t == "-debug") {
            if (!Run_GetPackageName()) EnableDebugMode(true);
        } else if (t == "-audiodebug") {
            g_Launch.debugFlags |= kDebugOverlayAudio;
            g_DebugOverlayFlags |= kDebugOverlayAudio;
        } else if (t == "-trace") {
            SetTraceMode(true);
        } else if (t == "-noaudio") {
            g_Launch.noAudio = true;
        } else if (t == "-inawindow") {
            g_Launch.inAWindow = true;
            g_StartInAWindow = true;  // the header's fullscreen bit is not applied
        } else if (t == "-ext") {
            g_Launch.extensionsOff = true;
        } else if (t == "-oldexec") {
            g_VMEnabled = false;
        } else if (t == "-steam") {
            g_Launch.steamMode = true;
        } else if (t == "-networkdebug") {
            g_Launch.networkDebug = true;
        } else if (t == "-intel") {
            g_Launch.intelWorkaroundA = g_Launch.intelWorkaroundB = true;
        } else if (t == "-record") {
            g_Launch.recordInput = true;
            g_Launch.recordFile = next();
        } else if (t == "-playback") {
            g_Launch.playbackInput = true;
            g_Launch.playbackFile = next();
        } else if (t == "-debugoutput") {
            g_LoaderConsole.SetPrinting(true);
            g_Launch.debugOutputFile = next();
        } else if (t == "-headless") {
            g_Launch.headless = true;
            g_GC.headless = true;
        } else if (t == "-profiledump") {
            // The two next() calls are separate statements because their order matters: the file
            // name comes first, then the frame count.
            g_Launch.profileDumpFile = next();
            g_Launch.profileDumpFrames = ToInt(next());
        } else if (t == "-sleepmargin") {
            g_Launch.sleepMargin = ToInt(next());
        } else {
            for (const char* o : kIgnoredWithArgument) {
                if (t == o) {
                    // The argument is taken here so that it is not read as an option: in "-dir
                    // -trace" the second token is recorded but does not turn tracing on.
                    next();
                    break;
                }
            }
            (void)kIgnored;  // accepted and recorded like any other token
        }
    }
}
} // namespace

const std::string& Run_GetNextPackage() { return s_nextPackage; }
void Run_SetNextPackage(const char* name) { s_nextPackage = name ? name : ""; }
void Run_QueueNextPackage()
{
    // With no package named, a switch that is already pending stays as it is.
    if (s_nextPackage.empty()) return;
    s_pendingSwitch = s_nextPackage;
    s_havePendingSwitch = true;
    s_nextPackage.clear();
}

std::string BuildEntryCommandLine(int argc, const char* const* argv)
{
    // The tail comes last, so its "-game" is applied after one given by the user.
    static const char kTail[] = "-game game.unx";
    std::string line;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool quote = strchr(a, ' ') || strchr(a, '\t');
        const size_t need = strlen(a) + (quote ? 2 : 0) + 1;
        // need counts the argument, its quotes and the blank after it: an argument of 7 characters
        // with a blank in it needs 10. sizeof kTail includes the terminating zero, so the finished
        // line fits the limit with its terminator.
        if (line.size() + need + sizeof kTail > kCommandLineLimit) {
            g_LogConsole.Output("Error: the command line is too long; the last %d arguments are left out\n", argc - i);
            // Stopping at the first argument that does not fit, rather than skipping it, keeps a
            // later one from being taken as the argument of the wrong option.
            break;
        }
        if (quote) line.push_back('"');
        line += a;
        if (quote) line.push_back('"');
        line.push_back(' ');
    }
    return line + kTail;
}

void ParseCommandLine(const char* text)
{
    ClearPerParseSettings();
    Run_ClearParameters();
    if (!text || !*text) return;
    size_t pos = 0;
    bool more = true;
    auto next = [&]() {
        std::string token;
        while (text[pos] && IsSeparator(static_cast<unsigned char>(text[pos]))) ++pos;
        // Separators are skipped before this test so that trailing blanks count as the end and do
        // not yield an empty token.
        if (!text[pos]) {
            more = false;
            return token;
        }
        pos = NextToken(text, pos, token);
        // Recording happens here, so the arguments of options also become parameters, in the order
        // they were read.
        Record(token);
        return token;
    };
    ApplyTokens(next, more);
}

void ParsePendingSwitch()
{
    ClearPerParseSettings();
    Run_ClearParameters();
    // The name is copied into the list before the pending switch is cleared below.
    std::vector<std::string> tokens = {"-game", s_pendingSwitch};
    s_pendingSwitch.clear();
    s_havePendingSwitch = false;
    size_t i = 0;
    bool more = true;
    auto next = [&]() {
        if (i >= tokens.size()) {
            more = false;
            return std::string();
        }
        Record(tokens[i]);
        return tokens[i++];
    };
    ApplyTokens(next, more);
}

void SwitchGame()
{
    if (s_havePendingSwitch) g_RestartFlag = true;
}

int32_t ReadCommandToken(int32_t position, const char* text)
{
    // A null text or negative position comes back unchanged, and nothing is recorded.
    if (!text || position < 0) return position;
    std::string token;
    const size_t end = NextToken(text, static_cast<size_t>(position), token);
    Record(token);
    return static_cast<int32_t>(end);
}

void CommandLine_ResetForTests()
{
    Launch_ResetForTests();
    s_nextPackage.clear();
    s_pendingSwitch.clear();
    s_havePendingSwitch = false;
    g_LoaderConsole.SetPrinting(false);
    g_VMEnabled = true;
}
