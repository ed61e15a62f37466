#include "Room/Room_SaveState.h"

#include "Code/Code_Conversion.h"
#include "Code/Code_Value.h"
#include "Code/Variable_Table.h"
#include "Object/Instance.h"
#include "Object/Instance_Save.h"
#include "Platform/Console.h"
#include "Room/Room_Services.h"
#include "Runner/Runner_Game.h"
#include "Runner/Runner_SaveGame.h"
#include "Runner/Runner_SaveStream.h"
#include "Runner/Runner_Timing.h"

namespace {
// Captions live with their built-in variables: read and written through them.
std::string GetCaptionText(const char* name)
{
    const int32_t i = BuiltinVariable_Find(name);
    if (i < 0 || !g_BuiltinVariables[i].getter) return "";
    RValue v;
    SetUndefined(&v);
    g_BuiltinVariables[i].getter(nullptr, 0, &v);
    std::string text = v.Kind() == VALUE_STRING && v.pRefString && v.pRefString->text ? v.pRefString->text : "";
    FreeValue(&v);
    return text;
}

void SetCaptionText(const char* name, const std::string& text)
{
    const int32_t i = BuiltinVariable_Find(name);
    if (i < 0 || !g_BuiltinVariables[i].setter) return;
    RValue v;
    InitValueString(&v, text.c_str());
    g_BuiltinVariables[i].setter(nullptr, 0, &v);
    FreeValue(&v);
}

void Collect(SaveGameHeader* h)
{
    h->room = g_RunRoomIndex;
    h->roomRequest = g_NewRoomRequest;
    h->transitionKind = g_RoomGame.transitionKind;
    h->score = g_RoomGame.score;
    h->showScore = g_RoomGame.showScore;
    h->scoreShown = g_RoomGame.scoreShown;
    h->captionScore = GetCaptionText("caption_score");
    h->lives = g_RoomGame.lives;
    h->showLives = g_RoomGame.showLives;
    h->captionLives = GetCaptionText("caption_lives");
    h->health = g_RoomGame.health;
    h->showHealth = g_RoomGame.showHealth;
    h->captionHealth = GetCaptionText("caption_health");
    h->cursorSprite = g_RoomGame.cursorSprite;
    h->stepCount = static_cast<int32_t>(Run_StepCount());
    h->drawEvents = true;
}

void Apply(const SaveGameHeader& h)
{
    g_NewRoomRequest = h.roomRequest;
    g_RoomGame.transitionKind = h.transitionKind;
    g_RoomGame.score = h.score;
    g_RoomGame.showScore = h.showScore;
    g_RoomGame.scoreShown = h.scoreShown;
    SetCaptionText("caption_score", h.captionScore);
    g_RoomGame.lives = h.lives;
    g_RoomGame.showLives = h.showLives;
    SetCaptionText("caption_lives", h.captionLives);
    g_RoomGame.health = h.health;
    g_RoomGame.showHealth = h.showHealth;
    SetCaptionText("caption_health", h.captionHealth);
    g_RoomGame.cursorSprite = h.cursorSprite;
    Run_SetStepCount(h.stepCount);
}
// The running room is the one room whose record the stream carries; the
// others are written as absent.
void WriteRooms(SaveStream* s)
{
    const int32_t count = RoomTableSize();
    s->PutS32(count);
    s->PutS32(g_LastInstanceId);
    s->PutS32(0);  // tiles
    for (int32_t i = 0; i < count; ++i) {
        const bool present = g_RunRoom && i == g_RunRoomIndex;
        s->PutBool(present);
        if (!present) continue;
        s->PutS32(g_RunRoom->width);
        s->PutS32(g_RunRoom->height);
        s->PutS32(g_RunRoom->speed);
        s->PutBool(g_RunRoom->persistent);
        std::vector<CInstance*> live;
        for (CInstance* inst = g_RunRoom->activeHead; inst; inst = inst->i_next) {
            if (!(inst->i_flags & INSTANCE_DESTROYED)) live.push_back(inst);
        }
        s->PutS32(static_cast<int32_t>(live.size()));
        for (CInstance* inst : live) Instance_Serialise(inst, s);
    }
}

struct StagedRoom {
    int32_t width = 0, height = 0, speed = 0;
    bool persistent = false;
    std::vector<SavedInstance> instances;
};

void FreeStaged(std::vector<SavedInstance>& instances)
{
    for (SavedInstance& r : instances) Instance_FreeRecord(&r);
    instances.clear();
}

// Everything is read and checked before the running room is touched.
bool ReadRooms(SaveStream* s, int32_t currentRoom)
{
    const int32_t count = s->GetS32();
    const int32_t lastId = s->GetS32();
    s->GetS32();
    if (s->Failed() || count != RoomTableSize()) return false;
    StagedRoom staged;
    bool found = false;
    for (int32_t i = 0; i < count; ++i) {
        const bool present = s->GetBool();
        if (s->Failed()) break;
        if (!present) continue;
        if (i != currentRoom || found) {
            FreeStaged(staged.instances);
            return false;
        }
        found = true;
        staged.width = s->GetS32();
        staged.height = s->GetS32();
        staged.speed = s->GetS32();
        staged.persistent = s->GetBool();
        const int32_t n = s->GetS32();
        if (s->Failed() || n < 0 || static_cast<size_t>(n) > (s->Bytes().size() - s->Position()) / 100) {
            FreeStaged(staged.instances);
            return false;
        }
        for (int32_t k = 0; k < n; ++k) {
            staged.instances.emplace_back();
            if (!Instance_ReadRecord(s, &staged.instances.back())) {
                FreeStaged(staged.instances);
                return false;
            }
        }
    }
    if (s->Failed() || !found || !g_RunRoom || currentRoom != g_RunRoomIndex) {
        // A save made in another room needs that room running first.
        if (found && g_RunRoom && currentRoom != g_RunRoomIndex) {
            g_LogConsole.Output("Error: the saved game was made in room %d; room %d is running\n", currentRoom, g_RunRoomIndex);
        }
        FreeStaged(staged.instances);
        return false;
    }
    g_RunRoom->DropInstances();
    g_RunRoom->width = staged.width;
    g_RunRoom->height = staged.height;
    g_RunRoom->speed = staged.speed;
    g_RunRoom->persistent = staged.persistent;
    for (SavedInstance& r : staged.instances) {
        if (CInstance* existing = r.id > 0 ? InstanceHash_Find(r.id) : nullptr) {
            // An instance of that id lives elsewhere (carried): it stays.
            (void)existing;
            Instance_FreeRecord(&r);
            continue;
        }
        CInstance* inst = g_RunRoom->CreateInstance(r.objectIndex, r.x, r.y, r.id > 0 ? r.id : 0);
        Instance_ApplyRecord(inst, &r);
    }
    staged.instances.clear();
    g_LastInstanceId = lastId > g_LastInstanceId ? lastId : g_LastInstanceId;
    return true;
}
} // namespace

void Room_InstallSaveState()
{
    SaveGameServices services;
    services.collectHeader = Collect;
    services.applyHeader = Apply;
    services.writeRooms = WriteRooms;
    services.readRooms = ReadRooms;
    SetSaveGameServices(services);
}
