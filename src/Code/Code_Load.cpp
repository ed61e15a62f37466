// Loading a package's code: the CODE and STRG tables, linking variable and
// function references into the byte code, and renumbering old opcodes. Every
// offset is read through the package view.
#include "Code/Code_Load.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Package.h"
#include "Code/Code_Variable.h"
#include "Code/VM_Format.h"
#include "Platform/Console.h"
#include "Platform/PageBlock.h"

namespace {
// One byte per 8 bytes of the byte code: set once a place was linked, so a
// chain that comes back to a place (or two chains that share one) is refused
// instead of patching an id as if it were a distance. The operands of two
// places never share 8 bytes unless their instructions overlap, which only a
// broken package does; a byte costs a third of the instructions of a bit.
// Fresh zeroed pages from the kernel: a byte-code package marks all over it.
// Never destroyed.
constexpr int kMarkShift = 3;
PageBlock& LinkMarks()
{
    static PageBlock* marks = new PageBlock;
    return *marks;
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
    ChainLinker(const char* chunk, uint8_t* data, std::vector<Chain>& chains, uint8_t* marks, FetchAhead& fetch)
        : m_chunk(chunk), m_data(data), m_marks(marks), m_chains(chains.data()), m_count(chains.size()),
          m_codeStart(g_Package.codeChunkStart), m_codeEnd(g_Package.codeChunkEnd), m_fetch(fetch)
    {
        const uint64_t span = static_cast<uint64_t>(m_codeEnd - m_codeStart);
        m_placeLimit = span >= kBytes ? span - kBytes + 1 : 0;
        m_heads.assign((span >> kWindowShift) + 1, -1);
        for (size_t i = m_count; i-- > 0;) File(static_cast<int32_t>(i));
    }

    uint64_t Windows() const { return m_heads.size(); }

    // Links the places that lie in window w. No chain may come back below
    // floor (an offset into the code, at a window's start): the code there
    // may already run.
    void Window(uint64_t w, int64_t floor)
    {
        if (m_heads[w] < 0) return;
        const int64_t windowEnd = m_codeStart + (static_cast<int64_t>(w + 1) << kWindowShift);
        m_fetch.ahead = std::max(m_fetch.ahead, windowEnd - (int64_t{1} << kWindowShift));
        m_fetch.end = std::min(m_codeEnd, windowEnd + kAheadBytes);
        m_pending = m_heads[w];
        m_heads[w] = -1;
        m_floor = floor;
        WalkWindow(windowEnd);
    }

    // Whatever is left has a place outside the code: its next step reports it.
    void Leftovers(int64_t floor)
    {
        m_pending = m_leftover;
        m_leftover = -1;
        m_floor = floor;
        WalkWindow(INT64_MAX);
    }

private:
    static constexpr uint64_t kBytes = DistanceBits ? 8 : 4;
    static constexpr uint64_t kOperandDelta = DistanceBits ? 4 : 0;

    // A chain being walked: its place as an offset from the floor (a place
    // below it is a huge number), the count of places
    // it has left (never 0 while it is walked) and its id.
    struct Lane {
        uint64_t at;
        uint32_t left;
        uint32_t id;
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

    // The next chain waiting in a lane (an idle lane when none waits).
    // Fields by value only: a lane whose address is taken leaves registers.
    [[gnu::always_inline]] Lane Take()
    {
        const int32_t i = m_pending;
        if (i < 0) return Lane{~uint64_t{0}, 0, 0, -1};
        const Chain& c = m_chains[i];
        m_pending = c.next;
        const uint32_t id = DistanceBits ? static_cast<uint32_t>(c.id) & vm::kRefIdMask : static_cast<uint32_t>(c.id);
        return Lane{static_cast<uint64_t>(c.place - m_codeStart - m_floor), c.remaining, id, i};
    }

    // Parks a chain whose lane stopped where it goes on (its last place
    // linked, or its next one beyond this window). A place that lies in the
    // window but whose operand runs past the code is refused, and so is one
    // in the code below the floor.
    [[gnu::noinline]] void Park(int32_t chain, uint64_t at, uint32_t left, int64_t windowRel)
    {
        const int64_t place = m_codeStart + m_floor + static_cast<int64_t>(at);
        if (left != 0 && static_cast<int64_t>(at) < windowRel) {
            if (static_cast<int64_t>(at) < 0 && place >= m_codeStart) {
                ComesBack(chain, static_cast<uint64_t>(place - m_codeStart) + kOperandDelta);
            }
            ChainOutside(m_chunk, m_chains[chain], place);
        }
        Chain& c = m_chains[chain];
        c.place = place;
        c.remaining = left;
        File(chain);
    }

    [[noreturn, gnu::noinline, gnu::cold]] void ComesBack(int32_t chain, uint64_t operandAt) const
    {
        ChainComesBack(m_chunk, m_chains[chain], static_cast<uint64_t>(m_codeStart) + operandAt);
    }

    // The walk's fixed state: the code and the marks from the floor on, and
    // the window's limits as offsets from the floor.
    struct Walk {
        uint8_t* code;
        uint8_t* marks;
        uint64_t inside;  // a place below this lies with its operand in the code and the window
        int64_t windowRel;
    };

    // Links the lane's place, which lies below `inside` with its operand,
    // and steps to the next; false when the lane has to stop (a place at or
    // past `inside`, or no place left). Unless it comes back: every place
    // is marked once.
    [[gnu::always_inline]] bool Step(const Walk& w, Lane& lane) const
    {
        if (lane.at >= w.inside) [[unlikely]]
            return false;
        const uint64_t operandAt = lane.at + kOperandDelta;
        uint8_t* const mark = w.marks + (operandAt >> kMarkShift);
        if (*mark) [[unlikely]]
            ComesBack(lane.chain, operandAt);
        *mark = 1;
        uint32_t operand;
        memcpy(&operand, w.code + operandAt, 4);
        int64_t distance;
        uint32_t linkedWord;
        if constexpr (DistanceBits != 0) {
            constexpr int kShift = 64 - DistanceBits;
            distance = static_cast<int64_t>(uint64_t{operand} << kShift) >> kShift;
            linkedWord = (operand & ~vm::kRefIdMask) | lane.id;
        } else {
            distance = static_cast<int32_t>(operand);
            linkedWord = lane.id;
        }
        memcpy(w.code + operandAt, &linkedWord, 4);
        lane.at += static_cast<uint64_t>(distance);
        return --lane.left != 0;
    }

    // Steps a lane; one that stops is parked and takes the next chain
    // waiting. False when none waits: the lane is then idle.
    [[gnu::always_inline]] bool Go(const Walk& w, Lane& lane)
    {
        if (Step(w, lane)) [[likely]]
            return true;
        Park(lane.chain, lane.at, lane.left, w.windowRel);
        lane = Take();
        return lane.chain >= 0;
    }

    // A line holds two or three places: two lines fetched per round.
    [[gnu::always_inline]] void Fetch(int64_t& ahead, int64_t end) const
    {
        if (ahead < end) {
            __builtin_prefetch(m_data + ahead, 1);
            __builtin_prefetch(m_data + ahead + 64, 1);
            ahead += 128;
        }
    }

    // Two lanes side by side until one is idle; returns the other.
    [[gnu::always_inline]] Lane Pair(const Walk& w, Lane x, Lane y, int64_t& ahead, int64_t end)
    {
        for (;;) {
            Fetch(ahead, end);
            if (!Go(w, x)) [[unlikely]]
                return y;
            if (!Go(w, y)) [[unlikely]]
                return x;
        }
    }

    // Four chains are walked side by side, so that their reads overlap, the
    // lanes refilled from the chains waiting; when none waits, those still
    // busy go on two and then one at a time. The lanes are locals, so that
    // they stay in registers.
    void WalkWindow(int64_t windowEnd)
    {
        const int64_t windowRel = windowEnd - m_codeStart;
        const uint64_t inside = std::min(static_cast<uint64_t>(windowRel), m_placeLimit);
        const uint64_t floor = static_cast<uint64_t>(m_floor);
        const Walk w{m_data + m_codeStart + m_floor, m_marks + (floor >> kMarkShift), inside > floor ? inside - floor : 0,
                     windowRel - m_floor};
        int64_t ahead = m_fetch.ahead;
        const int64_t end = m_fetch.end;
        Lane a = Take(), b = Take(), c = Take(), d = Take();
        if (d.chain >= 0) {
            for (;;) {
                Fetch(ahead, end);
                if (!Go(w, a)) [[unlikely]] {
                    a = d;
                    break;
                }
                if (!Go(w, b)) [[unlikely]] {
                    b = d;
                    break;
                }
                if (!Go(w, c)) [[unlikely]] {
                    c = d;
                    break;
                }
                if (!Go(w, d)) [[unlikely]]
                    break;
            }
        }
        // Up to three lanes are busy; idle ones sort last.
        if (a.chain < 0) std::swap(a, c);
        if (b.chain < 0) std::swap(b, c);
        if (a.chain < 0) std::swap(a, b);
        Lane last = a;
        if (c.chain >= 0) {
            last = Pair(w, c, Pair(w, a, b, ahead, end), ahead, end);
        } else if (b.chain >= 0) {
            last = Pair(w, a, b, ahead, end);
        }
        if (last.chain >= 0) {
            do {
                Fetch(ahead, end);
            } while (Go(w, last));
        }
        m_fetch.ahead = ahead;
    }

    const char* m_chunk;
    uint8_t* m_data;
    uint8_t* m_marks;
    Chain* m_chains;
    size_t m_count;
    int64_t m_codeStart;
    int64_t m_codeEnd;
    uint64_t m_placeLimit = 0;
    std::vector<int32_t> m_heads;  // per window: the first chain waiting there, or -1
    int32_t m_leftover = -1;       // chains whose next place is outside the code
    int32_t m_pending = -1;        // chains of the window being walked, not yet in a lane
    int64_t m_floor = 0;           // of the walk under way; a multiple of the window size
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

// One sweep of the code for both kinds of chain, window by window. It can
// stop between windows and go on from there later.
class Sweep {
public:
    virtual ~Sweep() = default;
    // Links the places of the windows from the next one up to `to`; past
    // the last window, those chains left with a place outside the code,
    // which report it. No chain may come back below where this call began.
    virtual void Through(uint64_t to) = 0;
    virtual uint64_t Windows() const = 0;
    bool Done() const { return m_next > Windows(); }
    // Where every place below is linked, as an offset into the package.
    uint64_t LinkedBelow() const
    {
        return static_cast<uint64_t>(g_Package.codeChunkStart) + (m_next << kWindowShift);
    }

protected:
    uint64_t m_next = 0;  // the first window not swept; Windows() + 1 once done
};

template <int VariableBits>
class ChainSweep final : public Sweep {
public:
    ChainSweep(uint8_t* data, std::vector<Chain>&& variables, std::vector<Chain>&& functions, uint8_t* marks)
        : m_variables(std::move(variables)), m_functions(std::move(functions)),
          m_v("VARI", data, m_variables, marks, m_fetch), m_f("FUNC", data, m_functions, marks, m_fetch)
    {
    }

    uint64_t Windows() const override { return m_v.Windows(); }

    void Through(uint64_t to) override
    {
        const int64_t floor = static_cast<int64_t>(m_next) << kWindowShift;
        to = std::min(to, Windows());
        // Byte code still coming from the file arrives a piece ahead of the
        // window walked (a place's operand may run 8 bytes past its window),
        // so each window is linked while its piece is in the cache.
        for (; m_next < to; ++m_next) {
            Package_ReadThrough(static_cast<uint64_t>(g_Package.codeChunkStart) + ((m_next + 1) << kWindowShift) + 8);
            m_v.Window(m_next, floor);
            m_f.Window(m_next, floor);
        }
        if (m_next == Windows()) {
            Package_ReadThrough(UINT64_MAX);
            m_v.Leftovers(floor);
            m_f.Leftovers(floor);
            ++m_next;
        }
    }

private:
    std::vector<Chain> m_variables;
    std::vector<Chain> m_functions;
    FetchAhead m_fetch;
    ChainLinker<VariableBits> m_v;
    ChainLinker<0> m_f;
};

// Byte code of this size or more is linked as it first runs, a unit at a time
// (with what lies below it): a full sweep of 100 MB costs more than reading it.
// Smaller code is linked whole at load, where a broken chain fails the load.
constexpr uint64_t kLinkOnRunBytes = uint64_t{1} << 20;

// The sweep that waits for code to run. The unit's first run takes the lock;
// every later one reads linkedBelow alone.
struct LinkOnRun {
    std::mutex mutex;
    std::unique_ptr<Sweep> sweep;
    bool failed = false;
    PackageError error{};
    // Every place below this offset into the package is linked; UINT64_MAX
    // while no sweep waits.
    std::atomic<uint64_t> linkedBelow{UINT64_MAX};
};
LinkOnRun& OnRun()
{
    static LinkOnRun* onRun = new LinkOnRun;
    return *onRun;
}

// Links what still waits for its code to run; its errors are the load's.
void FinishLinkOnRun()
{
    LinkOnRun& r = OnRun();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.sweep) return;
    std::unique_ptr<Sweep> sweep = std::move(r.sweep);
    r.linkedBelow.store(UINT64_MAX, std::memory_order_release);
    if (r.failed) ThrowPackageError("%s", r.error.message);
    sweep->Through(sweep->Windows());
}

// Links the variable chains that wait together with `functions`.
void LinkAll(PackageView& view, std::vector<Chain>& functions)
{
    FinishLinkOnRun();
    PendingVariables& p = Pending();
    std::vector<Chain> variables;
    variables.swap(p.chains);
    const int bits = p.distanceBits;
    p.distanceBits = 0;
    const uint64_t span = static_cast<uint64_t>(g_Package.codeChunkEnd - g_Package.codeChunkStart);
    const uint64_t markBytes = (span >> kMarkShift) + 1;
    PageBlock& marks = LinkMarks();
    if (marks.Size() < markBytes && !marks.Allocate(markBytes)) {
        ThrowPackageError("chunk %s: no memory to link %llu bytes of byte code", view.Chunk(),
                          static_cast<unsigned long long>(span));
    }
    std::unique_ptr<Sweep> sweep;
    if (bits == 29) {
        sweep = std::make_unique<ChainSweep<29>>(view.Data(), std::move(variables), std::move(functions), marks.Data());
    } else {
        sweep = std::make_unique<ChainSweep<28>>(view.Data(), std::move(variables), std::move(functions), marks.Data());
    }
    if (span >= kLinkOnRunBytes) {
        LinkOnRun& r = OnRun();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.sweep = std::move(sweep);
        r.linkedBelow.store(static_cast<uint64_t>(g_Package.codeChunkStart), std::memory_order_release);
        return;
    }
    sweep->Through(sweep->Windows());
}

[[gnu::noinline]] const char* LinkForRunSlow(const uint8_t* bytes, int64_t size)
{
    LinkOnRun& r = OnRun();
    std::lock_guard<std::mutex> lock(r.mutex);
    const uint8_t* image = g_Package.view.Data();
    const uint64_t codeStart = static_cast<uint64_t>(g_Package.codeChunkStart);
    const uint64_t codeEnd = static_cast<uint64_t>(g_Package.codeChunkEnd);
    // Bytes that are not the package's byte code hold no place.
    if (!r.sweep || !image || bytes < image + codeStart || bytes >= image + codeEnd || size <= 0) return nullptr;
    const uint64_t end = std::min(static_cast<uint64_t>(bytes - image) + static_cast<uint64_t>(size), codeEnd);
    if (end <= r.linkedBelow.load(std::memory_order_relaxed)) return nullptr;
    if (r.failed) return r.error.message;
    const uint64_t to = end == codeEnd ? UINT64_MAX : ((end - 1 - codeStart) >> kWindowShift) + 1;
    try {
        r.sweep->Through(to);
    } catch (const PackageError& e) {
        // The windows before the one that failed are whole.
        r.failed = true;
        r.error = e;
        r.linkedBelow.store(r.sweep->LinkedBelow(), std::memory_order_release);
        return r.error.message;
    }
    if (r.sweep->Done()) {
        r.sweep.reset();
        r.linkedBelow.store(UINT64_MAX, std::memory_order_release);
    } else {
        r.linkedBelow.store(r.sweep->LinkedBelow(), std::memory_order_release);
    }
    return nullptr;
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
    {
        LinkOnRun& r = OnRun();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.sweep.reset();
        r.failed = false;
        r.linkedBelow.store(UINT64_MAX, std::memory_order_release);
    }
    LinkMarks().Free();
    Pending() = PendingVariables{};
}

void Code_LinkPending(PackageView& view)
{
    if (Pending().distanceBits == 0) return;
    std::vector<Chain> none;
    LinkAll(view, none);
}

const char* Code_LinkForRun(const uint8_t* bytes, int64_t size)
{
    if (OnRun().linkedBelow.load(std::memory_order_acquire) == UINT64_MAX) return nullptr;
    return LinkForRunSlow(bytes, size);
}

const char* Code_LinkRest()
{
    const uint8_t* image = g_Package.view.Data();
    if (!image) return nullptr;
    return Code_LinkForRun(image + g_Package.codeChunkStart, g_Package.codeChunkEnd - g_Package.codeChunkStart);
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
    // Renumbering reads all of the byte code.
    Package_ReadThrough(UINT64_MAX);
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
