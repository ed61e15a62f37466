#include "Code/Code_Load.h"

#include <cstring>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Package.h"
#include "Code/Code_Variable.h"
#include "Code/VM_Format.h"
#include "Platform/Console.h"

namespace {
// One bit per word of the image: set once a place was linked, so a chain
// that comes back to a place (or two chains that share one) is refused
// instead of patching an id as if it were a distance.
std::vector<uint8_t> s_linked;

void MarkLinked(const PackageView& view, uint64_t place, const char* name)
{
    if (s_linked.size() * 8 < view.Size() / 4 + 1) s_linked.assign(view.Size() / 32 + 1, 0);
    const uint64_t bit = place >> 2;
    uint8_t& byte = s_linked[bit >> 3];
    const uint8_t mask = static_cast<uint8_t>(1u << (bit & 7));
    if (byte & mask) ThrowPackageError("chunk %s: link chain of %s comes back to offset %llu", view.Chunk(), name,
                                       static_cast<unsigned long long>(place));
    byte |= mask;
}

// A place must lie with its operand inside the byte code of the CODE chunk.
void CheckPlace(const PackageView& view, int64_t place, uint32_t bytes, const char* name)
{
    if (place < static_cast<int64_t>(g_Package.codeChunkStart) ||
        place + bytes > static_cast<int64_t>(g_Package.codeChunkEnd)) {
        ThrowPackageError("chunk %s: link chain of %s leads to offset %lld, outside the code", view.Chunk(), name,
                          static_cast<long long>(place));
    }
}

void CheckOccurrences(const PackageView& view, uint32_t occurrences, const char* name)
{
    // Every place takes an instruction word and an operand word.
    const uint32_t codeBytes = g_Package.codeChunkEnd - g_Package.codeChunkStart;
    if (occurrences > codeBytes / 8) {
        ThrowPackageError("chunk %s: %s has %u places, more than the code can hold", view.Chunk(), name, occurrences);
    }
}

[[noreturn]] void LoadFailure(const char* format, const char* name)
{
    // The report goes through the run-time error path; while errors are
    // suppressed that returns, and the load still fails.
    RaiseError(format, name);
    ThrowPackageError(format, name);
}

// A link chain: the places of one variable or function, each operand holding
// the distance to the next place until linking writes the id over it.
struct Chain {
    const char* name;
    uint32_t remaining;
    int64_t place;
    int32_t id;
    // Variables: place = instruction, operand after it, distance in the low
    // distanceBits (28 new format, 29 old format), id into bits 0-26.
    // Functions (distanceBits 0): place = operand word, the whole word the distance.
    int distanceBits;
    uint32_t operandDelta;
};

void LinkStep(PackageView& view, Chain& c)
{
    const uint32_t bytes = c.distanceBits ? 8 : 4;
    CheckPlace(view, c.place, bytes, c.name);
    const uint64_t at = static_cast<uint64_t>(c.place) + c.operandDelta;
    MarkLinked(view, at, c.name);
    uint32_t operand;
    memcpy(&operand, view.Data() + at, 4);
    int32_t distance;
    uint32_t linked;
    if (c.distanceBits) {
        const uint32_t distMask = (1u << c.distanceBits) - 1;
        const int shift = 32 - c.distanceBits;
        distance = static_cast<int32_t>((operand & distMask) << shift) >> shift;
        linked = (operand & ~vm::kRefIdMask) | (static_cast<uint32_t>(c.id) & vm::kRefIdMask);
    } else {
        distance = static_cast<int32_t>(operand);
        linked = static_cast<uint32_t>(c.id);
    }
    memcpy(view.Data() + at, &linked, 4);
    c.place += distance;
    --c.remaining;
}

// Chains wander through the whole code, one dependent read after another.
// Compilers lay them out in ascending order, so all chains are first walked
// together window by window, which keeps the code they touch in the cache;
// whatever a chain has left after that (a chain that jumps back) is walked
// with many chains side by side so that their reads overlap.
void LinkChains(PackageView& view, std::vector<Chain>& chains)
{
    constexpr int64_t kWindow = 1024 * 1024;
    const int64_t codeEnd = g_Package.codeChunkEnd;
    std::vector<size_t> inWindow;
    for (int64_t windowEnd = static_cast<int64_t>(g_Package.codeChunkStart) + kWindow;; windowEnd += kWindow) {
        inWindow.clear();
        for (size_t i = 0; i < chains.size(); ++i) {
            if (chains[i].remaining > 0 && chains[i].place < windowEnd) inWindow.push_back(i);
        }
        while (!inWindow.empty()) {
            for (size_t i = 0; i < inWindow.size();) {
                Chain& c = chains[inWindow[i]];
                LinkStep(view, c);
                if (c.remaining == 0 || c.place >= windowEnd) {
                    inWindow[i] = inWindow.back();
                    inWindow.pop_back();
                    continue;
                }
                ++i;
            }
        }
        if (windowEnd >= codeEnd) break;
    }
    constexpr size_t kInFlight = 128;
    size_t active[kInFlight];
    size_t count = 0;
    size_t next = 0;
    auto refill = [&]() {
        while (count < kInFlight && next < chains.size()) {
            if (chains[next].remaining > 0) active[count++] = next;
            ++next;
        }
    };
    refill();
    while (count > 0) {
        for (size_t i = 0; i < count;) {
            Chain& c = chains[active[i]];
            LinkStep(view, c);
            if (c.remaining == 0) {
                active[i] = active[--count];
                continue;
            }
            const uint64_t ahead = static_cast<uint64_t>(c.place) + c.operandDelta;
            if (ahead < view.Size()) __builtin_prefetch(view.Data() + ahead, 1);
            ++i;
        }
        refill();
    }
}

Chain VariableChain(const PackageView& view, const char* name, uint32_t occurrences, uint32_t first, int32_t id, int bits)
{
    if (occurrences) CheckOccurrences(view, occurrences, name);
    return Chain{name, occurrences, first, id, bits, 4};
}

Chain FunctionChain(const PackageView& view, const char* name, uint32_t occurrences, int64_t place, int32_t index)
{
    if (occurrences) CheckOccurrences(view, occurrences, name);
    return Chain{name, occurrences, place, index, 0, 0};
}

constexpr uint8_t kRemap[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};
} // namespace

void Code_ResetLinkState() { std::vector<uint8_t>().swap(s_linked); }

uint32_t RemapOldInstruction(uint32_t w)
{
    const uint32_t top = w >> 24;
    const uint32_t op = (top & 0xE0) | kRemap[top & 0x1F];
    uint32_t out = (w & 0x00FFFFFFu) | (op << 24);
    if (kRemap[top & 0x1F] == 21) out = (out & 0xFFFF00FFu) | (((top - 16) & 0xFF) << 8);
    return out;
}

void Code_Load(PackageView& view, uint32_t chunk, uint32_t length)
{
    g_Package.hasCode = true;
    g_Package.codeChunkStart = chunk;
    g_Package.codeChunkEnd = chunk + length;
    if (length < 4) {
        g_Package.codeCount = 0;
        return;
    }
    const uint32_t count = view.U32(chunk);
    if (count > (length - 4) / 4) ThrowPackageError("chunk CODE: entry count %u is larger than the chunk", count);
    const bool V = g_Package.newCodeFormat;
    const uint64_t end = static_cast<uint64_t>(chunk) + length;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = view.U32(chunk + 4ull + 4ull * i);
        if (entry == 0) continue;
        const uint32_t header = V ? 20 : 8;
        if (entry < chunk || entry + static_cast<uint64_t>(header) > end) {
            ThrowPackageError("chunk CODE: entry %u at offset %u lies outside the chunk", i, entry);
        }
        view.Text(view.U32(entry));
        const uint32_t size = view.U32(entry + 4ull);
        const int64_t start = V ? entry + 12ll + view.I32(entry + 12ull) : entry + 8ll;
        if (start < chunk || start + static_cast<int64_t>(size) > static_cast<int64_t>(end)) {
            ThrowPackageError("chunk CODE: byte code of entry %u (%u bytes) lies outside the chunk", i, size);
        }
    }
    g_Package.codeCount = count;
    g_Package.codeTable = chunk + 4;
}

void STRG_Load(PackageView& view, uint32_t chunk, uint32_t length)
{
    const uint32_t count = length >= 4 ? view.U32(chunk) : 0;
    if (length < 4 || count > (length - 4) / 4) ThrowPackageError("chunk STRG: string count %u is larger than the chunk", count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t record = view.U32(chunk + 4ull + 4ull * i);
        if (record == 0) continue;
        const uint32_t n = view.U32(record);
        view.Check(record + 4ull, n + 1ull, "string");
        if (view.Data()[record + 4ull + n] != 0) ThrowPackageError("chunk STRG: string %u is not terminated", i);
    }
    g_Package.stringCount = count;
    g_Package.stringTable = chunk + 4;
}

bool VARI_Load(PackageView& view, uint32_t chunk, uint32_t length, bool scriptObjectMode)
{
    const uint64_t end = static_cast<uint64_t>(chunk) + length;
    std::vector<Chain> chains;
    if (!g_Package.newCodeFormat) {
        if (length % 12 != 0) ThrowPackageError("chunk VARI: length %u is not a multiple of 12", length);
        for (uint64_t e = chunk; e + 12 <= end; e += 12) {
            const char* name = view.Text(view.U32(e));
            if (!name) ThrowPackageError("chunk VARI: variable without a name at offset %llu", static_cast<unsigned long long>(e));
            const int32_t id = FindOrAddVariable(name);
            if (id < 0) LoadFailure("Error on load\nUnable to find variable %s\n", name);
            chains.push_back(VariableChain(view, name, view.U32(e + 4), view.U32(e + 8), id, 29));
        }
        LinkChains(view, chains);
        return true;
    }
    if (length <= 31) {
        InitVariableNameTables(0, 0);
        return false;
    }
    const int32_t globals = view.I32(chunk);
    int32_t instances = view.I32(chunk + 4ull);
    const int32_t locals = view.I32(chunk + 8ull);
    if (instances == 0) instances = 2;
    // The slot-name array is sized from the header: refuse what no chunk could hold.
    if (globals < 0 || instances < 0 || locals < 0 || static_cast<uint64_t>(instances) > view.Size() ||
        static_cast<uint64_t>(globals) > view.Size()) {
        ThrowPackageError("chunk VARI: variable counts %d/%d/%d do not fit the package", globals, instances, locals);
    }
    InitVariableNameTables(globals, instances);
    g_LoaderConsole.Output("got %d global variables\n", globals);
    g_LoaderConsole.Output("got %d instance variables\n", instances);
    g_LoaderConsole.Output("got %d local variables\n", locals);
    if (scriptObjectMode) RegisterVariableName("arguments", -1, kArgumentsSlot);
    for (uint64_t e = chunk + 12ull; e + 20 <= end; e += 20) {
        const uint32_t nameOffset = view.U32(e);
        if (nameOffset == 0) break;
        const char* name = view.Text(nameOffset);
        const int32_t scope = view.I32(e + 4);
        const int32_t slot = view.I32(e + 8);
        // Ids live in 27 bits of the operand; user ids are 100000 or 1000000 + slot.
        if (slot != -6 && (slot < 0 || slot > (1 << 27) - 1000001)) {
            ThrowPackageError("chunk VARI: slot %d of %s is out of range", slot, name);
        }
        int32_t id;
        if (scriptObjectMode && slot == -6 && strcmp(name, "arguments") == 0) {
            id = RegisterVariableName(name, -1, kArgumentsSlot);
        } else if (slot == -6) {
            id = RegisterVariableName(name, -6, -6);
        } else {
            id = RegisterVariableName(name, scope, slot);
        }
        if (id < 0) LoadFailure("Error on load\nUnable to find variable %s\n", name);
        chains.push_back(VariableChain(view, name, view.U32(e + 12), view.U32(e + 16), id, 28));
    }
    LinkChains(view, chains);
    return true;
}

bool FUNC_Load(PackageView& view, uint32_t chunk, uint32_t length)
{
    const uint64_t end = static_cast<uint64_t>(chunk) + length;
    std::vector<Chain> chains;
    if (!g_Package.newCodeFormat) {
        for (uint64_t e = chunk; e + 12 <= end; e += 12) {
            const char* name = view.Text(view.U32(e));
            int32_t index;
            if (!FindFunctionIndex(name, &index)) LoadFailure("Error on load\nUnable to find function %s\n", name ? name : "");
            chains.push_back(FunctionChain(view, name, view.U32(e + 4), static_cast<int64_t>(view.U32(e + 8)) + 4, index));
        }
        LinkChains(view, chains);
        return true;
    }
    if (length < 4) return true;
    const uint32_t count = view.U32(chunk);
    if (count > (length - 4) / 12) ThrowPackageError("chunk FUNC: function count %u is larger than the chunk", count);
    uint64_t e = chunk + 4ull;
    for (uint32_t i = 0; i < count; ++i, e += 12) {
        const char* name = view.Text(view.U32(e));
        int32_t index;
        if (!FindFunctionIndex(name, &index)) LoadFailure("Error on load\nUnable to find function %s\n", name ? name : "");
        chains.push_back(FunctionChain(view, name, view.U32(e + 4), view.U32(e + 8), index));
    }
    LinkChains(view, chains);
    ReadCodeLocalNames(view, e, end);
    return true;
}

void CODE_Remap(PackageView& view, uint32_t chunk, uint32_t length)
{
    if (g_Package.newCodeFormat || length < 4) return;
    const uint32_t count = view.U32(chunk);
    if (count > (length - 4) / 4) ThrowPackageError("chunk CODE: entry count %u is larger than the chunk", count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = view.U32(chunk + 4ull + 4ull * i);
        if (entry == 0) continue;
        const uint32_t size = view.U32(entry + 4ull);
        const uint64_t start = entry + 8ull;
        view.Check(start, size, "byte code");
        for (uint64_t o = 0; o + 4 <= size;) {
            const uint32_t w = view.U32(start + o);
            view.PutU32(start + o, RemapOldInstruction(w));
            o += vm::InstructionSize(w);
        }
    }
}
