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
// the kernel: a byte-code package sets bits all over it. Never destroyed.
PageBlock& LinkedBits()
{
    static PageBlock* bits = new PageBlock;
    return *bits;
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
    int32_t id;
    int64_t place;
    int32_t next;  // the following chain in the same window list, or -1
};

[[noreturn, gnu::noinline, gnu::cold]] void ChainOutside(const char* chunk, const Chain& c, int64_t place)
{
    ThrowPackageError("chunk %s: link chain of %s leads to offset %lld, outside the code", chunk, c.name,
                      static_cast<long long>(place));
}

[[noreturn, gnu::noinline, gnu::cold]] void ChainComesBack(const char* chunk, const Chain& c, uint64_t at)
{
    ThrowPackageError("chunk %s: link chain of %s comes back to offset %llu", chunk, c.name,
                      static_cast<unsigned long long>(at));
}

// The shapes of chain. Variables: place = instruction, operand after it,
// distance in the low DistanceBits (28 new format, 29 old format), id into
// bits 0-26. Functions (DistanceBits 0): place = operand word, the whole
// word the distance.
//
// Chains wander through the whole code, one dependent read after another.
// Compilers lay them out in ascending order, so the code is swept once in
// small windows that are fetched ahead: each chain waits in the list of the
// window its next place lies in, and a window's chains are walked four side
// by side (their reads overlap) up to the window's end. A chain that jumps
// back is walked on where it is; one that leaves the code is walked last,
// where its next step reports it. Variable and function chains share the
// sweep: a window is walked for both while it is in the cache, so the code,
// far larger than any cache, comes from memory once.
//
// The walk keeps its state in locals and reports errors through functions
// that take nothing of it: the patch stores go through a byte pointer, which
// would otherwise make the compiler reload every field after each of them.
constexpr int kWindowShift = 16;
constexpr int64_t kAheadBytes = 128 * 1024;

// The fetch runs ahead of the walk a few lines per round, so that it
// overlaps the walk rather than stalling it in bursts. Shared by the linkers
// of one sweep, so that a window is fetched once.
struct FetchAhead {
    int64_t ahead = 0;
    int64_t end = 0;
};

template <int DistanceBits>
class ChainLinker {
public:
    ChainLinker(const char* chunk, uint8_t* data, std::vector<Chain>& chains, uint64_t* linked, FetchAhead& fetch)
        : m_chunk(chunk), m_data(data), m_linked(linked), m_chains(chains.data()), m_count(chains.size()),
          m_codeStart(g_Package.codeChunkStart), m_codeEnd(g_Package.codeChunkEnd), m_fetch(fetch)
    {
        const uint64_t span = static_cast<uint64_t>(m_codeEnd - m_codeStart);
        m_placeLimit = span >= kBytes ? span - kBytes + 1 : 0;
        m_heads.assign((span >> kWindowShift) + 1, -1);
        for (size_t i = m_count; i-- > 0;) File(static_cast<int32_t>(i));
    }

    uint64_t Windows() const { return m_heads.size(); }

    void Window(uint64_t w)
    {
        if (m_heads[w] < 0) return;
        const int64_t windowEnd = m_codeStart + (static_cast<int64_t>(w + 1) << kWindowShift);
        m_fetch.ahead = std::max(m_fetch.ahead, windowEnd - (int64_t{1} << kWindowShift));
        m_fetch.end = std::min(m_codeEnd, windowEnd + kAheadBytes);
        m_pending = m_heads[w];
        m_heads[w] = -1;
        WalkWindow(windowEnd);
    }

    // Whatever is left has a place outside the code: its next step reports it.
    void Leftovers()
    {
        m_pending = m_leftover;
        m_leftover = -1;
        WalkWindow(INT64_MAX);
    }

private:
    static constexpr uint64_t kBytes = DistanceBits ? 8 : 4;
    static constexpr uint64_t kOperandDelta = DistanceBits ? 4 : 0;

    // A chain being walked, in two registers: its place as an offset from
    // the start of the code (a place before the code is a huge number), and
    // its id above the count of places it has left.
    struct Lane {
        uint64_t at;
        uint64_t idLeft;
        int32_t chain;  // -1: the lane is idle
    };

    void File(int32_t i)
    {
        Chain& c = m_chains[i];
        if (c.remaining == 0) return;
        if (c.place >= m_codeStart && c.place < m_codeEnd) {
            int32_t& head = m_heads[static_cast<uint64_t>(c.place - m_codeStart) >> kWindowShift];
            c.next = head;
            head = i;
        } else {
            c.next = m_leftover;
            m_leftover = i;
        }
    }

    Lane Take()
    {
        const int32_t i = m_pending;
        if (i < 0) return Lane{~uint64_t{0}, 0, -1};
        const Chain& c = m_chains[i];
        m_pending = c.next;
        const uint32_t id = DistanceBits ? static_cast<uint32_t>(c.id) & vm::kRefIdMask : static_cast<uint32_t>(c.id);
        return Lane{static_cast<uint64_t>(c.place - m_codeStart), uint64_t{id} << 32 | c.remaining, i};
    }

    void Park(Lane lane)
    {
        Chain& c = m_chains[lane.chain];
        c.place = m_codeStart + static_cast<int64_t>(lane.at);
        c.remaining = static_cast<uint32_t>(lane.idLeft);
        File(lane.chain);
    }

    [[noreturn, gnu::noinline, gnu::cold]] void Outside(int32_t chain, uint64_t at) const
    {
        ChainOutside(m_chunk, m_chains[chain], m_codeStart + static_cast<int64_t>(at));
    }

    // Links the place at offset `at` of the code, known to lie there with its
    // operand, unless it was linked before; returns the distance to the
    // chain's next place.
    int32_t LinkInside(uint8_t* code, uint64_t* linked, int32_t chain, uint32_t id, uint64_t at) const
    {
        const uint64_t operandAt = at + kOperandDelta;
        const uint64_t bit = operandAt >> 2;
        const uint64_t word = linked[bit >> 6];
        const uint64_t mask = uint64_t{1} << (bit & 63);
        if (word & mask) [[unlikely]]
            ChainComesBack(m_chunk, m_chains[chain], static_cast<uint64_t>(m_codeStart) + operandAt);
        linked[bit >> 6] = word | mask;
        uint32_t operand;
        memcpy(&operand, code + operandAt, 4);
        int32_t distance;
        uint32_t linkedWord;
        if constexpr (DistanceBits != 0) {
            constexpr int kShift = 32 - DistanceBits;
            distance = static_cast<int32_t>(operand << kShift) >> kShift;
            linkedWord = (operand & ~vm::kRefIdMask) | id;
        } else {
            distance = static_cast<int32_t>(operand);
            linkedWord = id;
        }
        memcpy(code + operandAt, &linkedWord, 4);
        return distance;
    }

    void WalkWindow(int64_t windowEnd)
    {
        uint8_t* const code = m_data + m_codeStart;
        uint64_t* const linked = m_linked;
        const int64_t windowRel = windowEnd - m_codeStart;
        // A place at an offset below this lies with its operand in the code
        // and before the window's end: one compare.
        const uint64_t inside = std::min(static_cast<uint64_t>(windowRel), m_placeLimit);
        Lane l0 = Take(), l1 = Take(), l2 = Take(), l3 = Take();
        int live = (l0.chain >= 0) + (l1.chain >= 0) + (l2.chain >= 0) + (l3.chain >= 0);
        auto step = [&](Lane& l) __attribute__((always_inline)) {
            if (static_cast<uint32_t>(l.idLeft) != 0 && l.at < inside) [[likely]] {
                l.at += static_cast<uint64_t>(
                    static_cast<int64_t>(LinkInside(code, linked, l.chain, static_cast<uint32_t>(l.idLeft >> 32), l.at)));
                --l.idLeft;
            } else if (l.chain < 0) {
                return;
            } else if (static_cast<uint32_t>(l.idLeft) == 0 || static_cast<int64_t>(l.at) >= windowRel) {
                Park(l);
                l = Take();
                live -= l.chain < 0;
            } else {
                Outside(l.chain, l.at);
            }
        };
        while (live > 0) {
            // A line holds two or three places: two lines fetched per round.
            if (m_fetch.ahead < m_fetch.end) {
                __builtin_prefetch(m_data + m_fetch.ahead, 1);
                __builtin_prefetch(m_data + m_fetch.ahead + 64, 1);
                m_fetch.ahead += 128;
            }
            step(l0);
            step(l1);
            step(l2);
            step(l3);
        }
    }

    const char* m_chunk;
    uint8_t* m_data;
    uint64_t* m_linked;
    Chain* m_chains;
    size_t m_count;
    int64_t m_codeStart;
    int64_t m_codeEnd;
    uint64_t m_placeLimit = 0;
    std::vector<int32_t> m_heads;  // per window: the first chain waiting there, or -1
    int32_t m_leftover = -1;       // chains whose next place is outside the code
    int32_t m_pending = -1;        // chains of the window being walked, not yet in a lane
    FetchAhead& m_fetch;
};

// The variable chains wait for the function chains (whose ids need the
// script table of the data pass), so that both are linked in one sweep.
struct PendingVariables {
    std::vector<Chain> chains;
    int distanceBits = 0;  // 0: none wait
};
PendingVariables& Pending()
{
    static PendingVariables* pending = new PendingVariables;
    return *pending;
}

template <int VariableBits>
void SweepChains(PackageView& view, std::vector<Chain>& variables, std::vector<Chain>& functions)
{
    const uint64_t span = static_cast<uint64_t>(g_Package.codeChunkEnd - g_Package.codeChunkStart);
    const uint64_t bitmapBytes = (span / 256 + 1) * 8;
    PageBlock& bits = LinkedBits();
    if (bits.Size() < bitmapBytes && !bits.Allocate(bitmapBytes)) {
        ThrowPackageError("chunk %s: no memory to link %llu bytes of byte code", view.Chunk(),
                          static_cast<unsigned long long>(span));
    }
    uint64_t* const linked = reinterpret_cast<uint64_t*>(bits.Data());
    FetchAhead fetch;
    ChainLinker<VariableBits> v("VARI", view.Data(), variables, linked, fetch);
    ChainLinker<0> f("FUNC", view.Data(), functions, linked, fetch);
    for (uint64_t w = 0; w < v.Windows(); ++w) {
        v.Window(w);
        f.Window(w);
    }
    v.Leftovers();
    f.Leftovers();
}

// Links the variable chains that wait together with `functions`.
void LinkAll(PackageView& view, std::vector<Chain>& functions)
{
    PendingVariables& p = Pending();
    std::vector<Chain> variables;
    variables.swap(p.chains);
    const int bits = p.distanceBits;
    p.distanceBits = 0;
    if (bits == 29) {
        SweepChains<29>(view, variables, functions);
    } else {
        SweepChains<28>(view, variables, functions);
    }
}

Chain MakeChain(const PackageView& view, const char* name, uint32_t occurrences, int64_t place, int32_t id)
{
    if (occurrences) CheckOccurrences(view, occurrences, name);
    return Chain{name, occurrences, id, place, -1};
}

constexpr uint8_t kRemap[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};
} // namespace

void Code_ResetLinkState()
{
    LinkedBits().Free();
    Pending() = PendingVariables{};
}

void Code_LinkPending(PackageView& view)
{
    if (Pending().distanceBits == 0) return;
    std::vector<Chain> none;
    LinkAll(view, none);
}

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
    // A second variable chunk does not replace the chains of the first.
    Code_LinkPending(view);
    if (!g_Package.newCodeFormat) {
        if (length % 12 != 0) ThrowPackageError("chunk VARI: length %u is not a multiple of 12", length);
        for (uint64_t e = chunk; e + 12 <= end; e += 12) {
            const char* name = view.Text(view.U32(e));
            if (!name) ThrowPackageError("chunk VARI: variable without a name at offset %llu", static_cast<unsigned long long>(e));
            const int32_t id = FindOrAddVariable(name);
            if (id < 0) LoadFailure("Error on load\nUnable to find variable %s\n", name);
            chains.push_back(MakeChain(view, name, view.U32(e + 4), view.U32(e + 8), id));
        }
        Pending() = PendingVariables{std::move(chains), 29};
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
    Pending() = PendingVariables{std::move(chains), 28};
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
        LinkAll(view, chains);
        return true;
    }
    if (length < 4) {
        Code_LinkPending(view);
        return true;
    }
    const uint32_t count = view.U32(chunk);
    if (count > (length - 4) / 12) ThrowPackageError("chunk FUNC: function count %u is larger than the chunk", count);
    uint64_t e = chunk + 4ull;
    for (uint32_t i = 0; i < count; ++i, e += 12) {
        const char* name = view.Text(view.U32(e));
        int32_t index;
        if (!FindFunctionIndex(name, &index)) LoadFailure("Error on load\nUnable to find function %s\n", name ? name : "");
        chains.push_back(MakeChain(view, name, view.U32(e + 4), view.U32(e + 8), index));
    }
    LinkAll(view, chains);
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
