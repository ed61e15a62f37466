// Game options: the defaults, the package's OPTN chunk in both layouts with
// its constants, and the runner's "options.ini".
#include "Option/Options.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "Code/Code_Load.h"
#include "Code/Code_Package.h"
#include "IO/IniFile.h"
#include "IO/Run_Settings.h"
#include "Platform/Console.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Launch.h"
#include "Run/Run_Package.h"

COptions g_Options;
OptionFlags g_OptionFlags;
IniWindowSettings g_IniWindow;
IniFile* g_OptionsIni = nullptr;

namespace {
OptionHooks s_hooks;

// Parses a leading decimal number and gives 0 for null, empty or non-numeric text. Parsing stops
// at the first other character, so "12abc" gives 12; a number too large for int32_t leaves v at 0
// rather than clamping it.
int32_t Base10(const char* text)
{
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    // from_chars takes a minus sign but no plus sign, so a plus is stepped over here.
    if (*text == '+') ++text;
    int32_t v = 0;
    std::from_chars(text, text + strlen(text), v);
    return v;
}

// The size needed is 64-bit so that a huge count cannot wrap: 0x20000000 constants of 8 bytes make
// 4294967296, which 32 bits would reduce to 0 and let through.
void CheckChunk(uint32_t length, uint64_t needed)
{
    if (needed > length) ThrowPackageError("chunk OPTN: %llu bytes needed, the chunk has %u",
                                           static_cast<unsigned long long>(needed), length);
}

// Reads count pairs of string offsets, name then value, 8 bytes a pair, starting at bytes into the
// chunk. With at = 64, pair 2 has its name offset at byte 80 and its value offset at 84. The two
// vectors run in parallel: index i in one belongs to index i in the other.
void ReadConstants(PackageView& view, uint32_t chunk, uint32_t length, uint32_t at, uint32_t count)
{
    CheckChunk(length, at + 8ull * count);
    g_Options.constantNames.clear();
    g_Options.constantValues.clear();
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = view.Text(view.U32(chunk + at + 8ull * i));
        const char* value = view.Text(view.U32(chunk + at + 8ull * i + 4));
        // strcmp and std::string cannot take null, so a missing text becomes an empty one.
        if (!name) name = "";
        if (!value) value = "";
        // The two names starting with @@ are settings for the runner; continue keeps them out of
        // the constant lists.
        if (strcmp(name, "@@SleepMargin") == 0) {
            g_Launch.sleepMargin = Base10(value);
            continue;
        }
        if (strcmp(name, "@@DrawColour") == 0) {
            // strtoul's automatic base: decimal, 0x hexadecimal or leading-zero octal.
            const uint32_t colour = static_cast<uint32_t>(strtoul(value, nullptr, 0));
            // "0xFF" gives 255 and "010" gives 8. Options_SetDefaults preserves both fields, so a
            // package without this constant keeps the colour set before it.
            g_OptionFlags.defaultDrawColour = g_OptionFlags.drawColour = colour;
            continue;
        }
        g_Options.constantNames.emplace_back(name);
        g_Options.constantValues.emplace_back(value);
        // The version constants stay in the lists as well. If a name occurs twice, the last value
        // wins here while both entries are kept.
        if (strcmp(name, "VersionMajor") == 0) g_Options.versionMajor = Base10(value);
        if (strcmp(name, "VersionMinor") == 0) g_Options.versionMinor = Base10(value);
    }
    g_Options.constantNames.shrink_to_fit();
    g_Options.constantValues.shrink_to_fit();
}

bool Bit(uint64_t flags, int bit) { return (flags >> bit) & 1; }

// Reads the compact layout: a 64-byte head with a version at byte 4, the flag bits at 8, plain
// words from 16 and the constant count at 60, with the constants right behind it.
void ReadFlagLayout(PackageView& view, uint32_t c, uint32_t length)
{
    CheckChunk(length, 64);
    // Any other version leaves every option as it was, constants included, and OPTN_Load still
    // returns true.
    if (view.I32(c + 4) != 2) return;
    // The upper half is widened before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    const uint64_t flags = view.U32(c + 8) | (static_cast<uint64_t>(view.U32(c + 12)) << 32);
    // With inAWindow set, the chunk's bit is ignored and fullscreen keeps the value it had.
    if (!g_Launch.inAWindow) g_Options.fullscreen = Bit(flags, 0);
    g_Options.flagA = Bit(flags, 1);
    g_OptionFlags.audioGroups = Bit(flags, 2);
    g_Options.flagB = Bit(flags, 3);
    g_OptionFlags.showCursor = Bit(flags, 4);
    g_Options.flagC = Bit(flags, 5);
    g_Options.flagD = Bit(flags, 6);
    g_Options.changeDisplayMode = Bit(flags, 7);
    g_Options.flagE = Bit(flags, 8);
    // Bits 9 to 14 fill keyFlags 0 to 5.
    for (int k = 0; k < 6; ++k) g_OptionFlags.keyFlags[k] = Bit(flags, 9 + k);
    g_Options.flagF = Bit(flags, 15);
    g_OptionFlags.flagL = Bit(flags, 16);
    g_OptionFlags.flagO = Bit(flags, 17);
    g_OptionFlags.flagN = Bit(flags, 18);
    g_OptionFlags.flagQ = Bit(flags, 20);
    g_OptionFlags.abortOnError = Bit(flags, 21);
    g_OptionFlags.uninitialisedValue = Bit(flags, 22);
    if (g_GameHeader.bytecodeVersion > 4) g_OptionFlags.flagP = Bit(flags, 23);
    g_Options.flagI = Bit(flags, 24);
    g_Options.flagJ = Bit(flags, 25);
    Run_SetSandboxOff(Bit(flags, 28));
    g_OptionFlags.scale = view.I32(c + 16);
    g_Options.windowColour = view.I32(c + 20);
    for (int k = 0; k < 3; ++k) g_Options.displayValues[k] = view.I32(c + 24 + 4 * k);
    g_Options.valueG = view.I32(c + 36);
    g_Options.valueH = view.I32(c + 40);
    g_Options.textK = view.Text(view.U32(c + 52));
    g_OptionFlags.flagM = view.U32(c + 56) != 0;
    ReadConstants(view, c, length, 64, view.U32(c + 60));
}

// Reads the layout with one 32-bit word per option: 36 words, 144 bytes. Word 35, at byte 140, is
// the constant count, and the constants start at 144.
void ReadWordLayout(PackageView& view, uint32_t c, uint32_t length)
{
    CheckChunk(length, 144);
    auto word = [&](int i) { return view.I32(c + 4ull * i); };
    auto on = [&](int i) { return word(i) != 0; };
    if (!g_Launch.inAWindow) g_Options.fullscreen = on(0);
    g_Options.flagA = on(1);
    g_OptionFlags.audioGroups = on(2);
    g_Options.flagB = on(3);
    g_OptionFlags.showCursor = on(4);
    g_OptionFlags.scale = word(5);
    g_Options.flagC = on(6);
    g_Options.flagD = on(7);
    g_Options.windowColour = word(8);
    g_Options.changeDisplayMode = on(9);
    for (int k = 0; k < 3; ++k) g_Options.displayValues[k] = word(10 + k);
    g_Options.flagE = on(13);
    g_Options.valueG = word(14);
    for (int k = 0; k < 6; ++k) g_OptionFlags.keyFlags[k] = on(15 + k);
    g_Options.valueH = word(21);
    g_Options.flagF = on(22);
    g_OptionFlags.flagL = on(23);
    g_Options.textK = view.Text(static_cast<uint32_t>(word(26)));
    g_OptionFlags.flagO = on(27);
    g_OptionFlags.flagM = on(28);
    g_OptionFlags.flagN = on(29);
    g_OptionFlags.flagQ = on(31);
    g_OptionFlags.abortOnError = on(32);
    g_OptionFlags.uninitialisedValue = on(33);
    if (g_GameHeader.bytecodeVersion > 4) g_OptionFlags.flagP = on(34);
    // The flag layout sets these two from bits 24 and 25; here they are forced off so that no
    // earlier value stays.
    g_Options.flagI = g_Options.flagJ = false;
    // A negative count turns into a huge unsigned one, which the size check in ReadConstants
    // rejects.
    ReadConstants(view, c, length, 144, static_cast<uint32_t>(word(35)));
}

// Null means the key is absent and keeps the previous value. The words match by exact case; other
// text counts as a number, so "1" is true and "0" is false.
bool IniBool(const char* text, bool previous)
{
    if (!text) return previous;
    if (strcmp(text, "True") == 0) return true;
    if (strcmp(text, "False") == 0) return false;
    return Base10(text) != 0;
}
} // namespace

// A default-constructed OptionHooks supplies the do-nothing functions, so s_hooks holds no null
// pointer and callers need no check.
void SetOptionHooks(const OptionHooks& hooks)
{
    const OptionHooks none;
    s_hooks.setDisplayName = hooks.setDisplayName ? hooks.setDisplayName : none.setDisplayName;
    s_hooks.setAllowedOrientations = hooks.setAllowedOrientations ? hooks.setAllowedOrientations
                                                                  : none.setAllowedOrientations;
}

// The whole flag record is replaced, then four fields are copied back. A new field in OptionFlags
// is therefore reset unless it is added to that list.
void Options_SetDefaults()
{
    g_Options = COptions();
    const OptionFlags kept = g_OptionFlags;
    g_OptionFlags = OptionFlags();
    g_OptionFlags.flagP = kept.flagP;
    g_OptionFlags.audioGroups = kept.audioGroups;
    g_OptionFlags.defaultDrawColour = kept.defaultDrawColour;
    g_OptionFlags.drawColour = kept.drawColour;
}

bool OPTN_Load(PackageView& view, uint32_t offset, uint32_t length)
{
    CheckChunk(length, 4);
    // The sign of the first word selects the layout. 0x80000000 reads as negative and means flag
    // bits; 0 or 1 means words, where that same word is the fullscreen option.
    if (view.I32(offset) < 0) {
        ReadFlagLayout(view, offset, length);
    } else {
        ReadWordLayout(view, offset, length);
    }
    return true;
}

void ApplyLinuxIniSection(const IniFile& ini)
{
    static const char kSection[] = "Linux";
    if (const char* name = ini.ReadString(kSection, "DisplayName", nullptr)) {
        g_IniWindow.displayName = name;
        s_hooks.setDisplayName(name);
    }
    g_IniWindow.orientLandscape = IniBool(ini.ReadString(kSection, "OrientLandscape", nullptr), g_IniWindow.orientLandscape);
    g_IniWindow.orientLandscapeFlipped =
        IniBool(ini.ReadString(kSection, "OrientLandscapeFlipped", nullptr), g_IniWindow.orientLandscapeFlipped);
    g_IniWindow.orientPortrait = IniBool(ini.ReadString(kSection, "OrientPortrait", nullptr), g_IniWindow.orientPortrait);
    g_IniWindow.orientPortraitFlipped =
        IniBool(ini.ReadString(kSection, "OrientPortraitFlipped", nullptr), g_IniWindow.orientPortraitFlipped);
    // Called even when the section has no orientation key, so the receiver gets the current four
    // values each time.
    s_hooks.setAllowedOrientations(g_IniWindow.orientLandscape, g_IniWindow.orientPortrait,
                                   g_IniWindow.orientLandscapeFlipped, g_IniWindow.orientPortraitFlipped);
    if (const char* debug = ini.ReadString(kSection, "Debug", nullptr)) EnableDebugMode(Base10(debug) != 0);
    if (const char* trace = ini.ReadString(kSection, "Trace", nullptr)) SetTraceMode(Base10(trace) != 0);
    if (const char* nd = ini.ReadString(kSection, "NewDebugger", nullptr)) g_Launch.newDebugger = Base10(nd) != 0;
    // Handled after NewDebugger on purpose of order: a port given here switches the new debugger
    // on even if that key said 0. "host:6502" gives address "host" and port 6502; without a colon
    // the port and the switch stay as they were.
    if (const char* ip = ini.ReadString(kSection, "debugIP", nullptr)) {
        std::string address = ip;
        const size_t colon = address.rfind(':');
        if (colon != std::string::npos) {
            // The port must be parsed before resize cuts it off the string.
            g_Launch.debugAnnouncePort = Base10(address.c_str() + colon + 1);
            address.resize(colon);
            g_Launch.newDebugger = true;
        }
        g_Launch.debugAddress = address;
        g_LogConsole.Output("debugIP=%s Port=%d\n", g_Launch.debugAddress.c_str(), g_Launch.debugAnnouncePort);
    }
}

// Clears both lists together so they stay parallel. versionMajor and versionMinor, already parsed
// from them, remain.
void Options_ForgetConstants()
{
    g_Options.constantNames.clear();
    g_Options.constantValues.clear();
}

// The null default marks a missing key; the target then keeps whatever it has.
void CopyIniKey(IniFile& target, const IniFile& source, const char* section, const char* key)
{
    if (const char* value = source.ReadString(section, key, nullptr)) target.WriteString(section, key, value);
}

void Options_RegisterChunkReader() { RegisterChunkReader("OPTN", OPTN_Load); }
