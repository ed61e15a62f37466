// The room table: the rooms read from the ROOM chunk (each record checked
// against the package) and those made at run time, their names and code
// units, the room order and the room change request.
#include "Room/Room_Services.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Code/VM_Format.h"
#include "Code/Code_Error.h"
#include "Code/Code_GC.h"
#include "Code/Code_Main.h"
#include "Code/Code_Package.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Value.h"
#include "Code/VM_Exec.h"
#include "Code/VM_With.h"
#include "Code/Variable_Table.h"
#include "Object/Instance.h"
#include "Object/Instance_Iterator.h"
#include "Object/Object_Event.h"
#include "Object/Object_Main.h"
#include "Object/Variable_Instance.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Room/Room_Collision.h"
#include "Room/Room_Draw.h"
#include "Room/Room_DrawElements.h"
#include "Room/Room_CameraHooks.h"
#include "Room/Room_Switch.h"
#include "Room/Room_Variables.h"
#include "Run/Run_GameHeader.h"
#include "Run/Run_Timing.h"
#include "Script/Script_Main.h"

// Holds the room templates in a vector indexed by room number, with their names in a second vector
// that must grow and clear with it. RoomLoad empties the table, then fills one slot for each ROOM
// chunk entry through LoadRoomRecord, while RoomAdd and RoomDuplicate append slots later. Lookups
// go through RoomData, which answers null for an index out of range or an empty slot. The room
// order is not stored here but read from the package each time it is asked for. RoomGoto only
// notes the wanted room; no room is entered here.
int32_t TruncateToInt(float f)
{
    // Casting a float outside the int32_t range is undefined, so such values become 0. NaN fails
    // both comparisons and gives 0 too. Both bounds are strict, so exactly -2147483648 also gives
    // 0. In range the fraction is dropped towards zero: -3.9 becomes -3.
    return f > -2147483648.0f && f < 2147483648.0f ? static_cast<int32_t>(f) : 0;
}

namespace {
// Owns the templates: RoomTable_Free deletes them all and RoomAssign deletes the one it replaces.
std::vector<CRoom*> s_rooms;  // templates by index; null for empty slots
// Code units of room and instance records, owned here for the whole run.
std::vector<CCode*> s_roomCodes;
// An empty slot has an empty string here.
std::vector<std::string> s_names;  // parallel to s_rooms

CCode* CodeOf(int32_t codeIndex)
{
    // A negative index means the record has no code. Callers get null for that, and also when the
    // package carries no code at all.
    return g_Package.hasCode && codeIndex >= 0 ? new CCode(static_cast<uint32_t>(codeIndex), 0) : nullptr;
}

// The caller gets a pointer it must not delete: the unit stays in s_roomCodes until
// RoomTable_Free, even when RoomAssign replaces the room that first used it.
CCode* PooledCode(int32_t codeIndex)
{
    CCode* code = CodeOf(codeIndex);
    if (code) s_roomCodes.push_back(code);
    return code;
}

} // namespace

void RoomTable_Free()
{
    // Rooms are deleted before the code units, since their records still point at those units.
    // After this call, pointers from RoomData and RoomName are no longer valid.
    for (CRoom* r : s_rooms) delete r;
    s_rooms.clear();
    s_names.clear();
    for (CCode* c : s_roomCodes) delete c;
    s_roomCodes.clear();
}

namespace {

// A list of a room record: a count and that many u32 words, inside the package.
uint32_t ListCount(PackageView& view, uint32_t list, const char* what)
{
    // Offset 0 stands for a list that is absent, which callers treat as empty.
    if (list == 0) return 0;
    // The count word is checked before it is read, then the entries it promises. Adding 4ull makes
    // the sum 64-bit, so an offset near the top of the 32-bit range cannot wrap to a small one.
    view.Check(list, 4, what);
    const uint32_t count = view.U32(list);
    view.CheckArray(list + 4ull, count, 4, what);
    return count;
}

uint32_t ListEntry(PackageView& view, uint32_t list, uint32_t k, uint32_t size, const char* what)
{
    // Each word of the list is itself the offset of an entry. For k = 2 it is read at list + 12. k
    // must be below the count from ListCount, because only that range has been checked.
    const uint32_t e = view.U32(list + 4ull + 4ull * k);
    view.Check(e, size, what);
    return e;
}

void LoadRoomRecord(CRoom* room, PackageView& view, uint32_t rec, uint32_t slot)
{
    // The first 22 words (88 bytes) are checked before the flags at byte 36 are read, because the
    // flags decide whether the record is longer.
    view.Check(rec, 22 * 4, "room record");
    const int32_t flags = view.I32(rec + 36);
    // The flags are compared by size here, not masked. A record with layers has 23 words, the last
    // at byte 88; one with sequences has 24, the last at byte 92.
    if (flags >= kRoomFlagsLayers) view.Check(rec, (flags >= kRoomFlagsSequences ? 24 : 23) * 4, "room record");
    room->hasRecord = true;
    room->flags = flags;
    const uint32_t nameOffset = view.U32(rec);
    if (nameOffset == 0) ThrowPackageError("chunk ROOM: room %u has no name", slot);
    room->name = Room_CopyText(view.Text(nameOffset));
    const uint32_t captionOffset = view.U32(rec + 4);
    // The caption is optional, so a zero offset passes null on, whereas a missing name ends the
    // load.
    room->caption = Room_CopyText(captionOffset ? view.Text(captionOffset) : nullptr);
    room->width = view.I32(rec + 8);
    room->height = view.I32(rec + 12);
    room->speed = view.I32(rec + 16);
    room->persistent = view.I32(rec + 20) != 0;
    room->colour = view.I32(rec + 24);
    room->showColour = view.I32(rec + 28) != 0;
    room->creationCode = PooledCode(view.I32(rec + 32));
    room->viewsEnabled = (flags & kRoomFlagViews) != 0;
    room->clearWithWindowColour = (flags & kRoomFlagClearWindowColour) != 0;
    room->clearDisplayBuffer = (flags & kRoomFlagKeepDisplayBuffer) == 0;
    // Below bytecode version 6 these words are not read and the room keeps its constructed physics
    // values. Gravity is cut to whole numbers, so 9.8 becomes 9.
    if (g_Package.bytecodeVersion >= 6) {
        room->physicsEnabled = view.I32(rec + 56) != 0;
        room->gravityX = TruncateToInt(view.F32(rec + 76));
        room->gravityY = TruncateToInt(view.F32(rec + 80));
        room->pixelsToMetres = view.F32(rec + 84);
    }

    // The room has eight slots of each: a longer list is a damaged record.
    const uint32_t bgList = view.U32(rec + 40);
    const uint32_t bgCount = ListCount(view, bgList, "room background list");
    if (bgCount > kRoomSlots) ThrowPackageError("chunk ROOM: room %u has %u backgrounds, more than %d", slot, bgCount, kRoomSlots);
    // Slots beyond the count keep the values the CRoom was constructed with.
    for (uint32_t k = 0; k < bgCount; ++k) {
        const uint32_t e = ListEntry(view, bgList, k, 40, "room background entry");
        RoomBackground& b = room->backgrounds[k];
        b.visible = view.I32(e) != 0;
        b.foreground = view.I32(e + 4) != 0;
        b.index = view.I32(e + 8);
        b.x = static_cast<float>(view.I32(e + 12));
        b.y = static_cast<float>(view.I32(e + 16));
        b.tileH = view.I32(e + 20) != 0;
        b.tileV = view.I32(e + 24) != 0;
        b.hspeed = static_cast<float>(view.I32(e + 28));
        b.vspeed = static_cast<float>(view.I32(e + 32));
        b.blend = 0xFFFFFF;
        b.alpha = 1;
        // A stretched slot covers the room; a missing background keeps 1.0.
        TileSetArt art;
        if (view.I32(e + 36) != 0 && Room_FindTileSet(b.index, &art)) {
            // A room 1280 wide with art 320 wide gets a scale of 4. The room's width and height
            // must already have been read, and an art size of 0 is skipped to avoid dividing by
            // it.
            if (art.width > 0) b.xscale = static_cast<float>(room->width) / static_cast<float>(art.width);
            if (art.height > 0) b.yscale = static_cast<float>(room->height) / static_cast<float>(art.height);
        }
    }
    const uint32_t viewList = view.U32(rec + 44);
    const uint32_t viewCount = ListCount(view, viewList, "room view list");
    if (viewCount > kRoomSlots) ThrowPackageError("chunk ROOM: room %u has %u views, more than %d", slot, viewCount, kRoomSlots);
    for (uint32_t k = 0; k < viewCount; ++k) {
        const uint32_t e = ListEntry(view, viewList, k, 56, "room view entry");
        RoomView& v = room->views[k];
        v.visible = view.I32(e) != 0;
        v.xview = static_cast<float>(view.I32(e + 4));
        v.yview = static_cast<float>(view.I32(e + 8));
        v.wview = static_cast<float>(view.I32(e + 12));
        v.hview = static_cast<float>(view.I32(e + 16));
        v.xport = view.I32(e + 20);
        v.yport = view.I32(e + 24);
        v.wport = view.I32(e + 28);
        v.hport = view.I32(e + 32);
        v.angle = 0;
        v.hborder = view.I32(e + 36);
        v.vborder = view.I32(e + 40);
        v.hspeed = view.I32(e + 44);
        v.vspeed = view.I32(e + 48);
        v.object = view.I32(e + 52);
        // Made last, because the hook receives the view itself and needs its other fields filled
        // in.
        v.camera = g_RoomCameraHooks.fromViewRecord(v);
    }

    const uint32_t instList = view.U32(rec + 48);
    const uint32_t instCount = ListCount(view, instList, "room instance list");
    // Reserving is done after ListCount has checked the count against the package, so a damaged
    // count does not become a huge allocation.
    room->records.reserve(instCount);
    for (uint32_t k = 0; k < instCount; ++k) {
        const uint32_t e = ListEntry(view, instList, k, 48, "room instance entry");
        RoomInstanceRecord r;
        r.x = static_cast<float>(view.I32(e));
        r.y = static_cast<float>(view.I32(e + 4));
        r.objectIndex = view.I32(e + 8);
        r.id = view.I32(e + 12);
        r.creationCode = PooledCode(view.I32(e + 16));
        r.xscale = view.F32(e + 20);
        r.yscale = view.F32(e + 24);
        r.imageSpeed = view.F32(e + 28);
        // The image index is stored as an integer word, unlike the image speed before it, which is
        // a float.
        r.imageIndex = static_cast<float>(view.I32(e + 32));
        r.colour = view.U32(e + 36);
        r.angle = view.F32(e + 40);
        r.preCreateCode = PooledCode(view.I32(e + 44));
        room->records.push_back(r);
    }

    const uint32_t tileList = view.U32(rec + 52);
    const uint32_t tileCount = ListCount(view, tileList, "room tile list");
    room->tileRecords.reserve(tileCount);
    for (uint32_t k = 0; k < tileCount; ++k) {
        const uint32_t e = ListEntry(view, tileList, k, 48, "room tile entry");
        RoomTileRecord t;
        t.x = view.I32(e);
        t.y = view.I32(e + 4);
        t.background = view.I32(e + 8);
        t.left = view.I32(e + 12);
        t.top = view.I32(e + 16);
        t.width = view.I32(e + 20);
        t.height = view.I32(e + 24);
        t.depth = view.I32(e + 28);
        t.id = view.I32(e + 32);
        t.xscale = view.F32(e + 36);
        t.yscale = view.F32(e + 40);
        t.colour = view.U32(e + 44);
        room->tileRecords.push_back(t);
    }

    // Layer records are built into layers by the layer model; here their
    // list is checked and kept. The sequence list holds sequence indices,
    // which the sequence area turns into a layer.
    if (flags >= kRoomFlagsLayers) {
        const uint32_t layerList = view.U32(rec + 88);
        const uint32_t layerCount = ListCount(view, layerList, "room layer list");
        room->layerRecords.reserve(layerCount);
        // Only the first four bytes of each layer record are checked here; the offsets are kept
        // and handed to BuildRoomLayers.
        for (uint32_t k = 0; k < layerCount; ++k) room->layerRecords.push_back(ListEntry(view, layerList, k, 4, "room layer record"));
        BuildRoomLayers(&room->layers, view, room->layerRecords.data(), layerCount);
    }
    if (flags >= kRoomFlagsSequences) {
        const uint32_t seqList = view.U32(rec + 92);
        const uint32_t seqCount = ListCount(view, seqList, "room sequence list");
        // The words are read directly rather than through ListEntry, which would take them for
        // package offsets.
        for (uint32_t k = 0; k < seqCount; ++k) room->sequences.push_back(view.I32(seqList + 4ull + 4ull * k));
        // Must follow BuildRoomLayers, since it adds to the same room->layers.
        g_LayerSequenceHooks.addSequenceList(&room->layers, room->sequences.data(),
                                             static_cast<int32_t>(room->sequences.size()));
    }
}
} // namespace

bool RoomLoad(PackageView& view, uint32_t offset, uint32_t length)
{
    RoomTable_Free();
    if (length < 4) ThrowPackageError("chunk ROOM: too short (%u bytes)", length);
    const uint32_t n = view.U32(offset);
    // The chunk is a count followed by one word per room. A length of 20 leaves room for 4
    // entries. The check for 4 bytes above keeps this unsigned subtraction from wrapping.
    if (n > (length - 4) / 4) ThrowPackageError("chunk ROOM: count %u is larger than the chunk", n);
    s_rooms.assign(n, nullptr);
    s_names.assign(n, std::string());
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t rec = view.U32(offset + 4ull + 4ull * i);
        // A zero offset leaves the slot null instead of closing the gap, so later rooms keep their
        // indices.
        if (rec == 0) continue;
        CRoom* room = new CRoom();
        // The table takes ownership before the record is read; if loading throws, RoomTable_Free
        // can still delete the half-filled room.
        s_rooms[i] = room;
        LoadRoomRecord(room, view, rec, i);
        s_names[i] = room->name;
    }
    return true;
}

int32_t RoomTableSize() { return static_cast<int32_t>(s_rooms.size()); }
bool RoomExists(int32_t index) { return RoomData(index) != nullptr; }

CRoom* RoomData(int32_t index)
{
    return index >= 0 && index < RoomTableSize() ? s_rooms[static_cast<size_t>(index)] : nullptr;
}

const char* RoomName(int32_t index)
{
    // The text belongs to s_names. Copy it if it must outlast an added room or a reload.
    return RoomExists(index) ? s_names[static_cast<size_t>(index)].c_str() : "<undefined>";
}

int32_t RoomFind(const char* name)
{
    if (!name) return -1;
    for (int32_t i = 0; i < RoomTableSize(); ++i) {
        // Empty slots are skipped, otherwise searching for an empty name would match them. When
        // names repeat, the lowest index wins.
        if (RoomExists(i) && s_names[static_cast<size_t>(i)] == name) return i;
    }
    return -1;
}

int32_t RoomCount()
{
    int32_t n = 0;
    // Null slots are left out, so the result can be smaller than RoomTableSize.
    for (CRoom* r : s_rooms) n += r != nullptr;
    return n;
}

namespace {
int32_t RoomOrderEntry(uint32_t k)
{
    const PackageView& v = g_Package.view;
    // Computed in 64 bits, so a large offset or k cannot wrap round to a valid position. An entry
    // outside the package reads as -1.
    const uint64_t at = g_GameHeader.roomOrderOffset + 4ull * k;
    return v.Contains(at, 4) ? static_cast<int32_t>(v.U32(at)) : -1;
}
} // namespace

int32_t RoomFirst() { return g_GameHeader.roomOrderCount ? RoomOrderEntry(0) : -1; }
int32_t RoomLast() { return g_GameHeader.roomOrderCount ? RoomOrderEntry(g_GameHeader.roomOrderCount - 1) : -1; }

int32_t RoomPrevious(int32_t room)
{
    const uint32_t n = g_GameHeader.roomOrderCount;
    if (n < 2) return -1;
    // Starts at 1 because the first entry has no predecessor. If a room is listed twice, its
    // earliest match counts: in the order 4, 7, 4, 9 the room before 4 is 7.
    for (uint32_t p = 1; p < n; ++p) {
        if (RoomOrderEntry(p) == room) return RoomOrderEntry(p - 1);
    }
    return -1;
}

int32_t RoomNext(int32_t room)
{
    const uint32_t n = g_GameHeader.roomOrderCount;
    if (n < 2) return -1;
    // Searches backwards from the last entry but one, as the last has no successor. The decrement
    // inside the test keeps the unsigned p from passing below 0: with n = 3 the body sees 1, then
    // 0. In the order 4, 7, 4, 9 the room after 4 is 9.
    for (uint32_t p = n - 1; p-- > 0;) {
        if (RoomOrderEntry(p) == room) return RoomOrderEntry(p + 1);
    }
    return -1;
}

namespace {
int32_t AppendRoom(CRoom* room)
{
    // New rooms go at the end and do not reuse null slots, so existing indices stay put. With 12
    // slots in the table the new room is index 12, named "__newroom12".
    const int32_t index = static_cast<int32_t>(s_rooms.size());
    char name[128];
    snprintf(name, sizeof name, "__newroom%d", index);
    s_names.emplace_back(name);
    room->name = Room_CopyText(name);
    s_rooms.push_back(room);
    return index;
}
} // namespace

int32_t RoomAdd()
{
    CRoom* room = new CRoom();
    room->hasRecord = true;  // an empty record: no instances, no tiles
    return AppendRoom(room);
}

int32_t RoomDuplicate(int32_t index)
{
    const CRoom* source = RoomData(index);
    if (!source) return -1;
    CRoom* room = new CRoom();
    // The name is settled afterwards by AppendRoom, so the duplicate does not go by its source's
    // name.
    room->Assign(source, false, false);
    return AppendRoom(room);
}

bool RoomAssign(int32_t destination, int32_t source)
{
    const CRoom* from = RoomData(source);
    if (!from || !RoomExists(destination)) return false;
    // The slot's template is replaced by a copy of the records; instances
    // are made when the room is entered, as for any template.
    CRoom* room = new CRoom();
    room->Assign(from, false, false);
    // The destination keeps its own name, so its entry in s_names needs no change.
    room->name = Room_CopyText(s_names[static_cast<size_t>(destination)].c_str());
    CRoom*& slot = s_rooms[static_cast<size_t>(destination)];
    // The old template is deleted only after the copy is made, because it is the source itself
    // when a room is assigned to itself. Pointers to it from RoomData end here.
    delete slot;
    slot = room;
    return true;
}

void RoomGoto(int32_t index)
{
    g_NewRoomRequest = index;
    g_RoomGame.transitionKind = 0;
    if (!RoomExists(index)) {
        // The bad index is replaced before the error is raised, so it does not stay behind as the
        // pending request.
        g_NewRoomRequest = kRoomRequestQuit;
        RaiseError("Unexisting room number: %d", index);
    }
}

int32_t RoomCountUsed()
{
    int32_t n = 0;
    // Gives the same number as RoomCount, reached through RoomExists.
    for (int32_t i = 0; i < RoomTableSize(); ++i) n += RoomExists(i) ? 1 : 0;
    return n;
}
