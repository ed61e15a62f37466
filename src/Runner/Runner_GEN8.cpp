// The general settings chunk (GEN8 and its older forms), read into the header
// values with each word checked against the chunk's length.
#include "Runner/Runner_GEN8.h"

#include <cstdio>
#include <cstring>

#include "Code/Code_Package.h"
#include "IO/Run_Settings.h"
#include "Platform/Console.h"
#include "Run/Run_GameHeader.h"
#include "Support/Support.h"

// Reads the settings chunk in two passes into the shared g_GameHeader. The pre-pass,
// GEN8_ReadHeader, works out the version and the format flags; GEN8_Load relies on its newerFormat
// and scriptObjectMode, so it must run second. Single words go through Word, which throws when one
// lies outside the chunk. The full pass then hands its values on through s_hooks. g_StartInAWindow
// has to be set before either pass, as both read the window flags.
bool g_StartInAWindow = false;

namespace {
GEN8Hooks s_hooks;

// Word n of the chunk, refused when it lies past the chunk's length.
uint32_t Word(const PackageView& view, uint32_t chunk, uint32_t length, uint32_t n)
{
    // The 64-bit sum keeps a large n from wrapping round to a small offset. Word 17 needs a chunk
    // of at least 72 bytes.
    if (4ull * n + 4 > length) {
        ThrowPackageError("chunk %s: header word %u lies past the chunk (%u bytes)", view.Chunk(), n, length);
    }
    return view.U32(chunk + 4ull * n);
}

void CopyText(char* dest, size_t size, const char* text)
{
    // The text goes through "%s" so that a percent sign in it is not taken as a format; text that
    // is too long is cut and still terminated.
    snprintf(dest, size, "%s", text ? text : "");
}

// Word index of the room order count for a byte-code version.
uint32_t RoomOrderWord(int32_t version)
{
    // From version 10 on, the count moves back by the words each version adds before it: word 25
    // in 10, words 26 and 27 in 11, 28 and 29 in 12, 30 in 13 and 31 in 14.
    if (version < 8) return 11;
    if (version < 10) return 25;
    if (version == 10) return 26;
    if (version == 11) return 28;
    if (version == 12) return 30;
    if (version == 13) return 31;
    return 32;
}

void ReadWindow(const PackageView& view, uint32_t chunk, uint32_t length)
{
    // Older chunks leave the window values and infoFlags as they were, so code that uses the flags
    // has to check the version itself.
    if (g_GameHeader.bytecodeVersion < 8) return;
    g_GameHeader.windowWidth = static_cast<int32_t>(Word(view, chunk, length, 15));
    g_GameHeader.windowHeight = static_cast<int32_t>(Word(view, chunk, length, 16));
    uint32_t flags = Word(view, chunk, length, 17);
    if (g_StartInAWindow) flags &= ~1u;
    g_GameHeader.infoFlags = flags;
}
} // namespace

void SetGEN8Hooks(const GEN8Hooks& hooks)
{
    const GEN8Hooks none;
    // Null hooks are replaced here so that GEN8_Load can call each one without a test.
    s_hooks.setIdCounters = hooks.setIdCounters ? hooks.setIdCounters : none.setIdCounters;
    s_hooks.roomOrderLoad = hooks.roomOrderLoad ? hooks.roomOrderLoad : none.roomOrderLoad;
    s_hooks.scriptRuntimeInit = hooks.scriptRuntimeInit ? hooks.scriptRuntimeInit : none.scriptRuntimeInit;
    s_hooks.scriptRuntimeReset = hooks.scriptRuntimeReset ? hooks.scriptRuntimeReset : none.scriptRuntimeReset;
    s_hooks.setFPS = hooks.setFPS ? hooks.setFPS : none.setFPS;
}

void GEN8_ReadHeader(PackageView& view, uint32_t chunk, uint32_t length)
{
    GameHeader& h = g_GameHeader;
    g_LoaderConsole.Output("Get Header Information\n");
    h.debugByte = view.U8(chunk);
    h.debuggerDisabled = h.debugByte != 0;
    if (length < 2) ThrowPackageError("chunk %s: header too short (%u bytes)", view.Chunk(), length);
    h.bytecodeVersion = view.U8(chunk + 1ull);
    h.fileName = view.Text(Word(view, chunk, length, 1));
    const char* config = view.Text(Word(view, chunk, length, 2));
    CopyText(h.configName, sizeof h.configName, config ? config : "Default");
    const char* project = view.Text(Word(view, chunk, length, 10));
    if (!project) ThrowPackageError("chunk %s: the project name is missing", view.Chunk());
    Run_SetProjectName(project);
    h.gameId = Word(view, chunk, length, 5);
    const int32_t v = h.bytecodeVersion;
    // The bit can only turn steamMode on; a clear bit leaves the value as it was.
    if (v >= 8 && (Word(view, chunk, length, 17) & (1u << 12))) h.steamMode = true;
    if (v >= 10) {
        if (const char* display = view.Text(Word(view, chunk, length, 25))) {
            CopyText(h.displayName, sizeof h.displayName, display);
        }
    }
    // The low half comes first: word 26 holds bits 0 to 31 and word 27 bits 32 to 63.
    if (v >= 11) h.value26 = Word(view, chunk, length, 26) | (uint64_t(Word(view, chunk, length, 27)) << 32);
    if (v >= 12) h.value28 = Word(view, chunk, length, 28) | (uint64_t(Word(view, chunk, length, 29)) << 32);
    if (v >= 13) h.steamAppId = Word(view, chunk, length, 30);
    if (v >= 14) h.debugPort = static_cast<int32_t>(Word(view, chunk, length, 31));
    ReadWindow(view, chunk, length);
    // This needs the infoFlags that ReadWindow has just stored. The version test keeps flags left
    // from an earlier package from counting for an old one.
    h.scriptObjectMode = v >= 8 && (h.infoFlags & (1u << 15)) != 0;
    h.newCodeFormat = v > 14;
    h.formatNumber = 800;
    g_LoaderConsole.Output("InitQVLFunctions\n");
    h.majorVersion = Word(view, chunk, length, 11);
    h.newerFormat = h.majorVersion > 1;
    // Text keeps its '#' in the newer format; older games break lines at it.
    SetHashIsPlainCharacter(h.newerFormat);
    g_Package.bytecodeVersion = v;
    g_Package.newCodeFormat = h.newCodeFormat;
}

bool GEN8_Load(PackageView& view, uint32_t chunk, uint32_t length)
{
    GameHeader& h = g_GameHeader;
    if (length < 2) ThrowPackageError("chunk %s: header too short (%u bytes)", view.Chunk(), length);
    h.chunk = view.Ptr(chunk, length);
    h.bytecodeVersion = view.U8(chunk + 1ull);
    h.gameId = Word(view, chunk, length, 5);
    // The value is not used; the call checks that the chunk reaches byte 40, which covers the 16
    // bytes copied from offset 24 below.
    Word(view, chunk, length, 9);
    memcpy(h.guid, view.Ptr(chunk + 24ull, 16), 16);
    h.instanceIdCounter = Word(view, chunk, length, 3);
    h.tileIdCounter = Word(view, chunk, length, 4);
    s_hooks.setIdCounters(h.instanceIdCounter, h.tileIdCounter);
    ReadWindow(view, chunk, length);
    if (h.bytecodeVersion >= 8) {
        h.word18 = Word(view, chunk, length, 18);
        // In the same way, this check up to byte 100 covers the copy of bytes 76 to 91.
        Word(view, chunk, length, 24);
        memcpy(h.reserved19, view.Ptr(chunk + 76ull, 16), 16);
        h.value23 = Word(view, chunk, length, 23) | (uint64_t(Word(view, chunk, length, 24)) << 32);
    }
    // The room order: a count and that many room indices, all inside the chunk.
    const uint32_t countWord = RoomOrderWord(h.bytecodeVersion);
    const uint32_t n = Word(view, chunk, length, countWord);
    // Word has already accepted countWord, so the subtraction cannot wrap, and dividing avoids an
    // overflow of 4 * n. With countWord 32 and a length of 200, at most 17 rooms fit.
    if (n > (length - 4ull * countWord - 4) / 4) {
        ThrowPackageError("chunk %s: room order count %u is larger than the chunk", view.Chunk(), n);
    }
    h.roomOrderCount = n;
    h.roomOrderOffset = chunk + 4 * (countWord + 1);
    // The hook gets a bare pointer without a length, so the count must be checked before this
    // call.
    s_hooks.roomOrderLoad(h.chunk, h.bytecodeVersion);
    if (h.scriptObjectMode) s_hooks.scriptRuntimeInit();
    if (!h.scriptObjectMode) s_hooks.scriptRuntimeReset();
    if (h.newerFormat && h.bytecodeVersion >= 14) {
        // The speed's place depends on the room list: with countWord 32 and 3 rooms it is word 46,
        // which needs a chunk of at least 188 bytes.
        const uint32_t speedWord = countWord + 1 + n + 10;
        const uint32_t bits = Word(view, chunk, length, speedWord);
        float fps;
        // The word holds the bits of a float, so they are copied rather than converted as a
        // number.
        memcpy(&fps, &bits, 4);
        h.gameSpeed = fps;
        h.hasGameSpeed = true;
        s_hooks.setFPS(static_cast<double>(fps));
    }
    return true;
}
