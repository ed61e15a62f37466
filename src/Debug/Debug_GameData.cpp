// The game-data and side-file replies. Code places are those of the
// breakpoint table (unit and offset), never heap addresses.
#include "Debug/Debug_GameData.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Package.h"
#include "Code/Code_Variable.h"
#include "Code/VM_Breakpoints.h"
#include "Debug/Debug_Wire.h"
#include "Object/Object_Main.h"
#include "Object/Object_Passes.h"
#include "Room/Room_Services.h"
#include "Platform/Console.h"
#include "Run/Run_DebugSide.h"
#include "Script/Script_Main.h"
#include "TimeLine/TimeLine_Main.h"

namespace {

constexpr uint32_t kProtocolVersion = 14;
// Create through pre-create: the event types the debugger lists.
constexpr uint32_t kDebuggerEventTypes = 15;
constexpr size_t kMaxPackageString = 255;
constexpr uint32_t kLinuxOs = 6;
constexpr uint32_t Tag(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}

// Every code unit of the package by its code index, whether or not a unit
// object was made for it yet (scripts are made after the debugger attaches).
int32_t WriteCodeList(DebugWriter& out)
{
    const size_t at = out.Pos();
    out.U32(0);
    int32_t n = 0;
    const PackageView& v = g_Package.view;
    for (uint32_t i = 0; g_Package.hasCode && i < g_Package.codeCount; ++i) {
        const uint32_t entry = Package_CodeEntry(i);
        if (entry == 0 || !v.Contains(entry, 4)) continue;
        uint32_t nameOffset;
        memcpy(&nameOffset, v.Data() + entry, 4);
        const char* name = nullptr;
        size_t length = 0;
        if (nameOffset && v.Contains(nameOffset, 1)) {
            name = reinterpret_cast<const char*>(v.Data() + nameOffset);
            // The name must end inside the package.
            const uint64_t room = v.Size() - nameOffset;
            length = strnlen(name, size_t(room));
            if (length == room) name = nullptr;
        }
        out.U32(i);
        if (name) out.String(name, length);
        else out.String(nullptr);
        ++n;
    }
    out.Patch32(at, uint32_t(n));
    return n;
}

void WriteNames(DebugWriter& out)
{
    out.U32(uint32_t(g_BuiltinFunctionCount));
    for (int32_t i = 0; i < g_BuiltinFunctionCount; ++i) out.String(g_BuiltinFunctions[i].name);
    // Variable slots with a name, in slot order.
    const size_t at = out.Pos();
    out.U32(0);
    uint32_t named = 0;
    for (int32_t slot = 0; slot < VariableSlot_Count(); ++slot) {
        const int32_t id = kVariableSlotBase + slot;
        const char* name = VariableName(id);
        if (!name) continue;
        out.S32(id);
        out.String(name);
        ++named;
    }
    out.Patch32(at, named);
    // The package's strings; long ones are cut to 255 characters.
    out.U32(g_Package.stringCount);
    for (uint32_t i = 0; i < g_Package.stringCount; ++i) {
        const char* text = Package_String(int32_t(i));
        if (!text) text = "";
        out.String(text, strnlen(text, kMaxPackageString));
    }
}

// Code units are named by their place (code index + 1, offset), as the
// breakpoint table takes them back.
uint64_t PlaceOf(uint32_t codeIndex, uint32_t offset) { return (uint64_t(codeIndex) + 1) << 32 | offset; }

void WriteScripts(DebugWriter& out)
{
    const int32_t count = std::max(Script_Count(), 0);
    out.U32(uint32_t(count));
    for (int32_t i = 0; i < count; ++i) {
        CScript* s = Script_Data(i);
        if (s && s->codeIndex != 0xFFFFFFFFu) {
            const uint32_t index = s->codeIndex & 0x7FFFFFFFu;
            const uint32_t entry = s->code ? s->code->blockOffset : 0;
            out.U32(index);
            out.U64(PlaceOf(index, 0));
            out.U64(PlaceOf(index, entry));
        } else {
            out.U32(0xFFFFFFFFu);
        }
        out.String(s ? s->name : nullptr);
    }
}

void WriteObjects(DebugWriter& out)
{
    const size_t at = out.Pos();
    out.U32(0);
    uint32_t n = 0;
    for (int32_t i = 0; i < Object_Count(); ++i) {
        const CObject* o = Object_Data(i);
        if (!o) continue;
        out.U32(uint32_t(o->index));
        out.U32(o->flags);
        out.U32(uint32_t(o->sprite));
        out.U32(uint32_t(o->mask));
        out.U32(uint32_t(o->depth));
        out.U32(uint32_t(o->parentIndex));
        out.String(o->name);
        // The map is unordered: each type's events go out by subtype.
        std::vector<std::pair<uint64_t, const CEvent*>> events(o->events.begin(), o->events.end());
        std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (uint32_t type = 0; type < kDebuggerEventTypes; ++type) {
            const size_t countAt = out.Pos();
            out.U32(0);
            uint32_t written = 0;
            for (const auto& [key, event] : events) {
                if (uint32_t(key >> 32) != type || !event || !event->code || event->code->index < 0) continue;
                out.U32(uint32_t(key));
                out.U32(uint32_t(event->code->index));
                out.U64(VM_CodePlace(event->code, 0));
                out.String(event->code->name);
                ++written;
            }
            out.Patch32(countAt, written);
        }
        ++n;
    }
    out.Patch32(at, n);
}

// A unit as code index and place; 0xFFFFFFFF alone for none.
void WriteCodeRef(DebugWriter& out, const CCode* code)
{
    if (!code || code->index < 0) {
        out.U32(0xFFFFFFFFu);
        return;
    }
    out.U32(uint32_t(code->index));
    out.U64(VM_CodePlace(code, 0));
}

// Each room slot with its creation code, and the placed instances that have
// creation code of their own. The debug side file's instance names are not
// kept apart from it, so each instance is sent without one ("<null>").
void WriteRoomCode(DebugWriter& out)
{
    const int32_t slots = std::max(RoomTableSize(), 0);
    out.U32(uint32_t(slots));
    for (int32_t i = 0; i < slots; ++i) {
        const CRoom* room = RoomData(i);
        if (!room) {
            out.String(nullptr);
            out.U32(0xFFFFFFFFu);
            out.U32(0);
            continue;
        }
        out.String(room->name);
        WriteCodeRef(out, room->creationCode);
        const size_t at = out.Pos();
        out.U32(0);
        uint32_t n = 0;
        for (const RoomInstanceRecord& r : room->records) {
            if (!r.creationCode || r.creationCode->index < 0) continue;
            out.U32(uint32_t(r.creationCode->index));
            out.U64(VM_CodePlace(r.creationCode, 0));
            out.String(nullptr);
            out.U32(uint32_t(r.id));
            ++n;
        }
        out.Patch32(at, n);
    }
}

// Each timeline slot with its moments: the step and the unit it runs.
void WriteTimelines(DebugWriter& out)
{
    const int32_t slots = std::max(TimeLineCount(), 0);
    out.U32(uint32_t(slots));
    for (int32_t i = 0; i < slots; ++i) {
        const CTimeLine* t = TimeLineData(i);
        if (!t) {
            out.String(nullptr);
            out.U32(0);
            continue;
        }
        out.String(TimeLineName(i));
        const size_t at = out.Pos();
        out.U32(0);
        uint32_t n = 0;
        for (int32_t m = 0; m < t->GetCount(); ++m) {
            const MomentEntry e = t->GetEvent(m);
            const CCode* code = nullptr;
            if (IsScriptMoment(e)) {
                if (CScript* script = Script_Data(MomentScript(e))) code = script->code;
            } else if (e) {
                code = reinterpret_cast<const CEvent*>(e)->code;
            }
            if (!code || code->index < 0) continue;
            out.U32(uint32_t(t->GetTime(m)));
            out.U32(uint32_t(code->index));
            out.U64(VM_CodePlace(code, 0));
            ++n;
        }
        out.Patch32(at, n);
    }
}

} // namespace

void Debug_SendGameData(std::vector<uint8_t>* reply)
{
    DebugWriter out;
    out.U32(kDebugMagic);
    out.U32(0);
    out.U32(kDbgGameData);
    out.U32(Tag("VER_"));
    out.U32(kProtocolVersion);
    out.U32(kLinuxOs);
    out.U32(Tag("CODE"));
    const int32_t units = WriteCodeList(out);
    g_LogConsole.Output("%d code buffers added (%d)\n", units, int(out.Pos()));
    out.U32(Tag("OBJ_"));
    WriteObjects(out);
    out.U32(Tag("SCRT"));
    WriteScripts(out);
    out.U32(Tag("FUNC"));
    WriteNames(out);
    out.U32(Tag("CCOD"));
    WriteRoomCode(out);
    out.U32(Tag("TMLN"));
    WriteTimelines(out);
    out.Patch32(4, uint32_t(out.Pos()));
    *reply = std::move(out.bytes);
}

void Debug_SendBRDebug(std::vector<uint8_t>* reply)
{
    DebugWriter out;
    out.U32(kDebugMagic);
    out.U32(0);
    uint64_t size = 0;
    const uint8_t* image = DebugSide_Image(&size);
    if (image && size > 0) out.Raw(image, size_t(size));
    else out.U32(0);
    out.Patch32(4, uint32_t(out.Pos()));
    g_LogConsole.Output("Debug_SendBRDebug: packet size %d\n", int(out.Pos()));
    *reply = std::move(out.bytes);
}
