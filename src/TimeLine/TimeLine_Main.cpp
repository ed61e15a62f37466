// Timelines: the table, the TMLN reader and the moment lists. Events that a
// timeline drops while one of its moments runs are kept until no moment runs,
// so code that clears or deletes its own timeline never frees itself.
#include "TimeLine/TimeLine_Main.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "Code/Code_Error.h"
#include "Code/Code_Package.h"
#include "Object/Object_Event.h"
#include "Object/Object_Main.h"
#include "Run/Run_Package.h"

namespace {
// Parallel to s_names: an index means the same timeline in both, so entries are added and erased
// in pairs. A null slot holds the place of a timeline whose record offset is 0.
std::vector<CTimeLine*> s_timelines;
std::vector<std::string> s_names;
std::vector<CEvent*> s_retired;

void FreeRetired()
{
    for (CEvent* e : s_retired) delete e;
    s_retired.clear();
}

// Gives up a moment's action. 0 and script entries own nothing; another entry is a CEvent pointer
// held as an integer. While a moment runs, that event may be the one executing, so it is parked in
// s_retired; the next event released at depth 0 frees the parked ones too.
void Release(MomentEntry entry)
{
    if (entry == 0 || IsScriptMoment(entry)) return;
    CEvent* event = reinterpret_cast<CEvent*>(entry);
    if (TimelineMomentDepth > 0) {
        s_retired.push_back(event);
    } else {
        FreeRetired();
        delete event;
    }
}

bool InRange(int32_t index) { return index >= 0 && static_cast<size_t>(index) < s_timelines.size(); }

int32_t HookCount(int32_t timeline)
{
    const CTimeLine* t = TimeLineData(timeline);
    return t ? t->GetCount() : 0;
}
double HookTime(int32_t timeline, int32_t moment)
{
    const CTimeLine* t = TimeLineData(timeline);
    return t ? t->GetTime(moment) : 0;
}
MomentEntry HookEntry(int32_t timeline, int32_t moment)
{
    const CTimeLine* t = TimeLineData(timeline);
    return t ? t->GetEvent(moment) : 0;
}
} // namespace

// ---------------------------------------------------------------- one timeline

CTimeLine::~CTimeLine() { Clear(); }

// A record holds the name offset, the moment count at 4, and from 8 on pairs of step and event
// record offset: pair k = 2 lies at record + 24. Steps are taken in file order without sorting,
// while the position searches and AddMomentScript need them ascending.
void CTimeLine::LoadFromChunk(PackageView& view, uint32_t record)
{
    Clear();
    const uint32_t n = view.U32(record + 4ull);
    view.CheckArray(record + 8ull, n, 8, "timeline moments");
    m_times.reserve(n);
    m_entries.reserve(n);
    for (uint32_t k = 0; k < n; ++k) {
        const uint64_t at = record + 8ull + 8ull * k;
        const uint32_t eventRecord = view.U32(at + 4);
        // An event offset of 0 keeps the moment but gives it no action, so both vectors stay
        // equally long.
        MomentEntry entry = 0;
        if (eventRecord != 0) {
            const int32_t codeIndex = EventRecordCodeIndex(view, eventRecord);
            CEvent* event = new CEvent();
            event->LoadCode(codeIndex);
            entry = reinterpret_cast<MomentEntry>(event);
        }
        m_times.push_back(view.I32(at));
        m_entries.push_back(entry);
    }
}

bool CTimeLine::Prepare()
{
    // Preparing a moment's event cannot fail; the event globals name each
    // moment while it is prepared, as the start-up error report reads them.
    CurrentEventType = kTimelineEventType;
    for (int32_t time : m_times) CurrentEventNumber = time;
    return true;
}

int32_t CTimeLine::GetTime(int32_t i) const { return i >= 0 && i < GetCount() ? m_times[static_cast<size_t>(i)] : 0; }

MomentEntry CTimeLine::GetEvent(int32_t i) const
{
    return i >= 0 && i < GetCount() ? m_entries[static_cast<size_t>(i)] : 0;
}

int32_t CTimeLine::FindMoment(int32_t step) const
{
    const auto it = std::find(m_times.begin(), m_times.end(), step);
    return it == m_times.end() ? -1 : static_cast<int32_t>(it - m_times.begin());
}

// With steps 0, 10 and 30, position 10.5 gives 2 and position 31 gives 3, which is one past the
// last index.
int32_t CTimeLine::FindMomentAtOrAfter(double position) const
{
    const int32_t n = GetCount();
    for (int32_t i = 0; i < n; ++i) {
        if (m_times[static_cast<size_t>(i)] >= position) return i;
    }
    return n;
}

int32_t CTimeLine::FindMomentAtOrBefore(double position) const
{
    for (int32_t i = GetCount() - 1; i >= 0; --i) {
        if (m_times[static_cast<size_t>(i)] <= position) return i;
    }
    return -1;
}

void CTimeLine::AddMomentScript(int32_t step, int32_t script)
{
    if (FindMoment(step) >= 0) return;
    // With steps 0, 10 and 30, step 20 lands at index 2, ahead of 30. Both vectors insert at that
    // index, which keeps steps and entries paired and the steps ascending.
    const size_t at = static_cast<size_t>(std::upper_bound(m_times.begin(), m_times.end(), step) - m_times.begin());
    m_times.insert(m_times.begin() + static_cast<std::ptrdiff_t>(at), step);
    m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(at), ScriptMomentEntry(script));
}

void CTimeLine::SetMomentScript(int32_t step, int32_t script)
{
    const int32_t i = FindMoment(step);
    if (i < 0) return;
    MomentEntry& entry = m_entries[static_cast<size_t>(i)];
    // The old event goes through Release, not a plain delete, since a running moment may be
    // replacing its own action.
    Release(entry);
    entry = ScriptMomentEntry(script);
}

void CTimeLine::DeleteMoment(int32_t step)
{
    const int32_t i = FindMoment(step);
    if (i < 0) return;
    Release(m_entries[static_cast<size_t>(i)]);
    m_times.erase(m_times.begin() + i);
    m_entries.erase(m_entries.begin() + i);
}

void CTimeLine::Clear()
{
    for (MomentEntry entry : m_entries) Release(entry);
    m_times.clear();
    m_entries.clear();
}

// ---------------------------------------------------------------- the table

void TimeLineInit() { TimeLineFreeAll(); }

bool TimeLineLoad(PackageView& view, uint32_t offset, uint32_t length)
{
    TimeLineInit();
    if (length < 4) ThrowPackageError("chunk TMLN: too short");
    const uint32_t n = view.U32(offset);
    // The check above keeps length - 4 from wrapping, and dividing avoids the overflow that 4 * n
    // could have. A length of 20 allows up to 4 timelines.
    if (n > (length - 4) / 4) ThrowPackageError("chunk TMLN: count %u is larger than the chunk", n);
    s_timelines.assign(n, nullptr);
    s_names.assign(n, std::string());
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t record = view.U32(offset + 4ull + 4ull * i);
        if (record == 0) continue;
        view.Check(record, 8, "timeline record");
        const char* name = view.Text(view.U32(record));
        s_names[i] = name ? name : "";
        // The timeline enters the table before it is read, so if LoadFromChunk throws,
        // TimeLineFreeAll still finds and deletes it.
        s_timelines[i] = new CTimeLine();
        s_timelines[i]->LoadFromChunk(view, record);
    }
    return true;
}

bool TimeLine_Prepare()
{
    // Preparing overwrites the event globals, with CurrentEventObject serving as the timeline
    // index for the error report's name lookup. They are put back at the end so the caller's event
    // context survives.
    const int32_t savedType = CurrentEventType, savedNumber = CurrentEventNumber, savedObject = CurrentEventObject;
    bool ok = true;
    for (size_t i = 0; ok && i < s_timelines.size(); ++i) {
        CurrentEventObject = static_cast<int32_t>(i);
        if (s_timelines[i]) ok = s_timelines[i]->Prepare();
    }
    CurrentEventType = savedType;
    CurrentEventNumber = savedNumber;
    CurrentEventObject = savedObject;
    return ok;
}

// Deleting a timeline sends its events through Release, so during a moment they land in s_retired.
// The last line covers events parked earlier when no release here has freed them.
void TimeLineFreeAll()
{
    for (CTimeLine* t : s_timelines) delete t;
    s_timelines.clear();
    s_names.clear();
    if (TimelineMomentDepth == 0) FreeRetired();
}

int32_t TimeLineCount() { return static_cast<int32_t>(s_timelines.size()); }

int32_t TimeLineCountUsed()
{
    return static_cast<int32_t>(std::count_if(s_timelines.begin(), s_timelines.end(), [](CTimeLine* t) { return t; }));
}

bool TimeLineExists(int32_t index) { return InRange(index) && s_timelines[static_cast<size_t>(index)]; }

CTimeLine* TimeLineData(int32_t index) { return InRange(index) ? s_timelines[static_cast<size_t>(index)] : nullptr; }

const char* TimeLineName(int32_t index)
{
    return TimeLineExists(index) ? s_names[static_cast<size_t>(index)].c_str() : "<undefined>";
}

int32_t TimeLineFind(const char* name)
{
    if (!name) return -1;
    for (size_t i = 0; i < s_timelines.size(); ++i) {
        if (s_timelines[i] && s_names[i] == name) return static_cast<int32_t>(i);
    }
    return -1;
}

int32_t TimeLineAdd()
{
    const int32_t index = TimeLineCount();
    char name[32];
    // 13 characters, up to 10 digits and the NUL need 24 bytes, so 32 are enough.
    snprintf(name, sizeof name, "__newtimeline%d", index);
    s_timelines.push_back(new CTimeLine());
    s_names.emplace_back(name);
    return index;
}

// A null slot gives false and stays in place. Timeline and name are erased together, or the names
// after them would belong to the wrong timelines.
bool TimeLineDelete(int32_t index)
{
    if (!TimeLineExists(index)) return false;
    delete s_timelines[static_cast<size_t>(index)];
    s_timelines.erase(s_timelines.begin() + index);
    s_names.erase(s_names.begin() + index);
    return true;
}

void TimeLine_InstallServices()
{
    RegisterChunkReader("TMLN", TimeLineLoad);
    g_TimelineHooks.momentCount = HookCount;
    g_TimelineHooks.momentTime = HookTime;
    g_TimelineHooks.momentEntry = HookEntry;
    // Reads CurrentEventObject at the time of the report, so that global must hold a timeline
    // index then, as TimeLine_Prepare sets it.
    g_ErrorReportHooks.timelineName = [] { return TimeLineName(CurrentEventObject); };
}
