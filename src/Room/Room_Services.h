// Rooms as the runner core reaches them: the room table read from the ROOM
// chunk, the running room with its depth-ordered instance list, instance
// creation, the room start and end sequences with their events, the caption
// defaults, the room and layer built-in groups and the end-of-pass reset.
#pragma once
#include "Room/Room_Layers.h"
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Room/Room_Switch.h"

class CCode;
class CInstance;
class PackageView;

// One instance entry of a room record. Its code units belong to the room
// table's code pool, so copies of a record never own them.
struct RoomInstanceRecord {
    float x = 0, y = 0;
    int32_t objectIndex = -1;
    int32_t id = 0;
    CCode* creationCode = nullptr;
    CCode* preCreateCode = nullptr;
    float xscale = 1, yscale = 1, imageSpeed = 1;
    float imageIndex = 0;
    uint32_t colour = 0xFFFFFFFFu;
    float angle = 0;
};

// One tile entry of a room record, as the package gives it.
struct RoomTileRecord {
    int32_t x = 0, y = 0, background = -1;
    int32_t left = 0, top = 0, width = 0, height = 0;
    int32_t depth = 0, id = 0;
    float xscale = 1, yscale = 1;
    uint32_t colour = 0xFFFFFFFFu;
};

// A legacy background slot.
struct RoomBackground {
    bool visible = false, foreground = false;
    int32_t index = -1;
    float x = 0, y = 0;
    bool tileH = true, tileV = true;
    float hspeed = 0, vspeed = 0, xscale = 1, yscale = 1;
    int32_t blend = 0xFFFFFF;
    float alpha = 1;
};

// A view of a room: the part of the room it shows and where.
struct RoomView {
    bool visible = false;
    float xview = 0, yview = 0, wview = 640, hview = 480;
    int32_t xport = 0, yport = 0, wport = 640, hport = 480;
    float angle = 0;
    int32_t hborder = 32, vborder = 32, hspeed = -1, vspeed = -1, object = -1, surfaceId = -1, camera = -1;
};

// A running legacy tile.
struct RoomTile {
    float x = 0, y = 0;
    int32_t background = -1, left = 0, top = 0, width = 0, height = 0;
    float depth = 0;
    int32_t id = 0;
    float xscale = 1, yscale = 1;
    int32_t blend = 0xFFFFFF;
    float alpha = 1;
    bool visible = true;
};

// Room flags word: the low bits, and the values from which the layer and
// sequence list words are present.
inline constexpr uint32_t kRoomFlagViews = 0x1;
inline constexpr uint32_t kRoomFlagClearWindowColour = 0x2;
inline constexpr uint32_t kRoomFlagKeepDisplayBuffer = 0x4;
inline constexpr int32_t kRoomFlagsLayers = 0x20000;
inline constexpr int32_t kRoomFlagsSequences = 0x30000;
inline constexpr int kRoomSlots = 8;

class CRoom {
public:
    CRoom();
    ~CRoom();
    CRoom(const CRoom&) = delete;
    CRoom& operator=(const CRoom&) = delete;

    char* name = nullptr;
    char* caption = nullptr;
    int32_t speed = 30;
    int32_t width = 640;
    int32_t height = 480;
    bool persistent = false;
    int32_t colour = 0xC0C0C0;
    bool showColour = true;
    RoomBackground backgrounds[kRoomSlots];
    bool viewsEnabled = false;
    bool clearWithWindowColour = false;
    bool clearDisplayBuffer = false;
    RoomView views[kRoomSlots];
    CCode* creationCode = nullptr;  // from the room table's code pool, shared by copies
    bool physicsEnabled = false;
    int32_t gravityX = 0, gravityY = 0;
    float pixelsToMetres = 0;
    // The physics area's world (CPhysicsWorld) of a running room; see
    // RoomPhysicsHooks.
    void* physicsWorld = nullptr;
    int32_t flags = 0;
    // The records a running copy is made from (templates; copies keep theirs).
    bool hasRecord = false;
    std::vector<RoomInstanceRecord> records;
    std::vector<RoomTileRecord> tileRecords;
    std::vector<uint32_t> layerRecords;   // package offsets of the layer records
    std::vector<int32_t> sequences;       // sequence asset indices
    // Running state.
    std::vector<RoomTile> tiles;
    int32_t lastTileIndex = -1;
    // Ids of the instances placed from the records on entry, in creation
    // order, with the code units each runs.
    std::vector<int32_t> newInstanceIds;
    struct PlacedCode {
        CCode* creation = nullptr;
        CCode* preCreate = nullptr;
    };
    std::vector<PlacedCode> newInstanceCodes;
    // Active instances by sort depth (smallest first), linked by i_next.
    CInstance* activeHead = nullptr;
    CInstance* activeTail = nullptr;
    int32_t instanceCount = 0;
    // Deactivated instances, unordered, in the order they were deactivated;
    // each carries INSTANCE_IN_DEACTIVATED_LIST.
    CInstance* deactivatedHead = nullptr;
    CInstance* deactivatedTail = nullptr;
    int32_t deactivatedCount = 0;

    // The values of a room that holds nothing; its instances are released.
    void Clear();
    // Copies a room: settings, slots and records; with createInstances the
    // tiles and the record instances are made (ids for which skipId answers
    // true are left to their carried instance).
    void Assign(const CRoom* source, bool resetFirst, bool createInstances, bool (*skipId)(int32_t) = nullptr);
    // Inserts by depth: after every instance whose sort depth is not greater.
    void InsertByDepth(CInstance* inst);
    void Unlink(CInstance* inst);
    void AppendDeactivated(CInstance* inst);
    void UnlinkDeactivated(CInstance* inst);
    // A new instance of an object entered in every table (not its events).
    CInstance* CreateInstance(int32_t objectIndex, float x, float y, int32_t id = 0);
    // The same, inserted once at the given depth rather than its object's
    // (and, in the running room, on the layer with that id when given).
    CInstance* CreateInstanceDepth(float depth, int32_t objectIndex, float x, float y, int32_t layer = -1);
    // Takes an instance out of the room, the id table, the deferred lists
    // and its object's lists (and the object container when asked); the
    // collector frees it.
    void RemoveInstance(CInstance* inst, bool fromContainer);
    // RemoveInstance without the container; the instance keeps its object.
    void DetachInstance(CInstance* inst);
    // Takes the instance out of whichever of the two lists holds it and
    // releases it; nothing for an instance in neither. It leaves the id table
    // and the other tables too: none may keep what the collector frees.
    void RemoveFromLists(CInstance* inst);
    // Takes destroyed instances out of the room and its tables.
    void RemoveDestroyedInstances();
    // Moves instances whose deactivated flag changed between the two lists.
    void UpdateActiveLists();
    // Persistent active instances run their clean-up event (game end).
    void CleanUpPersistentInstances();
    // A persistent room being left or entered again: its instances leave or
    // rejoin the id table, and the active ones their objects' lists.
    void Withdraw();
    void Restore();
    // Takes every instance out and releases it.
    void DropInstances();
    // Appends an instance record with the next instance id; returns the id.
    int32_t AddInstanceRecord(int32_t objectIndex, double x, double y);

    // Ids of the room's sequence elements: removing one moves the last id
    // into its first occurrence.
    std::vector<int32_t> sequenceElementIds;
    void AddSequenceElementId(int32_t id);
    void RemoveSequenceElementId(int32_t id);
    // The active list to the log: address, depth and object name of each,
    // at most 1000 lines.
    void DumpActiveList() const;

    // Running tiles (Room_Tiles.cpp). Depths are compared exactly.
    // Appends a copy with the next tile id; returns its index.
    int32_t AddTile(const RoomTile& tile);
    // Appends a tile record with the next tile id; returns the id.
    int32_t AddTileRecord(int32_t x, int32_t y, int32_t background, int32_t left, int32_t top, int32_t tileWidth,
                          int32_t tileHeight, int32_t depth, float xscale, float yscale, uint32_t colour);
    void ClearTiles();
    void ClearTileRecords();
    // Index of the tile with that id, else -1.
    int32_t FindTile(int32_t id);
    // False for an index out of range.
    bool DeleteTile(int32_t index);
    // Greatest depth first; equal depths keep their order.
    void SortTilesByDepth();
    void SetTilesVisibleAtDepth(float depth, bool visible);
    void DeleteTilesAtDepth(float depth);
    void ShiftTilesAtDepth(float depth, float dx, float dy);
    void ChangeTileDepth(float depth, float newDepth);
    // The tile of that depth covering the point whose centre is nearest;
    // -1 when none covers it.
    int32_t TileAtPoint(float depth, float x, float y);
    void DeleteTilesAtPoint(float depth, float x, float y);

private:
    // The last active instance of each sort depth, so that insertion finds
    // its place without walking the list.
    std::map<float, CInstance*> m_lastOfDepth;

public:
    // Layers of the room (stored or running) and their id maps.
    RoomLayers layers;
};
// The running room; null while none runs.
extern CRoom* g_RunRoom;
// Id of the legacy tile made last: set from the package header and saved
// games; the next tile gets one more.
extern int32_t g_LastTileId;
extern int32_t g_RunRoomIndex;

// Installs the chunk readers, built-in variable lists and lookups of rooms,
// objects, instances and scripts; called once before a package is read.
void Room_InstallServices();

void Caption_InitDefaults();
void RegisterGameFunctions();
void RegisterLayerFunctions();
bool Room_Prepare();
void MotionGrid_FreeAll();
// Frees every room, instance, object and script; the step counter becomes 0.
void Room_FreeAll();
int32_t RoomTableSize();
bool RoomExists(int32_t index);
CRoom* RoomData(int32_t index);
// The name of a valid room index, else "<undefined>".
const char* RoomName(int32_t index);
// Lowest valid index with exactly that name, else -1.
int32_t RoomFind(const char* name);
// Number of filled slots.
int32_t RoomCount();
// First and last room of the room order; -1 when the package has none.
int32_t RoomFirst();
int32_t RoomLast();
// The room before and after one in the room order; -1 when the order has
// fewer than two rooms or the room has no neighbour there.
int32_t RoomPrevious(int32_t room);
int32_t RoomNext(int32_t room);
// Run-time additions to the table: an empty room named "__newroom<index>",
// a copy of a room (-1 for a bad index), and a slot replaced by a copy of
// another room (false for a bad index). Return the new index.
int32_t RoomAdd();
int32_t RoomDuplicate(int32_t index);
bool RoomAssign(int32_t destination, int32_t source);
// Records a room change; an unknown index raises the error and asks to quit.
void RoomGoto(int32_t index);
// The ROOM chunk's reader; it replaces the table.
bool RoomLoad(PackageView& view, uint32_t offset, uint32_t length);
// Frees every room of the table with its names and code units.
void RoomTable_Free();
// The VARI chunk's reader: makes the global object (a struct with a slot per
// global and instance variable of the chunk's header) once.
bool VARI_MakeGlobalObject(PackageView& view, uint32_t offset, uint32_t length);
// Toward zero; a value outside the integers (or NaN) gives 0 rather than
// an undefined conversion.
int32_t TruncateToInt(float f);
// A copy of text in a block of its own (null for null).
char* Room_CopyText(const char* text);
// Takes an instance out of every table and hands it to the collector.
void ReleaseInstance(CInstance* inst);
// End of a restart-loop pass: the pass's texts and run state.
void ResetPassState();

// Game values of the room service read and written by built-in variables.
struct RoomGameValues {
    int32_t score = 0;
    int32_t lives = -1;
    double health = 100;
    bool showScore = true, showLives = false, showHealth = false, scoreShown = false;
    int32_t transitionKind = 0;
    int32_t cursorSprite = -1;
};
extern RoomGameValues g_RoomGame;

// Rooms that exist in the room table.
int32_t RoomCountUsed();
// Motion-planning grids in use (Object/Object_MotionPlanning.cpp).
int32_t MPGrid_CountUsed();
