#include "Code/Code_Load.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Package.h"
#include "Code/Code_Variable.h"
#include "Code/VM_Format.h"
#include "Platform/Console.h"
#include "Platform/PageBlock.h"

namespace {
// One bit per word of the byte code: set once a place was linked, so a chain
// that comes back to a place (or two chains that share one) is refused
// instead of patching an id as if it were a distance. Fresh zeroed pages from
// the kernel: a byte-code package sets bits all over it.
PageBlock& s_linked = *new PageBlock;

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
    int32_t id;
    int64_t place;
    int32_t next;  // the following chain in the same window list, or -1
};

// The shapes of chain. Variables: place = instruction, operand after it,
// distance in the low DistanceBits (28 new format, 29 old format), id into
// bits 0-26. Functions (DistanceBits 0): place = operand word, the whole
// word the distance.
template <int DistanceBits>
struct ChainWalk {
    static constexpr uint64_t kBytes = DistanceBits ? 8 : 4;
    static constexpr uint64_t kOperandDelta = DistanceBits ? 4 : 0;

    const PackageView& view;
    uint8_t* data;
    uint64_t* linked;
    int64_t codeStart;
    // A place p is inside when p - codeStart, taken unsigned, is below this:
    // p >= codeStart and p + kBytes <= the end of the code.
    uint64_t placeLimit;

    [[noreturn, gnu::noinline, gnu::cold]] void Outside(const Chain& c, int64_t place) const
    {
        ThrowPackageError("chunk %s: link chain of %s leads to offset %lld, outside the code", view.Chunk(), c.name,
                          static_cast<long long>(place));
    }
    [[noreturn, gnu::noinline, gnu::cold]] void ComesBack(const Chain& c, uint64_t at) const
    {
        ThrowPackageError("chunk %s: link chain of %s comes back to offset %llu", view.Chunk(), c.name,
                          static_cast<unsigned long long>(at));
    }

    // Links the place of chain c and returns the distance to its next one.
    // The place must lie with its operand inside the byte code of the CODE
    // chunk and must not have been linked before.
    int32_t Link(const Chain& c, int64_t place) const
    {
        if (static_cast<uint64_t>(place - codeStart) >= placeLimit) [[unlikely]]
            Outside(c, place);
        const uint64_t at = static_cast<uint64_t>(place) + kOperandDelta;
        const uint64_t bit = (at - static_cast<uint64_t>(codeStart)) >> 2;
        uint64_t& word = linked[bit >> 6];
        const uint64_t mask = uint64_t{1} << (bit & 63);
        if (word & mask) [[unlikely]]
            ComesBack(c, at);
        word |= mask;
        uint32_t operand;
        memcpy(&operand, data + at, 4);
        int32_t distance;
        uint32_t linkedWord;
        if constexpr (DistanceBits != 0) {
            constexpr int kShift = 32 - DistanceBits;
            distance = static_cast<int32_t>(operand << kShift) >> kShift;
            linkedWord = (operand & ~vm::kRefIdMask) | (static_cast<uint32_t>(c.id) & vm::kRefIdMask);
        } else {
            distance = static_cast<int32_t>(operand);
            linkedWord = static_cast<uint32_t>(c.id);
        }
        memcpy(data + at, &linkedWord, 4);
        return distance;
    }
};

// Chains wander through the whole code, one dependent read after another.
// Compilers lay them out in ascending order, so the code is swept once in
// small windows that are fetched ahead: each chain waits in the list of the
// window its next place lies in, and a window's chains are walked a few side
// by side (their reads overlap) up to the window's end. A chain that jumps
// back is walked on where it is; one that leaves the code is walked last,
// where its next step reports it.
template <int DistanceBits>
void LinkChains(PackageView& view, std::vector<Chain>& chains)
{
    constexpr int kWindowShift = 16;
    constexpr int64_t kAheadBytes = 128 * 1024;
    constexpr int kLanes = 4;
    const int64_t codeStart = g_Package.codeChunkStart;
    const int64_t codeEnd = g_Package.codeChunkEnd;
    const uint64_t span = static_cast<uint64_t>(codeEnd - codeStart);
    const uint64_t bitmapBytes = (span / 256 + 1) * 8;
    if (s_linked.Size() < bitmapBytes && !s_linked.Allocate(bitmapBytes)) {
        ThrowPackageError("chunk %s: no memory to link %llu bytes of byte code", view.Chunk(),
                          static_cast<unsigned long long>(span));
    }
    constexpr uint64_t kBytes = ChainWalk<DistanceBits>::kBytes;
    const ChainWalk<DistanceBits> walk{view, view.Data(), reinterpret_cast<uint64_t*>(s_linked.Data()), codeStart,
                                       span >= kBytes ? span - kBytes + 1 : 0};
    const uint64_t windows = (span >> kWindowShift) + 1;
    std::vector<int32_t> heads(windows, -1);
    int32_t leftover = -1;
    auto file = [&](int32_t i) {
        Chain& c = chains[static_cast<size_t>(i)];
        if (c.remaining == 0) return;
        if (c.place >= codeStart && c.place < codeEnd) {
            int32_t& head = heads[static_cast<uint64_t>(c.place - codeStart) >> kWindowShift];
            c.next = head;
            head = i;
        } else {
            c.next = leftover;
            leftover = i;
        }
    };
    for (size_t i = chains.size(); i-- > 0;) file(static_cast<int32_t>(i));
    // The fetch runs ahead of the walk a few lines per round, so that it
    // overlaps the walk rather than stalling it in bursts.
    int64_t ahead = codeStart;
    int64_t aheadEnd = codeStart;

    // The lanes: chains being walked side by side, their state in locals.
    int32_t lane[kLanes] = {};
    int64_t place[kLanes] = {};
    uint32_t remaining[kLanes] = {};
    int32_t pending = -1;
    auto take = [&](int l) {
        lane[l] = pending;
        if (pending < 0) {
            remaining[l] = 0;
            return;
        }
        const Chain& c = chains[static_cast<size_t>(pending)];
        pending = c.next;
        place[l] = c.place;
        remaining[l] = c.remaining;
    };
    auto park = [&](int l) {
        Chain& c = chains[static_cast<size_t>(lane[l])];
        c.place = place[l];
        c.remaining = remaining[l];
        file(lane[l]);
    };
    auto walkWindow = [&](int64_t windowEnd) {
        for (int l = 0; l < kLanes; ++l) take(l);
        for (int live = kLanes; live > 0;) {
            // A line holds two or three places: one line fetched per two steps.
            for (int n = 0; n < live && ahead < aheadEnd; n += 2, ahead += 64) __builtin_prefetch(walk.data + ahead, 1);
            live = 0;
#pragma GCC unroll 8
            for (int l = 0; l < kLanes; ++l) {
                if (lane[l] < 0) continue;
                ++live;
                if (remaining[l] == 0 || place[l] >= windowEnd) [[unlikely]] {
                    park(l);
                    take(l);
                    continue;
                }
                place[l] += walk.Link(chains[static_cast<size_t>(lane[l])], place[l]);
                --remaining[l];
            }
        }
    };
    for (uint64_t w = 0; w < windows; ++w) {
        if (heads[w] < 0) continue;
        const int64_t windowEnd = codeStart + (static_cast<int64_t>(w + 1) << kWindowShift);
        ahead = std::max(ahead, windowEnd - (int64_t{1} << kWindowShift));
        aheadEnd = std::min(codeEnd, windowEnd + kAheadBytes);
        pending = heads[w];
        heads[w] = -1;
        walkWindow(windowEnd);
    }
    // Whatever is left has a place outside the code: its next step reports it.
    pending = leftover;
    leftover = -1;
    walkWindow(INT64_MAX);
}

Chain MakeChain(const PackageView& view, const char* name, uint32_t occurrences, int64_t place, int32_t id)
{
    if (occurrences) CheckOccurrences(view, occurrences, name);
    return Chain{name, occurrences, id, place, -1};
}

constexpr uint8_t kRemap[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};
} // namespace

void Code_ResetLinkState() { s_linked.Free(); }

uint32_t RemapOldInstruction(uint32_t w)
{
    const uint32_t top = vm::Op(w);
    const uint32_t index = kRemap[vm::OpIndex(top)];
    uint32_t out = vm::WithOp(w, vm::OpClass(top) | index);
    // The older comparisons are one opcode per kind.
    if (index == vm::OpIndex(vm::OP_SET)) out = vm::WithCompareKind(out, top - 16);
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
            chains.push_back(MakeChain(view, name, view.U32(e + 4), view.U32(e + 8), id));
        }
        LinkChains<29>(view, chains);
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
        // Built-in variables carry the built-in scope as their slot.
        constexpr int32_t kBuiltinSlot = vm::ScopeNumber(vm::Scope::Builtin);
        if (slot != kBuiltinSlot && (slot < 0 || slot > (1 << 27) - 1000001)) {
            ThrowPackageError("chunk VARI: slot %d of %s is out of range", slot, name);
        }
        int32_t id;
        if (scriptObjectMode && slot == kBuiltinSlot && strcmp(name, "arguments") == 0) {
            id = RegisterVariableName(name, vm::ScopeNumber(vm::Scope::Self), kArgumentsSlot);
        } else if (slot == kBuiltinSlot) {
            id = RegisterVariableName(name, kBuiltinSlot, kBuiltinSlot);
        } else {
            id = RegisterVariableName(name, scope, slot);
        }
        if (id < 0) LoadFailure("Error on load\nUnable to find variable %s\n", name);
        chains.push_back(MakeChain(view, name, view.U32(e + 12), view.U32(e + 16), id));
    }
    LinkChains<28>(view, chains);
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
            chains.push_back(MakeChain(view, name, view.U32(e + 4), static_cast<int64_t>(view.U32(e + 8)) + 4, index));
        }
        LinkChains<0>(view, chains);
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
        chains.push_back(MakeChain(view, name, view.U32(e + 4), view.U32(e + 8), index));
    }
    LinkChains<0>(view, chains);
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
        uint8_t* code = view.Data() + start;
        for (uint64_t o = 0; o + 4 <= size;) {
            uint32_t w;
            memcpy(&w, code + o, 4);
            const uint32_t remapped = RemapOldInstruction(w);
            memcpy(code + o, &remapped, 4);
            o += vm::InstructionSize(w);
        }
    }
}
