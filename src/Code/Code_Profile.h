// The profiler as timed work reaches it: the active flag every caller tests
// first, and the push and pop behind it, installed by the profiler
// (Debug/Profiler.h). While the flag is clear a timed call costs one branch.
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

struct ProfileHooks {
    // Opens a node; returns the count of open nodes before it.
    int32_t (*push)(int32_t kind, int32_t index);
    void (*pop)();
    // Closes open nodes until depth are left.
    void (*popTo)(int32_t depth);
    // The count of open nodes, read where it is kept: a dispatch loop reads
    // it at every run.
    const int32_t* depth;
    // Closes open nodes until depth + 1 are left, then the one at depth + 1
    // as that many completed calls.
    void (*popRuns)(int32_t depth, uint64_t runs);
};
extern ProfileHooks g_ProfileHooks;

inline bool Profile_Active() { return g_ProfilerActive.load(std::memory_order_acquire); }

// Times its lifetime as one node, however the scope is left. It closes what
// it opened and anything opened inside it that an unwinding left open; only
// for a push that was made, and only while still active (a frame start
// empties the profiler's stack, so a scope left open cannot unbalance it).
class ProfileScope {
public:
    __attribute__((always_inline)) ProfileScope(ProfileKind kind, int32_t index)
    {
        if (__builtin_expect(Profile_Active(), 0)) m_depth = g_ProfileHooks.push(static_cast<int32_t>(kind), index);
    }
    explicit ProfileScope(ProfileSection section) : ProfileScope(ProfileKind::Section, static_cast<int32_t>(section)) {}
    __attribute__((always_inline)) ~ProfileScope()
    {
        if (__builtin_expect(m_depth >= 0, 0) && Profile_Active()) g_ProfileHooks.popTo(m_depth);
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
    if (__builtin_expect(Profile_Active(), 0)) g_ProfileHooks.push(static_cast<int32_t>(kind), index);
}
inline void Profile_Pop()
{
    if (__builtin_expect(Profile_Active(), 0)) g_ProfileHooks.pop();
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
        if (m_depth >= 0 && m_index == index && *g_ProfileHooks.depth == m_depth + 1) {
            ++m_runs;
            return;
        }
        Close();
        m_depth = g_ProfileHooks.push(static_cast<int32_t>(ProfileKind::Code), index);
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
