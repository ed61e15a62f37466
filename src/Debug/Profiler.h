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
    struct Node {
        uint32_t key;         // kind << 28 | index
        uint64_t calls;
        uint64_t totalTime;   // microseconds
        int32_t firstChild;   // -1: none
        int32_t nextSibling;  // -1: none
        uint32_t frameTime;   // microseconds in the current frame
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
    int32_t Depth() const { return int32_t(m_frames.size()); }
    void SetEnabled(bool enabled);
    void SetPaused(bool paused);
    // The profiler part of the debugger's status reply; resets the totals.
    void WriteToBuffer(Buffers::IBuffer& buffer);
    void DumpToFile();
    void DumpAtEnd();
    void Free();

    // The overhead of the previous frame, published at frame start for the
    // frame loop's wait.
    int64_t PublishedOverhead() const { return m_publishedOverhead; }

    // For tests and diagnostics.
    bool Initialised() const { return m_initialised; }
    bool Enabled() const { return m_enabled; }
    const std::vector<Node>& Nodes() const { return m_nodes; }
    int32_t FrameCount() const { return m_frameCount; }
    const std::string& DumpPath() const { return m_dumpPath; }

private:
    struct Frame {
        int32_t kind;
        int32_t index;
        int32_t node;
        int64_t start;
    };
    int32_t ChildOf(int32_t parent, uint32_t key);
    int64_t Now() const;
    void Calibrate();
    std::string NameOf(uint32_t key);

    int64_t m_overhead = 0;
    int64_t m_publishedOverhead = 0;
    std::vector<Frame> m_frames;
    std::vector<Node> m_nodes;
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
    uint64_t m_totalFrameTime = 0;
    uint64_t m_totalStepTime = 0;
    uint64_t m_totalWallTime = 0;
    int64_t m_stepStart = 0;
    int64_t m_lastStepTime = 0;
    int32_t m_current = 0;
    std::vector<uint32_t> m_samples;
    size_t m_sampleCount = 0;
    // The processor's time-stamp counter in place of the system clock,
    // calibrated against it: reading the clock is most of what a push costs.
    struct FastClock {
        bool on = false;
        bool calibrating = false;
        uint64_t tsc0 = 0;
        int64_t time0 = 0;
        double microsPerTick = 0;
    } m_clock;
};
extern Profiler g_Profiler;
