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
// only some of its calls (the profiler's sampling); a call left untimed only
// takes one off `skip`, so that the calls left untimed since the node was
// last settled are gap - skip. The profiler moves those into calls, each
// credited with the node's mean sampled time (credit, fixed point with
// kProfileCreditShift bits of fraction), before it reads calls or changes
// the credit: at the node's timed calls and at the frame's end.
// The links the inlined push and pop follow (lastEntered, parent, and cur,
// hint and timedTop in ProfileState) are byte offsets into the node array
// (ProfileAt), so that following one is a single load with no scaling.
struct alignas(64) ProfileNode {
    uint32_t key = 0;          // kind << 28 | index
    // The child entered last, tried first: 0, the root, when none (the
    // root never matches an inlined push: it is never left untimed).
    uint32_t lastEntered = 0;
    // Calls to leave untimed before the next timed one. An inlined push
    // that finds the key takes one off before it tests, so a node whose
    // next call is timed may hold -1 until the push hook puts back the 0.
    int32_t skip = 0;
    int32_t gap = 0;           // skip when the node was last settled
    uint32_t parent = 0;       // 0 for the root, which has none
    int32_t firstChild = -1;   // -1: none
    int32_t nextSibling = -1;  // -1: none
    uint64_t calls = 0;
    int64_t credit = 0;        // per untimed call
    int64_t totalTicks = 0;    // the profiler's own cost taken out
    int64_t frameTicks = 0;    // in the current frame
};
static_assert(sizeof(ProfileNode) == 64, "a node is one cache line");
constexpr int32_t kProfileCreditShift = 24;

// A node's place as the links hold it, and back.
constexpr uint32_t ProfileAt(int32_t index) { return uint32_t(index) * uint32_t(sizeof(ProfileNode)); }
constexpr int32_t ProfileIndexAt(uint32_t at) { return int32_t(at / uint32_t(sizeof(ProfileNode))); }
inline ProfileNode& ProfileNodeAt(ProfileNode* nodes, uint32_t at)
{
    return *reinterpret_cast<ProfileNode*>(reinterpret_cast<char*>(nodes) + at);
}

// An open timed call: its node (ProfileAt) and its start on the corrected clock.
struct ProfileFrame {
    uint32_t node;
    int64_t start;
};

// What the inlined push and pop of an untimed call touch, owned by the
// profiler. The open calls are the path of the tree from the root to `cur`:
// an untimed call is opened by making its node current and closed by making
// its parent current, and only the timed ones have a frame on the profiler's
// stack. frames[-1] is always there and names the root, so timedTop (the
// innermost timed node, the root when none) is frames[depth - 1].node at any
// depth: the innermost open node is untimed exactly when it is not timedTop.
// The frames hold as many as the tree is deep, so a timed push of a node
// that exists always fits. Nodes are named by ProfileAt. cur and hint are
// kept apart: written side by side, the compiler pairs their stores through
// a vector register, which costs more than two plain ones.
struct ProfileState {
    ProfileNode* nodes = nullptr;
    ProfileFrame* frames = nullptr;
    uint32_t cur = 0;       // the innermost open node: 0, the root, when none
    uint32_t timedTop = 0;
    // The child cur entered last (its lastEntered), the node a push tries
    // first: a pop makes the popped node the hint, as its parent entered it
    // last.
    uint32_t hint = 0;
    int32_t depth = 0;       // open timed calls
    int64_t untimed = 0;     // untimed calls this frame
    int64_t untimedCost = 0; // of an inlined untimed push and pop, calibrated
    // Ticks spent in the profiler this frame, less the untimed calls': all
    // of it is overhead + untimed x untimedCost.
    int64_t overhead = 0;
};
extern ProfileState g_ProfileState;

// A push returns the node that was innermost before it (its parent, as
// ProfileAt names it), which names the place to close back to whatever was
// left open above it.
struct ProfileHooks {
    // Opens a node the way the inlined push could not (a node to look up
    // or make, a call to time).
    int32_t (*push)(int32_t kind, int32_t index);
    // Closes the innermost node (any that the inlined pop does not).
    void (*pop)();
    // Closes open nodes until parent is the innermost.
    void (*popTo)(int32_t parent);
    // Opens a node that is timed whatever its sampling says: a group of
    // runs (ProfileRuns), whose calls come in numbers.
    int32_t (*pushTimed)(int32_t kind, int32_t index);
    // Closes open nodes until a child of parent is the innermost, then that
    // one as runs completed calls.
    void (*popRuns)(int32_t parent, uint64_t runs);
};
extern ProfileHooks g_ProfileHooks;

inline bool Profile_Active() { return g_ProfilerActive.load(std::memory_order_acquire); }

constexpr uint32_t ProfileKey(ProfileKind kind, int32_t index)
{
    return uint32_t(kind) << 28 | (uint32_t(index) & ((1u << 28) - 1));
}

// The push of a call while the profiler is active, by its node's key: a call
// of a hot node that its sampling leaves untimed is counted here and reads no
// clock; the rest go to the profiler. Returns the node innermost before it.
__attribute__((always_inline)) inline int32_t Profile_PushKeyActive(uint32_t key)
{
    ProfileState& s = g_ProfileState;
    const uint32_t n = s.hint;
    ProfileNode& node = ProfileNodeAt(s.nodes, n);
    if (__builtin_expect(node.key == key, 1)) {
        // One read-modify-write and its sign; the hook mends a 0 taken to -1.
        const int32_t left = node.skip - 1;
        node.skip = left;
        if (__builtin_expect(left >= 0, 1)) {
            ++s.untimed;
            const uint32_t parent = s.cur;
            s.cur = n;
            s.hint = node.lastEntered;
            return int32_t(parent);
        }
    }
    return g_ProfileHooks.push(int32_t(key >> 28), int32_t(key & ((1u << 28) - 1)));
}

__attribute__((always_inline)) inline int32_t Profile_PushActive(ProfileKind kind, int32_t index)
{
    return Profile_PushKeyActive(ProfileKey(kind, index));
}

// The pop of the innermost node while the profiler is active: an untimed
// call only makes its parent current; a timed one goes to the profiler.
__attribute__((always_inline)) inline void Profile_PopActive()
{
    ProfileState& s = g_ProfileState;
    const uint32_t n = s.cur;
    // With nothing open cur is the root, which is timedTop: the hook's.
    if (__builtin_expect(n != s.timedTop, 1)) {
        s.hint = n;
        s.cur = ProfileNodeAt(s.nodes, n).parent;
        return;
    }
    g_ProfileHooks.pop();
}

// Closes open nodes until parent is the innermost: inline when that is one
// untimed.
__attribute__((always_inline)) inline void Profile_PopToActive(int32_t parent)
{
    ProfileState& s = g_ProfileState;
    const uint32_t n = s.cur;
    if (__builtin_expect(n != s.timedTop, 1)) {
        const uint32_t up = ProfileNodeAt(s.nodes, n).parent;
        if (__builtin_expect(up == uint32_t(parent), 1)) {
            s.hint = n;
            s.cur = up;
            return;
        }
    }
    g_ProfileHooks.popTo(parent);
}

// Times its lifetime as one node, however the scope is left. It closes what
// it opened and anything opened inside it that an unwinding left open; only
// for a push that was made, and only while still active (a frame start
// empties the profiler's stack, so a scope left open cannot unbalance it).
class ProfileScope {
public:
    __attribute__((always_inline)) ProfileScope(ProfileKind kind, int32_t index)
    {
        if (__builtin_expect(Profile_Active(), 0)) m_parent = Profile_PushActive(kind, index);
    }
    explicit ProfileScope(ProfileSection section) : ProfileScope(ProfileKind::Section, static_cast<int32_t>(section)) {}
    __attribute__((always_inline)) ~ProfileScope()
    {
        if (__builtin_expect(m_parent >= 0, 0) && Profile_Active()) Profile_PopToActive(m_parent);
    }
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    int32_t m_parent = -1;  // the node innermost before the push: -1 while none was made
};

// The plain push and pop, for callers that pair them themselves (the script
// call and return).
inline void Profile_Push(ProfileKind kind, int32_t index)
{
    if (__builtin_expect(Profile_Active(), 0)) Profile_PushActive(kind, index);
}
inline void Profile_PushKey(uint32_t key)
{
    if (__builtin_expect(Profile_Active(), 0)) Profile_PushKeyActive(key);
}
// Unlike the push, the pop falls through in line (as ProfileRuns::Enter
// does): that saves an active profiler a jump and leaves the inactive
// path's instructions as they were; the push laid out so costs the
// inactive path more.
inline void Profile_Pop()
{
    if (Profile_Active()) Profile_PopActive();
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
    // The join falls through in line: the test an inactive profiler takes
    // costs it what a jump to an out-of-line join would, and the join saves
    // the jump back.
    __attribute__((always_inline)) void Enter(int32_t index)
    {
        if (Profile_Active()) {
            if (__builtin_expect(int32_t(g_ProfileState.cur) == m_node && m_index == index, 1)) {
                ++m_runs;
            } else {
                Start(index);
            }
        }
    }
    __attribute__((noinline)) void Start(int32_t index)
    {
        Close();
        m_parent = g_ProfileHooks.pushTimed(static_cast<int32_t>(ProfileKind::Code), index);
        m_node = int32_t(g_ProfileState.cur);
        // The push hook of an inactive profiler opens nothing.
        if (m_node == m_parent) m_node = -1;
        m_index = index;
        m_runs = 1;
    }
    __attribute__((always_inline)) void Close()
    {
        if (__builtin_expect(m_parent < 0, 1)) return;
        if (Profile_Active()) g_ProfileHooks.popRuns(m_parent, m_runs);
        m_parent = m_node = -1;
    }
    ProfileRuns() = default;
    ~ProfileRuns() { Close(); }
    ProfileRuns(const ProfileRuns&) = delete;
    ProfileRuns& operator=(const ProfileRuns&) = delete;

private:
    int32_t m_parent = -1;  // the node innermost before the group's: -1 while none is open
    int32_t m_node = -1;    // the group's: -1 while none is open
    int32_t m_index = 0;
    uint64_t m_runs = 0;
};
