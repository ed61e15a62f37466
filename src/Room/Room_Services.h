// Rooms as the runner core reaches them: the room table read from the ROOM
// chunk, the running room with its depth-ordered instance list, instance
// creation, the room start and end sequences with their events, the caption
// defaults, the room and layer built-in groups and the end-of-pass reset.
#pragma once
#include <cstdint>
#include <vector>

#include "Room/Room_Switch.h"

class CCode;
class CInstance;
class PackageView;

// One instance entry of a room record.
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

// A view of a room: the part of the room it shows and where.
struct RoomView {
    bool visible = false;
    float xview = 0, yview = 0, wview = 640, hview = 480;
    int32_t xport = 0, yport = 0, wport = 640, hport = 480;
    float angle = 0;
    int32_t hborder = 32, vborder = 32, hspeed = -1, vspeed = -1, object = -1, surfaceId = -1, camera = -1;
};

class CRoom {
public:
    CRoom() = default;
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
    bool viewsEnabled = false;
    RoomView views[8];
    CCode* creationCode = nullptr;  // shared by a template and its running copy
    bool ownsCode = false;
    std::vector<RoomInstanceRecord> records;  // templates only
    // Active instances in depth order (deepest first), linked by i_next.
    CInstance* activeHead = nullptr;
    CInstance* activeTail = nullptr;
    int32_t instanceCount = 0;
    CInstance* deactivatedHead = nullptr;

    // Inserts by depth: after every instance whose sort depth is not greater.
    void InsertByDepth(CInstance* inst);
    void Unlink(CInstance* inst);
    // A new instance of an object entered in every table (not its events).
    CInstance* CreateInstance(int32_t objectIndex, float x, float y, int32_t id = 0);
    // Takes destroyed instances out of the room and its tables.
    void RemoveDestroyedInstances();
    // Takes every instance out and releases it.
    void DropInstances();
};
// The running room; null while none runs.
extern CRoom* g_RunRoom;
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
const char* RoomName(int32_t index);
// First and last room of the room order; -1 when the package has none.
int32_t RoomFirst();
int32_t RoomLast();
// Records a room change; an unknown index raises the error and asks to quit.
void RoomGoto(int32_t index);
bool RoomLoad(PackageView& view, uint32_t offset, uint32_t length);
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
// Motion-planning grids in use. Stand-in: the grids are not built yet, so none exist.
int32_t MPGrid_CountUsed();
