// Asynchronous buffer saves and loads: the queued files and groups, and the
// requests that carry them through the asynchronous pass to their event map.
#include "Buffer/Buffer_Async.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Function/DataStructure_Native.h"
#include "IO/LoadSaveFOpen.h"
#include "IO/Linux/FileAreas.h"
#include "IO/Linux/SandboxAllowList.h"
#include "Object/Object_EventType.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

namespace {

// Group and file names are joined in an area of this size; longer paths fail.
constexpr size_t kPathArea = 2048;

struct Entry {
    Entry* next = nullptr;
    int32_t buffer = -1;
    // A data event's buffer goes with its event even while a load holds it:
    // only the buffer of this generation is the entry's to fill and release.
    uint32_t generation = 0;
    std::string name;
    std::string data;  // saves: the bytes as they were at the call
    int32_t size = -1;
    int32_t offset = 0;
};

void FreeEntries(Entry* e)
{
    while (e) {
        Entry* next = e->next;
        delete e;
        e = next;
    }
}

Entry* s_saves = nullptr;
Entry* s_loads = nullptr;
bool s_groupOpen = false;
std::string s_groupName;

// Stored for games that set them; nothing in this system reads them.
std::string s_subtitle;
std::string s_slotTitle;
bool s_showDialog = false;
int32_t s_savePadIndex = 0;
int32_t s_saveSlotSize = 0;
int32_t s_outOfSpaceMessage = 0;
int32_t s_accountIndex = -1;

void ReleaseInUse(int32_t index, uint32_t generation)
{
    if (index < 0 || index >= BufferSlotCount()) {
        g_LogConsole.Output("Attempting to dec buffer ref count on buffer with invalid index %d\n", index);
        return;
    }
    // A buffer made later in the slot is not the one the entry holds.
    Buffers::IBuffer* b = BufferGeneration(index) == generation ? GetBuffer(index) : nullptr;
    if (!b) {
        g_LogConsole.Output("Attempting to dec buffer ref count on buffer that doesn't exist index: %d\n", index);
        return;
    }
    if (b->m_InUseCount <= 0) g_LogConsole.Output("Decrementing buffer ref count to less than zero\n");
    --b->m_InUseCount;
}

void ReleaseLoads(Entry* e)
{
    for (; e; e = e->next) ReleaseInUse(e->buffer, e->generation);
}

class ASYNC_SAVE_LOAD_REQ_CONTEXT : public HTTP_REQ_CONTEXT {
public:
    ASYNC_SAVE_LOAD_REQ_CONTEXT(Entry* list, const std::string& group, bool save)
        : HTTP_REQ_CONTEXT(nullptr, 0, Complete, nullptr, nullptr, false), entries(list), groupName(group),
          saveFlag(save ? 1 : 0)
    {
        onPass = Work;
    }
    // A save the game ended before its pass ("save and quit") is still
    // written: only its event goes with the game.
    ~ASYNC_SAVE_LOAD_REQ_CONTEXT() override
    {
        if (saveFlag && !worked) Save();
        FreeEntries(entries);
    }

    Entry* entries;
    std::string groupName;
    uint8_t saveFlag;
    int32_t status = 1;
    int32_t error = 0;
    bool worked = false;

private:
    // The group name, "/" and the file name; false when it does not fit.
    bool Join(const std::string& name, std::string& out) const
    {
        out = groupName.empty() ? name : groupName + "/" + name;
        return out.size() < kPathArea;
    }

    void Save()
    {
        for (Entry* e = entries; e; e = e->next) {
            std::string path;
            // Saves go through the save-area mapping like every other write.
            if (!Join(e->name, path) || !WriteSaveFile(path.c_str(), e->data.data(), static_cast<int64_t>(e->data.size())))
                status = 0;
        }
    }

    static char* ReadEither(const std::string& name, int32_t* size)
    {
        if (SaveFileExists(name.c_str())) return ReadSaveFile(name.c_str(), size);
        return ReadBundleFile(name.c_str(), size);
    }

    void Load()
    {
        for (Entry* e = entries; e; e = e->next) {
            std::string path;
            int32_t size = 0;
            char* bytes = Join(e->name, path) ? ReadEither(path, &size) : nullptr;
            if (!bytes && e->name.size() < kPathArea) bytes = ReadEither(e->name, &size);
            if (!bytes) {
                status = 0;
                continue;
            }
            Buffers::IBuffer* b = BufferGeneration(e->buffer) == e->generation ? GetBuffer(e->buffer) : nullptr;
            if (b)
                Buffers::CopyMemoryIntoBuffer(b, reinterpret_cast<const uint8_t*>(bytes), size, 0, e->size, e->offset,
                                              true, false, false);
            MemoryManager::Free(bytes);
        }
    }

    static void Work(HTTP_REQ_CONTEXT* base)
    {
        auto* c = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(base);
        if (!c->worked) {
            c->worked = true;
            if (c->saveFlag)
                c->Save();
            else
                c->Load();
        }
        c->state = kRequestDone;
    }

    static int32_t Complete(HTTP_REQ_CONTEXT* base, void*, int32_t* mapId)
    {
        auto* c = static_cast<ASYNC_SAVE_LOAD_REQ_CONTEXT*>(base);
        if (!c->saveFlag) ReleaseLoads(c->entries);
        *mapId = CreateDsMap(3, "id", static_cast<double>(c->id), static_cast<const char*>(nullptr), "status",
                             static_cast<double>(c->status), static_cast<const char*>(nullptr), "error",
                             static_cast<double>(c->error), static_cast<const char*>(nullptr));
        return kAsyncSaveLoad;
    }
};

// Takes the list; the request id, or -1 for a refused load group.
int32_t MakeRequest(bool save, Entry* list, const std::string& group)
{
    s_saves = nullptr;
    s_loads = nullptr;
    if (!save) {
        int numFiles = 0;
        int numBundleFiles = 0;
        for (Entry* e = list; e; e = e->next) ++numFiles;
        if (numFiles >= 2) {
            for (Entry* e = list; e; e = e->next) {
                g_LogConsole.Output("LOAD: checking file %s\n", e->name.c_str());
                if (BundleFileExists(e->name.c_str())) ++numBundleFiles;
            }
        }
        g_LogConsole.Output("LOAD: numFiles %d, numBundleFiles %d\n", numFiles, numBundleFiles);
        // A group read wholly from the bundle is one source and is allowed.
        if (numBundleFiles > 0 && numBundleFiles < numFiles) {
            ReleaseLoads(list);
            FreeEntries(list);
            RaiseError("Do not mix buffer loads from bundle and savedata in one group.");
            return -1;
        }
    }
    auto* request = new ASYNC_SAVE_LOAD_REQ_CONTEXT(list, group, save);
    return request->id;
}

const char* TextArg(RValue* args, int32_t argc, int32_t i)
{
    const char* s = BRGetString(args, argc, i);
    return s ? s : "";
}

// Saves copy from the offset to the end of the buffer, or size bytes when
// size is not negative; a range outside the buffer is clipped to it.
std::string CopyRange(const Buffers::IBuffer& b, int32_t offset, int32_t size)
{
    const int64_t start = std::clamp<int64_t>(offset, 0, b.m_Size);
    const int64_t room = b.m_Size - start;
    const int64_t n = size < 0 ? room : std::min<int64_t>(size, room);
    if (n <= 0 || !b.m_pData) return {};
    return std::string(reinterpret_cast<const char*>(b.m_pData) + start, static_cast<size_t>(n));
}

} // namespace

void F_BufferSaveAsync(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (s_loads) {
        RaiseError("mixing async save and loads in the same group");
        return;
    }
    const int32_t index = BRGetInt32(args, argc, 0);
    Buffers::IBuffer* b = GetBuffer(index);
    if (!b) {
        RaiseError("Illegal Buffer Index %d", index);
        return;
    }
    auto* e = new Entry;
    e->name = TextArg(args, argc, 1);
    e->offset = BRGetInt32(args, argc, 2);
    e->size = BRGetInt32(args, argc, 3);
    e->data = CopyRange(*b, e->offset, e->size);
    e->next = s_saves;
    s_saves = e;
    if (!s_groupOpen) SetReal(&result, MakeRequest(true, s_saves, "default"));
}

void F_BufferLoadAsync(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    if (s_saves) {
        RaiseError("mixing async save and loads in the same group");
        return;
    }
    const int32_t index = BRGetInt32(args, argc, 0);
    Buffers::IBuffer* b = GetBuffer(index);
    if (!b) {
        RaiseError("Illegal Buffer Index %d", index);
        return;
    }
    ++b->m_InUseCount;
    auto* e = new Entry;
    e->buffer = index;
    e->generation = BufferGeneration(index);
    e->name = TextArg(args, argc, 1);
    e->offset = BRGetInt32(args, argc, 2);
    e->size = BRGetInt32(args, argc, 3);
    e->next = s_loads;
    s_loads = e;
    if (!s_groupOpen) SetReal(&result, MakeRequest(false, s_loads, "default"));
}

void F_BufferAsyncGroupBegin(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetUndefined(&result);
    if (s_groupOpen) {
        RaiseError("only one buffer group at a time");
        return;
    }
    const char* name = TextArg(args, argc, 0);
    if (strpbrk(name, " \t\r\n\\/")) {
        RaiseError("Group name should not contain whitespace or slash characters.");
        return;
    }
    s_groupName = name;
    s_groupOpen = true;
}

void F_BufferAsyncGroupEnd(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    SetReal(&result, -1);
    if (!s_groupOpen) {
        RaiseError("no matching buffer_group_begin");
        return;
    }
    s_accountIndex = -1;
    s_groupOpen = false;
    const std::string group = s_groupName;
    s_groupName.clear();
    if (s_loads) {
        SetReal(&result, MakeRequest(false, s_loads, group));
    } else if (s_saves) {
        SetReal(&result, MakeRequest(true, s_saves, group));
    } else {
        RaiseError("no content in group to save");
    }
}

void F_BufferAsyncGroupOption(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, 0);
    const char* option = TextArg(args, argc, 0);
    const std::string name = option;
    if (name == "subtitle" || name == "slottitle") {
        (name == "subtitle" ? s_subtitle : s_slotTitle) = TextArg(args, argc, 1);
        SetReal(&result, 1);
    } else if (name == "showdialog") {
        s_showDialog = BRGetBool(args, argc, 1);
        SetReal(&result, 1);
    } else if (name == "savepadindex") {
        s_savePadIndex = BRGetInt32(args, argc, 1);
    } else if (name == "saveslotsize") {
        s_saveSlotSize = BRGetInt32(args, argc, 1);
    } else if (name == "vita_outofspace_msg") {
        s_outOfSpaceMessage = BRGetInt32(args, argc, 1);
    } else if (name == "accountindex") {
        s_accountIndex = BRGetInt32(args, argc, 1);
    } else if (name == "temprloc") {
        SandboxAllowList_Add(TextArg(args, argc, 1), true);
    } else {
        g_LogConsole.Output("unknown option %s passed to F_BUFFER_Async_Group_Option\n", option);
    }
}

void BufferAsync_Reset()
{
    ReleaseLoads(s_loads);
    FreeEntries(s_loads);
    FreeEntries(s_saves);
    s_loads = nullptr;
    s_saves = nullptr;
    s_groupOpen = false;
    s_groupName.clear();
    s_accountIndex = -1;
}
