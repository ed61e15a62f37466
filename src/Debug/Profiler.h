// The profiler: a call tree of what ran in each frame (engine sections, code
// units, built-ins, keyed by what ran and where it was called from) with the
// frame and step totals, for the debugger's status reply and the
// "-profiledump" file. Its own time is measured and taken out of every figure.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Code/Code_Profile.h"

namespace Buffers {
class IBuffer;
}

class Profiler {
public:
    // Times are kept in ticks of the profiler's clock (the processor's
    // counter, or microseconds where it is not used) and turned into
    // microseconds only when reported.
    using Node = ProfileNode;

    // Called at main-loop entry; a dump path enables collection at once.
    void Init(const char* dumpPath, int32_t intervalSeconds);
    void StartFrame();
    void EndFrame();
    // Around the frame's step: opens and closes section DoAStep.
    void BeginFrame();
    void EndStep();
    // Returns the node innermost before the push; a hot node's call may be
    // left untimed (Code/Code_Profile.h).
    int32_t Push(int32_t kind, int32_t index);
    // Times the call whatever the node's sampling says.
    int32_t PushTimed(int32_t kind, int32_t index);
    void Pop();
    // Closes open nodes until parent is the innermost (what an unwinding
    // left open above a push that returned parent).
    void PopTo(int32_t parent);
    // Closes open nodes until a child of parent is the innermost, then that
    // one as runs completed calls (the runs a dispatch loop timed as one).
    void PopRuns(int32_t parent, uint64_t runs);
    // The count of open nodes, timed or not.
    int32_t Depth() const;
    void SetEnabled(bool enabled);
    void SetPaused(bool paused);
    // The profiler part of the debugger's status reply; resets the totals.
    void WriteToBuffer(Buffers::IBuffer& buffer);
    void DumpToFile();
    void DumpAtEnd();
    void Free();

    // The overhead of the previous frame in microseconds, published at
    // frame start for the frame loop's wait.
    int64_t PublishedOverhead() const { return m_publishedOverhead; }

    // For tests and diagnostics.
    bool Initialised() const { return m_initialised; }
    bool Enabled() const { return m_enabled; }
    const std::vector<Node>& Nodes() const { return m_nodes; }
    int32_t FrameCount() const { return m_frameCount; }
    const std::string& DumpPath() const { return m_dumpPath; }
    // Ticks as whole microseconds; a sum that noise left below 0 is 0.
    uint64_t Micros(int64_t ticks) const;
    // What one push and pop cost, as calibrated at the first frame that
    // collects: the part inside the node they time and the whole pair.
    int64_t InnerCost() const { return m_innerCost; }
    int64_t PairCost() const { return m_pairCost; }
    // What an untimed call's push and pop cost, inlined; and what taking
    // either through its hook adds.
    int64_t UntimedCost() const { return g_ProfileState.untimedCost; }
    int64_t HookPushCost() const { return m_hookPushCost; }
    int64_t HookPopCost() const { return m_hookPopCost; }

private:
    using Frame = ProfileFrame;
    int64_t Ticks() const;
    // The ticks spent in the profiler this frame.
    static int64_t Overhead()
    {
        return g_ProfileState.overhead + g_ProfileState.untimed * g_ProfileState.untimedCost;
    }
    void PushAt(int64_t now, uint32_t key);
    void PushNodeAt(int64_t now, uint32_t node);
    // Closes the innermost frame, timed or not.
    void PopTopAt(int64_t now, uint64_t runs = 1);
    void PopAt(int64_t now, uint64_t runs);
    void PopUntimed();
    // A node's sampling, beside the node: only timed calls read it.
    struct Sampling {
        uint64_t frameBase = 0;   // calls before the frame's first timed one
        int64_t timedTicks = 0;   // of the frame's timed calls: cold ones, then sampled ones
        int32_t timed = 0;
        uint32_t stamp = 0;       // the frame the figures above are of
        bool sampled = false;     // the next timed call was drawn at random
        int64_t credited = 0;     // what the credits left below a tick
    };
    void Sample(int32_t node, int64_t elapsed);
    // Moves a node's untimed calls into its calls, with their credit.
    void Settle(int32_t node);
    // Settles every node and adds the whole ticks credited to the totals.
    void SettleCredits();
    // The tree back to the root alone.
    void ResetTree();
    // Nothing open: the root current.
    void EmptyStack();
    uint32_t NextGap();
    uint32_t ChildOf(uint32_t parentAt, uint32_t key);
    // A node by its place as the links name it (ProfileAt).
    Node& At(uint32_t at) { return ProfileNodeAt(m_nodes.data(), at); }
    void GrowFrames();
    // Points the inlined push and pop at the node and frame arrays.
    void Publish();
    void CalibrateCost();
    void CalibrateRate();
    double MicrosPerTick() const;
    std::string NameOf(uint32_t key);

    // Beside g_ProfileState: what a timed push and pop touch.
    int64_t m_innerCost = 0;
    int64_t m_pairCost = 0;
    int64_t m_hookPushCost = 0;
    int64_t m_hookPopCost = 0;
    bool m_counter = false;    // ticks are the processor's counter
    bool m_costKnown = false;  // the push and pop costs are calibrated
    bool m_exactOnly = false;  // every call timed (while calibrating)
    uint32_t m_frameNumber = 1;   // node stamps of earlier frames differ
    uint32_t m_random = 0x9E3779B9u;  // the sampling gaps' sequence
    // frames[0] names the root; the open ones follow.
    std::vector<Frame> m_frames;
    std::vector<Node> m_nodes;
    std::vector<Sampling> m_nodeSampling;  // by node

    int64_t m_publishedOverhead = 0;
    bool m_initialised = false;
    // The debugger thread switches these.
    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_paused{false};
    bool m_inFrame = false;
    bool m_sampling = false;
    bool m_dumpToFile = false;
    std::string m_dumpPath;
    int64_t m_lastDumpTime = 0;
    std::vector<std::string> m_codeNames;
    bool m_haveCodeNames = false;
    int32_t m_dumpInterval = 0;
    int32_t m_frameCount = 0;
    int32_t m_builtinCount = 0;
    int32_t m_codeCount = 0;
    int64_t m_frameStart = 0;
    int64_t m_totalFrameTicks = 0;
    int64_t m_totalStepTicks = 0;
    int64_t m_totalWallTicks = 0;
    int64_t m_stepStart = 0;
    int64_t m_lastStepTicks = 0;
    std::vector<uint32_t> m_samples;
    size_t m_sampleCount = 0;
    // The counter's rate, measured against the system clock: provisional
    // until it has run beside it long enough, then fixed.
    struct Rate {
        bool fixed = true;
        uint64_t tsc0 = 0;
        int64_t time0 = 0;
        double microsPerTick = 1.0;
    } m_rate;
};
extern Profiler g_Profiler;
