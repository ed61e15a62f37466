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
    struct Node {
        uint32_t key;         // kind << 28 | index
        int32_t firstChild;   // -1: none
        int32_t nextSibling;  // -1: none
        int32_t lastEntered;  // the child entered last, tried first: -1 none
        uint64_t calls;
        int64_t totalTicks;   // the profiler's own cost taken out
        int64_t frameTicks;   // in the current frame
    };

    // Called at main-loop entry; a dump path enables collection at once.
    void Init(const char* dumpPath, int32_t intervalSeconds);
    void StartFrame();
    void EndFrame();
    // Around the frame's step: opens and closes section DoAStep.
    void BeginFrame();
    void EndStep();
    void Push(int32_t kind, int32_t index);
    void Pop();
    // Closes open frames until depth are left (what an unwinding left open).
    void PopTo(int32_t depth);
    // Closes open frames until depth + 1 are left, then the one at depth + 1
    // as runs completed calls (the runs a dispatch loop timed as one).
    void PopRuns(int32_t depth, uint64_t runs);
    int32_t Depth() const { return m_depth; }
    const int32_t* DepthPlace() const { return &m_depth; }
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

private:
    struct Frame {
        int32_t node;
        int64_t start;  // ticks on the corrected clock (less the overhead)
    };
    int64_t Ticks() const;
    void PushAt(int64_t now, uint32_t key);
    void PopAt(int64_t now, uint64_t runs = 1);
    int32_t ChildOf(int32_t parent, uint32_t key);
    void GrowFrames();
    void CalibrateCost();
    void CalibrateRate();
    double MicrosPerTick() const;
    std::string NameOf(uint32_t key);

    // The hot fields first: what a push and a pop touch.
    int64_t m_overhead = 0;    // ticks spent in the profiler this frame
    int64_t m_innerCost = 0;
    int64_t m_pairCost = 0;
    int32_t m_current = 0;
    int32_t m_depth = 0;
    bool m_counter = false;    // ticks are the processor's counter
    bool m_costKnown = false;  // the push and pop costs are calibrated
    std::vector<Frame> m_frames;  // m_depth of them open
    std::vector<Node> m_nodes;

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
