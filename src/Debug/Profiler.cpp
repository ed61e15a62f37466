// The profiler's call tree, its per-frame totals and samples, the status-reply
// block and the dump file. Main thread only, but for the pause and enable
// switches, which the debugger thread may throw (they only clear the flag).
#include "Debug/Profiler.h"

#include <fcntl.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Buffer/IBuffer.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "IO/Linux/FileAreas.h"
#include "Platform/Console.h"
#include "Run/Run_GameHeader.h"
#include "Support/Linux/Timing.h"

Profiler g_Profiler;

namespace {
constexpr size_t kFirstNodes = 128;
constexpr size_t kFrameStep = 10;
constexpr size_t kFirstSamples = 32768;
// A debugger that enables per-frame sampling and stops fetching must not
// grow the sample buffer without end: past this many words frames go unsampled.
constexpr size_t kMostSamples = size_t{16} << 20;
constexpr int32_t kOsTypeLinux = 6;
constexpr uint32_t kKindShift = 28;
constexpr uint32_t kIndexMask = (1u << kKindShift) - 1;
constexpr uint32_t kKindFactor = 100000;

const char* const kSectionNames[kProfileSectionCount] = {
    "HandleCollision", "Collision_Instance", "Compute_BoundingBox", "PreciseCollision", "HandleStep",
    "HandleInstanceMovement", "PhysicsWorldUpdate", "UpdateActiveLists", "HandleAlarm", "HandleMouse",
    "HandleOther", "ParticleSystem_UpdateAll", "DrawRoom", "DrawTheRoom", "GraphicsFlush", "SpriteDraw",
    "SpriteDrawSimple", "SoundTick", "ProcessMessages", "Mainloop_Process", "RoomSpeedSync", "DoAStep",
    "RoundTrip", "ProfileCode", "TickDebugger", "Start_Frame", "End_Frame"};

const char* const kPlatformNames[] = {"Win32", "MacOSX", "PSP", "iOS", "Android", "Symbian", "Linux",
                                      "WindowsPhone", "Tizen", "Windows8Native", "WiiU", "3DS", "PSVita",
                                      "BB10", "PS4", "XboxOne", "PS3", "Xbox360", "Windows UWP"};

Profiler::Node RootNode() { return Profiler::Node(); }

// A node is timed on each of its first kColdCalls calls in a frame; past
// them the gap to its next timed call is drawn evenly from 1 to kWidestGap
// (one call in 64 on average), so that no period of the work lines up with it.
constexpr uint64_t kColdCalls = 16;
constexpr uint32_t kWidestGap = 127;

// Long enough that the counter's rate is known to a few parts in 100,000.
constexpr int64_t kCalibrationMicros = 50000;

// A counter that runs at one rate whatever the core's state (and only on
// x86-64; elsewhere the system clock is read).
bool InvariantCounter()
{
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000007u) return false;
    __get_cpuid(0x80000007u, &a, &b, &c, &d);
    return (d & (1u << 8)) != 0;
#else
    return false;
#endif
}

uint64_t ReadCounter()
{
#if defined(__x86_64__)
    return __rdtsc();
#else
    return 0;
#endif
}

int32_t PushHook(int32_t kind, int32_t index) { return g_Profiler.Push(kind, index); }
int32_t PushTimedHook(int32_t kind, int32_t index) { return g_Profiler.PushTimed(kind, index); }
void PopHook() { g_Profiler.Pop(); }
void PopToHook(int32_t depth) { g_Profiler.PopTo(depth); }
void PopRunsHook(int32_t depth, uint64_t runs) { g_Profiler.PopRuns(depth, runs); }

void SetActive(bool on) { g_ProfilerActive.store(on, std::memory_order_release); }

void Put32(Buffers::IBuffer& b, uint32_t v) { b.WriteRaw(Buffers::kU8, &v, 4); }
void PutF32(Buffers::IBuffer& b, float v) { b.WriteRaw(Buffers::kU8, &v, 4); }

// One dump line, formatted into a buffer of the dump's line length.
bool WriteLine(FILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool WriteLine(FILE* f, const char* format, ...)
{
    char line[1022];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    const size_t n = strlen(line);
    if (n && line[n - 1] == '\n') return fwrite(line, 1, n, f) == n;
    return fwrite(line, 1, n, f) == n && fputc('\n', f) != EOF;
}
} // namespace

int64_t Profiler::Ticks() const
{
    if (__builtin_expect(m_counter, 1)) return int64_t(ReadCounter());
    return Timing_Time();
}

double Profiler::MicrosPerTick() const
{
    if (m_rate.fixed) return m_rate.microsPerTick;
    // Still measuring: the rate so far.
    const int64_t elapsed = Timing_Time() - m_rate.time0;
    const uint64_t ticks = ReadCounter() - m_rate.tsc0;
    return elapsed > 0 && ticks > 0 ? double(elapsed) / double(ticks) : 0.0;
}

uint64_t Profiler::Micros(int64_t ticks) const { return ticks > 0 ? uint64_t(double(ticks) * MicrosPerTick()) : 0; }

// At a frame's start: once the counter has run long enough beside the
// system clock, its rate is fixed.
void Profiler::CalibrateRate()
{
    const int64_t elapsed = Timing_Time() - m_rate.time0;
    if (elapsed < kCalibrationMicros) return;
    const uint64_t ticks = ReadCounter() - m_rate.tsc0;
    if (ticks == 0) return;
    m_rate.microsPerTick = double(elapsed) / double(ticks);
    m_rate.fixed = true;
}

// A timed push and pop read the clock once each, so what they cost around
// their readings is measured once here and taken out as a constant: the
// part between a push's reading and its pop's (inside the node) and the
// whole pair (inside every node around it). An untimed call reads no clock:
// its pair's cost, inlined and through either hook, is measured the same way
// and taken out of the nodes around it. As timed work calls them, the active
// flag tested first; the median of several rounds, as another thread may
// take the core during one. The debugger thread may clear the flag
// meanwhile: then the rounds it spoilt count for little, and nothing is
// left open.
void Profiler::CalibrateCost()
{
    constexpr int32_t kRounds = 9;
    constexpr int32_t kPairs = 1024;
    constexpr int32_t kUntimedPairs = 4096;
    constexpr int32_t kSection = int32_t(ProfileSection::ProfileCode);
    ProfileState& s = g_ProfileState;
    m_innerCost = m_pairCost = m_hookPushCost = m_hookPopCost = s.untimedCost = 0;
    int64_t inner[kRounds], pair[kRounds], untimed[kRounds], hookPush[kRounds], hookPop[kRounds];
    const bool active = Profile_Active();
    SetActive(true);
    auto ticksOf = [this](int32_t pairs, auto&& body) {
        const int64_t t0 = Ticks();
        for (int32_t i = 0; i < pairs; ++i) body();
        return Ticks() - t0;
    };
    // The mean cost of one pair of a loop, rounded.
    auto perPair = [&ticksOf](int32_t pairs, auto&& body) { return (ticksOf(pairs, body) + pairs / 2) / pairs; };
    // Back to back, untimed pairs wait on one another's stores; in the
    // interpreter a call's own work lies between them and overlaps them. So
    // each is measured beside a little work of its own (two dependent
    // multiply-adds, about what a plain call and return leave to overlap:
    // this matched the pair's share of a profile of the instance workload),
    // less that work alone.
    uint64_t x = 1;
    auto work = [&x] {
        for (int32_t k = 0; k < 2; ++k) {
            x = x * 6364136223846793005u + 1442695040888963407u;
            asm volatile("" : "+r"(x));
        }
    };
    for (int32_t r = 0; r < kRounds; ++r) {
        s.overhead = s.untimed = 0;
        m_exactOnly = true;
        pair[r] = perPair(kPairs, [] {
            Profile_Push(ProfileKind::Section, kSection);
            Profile_Pop();
        });
        m_exactOnly = false;
        inner[r] = 0;
        const int32_t child = m_nodes[0].firstChild;
        if (child >= 0) {
            const Node& n = m_nodes[size_t(child)];
            inner[r] = n.calls ? n.totalTicks / int64_t(n.calls) : 0;
        }
        // The node left untimed from here on, credited with nothing.
        if (child >= 0) m_nodes[size_t(child)].skip = m_nodes[size_t(child)].gap = INT32_MAX;
        const int64_t beside = ticksOf(kUntimedPairs, [&] {
            work();
            Profile_Push(ProfileKind::Section, kSection);
            Profile_Pop();
        });
        const int64_t alone = ticksOf(kUntimedPairs, work);
        untimed[r] = (beside - alone + kUntimedPairs / 2) / kUntimedPairs;
        const int64_t backToBack = perPair(kUntimedPairs, [] {
            Profile_Push(ProfileKind::Section, kSection);
            Profile_Pop();
        });
        hookPush[r] = perPair(kUntimedPairs, [] {
            g_ProfileHooks.push(int32_t(ProfileKind::Section), kSection);
            Profile_Pop();
        }) - backToBack;
        hookPop[r] = perPair(kUntimedPairs, [] {
            Profile_Push(ProfileKind::Section, kSection);
            g_ProfileHooks.pop();
        }) - backToBack;
        PopTo(0);
        ResetTree();
    }
    SetActive(active);
    auto median = [](int64_t* v) {
        std::nth_element(v, v + kRounds / 2, v + kRounds);
        return std::max<int64_t>(v[kRounds / 2], 0);
    };
    m_innerCost = median(inner);
    m_pairCost = std::max(median(pair), m_innerCost);
    s.untimedCost = median(untimed);
    m_hookPushCost = median(hookPush);
    m_hookPopCost = median(hookPop);
    s.overhead = s.untimed = 0;
}

void Profiler::Publish()
{
    g_ProfileState.nodes = m_nodes.data();
    g_ProfileState.frames = m_frames.data() + 1;
}

void Profiler::Init(const char* dumpPath, int32_t intervalSeconds)
{
    m_initialised = true;
    m_rate = Rate();
    m_counter = Timing_UsesSystemClock() && InvariantCounter();
    if (m_counter) {
        m_rate.fixed = false;
        m_rate.tsc0 = ReadCounter();
        m_rate.time0 = Timing_Time();
    }
    m_dumpToFile = dumpPath != nullptr && dumpPath[0] != '\0';
    m_sampling = !m_dumpToFile && !g_GameHeader.newerFormat;
    m_builtinCount = g_BuiltinFunctionCount;
    m_codeCount = g_CodeListCount;
    // With a slot for the root's frame before the open ones.
    m_frames.assign(kFrameStep + 1, Frame{0, 0});
    m_nodes.clear();
    m_nodes.reserve(kFirstNodes);
    g_ProfileState = ProfileState();
    ResetTree();
    m_publishedOverhead = 0;
    m_exactOnly = false;
    m_frameCount = 0;
    m_frameStart = 0;
    m_totalFrameTicks = m_totalStepTicks = m_totalWallTicks = 0;
    m_lastDumpTime = 0;
    m_inFrame = false;
    m_samples.clear();
    m_sampleCount = 0;
    if (m_sampling) m_samples.resize(kFirstSamples);
    m_dumpInterval = intervalSeconds;
    g_ProfileHooks = {PushHook, PopHook, PopToHook, PushTimedHook, PopRunsHook};
    m_costKnown = false;
    if (m_dumpToFile) {
        m_enabled = true;
        if (!strchr(dumpPath, '/')) {
            char path[4096];
            m_dumpPath = MakeSavePath(path, sizeof path, dumpPath) == 0 ? path : "";
        } else {
            m_dumpPath = dumpPath;
        }
        if (m_dumpPath.empty()) g_LogConsole.Output("Error: profile dump file %s refused\n", dumpPath);
    }
}

void Profiler::StartFrame()
{
    // The debugger may enable collection before the main loop set it up.
    if (!m_enabled || !m_initialised) {
        SetActive(false);
        m_frameStart = 0;
        return;
    }
    if (!m_rate.fixed) CalibrateRate();
    // Measured when first wanted, not at every start-up: nothing is open
    // between frames, and the tree holds nothing yet.
    if (!m_costKnown) {
        CalibrateCost();
        m_costKnown = true;
    }
    const bool paused = m_paused;
    SetActive(!paused);
    if (paused) {
        m_frameStart = 0;
        return;
    }
    m_inFrame = true;
    ++m_frameNumber;
    m_publishedOverhead = int64_t(Micros(Overhead()));
    g_ProfileState.overhead = g_ProfileState.untimed = 0;
    EmptyStack();
    const int64_t now = Ticks();
    if (m_frameStart != 0) m_totalWallTicks += now - m_frameStart;
    m_frameStart = now;
}

// Out of the push's way: a walk of the children, and a new node when none
// has the key. The found child is remembered for the next push under parent.
// Nodes are named as the links name them (ProfileAt).
__attribute__((noinline)) uint32_t Profiler::ChildOf(uint32_t parentAt, uint32_t key)
{
    const size_t parent = size_t(ProfileIndexAt(parentAt));
    int32_t last = -1;
    for (int32_t n = m_nodes[parent].firstChild; n >= 0; n = m_nodes[size_t(n)].nextSibling) {
        if (m_nodes[size_t(n)].key == key) {
            m_nodes[parent].lastEntered = ProfileAt(n);
            return ProfileAt(n);
        }
        last = n;
    }
    // The new node is as deep in the tree as the frame it will have: the
    // frames grow with the tree, so an inlined push never needs to.
    while (m_frames.size() < size_t(g_ProfileState.depth) + 2) GrowFrames();
    // Doubling when the count reaches capacity - 1 keeps a spare slot, as
    // the reply's readers expect of the array.
    if (m_nodes.size() + 1 >= m_nodes.capacity()) m_nodes.reserve(m_nodes.capacity() * 2);
    const int32_t made = int32_t(m_nodes.size());
    m_nodes.emplace_back();
    m_nodes.back().key = key;
    m_nodes.back().parent = parentAt;
    m_nodeSampling.emplace_back();
    Publish();
    if (last < 0) {
        m_nodes[parent].firstChild = made;
    } else {
        m_nodes[size_t(last)].nextSibling = made;
    }
    m_nodes[parent].lastEntered = ProfileAt(made);
    return ProfileAt(made);
}

__attribute__((noinline)) void Profiler::GrowFrames()
{
    m_frames.resize(m_frames.size() + kFrameStep);
    Publish();
}

inline void Profiler::PushAt(int64_t now, uint32_t key)
{
    const uint32_t parent = g_ProfileState.cur;
    uint32_t node = At(parent).lastEntered;
    if (__builtin_expect(node == 0 || At(node).key != key, 0)) node = ChildOf(parent, key);
    PushNodeAt(now, node);
}

// A timed push of a child of cur, found.
inline void Profiler::PushNodeAt(int64_t now, uint32_t node)
{
    ProfileState& s = g_ProfileState;
    // The push's own cost after its reading is inside the node: the start
    // moves past it.
    s.frames[s.depth] = {node, now - Overhead() + m_innerCost};
    ++s.depth;
    s.cur = s.timedTop = node;
    s.hint = At(node).lastEntered;
}

int32_t Profiler::PushTimed(int32_t kind, int32_t index)
{
    const uint32_t parent = g_ProfileState.cur;
    PushAt(Ticks(), uint32_t(kind) << kKindShift | (uint32_t(index) & kIndexMask));
    return int32_t(parent);
}

// What the inlined push left: a node to look up or make, a call to time, or
// frames to grow. A call its node's sampling leaves untimed stays so.
int32_t Profiler::Push(int32_t kind, int32_t index)
{
    ProfileState& s = g_ProfileState;
    // The inlined push takes a found node's 0 to -1 before it comes here.
    Node& tried = At(s.hint);
    if (tried.skip < 0) tried.skip = 0;
    const uint32_t key = uint32_t(kind) << kKindShift | (uint32_t(index) & kIndexMask);
    const uint32_t parent = s.cur;
    uint32_t node = At(parent).lastEntered;
    if (node == 0 || At(node).key != key) node = ChildOf(parent, key);
    Node& n = At(node);
    if (n.skip > 0) {
        --n.skip;
        ++s.untimed;
        s.cur = node;
        s.hint = n.lastEntered;
        s.overhead += m_hookPushCost;
        return int32_t(parent);
    }
    PushNodeAt(Ticks(), node);
    return int32_t(parent);
}

// std::llround without its library call, which costs a timed call more
// than the rest of its sampling: a double less its integer part is exact,
// so the halves go the same way. Credits lie far inside int64_t.
namespace {
int64_t RoundHalfAway(double x)
{
    int64_t r = int64_t(x);
    const double fraction = x - double(r);
    if (fraction >= 0.5) ++r;
    if (fraction <= -0.5) --r;
    return r;
}
} // namespace

// A hot node's gaps: xorshift32, evenly over 1 .. kWidestGap.
uint32_t Profiler::NextGap()
{
    m_random ^= m_random << 13;
    m_random ^= m_random >> 17;
    m_random ^= m_random << 5;
    return 1 + uint32_t((uint64_t(m_random) * kWidestGap) >> 32);
}

// After a timed call of a node: whether its next call is timed. Its first
// kColdCalls calls of a frame are; then it is sampled. The calls left
// untimed are credited with the mean of the frame's sampled calls, drawn
// at random and so unbiased whatever pattern the calls' costs follow; until
// the first of them, with the mean of the frame's timed calls before it.
void Profiler::Sample(int32_t node, int64_t elapsed)
{
    Node& n = m_nodes[size_t(node)];
    Sampling& s = m_nodeSampling[size_t(node)];
    // The untimed calls before this one, at the credit they were made under.
    Settle(node);
    if (s.stamp != m_frameNumber) {
        s.stamp = m_frameNumber;
        s.frameBase = n.calls - 1;
        s.timedTicks = 0;
        s.timed = 0;
        s.sampled = false;
    }
    s.timedTicks += elapsed;
    ++s.timed;
    if (!s.sampled && n.calls - s.frameBase < kColdCalls) {
        n.skip = n.gap = 0;
        return;
    }
    n.credit = RoundHalfAway(double(s.timedTicks) / double(s.timed) * double(int64_t{1} << kProfileCreditShift));
    if (!s.sampled) {
        s.sampled = true;
        s.timedTicks = 0;
        s.timed = 0;
    }
    n.skip = n.gap = int32_t(NextGap()) - 1;
}

// In line in Sample: a timed call of a hot node settles it every time.
__attribute__((always_inline)) inline void Profiler::Settle(int32_t node)
{
    Node& n = m_nodes[size_t(node)];
    const int32_t untimed = n.gap - n.skip;
    if (untimed == 0) return;
    n.calls += uint32_t(untimed);
    m_nodeSampling[size_t(node)].credited += int64_t(__int128(n.credit) * untimed);
    n.gap = n.skip;
}

void Profiler::SettleCredits()
{
    for (size_t i = 0; i < m_nodes.size(); ++i) {
        Settle(int32_t(i));
        Node& n = m_nodes[i];
        int64_t& credited = m_nodeSampling[i].credited;
        const int64_t whole = credited >> kProfileCreditShift;
        credited -= whole << kProfileCreditShift;
        n.totalTicks += whole;
        n.frameTicks += whole;
    }
}

void Profiler::EmptyStack()
{
    ProfileState& s = g_ProfileState;
    s.depth = 0;
    s.cur = s.timedTop = 0;
    s.hint = m_nodes.empty() ? 0 : m_nodes[0].lastEntered;
}

int32_t Profiler::Depth() const
{
    int32_t open = 0;
    for (uint32_t n = g_ProfileState.cur; n != 0; n = m_nodes[size_t(ProfileIndexAt(n))].parent) ++open;
    return open;
}

void Profiler::ResetTree()
{
    m_nodes.resize(1);
    m_nodes[0] = RootNode();
    m_nodeSampling.assign(1, Sampling());
    Publish();
    EmptyStack();
}

inline void Profiler::PopAt(int64_t now, uint64_t runs)
{
    ProfileState& s = g_ProfileState;
    const Frame& top = s.frames[s.depth - 1];
    const int64_t elapsed = now - Overhead() - top.start;
    const uint32_t at = top.node;
    Node& node = At(at);
    node.calls += runs;
    node.totalTicks += elapsed;
    node.frameTicks += elapsed;
    // The whole pair is the profiler's: out of every node around this one.
    s.overhead += m_pairCost;
    --s.depth;
    s.timedTop = s.frames[s.depth - 1].node;
    s.cur = node.parent;
    s.hint = at;
    // A group of runs is timed as one entry: it tells nothing of one call.
    if (runs == 1 && !m_exactOnly) Sample(ProfileIndexAt(at), elapsed);
}

void Profiler::PopUntimed()
{
    Profile_PopActive();
    g_ProfileState.overhead += m_hookPopCost;
}

inline void Profiler::PopTopAt(int64_t now, uint64_t runs)
{
    if (g_ProfileState.cur != g_ProfileState.timedTop) {
        PopUntimed();
        return;
    }
    PopAt(now, runs);
}

void Profiler::Pop()
{
    // A pop with nothing open (a frame start emptied the stack under a scope
    // that pushed before it) has nothing to close.
    if (__builtin_expect(g_ProfileState.cur == 0, 0)) return;
    if (g_ProfileState.cur != g_ProfileState.timedTop) {
        PopUntimed();
        return;
    }
    PopAt(Ticks(), 1);
}

// The open nodes are a path from the root, so parent, when open, is reached
// by closing the ones after it; a parent a frame start closed is not, and
// then all are closed.
void Profiler::PopTo(int32_t parent)
{
    while (g_ProfileState.cur != 0 && g_ProfileState.cur != uint32_t(parent)) Pop();
}

void Profiler::PopRuns(int32_t parent, uint64_t runs)
{
    ProfileState& s = g_ProfileState;
    const uint32_t at = uint32_t(parent);
    while (s.cur != 0 && s.cur != at && At(s.cur).parent != at) Pop();
    // A frame start may have emptied the stack under the group.
    if (s.cur != 0 && At(s.cur).parent == at) PopTopAt(Ticks(), runs);
}

void Profiler::BeginFrame()
{
    const int64_t now = Ticks();
    m_stepStart = now - Overhead();
    m_lastStepTicks = 0;
    PushAt(now, uint32_t(ProfileKind::Section) << kKindShift | uint32_t(ProfileSection::DoAStep));
}

void Profiler::EndStep()
{
    const int64_t now = Ticks();
    if (g_ProfileState.cur != 0) PopTopAt(now);
    m_lastStepTicks = now - Overhead() - m_stepStart;
    m_totalStepTicks += m_lastStepTicks;
}

void Profiler::EndFrame()
{
    m_inFrame = false;
    if (!Profile_Active()) return;
    // Between frames nothing is timed: what runs there belongs to no frame.
    SetActive(false);
    SettleCredits();
    ++m_frameCount;
    const int64_t now = Ticks();
    const int64_t frameTicks = now - m_frameStart - Overhead();
    m_totalFrameTicks += frameTicks;
    if (m_sampling) {
        const size_t need = 3 * m_nodes.size() + 3;
        if (m_samples.size() - m_sampleCount < need) {
            size_t grown = std::max<size_t>(m_samples.size() * 2, kFirstSamples);
            while (grown - m_sampleCount < need) grown *= 2;
            if (grown <= kMostSamples) m_samples.resize(grown);
        }
        if (m_samples.size() - m_sampleCount >= need) {
            uint32_t* out = m_samples.data() + m_sampleCount;
            *out++ = uint32_t(Micros(frameTicks));
            *out++ = uint32_t(Micros(m_lastStepTicks));
            *out++ = uint32_t(m_nodes.size());
            if (m_nodes.size() > 1) {
                for (Node& n : m_nodes) {
                    *out++ = (n.key & kIndexMask) + (n.key >> kKindShift) * kKindFactor;
                    *out++ = uint32_t(Micros(n.frameTicks));
                    n.frameTicks = 0;
                    *out++ = uint32_t(n.nextSibling) << 16 | (uint32_t(n.firstChild) & 0xFFFF);
                }
            }
            m_sampleCount = size_t(out - m_samples.data());
        }
    }
    if (m_dumpToFile && m_dumpInterval > 0) {
        const int64_t wall = Timing_Time();
        if (m_lastDumpTime == 0) m_lastDumpTime = wall;
        if (wall - m_lastDumpTime > int64_t(m_dumpInterval) * 1000000) {
            DumpToFile();
            m_lastDumpTime = wall;
        }
    }
}

void Profiler::SetPaused(bool paused)
{
    m_paused = paused;
    if (paused) SetActive(false);
}

void Profiler::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled) SetActive(false);
}

void Profiler::WriteToBuffer(Buffers::IBuffer& b)
{
    if (m_inFrame || m_frameCount == 0) {
        Put32(b, 0);
        return;
    }
    // A frame the debugger paused ended without adding its credits.
    SettleCredits();
    Put32(b, uint32_t(m_frameCount));
    PutF32(b, float(double(Micros(m_totalFrameTicks)) / 1000.0));
    PutF32(b, float(double(Micros(m_totalStepTicks)) / 1000.0));
    PutF32(b, float(double(Micros(m_totalWallTicks)) / 1000.0));
    Put32(b, uint32_t(m_nodes.size()));
    if (m_nodes.size() > 1) {
        for (const Node& n : m_nodes) {
            Put32(b, (n.key & kIndexMask) + (n.key >> kKindShift) * kKindFactor);
            Put32(b, uint32_t(n.calls));
            Put32(b, uint32_t(Micros(n.totalTicks)));
            Put32(b, uint32_t(n.firstChild));
            Put32(b, uint32_t(n.nextSibling));
        }
    }
    if (m_sampling) {
        Put32(b, 1);
        b.WriteRaw(Buffers::kU8, m_samples.data(), int32_t(m_sampleCount * 4));
        m_sampleCount = 0;
    } else {
        Put32(b, 0);
    }
    m_frameCount = 0;
    m_totalFrameTicks = m_totalStepTicks = m_totalWallTicks = 0;
    ResetTree();
}

std::string Profiler::NameOf(uint32_t key)
{
    const uint32_t kind = key >> kKindShift;
    const uint32_t index = key & kIndexMask;
    if (kind == uint32_t(ProfileKind::Builtin) && index < uint32_t(m_builtinCount) &&
        int32_t(index) < g_BuiltinFunctionCount)
        return g_BuiltinFunctions[index].name;
    if (kind == uint32_t(ProfileKind::Code) && index < m_codeNames.size() && !m_codeNames[index].empty())
        return m_codeNames[index];
    if (kind == uint32_t(ProfileKind::Section) && index < uint32_t(kProfileSectionCount))
        return std::string("[") + kSectionNames[index] + "]";
    return "<?>";
}

void Profiler::DumpToFile()
{
    g_LogConsole.Output("Dumping profile data to %s\n", m_dumpPath.c_str());
    const int fd = m_dumpPath.empty()
                       ? -1
                       : OpenGameFile(m_dumpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        g_LogConsole.Output("...FAILED to open file\n");
        return;
    }
    if (!m_haveCodeNames) {
        m_codeNames.assign(size_t(std::max(m_codeCount, 0)), std::string());
        for (const CCode* c = g_CodeListHead; c; c = c->next) {
            if (c->index >= 0 && size_t(c->index) < m_codeNames.size() && c->name) m_codeNames[size_t(c->index)] = c->name;
        }
        m_haveCodeNames = true;
    }
    SettleCredits();
    struct Entry {
        uint32_t key;
        uint64_t calls;
        int64_t total;  // ticks
    };
    std::vector<Entry> merged;
    merged.reserve(m_nodes.size());
    for (size_t i = 1; i < m_nodes.size(); ++i)
        merged.push_back({m_nodes[i].key, m_nodes[i].calls, m_nodes[i].totalTicks});
    std::sort(merged.begin(), merged.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    size_t out = 0;
    for (size_t i = 0; i < merged.size(); ++i) {
        if (out > 0 && merged[out - 1].key == merged[i].key) {
            merged[out - 1].calls += merged[i].calls;
            merged[out - 1].total += merged[i].total;
        } else {
            merged[out++] = merged[i];
        }
    }
    merged.resize(out);
    std::stable_sort(merged.begin(), merged.end(), [](const Entry& a, const Entry& b) { return a.total > b.total; });

    const double frames = double(m_frameCount);
    // With no frame measured the averages are 0, not a division by zero.
    const double perFrame = m_frameCount > 0 ? 1.0 / frames : 0.0;
    const char* game = g_GameHeader.fileName ? g_GameHeader.fileName : "";
    bool ok = WriteLine(f, "%s (%s)\n", game, kOsTypeLinux <= 18 ? kPlatformNames[kOsTypeLinux] : "?");
    ok = ok && WriteLine(f, "%-30s %d", "Frame Count:", m_frameCount);
    const uint64_t frameMicros = Micros(m_totalFrameTicks);
    ok = ok && WriteLine(f, "%-30s %d", "Frame total ms:", int32_t(frameMicros / 1000));
    ok = ok && WriteLine(f, "%-30s %.2f", "Average frame time(ms):", double(frameMicros) * 0.001 * perFrame);
    ok = ok && WriteLine(f, "%-30s %.2f", "Average step time(ms):",
                         double(Micros(m_totalStepTicks)) * 0.001 * perFrame);
    ok = ok && WriteLine(f, "%s", "");
    ok = ok && WriteLine(f, "%-50s %-12s %-12s %s", "CALL", "MS/FRAME", "MS/CALL", "CALLS/FRAME");
    for (const Entry& e : merged) {
        if (!ok) break;
        const double total = double(Micros(e.total));
        const double perCall = e.calls ? total * 0.001 / double(e.calls) : 0.0;
        ok = WriteLine(f, "%-50s %-12.3f %-12.3f %.3f", NameOf(e.key).c_str(), total * 0.001 * perFrame,
                       perCall, double(e.calls) * perFrame);
    }
    if (fclose(f) != 0) ok = false;
    if (!ok) g_LogConsole.Output("...FAILED to write file\n");
}

void Profiler::DumpAtEnd()
{
    if (m_initialised && m_dumpToFile && !m_dumpPath.empty()) DumpToFile();
}

void Profiler::Free()
{
    m_initialised = false;
    m_enabled = false;
    m_inFrame = false;
    SetActive(false);
    std::vector<Frame>().swap(m_frames);
    std::vector<Node>().swap(m_nodes);
    std::vector<Sampling>().swap(m_nodeSampling);
    std::vector<uint32_t>().swap(m_samples);
    std::vector<std::string>().swap(m_codeNames);
    m_haveCodeNames = false;
    m_sampleCount = 0;
    m_dumpPath.clear();
    m_dumpToFile = false;
    m_frameCount = 0;
    m_frameStart = 0;
    g_ProfileState = ProfileState();
}
