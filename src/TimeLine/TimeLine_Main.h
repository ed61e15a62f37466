// Timelines: the TMLN chunk reader, the table of timelines by index with
// their names, and each timeline's moments (ascending steps, each an event
// or a script) that the step's timeline pass looks up and runs.
#pragma once
#include <cstdint>
#include <vector>

#include "Object/Object_Passes.h"

class PackageView;

class CTimeLine {
public:
    CTimeLine() = default;
    virtual ~CTimeLine();
    CTimeLine(const CTimeLine&) = delete;
    CTimeLine& operator=(const CTimeLine&) = delete;

    // A TMLN record: clears, then one time and one event per moment; a
    // broken record is a package error naming the chunk.
    void LoadFromChunk(PackageView& view, uint32_t record);
    bool Prepare();
    int32_t GetCount() const { return static_cast<int32_t>(m_times.size()); }
    // 0 when i is out of range.
    int32_t GetTime(int32_t i) const;
    // 0 (no action) when i is out of range.
    MomentEntry GetEvent(int32_t i) const;
    // Index of the moment at exactly step; -1 when none.
    int32_t FindMoment(int32_t step) const;
    // The first moment at or after position (the count when none); 0 when empty.
    int32_t FindMomentAtOrAfter(double position) const;
    // The last moment at or before position; -1 when none.
    int32_t FindMomentAtOrBefore(double position) const;
    // Inserts a script moment in step order; nothing when the step exists.
    void AddMomentScript(int32_t step, int32_t script);
    // The moment at step runs the script in place of what it held.
    void SetMomentScript(int32_t step, int32_t script);
    void DeleteMoment(int32_t step);
    void Clear();

private:
    std::vector<int32_t> m_times;
    std::vector<MomentEntry> m_entries;
};

// Empties the table; run before the package's chunks are read.
void TimeLineInit();
// TMLN chunk reader.
bool TimeLineLoad(PackageView& view, uint32_t offset, uint32_t length);
bool TimeLine_Prepare();
// Releases every timeline (running it twice is harmless).
void TimeLineFreeAll();
int32_t TimeLineCount();
int32_t TimeLineCountUsed();
bool TimeLineExists(int32_t index);
CTimeLine* TimeLineData(int32_t index);
// "<undefined>" for an index that names no timeline.
const char* TimeLineName(int32_t index);
int32_t TimeLineFind(const char* name);
// Appends an empty timeline named "__newtimeline<index>"; returns its index.
int32_t TimeLineAdd();
// Removes the timeline; later ones move down one index.
bool TimeLineDelete(int32_t index);

// Registers the TMLN reader and installs the lookups of the step's timeline
// pass and of the error report.
void TimeLine_InstallServices();
