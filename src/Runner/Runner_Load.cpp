// The game package: reading it whole, the header pre-pass before the window
// exists, and the full pass that hands each chunk to the area that owns it.
#include "Runner/Runner_Load.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Load.h"
#include "Code/Code_Main.h"
#include "Code/Code_Package.h"
#include "Platform/Console.h"
#include "IO/Linux/FileAreas.h"
#include "Platform/MemoryManager.h"
#include "Platform/PageBlock.h"
#include "Platform/Thread.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Package.h"
#include "Runner/Runner_GEN8.h"

namespace {
uint8_t* s_image = nullptr;  // owned package image
uint64_t s_imageSize = 0;
// Linking writes all over a byte-code package, so every page of the image is
// touched twice: by the read and by the loader. On 4 KB pages each first touch
// is a fault, which on a virtual machine costs more than the copy itself; a
// large image read from a file takes pages of its own (2 MB where granted).
// Small images and sanitizer builds (whose checks must see the block) stay
// with the memory manager. Never destroyed: nothing may unmap the image
// under a thread still running at exit.
PageBlock& ImagePages()
{
    static PageBlock* pages = new PageBlock;
    return *pages;
}

uint8_t* AllocImage(uint64_t bytes)
{
#if !defined(RUNNER_SANITIZE)
    if (bytes >= (uint64_t{4} << 20) && ImagePages().Allocate(bytes)) return ImagePages().Data();
#endif
    MemoryManager::PushTag("WAD file");
    uint8_t* image = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(bytes));
    MemoryManager::PopTag();
    return image;
}

void FreeImage(uint8_t* image)
{
    if (ImagePages().Data()) {
        ImagePages().Free();
    } else {
        MemoryManager::Free(image);
    }
}

// Reads [from, to) of the file into the same place of the image; false when
// the file ends first or cannot be read.
bool ReadRange(int fd, uint8_t* image, uint64_t from, uint64_t to)
{
    while (from < to) {
        const ssize_t n = pread(fd, image + from, std::min<uint64_t>(to - from, uint64_t{1} << 30), static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        from += static_cast<uint64_t>(n);
    }
    return true;
}

// The byte code of a package read from a file comes in last, on a thread of
// its own, while the header pass runs and the window is made. A read of the
// passes that reaches into it waits for its piece (the link of small code
// waits for each window it walks); the data pass ends with all of it read.
// Only the reader writes the part not yet read, and only the loader what it
// has read.
constexpr uint64_t kCodePiece = uint64_t{1} << 20;
struct LateCode {
    int fd = -1;
    uint8_t* image = nullptr;
    uint64_t start = 0;
    uint64_t end = 0;
    // Everything below it has arrived; ~0 once the reader stops, whole or not.
    std::atomic<uint64_t> arrived{0};
    std::atomic<bool> failed{false};
    Thread thread;
    bool started = false;
};
LateCode* s_late = nullptr;

void* ReadLateCodeThread(Thread* t)
{
    LateCode& late = *static_cast<LateCode*>(t->argument);
    for (uint64_t at = late.start; at < late.end;) {
        const uint64_t piece = std::min(late.end, at + kCodePiece);
        if (t->stopRequested.load(std::memory_order_acquire) || !ReadRange(late.fd, late.image, at, piece)) {
            late.failed.store(true, std::memory_order_release);
            break;
        }
        at = piece;
        late.arrived.store(at, std::memory_order_release);
        late.arrived.notify_all();
    }
    late.arrived.store(~uint64_t{0}, std::memory_order_release);
    late.arrived.notify_all();
    return nullptr;
}

// Stops the reader (asked to stop unless it is to finish) and closes the file;
// false when the byte code did not arrive whole.
bool EndLateCode(bool stop)
{
    if (!s_late) return true;
    if (s_late->started) {
        if (stop) s_late->thread.stopRequested.store(true, std::memory_order_release);
        Thread::Join(&s_late->thread);
    }
    close(s_late->fd);
    const bool whole = !s_late->failed.load(std::memory_order_acquire);
    delete s_late;
    s_late = nullptr;
    return whole;
}

// The loader's wait for the bytes below offset; false (from then on) when the
// file came up short.
bool s_lateFailed = false;
bool ReadLateCode(uint64_t offset)
{
    if (!s_late) return !s_lateFailed;
    const uint64_t to = std::min(offset, s_late->end);
    uint64_t arrived;
    while ((arrived = s_late->arrived.load(std::memory_order_acquire)) < to) {
        s_late->arrived.wait(arrived, std::memory_order_acquire);
    }
    if (to == s_late->end || s_late->failed.load(std::memory_order_acquire)) s_lateFailed = !EndLateCode(false);
    return !s_lateFailed;
}

// The part of the single CODE chunk that holds neither its entry table nor
// its entries (which the header pass reads): the byte code, which compilers
// put before the entries or after them. Reads the chunk headers, the table
// and what precedes them into their places; empty when the file shows no
// such part, and the whole file is then read at once.
struct Span {
    uint64_t start = 0;
    uint64_t end = 0;
};
Span FindCodeSpan(int fd, uint8_t* image, uint64_t size)
{
    constexpr uint64_t kEntryBytes = 20;  // the larger of the two entry headers
    uint64_t code = 0;
    uint64_t codeEnd = 0;
    int codeChunks = 0;
    // A real package has a few dozen chunks; what has far more is read whole.
    int chunks = 0;
    for (uint64_t at = 8; at + 8 <= size; ++chunks) {
        if (chunks > 4096 || !ReadRange(fd, image, at, at + 8)) return {};
        uint32_t length;
        memcpy(&length, image + at + 4, 4);
        if (memcmp(image + at, "CODE", 4) == 0) {
            code = at + 8;
            codeEnd = code + length;
            ++codeChunks;
        }
        at += 8ull + length;
    }
    if (codeChunks != 1 || codeEnd > size || codeEnd - code < 4 || !ReadRange(fd, image, code, code + 4)) return {};
    uint32_t count;
    memcpy(&count, image + code, 4);
    if (count > (codeEnd - code - 4) / 4) return {};
    const uint64_t tableEnd = code + 4 + 4ull * count;
    if (!ReadRange(fd, image, code + 4, tableEnd)) return {};
    uint64_t first = codeEnd;
    uint64_t last = tableEnd;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t entry;
        memcpy(&entry, image + code + 4 + 4ull * i, 4);
        if (entry == 0) continue;
        if (entry < tableEnd || entry + kEntryBytes > codeEnd) return {};
        first = std::min<uint64_t>(first, entry);
        last = std::max<uint64_t>(last, entry + kEntryBytes);
    }
    if (first >= last) return {};
    const Span before{tableEnd, first};
    const Span after{last, codeEnd};
    return before.end - before.start >= after.end - after.start ? before : after;
}

struct ChunkInfo {
    char tag[5];
    int32_t tagValue;
    uint32_t offset;  // of the data
    uint32_t length;
};

// Tags the full pass knows; those without a registered reader are read over.
const char* const kKnownTags[] = {"GEN8", "GEN7", "GENL", "OPTN", "LANG", "EXTN", "SOND", "AGRP", "AUDO", "SPRT",
                                  "BGND", "PATH", "FONT", "TMLN", "TAGS", "EMBI", "TPAG", "TGIN", "TXTR", "SHDR",
                                  "SCPT", "GLOB", "QVEN", "OBJT", "ROOM", "SEQN", "ACRV", "FUNC", "CODE", "NINE",
                                  "STRG", "VARI", "DAFL", "HELP", "RASP", "PSPS", "STAT"};

bool IsTag(const ChunkInfo& c, const char* tag) { return memcmp(c.tag, tag, 4) == 0; }

// The container: "FORM" (either byte order), a length that must match the
// file, and chunks that must each lie wholly inside it.
std::vector<ChunkInfo> WalkChunks(PackageView& view)
{
    view.SetChunk("FORM");
    const uint64_t size = view.Size();
    if (size < 9) ThrowPackageError("the package is too short (%llu bytes)", static_cast<unsigned long long>(size));
    // Offsets inside a package are 32-bit words.
    if (size > UINT32_MAX) ThrowPackageError("the package is too large (%llu bytes)", static_cast<unsigned long long>(size));
    if (memcmp(view.Data(), "FORM", 4) != 0 && memcmp(view.Data(), "MROF", 4) != 0) {
        ThrowPackageError("the file is not a game package (no FORM tag)");
    }
    const uint32_t formLength = view.U32(4);
    if (formLength != size - 8) {
        ThrowPackageError("the FORM length %u does not match the file size %llu", formLength,
                          static_cast<unsigned long long>(size));
    }
    std::vector<ChunkInfo> chunks;
    uint64_t offset = 8;
    while (offset < size) {
        if (size - offset < 8) ThrowPackageError("chunk header at offset %llu is cut off", static_cast<unsigned long long>(offset));
        ChunkInfo c;
        memcpy(c.tag, view.Data() + offset, 4);
        c.tag[4] = '\0';
        memcpy(&c.tagValue, view.Data() + offset, 4);
        c.length = view.U32(offset + 4);
        c.offset = static_cast<uint32_t>(offset + 8);
        view.SetChunk(c.tag);
        if (c.length > size - offset - 8) {
            ThrowPackageError("chunk %s: length %u runs past the end of the package", view.Chunk(), c.length);
        }
        chunks.push_back(c);
        offset += 8ull + c.length;
    }
    return chunks;
}

void (*s_registerBuiltinGroups)() = nullptr;
GameDataHooks s_gameDataHooks;

// Texture chunk: u32 count, then the offsets of the entries {flags, [scale,]
// image data offset}; then the texture-page entries get the created ids.
bool ReadTXTR(PackageView& view, uint32_t offset, uint32_t length)
{
    if (length < 4) ThrowPackageError("chunk TXTR: too short");
    const uint32_t n = view.U32(offset);
    if (n > (length - 4) / 4) ThrowPackageError("chunk TXTR: texture count %u is larger than the chunk", n);
    const TextureHooks& hooks = Run_TextureHooks();
    std::vector<int32_t>& ids = Run_TextureIdTable();
    ids.assign(n, -1);
    const bool newer = g_GameHeader.newerFormat;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t entry = view.U32(offset + 4ull + 4ull * i);
        const uint32_t flags = view.U32(entry);
        const uint32_t scale = newer ? view.U32(entry + 4ull) : 0;
        const uint32_t data = view.U32(entry + (newer ? 8ull : 4ull));
        view.Check(data, 1, "texture data");
        // The texture reader may read up to the end of the image.
        view.Check(data, view.Size() - data, "texture data");
        const int32_t id = hooks.create(view.Data() + data, view.Size() - data, (flags & 1) != 0);
        ids[i] = id;
        if (newer && scale != 0 && id >= 0) hooks.setScale(id, scale);
    }
    if (g_TexturePageChunk != 0) {
        const uint32_t pages = view.U32(g_TexturePageChunk);
        if (pages > (g_TexturePageChunkLength - 4ull) / 4) ThrowPackageError("chunk TPAG: count %u is larger than the chunk", pages);
        for (uint32_t p = 0; p < pages; ++p) {
            const uint32_t entry = view.U32(g_TexturePageChunk + 4ull + 4ull * p);
            const int16_t index = static_cast<int16_t>(view.U16(entry + 20ull));
            if (index >= 0 && static_cast<uint32_t>(index) < n) {
                const uint16_t id = static_cast<uint16_t>(ids[static_cast<uint32_t>(index)]);
                view.Ptr(entry + 20ull, 2)[0] = static_cast<uint8_t>(id);
                view.Ptr(entry + 20ull, 2)[1] = static_cast<uint8_t>(id >> 8);
            } else {
                g_LogConsole.Output("what!!!!\n");
            }
        }
    }
    hooks.finish();
    return true;
}

bool RememberCodeList(PackageView& view, uint32_t offset, uint32_t length, CodeIndexList& list)
{
    if (length < 4) ThrowPackageError("chunk %s: too short", view.Chunk());
    const uint32_t count = view.U32(offset);
    if (count > (length - 4) / 4) ThrowPackageError("chunk %s: count %u is larger than the chunk", view.Chunk(), count);
    list.count = count;
    list.offset = offset + 4;
    return true;
}

bool ReadGEN8(PackageView& view, uint32_t offset, uint32_t length) { return GEN8_Load(view, offset, length); }
bool ReadGEN7(PackageView& view, uint32_t offset, uint32_t length)
{
    g_GameHeader.formatNumber = 700;
    return GEN8_Load(view, offset, length);
}
bool ReadFUNC(PackageView& view, uint32_t offset, uint32_t length) { return FUNC_Load(view, offset, length); }
bool ReadCODE(PackageView& view, uint32_t offset, uint32_t length)
{
    CODE_Remap(view, offset, length);
    return true;
}
bool ReadGLOB(PackageView& view, uint32_t offset, uint32_t length) { return RememberCodeList(view, offset, length, g_GlobalInitCode); }
bool ReadQVEN(PackageView& view, uint32_t offset, uint32_t length) { return RememberCodeList(view, offset, length, g_GameEndCode); }
bool ReadTPAG(PackageView&, uint32_t offset, uint32_t length)
{
    g_TexturePageChunk = offset;
    g_TexturePageChunkLength = length;
    return true;
}
bool ReadNINE(PackageView&, uint32_t, uint32_t)
{
    g_LogConsole.Output("Nine-slice resource type not handled yet\n");
    return true;
}
bool SkipChunk(PackageView&, uint32_t, uint32_t) { return true; }
bool TPAGLength(PackageView& view, uint32_t offset, uint32_t length)
{
    if (length < 4) ThrowPackageError("chunk TPAG: too short");
    // The entries are used in place by every drawer: each must lie whole
    // inside the package.
    const uint32_t count = view.U32(offset);
    if (count > (length - 4) / 4) ThrowPackageError("chunk TPAG: count %u is larger than the chunk", count);
    for (uint32_t i = 0; i < count; ++i) view.Check(view.U32(offset + 4ull + 4ull * i), 22, "texture-page entry");
    return ReadTPAG(view, offset, length);
}

ChunkReader FindReader(const ChunkInfo& c)
{
    if (ChunkReader r = RegisteredChunkReader(c.tag)) return r;
    static const struct {
        const char* tag;
        ChunkReader reader;
    } own[] = {{"GEN8", ReadGEN8}, {"GEN7", ReadGEN7}, {"GENL", ReadGEN7}, {"FUNC", ReadFUNC},
               {"CODE", ReadCODE}, {"GLOB", ReadGLOB}, {"QVEN", ReadQVEN}, {"TPAG", TPAGLength}, {"TXTR", ReadTXTR},
               {"NINE", ReadNINE}, {"STRG", SkipChunk}, {"VARI", SkipChunk}, {"DAFL", SkipChunk},
               {"HELP", SkipChunk}, {"RASP", SkipChunk}, {"PSPS", SkipChunk}, {"STAT", SkipChunk}};
    for (const auto& o : own) {
        if (IsTag(c, o.tag)) return o.reader;
    }
    return nullptr;
}

bool IsKnownTag(const ChunkInfo& c)
{
    for (const char* t : kKnownTags) {
        if (IsTag(c, t)) return true;
    }
    return false;
}

void ReportLoadError(const char* message) { g_LogConsole.Output("Error: %s\n", message); }
} // namespace

void SetBuiltinGroupsRegistration(void (*registerGroups)()) { s_registerBuiltinGroups = registerGroups; }
void SetGameDataHooks(const GameDataHooks& hooks)
{
    const GameDataHooks none;
    s_gameDataHooks.beforeChunks = hooks.beforeChunks ? hooks.beforeChunks : none.beforeChunks;
    s_gameDataHooks.afterChunks = hooks.afterChunks ? hooks.afterChunks : none.afterChunks;
}

bool Runner_FinishPackageRead() { return ReadLateCode(UINT64_MAX); }

void RunnerFreeGameData()
{
    EndLateCode(true);
    s_lateFailed = false;
    FreeImage(s_image);
    s_image = nullptr;
    s_imageSize = 0;
    Package_SetImage(nullptr, 0);
    Code_ResetLinkState();
    Run_ForgetPackageTables();
}

bool Runner_ReadPackageFile(const char* path)
{
    RunnerFreeGameData();
    Package_SetLateReader(ReadLateCode);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        g_LogConsole.Output("FAILED to load File %s\n", path);
        return false;
    }
    // Only a regular file has a size to read: the end of a directory (opened
    // without complaint) lies at the largest offset there is.
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const uint64_t size = ok ? static_cast<uint64_t>(st.st_size) : 0;
    uint8_t* image = nullptr;
    Span late;
    if (ok) {
        image = AllocImage(size + 1);
        ok = image && ReadRange(fd, image, 0, std::min<uint64_t>(size, 8));
        if (ok) late = FindCodeSpan(fd, image, size);
        ok = ok && ReadRange(fd, image, 0, late.start) && ReadRange(fd, image, late.end, size);
    }
    if (!ok) {
        close(fd);
        FreeImage(image);
        g_LogConsole.Output("FAILED to load File %s\n", path);
        return false;
    }
    if (late.end > late.start) {
        // Until the loader reads it, the late part must hold what no check
        // can mistake for data: the memory manager's blocks are not cleared.
        if (image != ImagePages().Data()) memset(image + late.start, 0, late.end - late.start);
        image[size] = 0;
        s_late = new LateCode;
        s_late->fd = fd;
        s_late->image = image;
        s_late->start = late.start;
        s_late->end = late.end;
        s_late->arrived.store(late.start, std::memory_order_relaxed);
        s_late->started = Thread::Start(&s_late->thread, ReadLateCodeThread, s_late, "package code", 0);
        if (!s_late->started) ReadLateCodeThread(&s_late->thread);
    } else {
        close(fd);
    }
    g_LoaderConsole.Output("Loaded File %s(%llu)\n", path, static_cast<unsigned long long>(size));
    s_image = image;
    s_imageSize = size;
    if (size >= 4 && (memcmp(image, "FORM", 4) == 0 || memcmp(image, "MROF", 4) == 0)) {
        g_LoaderConsole.Output("IFF wad found\n");
    }
    return true;
}

void Runner_SetPackageImage(const uint8_t* bytes, uint64_t size)
{
    RunnerFreeGameData();
    s_image = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(size + 1));
    if (size) memcpy(s_image, bytes, size);
    s_imageSize = size;
}

uint8_t* Runner_PackageImage() { return s_image; }
uint64_t Runner_PackageSize() { return s_imageSize; }

bool LoadGameHeader(uint8_t* image, uint64_t size)
{
    Package_SetImage(image, size);
    // Every read of the header pass through the view waits for the byte code
    // still coming in when it reaches into it.
    if (s_late) g_Package.view.SetLate(s_late->start, s_late->end);
    Code_ResetLinkState();
    GameHeader_Reset();
    PackageView& view = g_Package.view;
    // A failed pass leaves no part of the file unread.
    struct WholeOnFailure {
        ~WholeOnFailure()
        {
            if (!passed) Runner_FinishPackageRead();
        }
        bool passed = false;
    } whole;
    try {
        const std::vector<ChunkInfo> chunks = WalkChunks(view);
        // Linking checks every place against the byte code, so its bounds
        // are known before any chunk is read.
        for (const ChunkInfo& c : chunks) {
            if (IsTag(c, "CODE")) {
                g_Package.codeChunkStart = c.offset;
                g_Package.codeChunkEnd = c.offset + c.length;
            }
        }
        bool haveHeader = false;
        for (const ChunkInfo& c : chunks) {
            if (c.length == 0) continue;
            view.SetChunk(c.tag);
            if (IsTag(c, "GEN7") || IsTag(c, "GEN8") || IsTag(c, "GENL")) {
                GEN8_ReadHeader(view, c.offset, c.length);
                haveHeader = true;
                if (s_registerBuiltinGroups) s_registerBuiltinGroups();
            } else if (IsTag(c, "CODE") || IsTag(c, "VARI")) {
                // Their layout depends on the byte-code version.
                if (!haveHeader) ThrowPackageError("chunk %s: comes before the header chunk", c.tag);
                if (IsTag(c, "CODE")) {
                    g_LoaderConsole.Output("Code_Load()\n");
                    Code_Load(view, c.offset, c.length);
                } else {
                    g_LoaderConsole.Output("VARI_Load()\n");
                    VARI_Load(view, c.offset, c.length, g_GameHeader.scriptObjectMode);
                }
            } else if (IsTag(c, "STRG")) {
                g_LoaderConsole.Output("ID_STRG\n");
                STRG_Load(view, c.offset, c.length);
            }
        }
        if (!haveHeader) ThrowPackageError("the package has no header chunk (GEN8)");
    } catch (const PackageError& e) {
        ReportLoadError(e.message);
        return false;
    }
    whole.passed = true;
    return true;
}

bool GameData_Process(uint8_t* image, uint64_t size)
{
    // Whichever way the pass ends (a chunk reader may raise a run-time error),
    // the image is whole after it.
    struct WholeImage {
        ~WholeImage()
        {
            if (!Runner_FinishPackageRead() && !reported) ReportLoadError("chunk CODE: the package file ends before its byte code");
        }
        bool reported = false;
    } whole;
    g_LoaderConsole.Output("initialise everything!\n");
    s_gameDataHooks.beforeChunks();
    PackageView& view = g_Package.view;
    if (view.Data() != image || view.Size() != size) {
        ReportLoadError("the package was not read by the header pass");
        return false;
    }
    bool ok = true;
    try {
        const std::vector<ChunkInfo> chunks = WalkChunks(view);
        for (const ChunkInfo& c : chunks) {
            view.SetChunk(c.tag);
            g_LoaderConsole.Output("Process Chunk: %s   %d\n", view.Chunk(), static_cast<int32_t>(c.length));
            if (c.length == 0) continue;
            ChunkReader reader = FindReader(c);
            if (!reader) {
                if (IsKnownTag(c)) {
                    g_LoaderConsole.Output("Chunk %s has no reader in this runner; skipped\n", view.Chunk());
                } else {
                    g_LogConsole.Output("unknown Chunk %s:%d\n", view.Chunk(), c.tagValue);
                    ok = false;
                }
                continue;
            }
            struct TagScope {
                explicit TagScope(const char* tag) { MemoryManager::PushTag(tag); }
                ~TagScope() { MemoryManager::PopTag(); }
            };
            bool readOk;
            {
                TagScope scope(view.Chunk());
                readOk = reader(view, c.offset, c.length);
            }
            if (!readOk) ThrowPackageError("chunk %s: its reader failed", view.Chunk());
        }
        view.SetChunk("VARI");
        Code_LinkPending(view);
        view.SetChunk("CODE");
        Package_ReadThrough(UINT64_MAX);
    } catch (const PackageError& e) {
        ReportLoadError(e.message);
        whole.reported = true;
        s_gameDataHooks.afterChunks(false);
        return false;
    }
    s_gameDataHooks.afterChunks(g_GameHeader.scriptObjectMode);
    return ok;
}

bool LoadGameData()
{
    g_LoaderConsole.Output("LoadGameData()\n");
    return GameData_Process(s_image, s_imageSize);
}

bool Runner_LoadPackage()
{
    if (!s_image) return false;
    if (!LoadGameHeader(s_image, s_imageSize)) return false;
    return LoadGameData();
}
