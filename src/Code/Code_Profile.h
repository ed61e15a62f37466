// The profiler as timed work reaches it: the active flag every caller tests
// first, the push and pop of an untimed call inlined, and the rest behind
// hooks installed by the profiler (Debug/Profiler.h). While the flag is
// clear a timed call costs one branch.
#pragma once
#include <atomic>
#include <cstdint>

// What a profiler node counts: a built-in (index = its function id), a code
// unit (index = its code index) or one of the engine sections below.
enum class ProfileKind : int32_t { Builtin = 0, Code = 1, Section = 6 };

// The engine's own sections (kind ProfileKind::Section); the dump names them.
enum class ProfileSection : int32_t {
    HandleCollision = 0,
    CollisionInstance = 1,
    ComputeBoundingBox = 2,
    PreciseCollision = 3,
    HandleStep = 4,
    HandleInstanceMovement = 5,
    PhysicsWorldUpdate = 6,
    UpdateActiveLists = 7,
    HandleAlarm = 8,
    HandleMouse = 9,
    HandleOther = 10,
    ParticleSystemUpdateAll = 11,
    DrawRoom = 12,
    DrawTheRoom = 13,
    GraphicsFlush = 14,
    SpriteDraw = 15,
    SpriteDrawSimple = 16,
    SoundTick = 17,
    ProcessMessages = 18,
    MainloopProcess = 19,
    RoomSpeedSync = 20,
    DoAStep = 21,
    RoundTrip = 22,
    ProfileCode = 23,
    TickDebugger = 24,
    StartFrame = 25,
    EndFrame = 26,
};
constexpr int32_t kProfileSectionCount = 27;

// Set while the profiler is enabled, not paused and inside a frame. Written
// by the main thread at frame start and cleared by the debugger thread.
extern std::atomic<bool> g_ProfilerActive;

// A node of the profiler's call tree, one cache line. A hot node is timed on
// only some of its calls (the profiler's sampling); a call left untimed is
// only counted in `untimed` as it completes. The profiler moves those into
// calls, each credited with the node's mean sampled time (credit, fixed
// point with kProfileCreditShift bits of fraction), before it reads calls or
// changes the credit: at the node's timed calls and at the frame's end.
struct alignas(64) ProfileNode {
    uint32_t key = 0;          // kind << 28 | index
    int32_t lastEntered = -1;  // the child entered last, tried first: -1 none
    int32_t skip = 0;          // calls to leave untimed before the next timed one
    int32_t firstChild = -1;   // -1: none
    int32_t nextSibling = -1;  // -1: none
    uint32_t untimed = 0;      // completed untimed calls not yet in calls
    uint64_t calls = 0;
    int64_t credit = 0;        // per untimed call
    int64_t credited = 0;      // what the credits left below a tick
    int64_t totalTicks = 0;    // the profiler's own cost taken out
    int64_t frameTicks = 0;    // in the current frame
};
constexpr int32_t kProfileCreditShift = 24;

// An open timing frame: its start on the corrected clock, or
// kProfileUntimed for a call that is counted and credited, not timed.
struct ProfileFrame {
    int32_t node;
    int64_t start;
};
constexpr int64_t kProfileUntimed = INT64_MIN;

// What the inlined push and pop of an untimed call touch, owned by the
// profiler. frames[-1] is always there, names the root and is never
// untimed: the innermost open node is frames[depth - 1].node at any depth,
// and a pop with nothing open goes to the profiler. The frames hold as many
// as the tree is deep, so a push of a node that exists always fits.
struct ProfileState {
    ProfileNode* nodes = nullptr;
    ProfileFrame* frames = nullptr;
    // The child the innermost open node entered last (its lastEntered), the
    // node a push tries first: a pop makes the popped node the hint, as its
    // parent entered it last.
    int32_t hint = -1;
    int32_t depth = 0;       // open frames
    int64_t untimed = 0;     // untimed pops this frame
    int64_t untimedCost = 0; // of an inlined untimed push and pop, calibrated
    // Ticks spent in the profiler this frame, less the untimed pops': all
    // of it is overhead + untimed x untimedCost.
    int64_t overhead = 0;
};
extern ProfileState g_ProfileState;

struct ProfileHooks {
    // Opens a node the way the inlined push could not (a node to look up
    // or make, a call to time); returns the count of open nodes before it.
    int32_t (*push)(int32_t kind, int32_t index);
    // Closes the innermost node (any that the inlined pop does not).
    void (*pop)();
    // Closes open nodes until depth are left.
    void (*popTo)(int32_t depth);
    // Opens a node that is timed whatever its sampling says: a group of
    // runs (ProfileRuns), whose calls come in numbers.
    int32_t (*pushTimed)(int32_t kind, int32_t index);
    // Closes open nodes until depth + 1 are left, then the one at depth + 1
    // as that many completed calls.
    void (*popRuns)(int32_t depth, uint64_t runs);
};
extern ProfileHooks g_ProfileHooks;

inline bool Profile_Active() { return g_ProfilerActive.load(std::memory_order_acquire); }

// The push of a call while the profiler is active: a call of a hot node that
// its sampling leaves untimed is counted at its pop and reads no clock; the
// rest go to the profiler. Returns the count of open nodes before it.
__attribute__((always_inline)) inline int32_t Profile_PushActive(ProfileKind kind, int32_t index)
{
    ProfileState& s = g_ProfileState;
    const int32_t depth = s.depth;
    const uint32_t key = uint32_t(kind) << 28 | (uint32_t(index) & ((1u << 28) - 1));
    const int32_t n = s.hint;
    if (__builtin_expect(n >= 0, 1)) {
        ProfileNode& node = s.nodes[n];
        if (__builtin_expect(node.key == key && node.skip > 0, 1)) {
            --node.skip;
            s.frames[depth] = {n, kProfileUntimed};
            s.depth = depth + 1;
            s.hint = node.lastEntered;
            return depth;
        }
    }
    return g_ProfileHooks.push(static_cast<int32_t>(kind), index);
}

// The pop of the innermost node while the profiler is active: an untimed
// call is counted here, and its own cost goes out of the nodes around it;
// a timed one goes to the profiler.
__attribute__((always_inline)) inline void Profile_PopActive()
{
    ProfileState& s = g_ProfileState;
    const int32_t depth = s.depth;
    // frames[-1] is never untimed: with nothing open this goes to the hook.
    const ProfileFrame& top = s.frames[depth - 1];
    if (__builtin_expect(top.start == kProfileUntimed, 1)) {
        const int32_t n = top.node;
        ++s.nodes[n].untimed;
        ++s.untimed;
        s.depth = depth - 1;
        s.hint = n;
        return;
    }
    g_ProfileHooks.pop();
}

// Closes open nodes until depth are left: inline when that is one untimed.
__attribute__((always_inline)) inline void Profile_PopToActive(int32_t depth)
{
    if (__builtin_expect(g_ProfileState.depth == depth + 1, 1)) {
        Profile_PopActive();
        return;
    }
    g_ProfileHooks.popTo(depth);
}

// Times its lifetime as one node, however the scope is left. It closes what
// it opened and anything opened inside it that an unwinding left open; only
// for a push that was made, and only while still active (a frame start
// empties the profiler's stack, so a scope left open cannot unbalance it).
class ProfileScope {
public:
    __attribute__((always_inline)) ProfileScope(ProfileKind kind, int32_t index)
    {
        if (__builtin_expect(Profile_Active(), 0)) m_depth = Profile_PushActive(kind, index);
    }
    explicit ProfileScope(ProfileSection section) : ProfileScope(ProfileKind::Section, static_cast<int32_t>(section)) {}
    __attribute__((always_inline)) ~ProfileScope()
    {
        if (__builtin_expect(m_depth >= 0, 0) && Profile_Active()) Profile_PopToActive(m_depth);
    }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    int32_t m_depth = -1;
};

// The plain push and pop, for callers that pair them themselves (the script
// call and return).
inline void Profile_Push(ProfileKind kind, int32_t index)
{
    if (__builtin_expect(Profile_Active(), 0)) Profile_PushActive(kind, index);
}
inline void Profile_Pop()
{
    if (__builtin_expect(Profile_Active(), 0)) Profile_PopActive();
}

// The runs of one code unit that a dispatch loop makes one after another
// (an object's event on instance after instance), timed as one entry of its
// node: one push before the first, one pop after the last, its calls raised
// by the number of runs. Its calls and its total stay those of separate
// runs; only the loop's own steps between runs count in the node rather than
// in its parent. A run joins only while the group's node is the innermost
// open one (an unwinding may have left others open) and of the same unit;
// any other timed work between runs must close the group first.
class ProfileRuns {
public:
    __attribute__((always_inline)) void Enter(int32_t index)
    {
        if (__builtin_expect(!Profile_Active(), 1)) return;
        if (m_depth >= 0 && m_index == index && g_ProfileState.depth == m_depth + 1) {
            ++m_runs;
            return;
        }
        Close();
        m_depth = g_ProfileHooks.pushTimed(static_cast<int32_t>(ProfileKind::Code), index);
        m_index = index;
        m_runs = 1;
    }
    __attribute__((always_inline)) void Close()
    {
        if (__builtin_expect(m_depth < 0, 1)) return;
        if (Profile_Active()) g_ProfileHooks.popRuns(m_depth, m_runs);
        m_depth = -1;
    }
    ProfileRuns() = default;
    ~ProfileRuns() { Close(); }
    ProfileRuns(const ProfileRuns&) = delete;
    ProfileRuns& operator=(const ProfileRuns&) = delete;

private:
    int32_t m_depth = -1;  // open nodes before the group's: -1 while none is open
    int32_t m_index = 0;
    uint64_t m_runs = 0;
};
