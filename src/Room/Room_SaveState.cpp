// The room service's part of a saved game: the game-wide values, and a record
// of every running room copy with its settings, tiles and instances.
#include "Room/Room_SaveState.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "Code/Variable_Table.h"
#include "Object/Instance.h"
#include "Object/Instance_Save.h"
#include "Object/Object_Main.h"
#include "Platform/Console.h"
#include "Room/Room_Draw.h"
#include "Room/Room_LayerSave.h"
#include "Room/Room_ParticleHooks.h"
#include "Room/Room_Services.h"
#include "Room/Room_Switch.h"
#include "Room/Room_Window.h"
#include "Run/Run_SaveGameHooks.h"
#include "Run/Run_SaveStream.h"
#include "Run/Run_Timing.h"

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
    h->drawEvents = g_Frame.drawEnabled;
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
    g_Frame.drawEnabled = h.drawEvents;
}
// A record per running copy: the current room's and every persistent room's
// kept for a later visit, each with its settings, slots, tiles and instances.
void WriteRoom(SaveStream* s, CRoom* r)
{
    // The physics world is not saved; with errors suppressed the rest is.
    if (r->physicsEnabled) RaiseErrorText("ERROR: game_save unavailable for rooms using physics");
    s->WriteString(r->caption ? r->caption : "");
    s->PutS32(r->width);
    s->PutS32(r->height);
    s->PutS32(r->speed);
    s->PutBool(r->persistent);
    s->PutU32(static_cast<uint32_t>(r->colour));
    s->PutBool(r->showColour);
    s->WriteString("");  // creation code text: none for compiled packages
    for (const RoomBackground& b : r->backgrounds) {
        s->PutBool(b.visible);
        s->PutBool(b.foreground);
        s->PutS32(b.index);
        s->PutF32(b.x);
        s->PutF32(b.y);
        s->PutBool(b.tileH);
        s->PutBool(b.tileV);
        s->PutF32(b.hspeed);
        s->PutF32(b.vspeed);
        s->PutF32(b.xscale);
        s->PutF32(b.yscale);
        s->PutS32(b.blend);
        s->PutF32(b.alpha);
    }
    s->PutBool(r->viewsEnabled);
    for (const RoomView& v : r->views) {
        s->PutBool(v.visible);
        for (float f : {v.xview, v.yview, v.wview, v.hview}) s->PutS32(TruncateToInt(f));
        for (int32_t i : {v.xport, v.yport, v.wport, v.hport}) s->PutS32(i);
        s->PutF32(v.angle);
        for (int32_t i : {v.hborder, v.vborder, v.hspeed, v.vspeed, v.object, v.surfaceId, v.camera}) s->PutS32(i);
    }
    s->PutS32(static_cast<int32_t>(r->tiles.size()));
    for (const RoomTile& t : r->tiles) {
        s->PutF32(t.x);
        s->PutF32(t.y);
        for (int32_t i : {t.background, t.left, t.top, t.width, t.height}) s->PutS32(i);
        s->PutF32(t.depth);
        s->PutS32(t.id);
        s->PutF32(t.xscale);
        s->PutF32(t.yscale);
        s->PutS32(t.blend);
        s->PutF32(t.alpha);
        s->PutBool(t.visible);
    }
    s->PutS32(r->layers.count);
    for (const CLayer* l = r->layers.first; l; l = l->next) SerialiseLayer(l, s);
    for (CInstance* list : {r->activeHead, r->deactivatedHead}) {
        std::vector<CInstance*> live;
        for (CInstance* inst = list; inst; inst = inst->i_next) {
            if (!(inst->i_flags & INSTANCE_DESTROYED)) live.push_back(inst);
        }
        s->PutS32(static_cast<int32_t>(live.size()));
        for (CInstance* inst : live) Instance_Serialise(inst, s);
    }
}

void WriteRooms(SaveStream* s)
{
    const int32_t count = RoomTableSize();
    s->PutS32(count);
    s->PutS32(g_LastInstanceId);
    s->PutS32(g_LastTileId);
    for (int32_t i = 0; i < count; ++i) {
        CRoom* room = g_RunRoom && i == g_RunRoomIndex ? g_RunRoom : RunningRoomCopy(i);
        s->PutBool(room != nullptr);
        if (room) WriteRoom(s, room);
    }
}

// Smallest size of a record of each kind in the stream, to check counts
// against the bytes left before anything is allocated.
constexpr size_t kTileBytes = 14 * 4;
constexpr size_t kInstanceBytes = 100;
constexpr size_t kLayerBytes = 61;

struct StagedRoom {
    int32_t index = -1;
    std::unique_ptr<CRoom> room;
    std::vector<SavedInstance> instances;  // the active list's, then the deactivated list's
    size_t activeCount = 0;
};

void FreeStaged(std::vector<StagedRoom>& staged)
{
    for (StagedRoom& st : staged) {
        for (SavedInstance& r : st.instances) Instance_FreeRecord(&r);
    }
    staged.clear();
}

bool CountFits(SaveStream* s, int32_t n, size_t bytesEach)
{
    return !s->Failed() && n >= 0 && static_cast<size_t>(n) <= (s->Bytes().size() - s->Position()) / bytesEach;
}

bool ReadRoom(SaveStream* s, StagedRoom* st)
{
    CRoom* r = st->room.get();
    const std::string caption = s->GetString();
    r->caption = Room_CopyText(caption.c_str());
    r->width = s->GetS32();
    r->height = s->GetS32();
    r->speed = s->GetS32();
    r->persistent = s->GetBool();
    r->colour = static_cast<int32_t>(s->GetU32());
    r->showColour = s->GetBool();
    s->GetString();
    for (RoomBackground& b : r->backgrounds) {
        b.visible = s->GetBool();
        b.foreground = s->GetBool();
        b.index = s->GetS32();
        b.x = s->GetF32();
        b.y = s->GetF32();
        b.tileH = s->GetBool();
        b.tileV = s->GetBool();
        b.hspeed = s->GetF32();
        b.vspeed = s->GetF32();
        b.xscale = s->GetF32();
        b.yscale = s->GetF32();
        b.blend = s->GetS32();
        b.alpha = s->GetF32();
    }
    r->viewsEnabled = s->GetBool();
    for (RoomView& v : r->views) {
        v.visible = s->GetBool();
        for (float* f : {&v.xview, &v.yview, &v.wview, &v.hview}) *f = static_cast<float>(s->GetS32());
        for (int32_t* i : {&v.xport, &v.yport, &v.wport, &v.hport}) *i = s->GetS32();
        v.angle = s->GetF32();
        for (int32_t* i : {&v.hborder, &v.vborder, &v.hspeed, &v.vspeed, &v.object, &v.surfaceId, &v.camera}) *i = s->GetS32();
    }
    const int32_t tiles = s->GetS32();
    if (!CountFits(s, tiles, kTileBytes)) return false;
    r->tiles.resize(static_cast<size_t>(tiles));
    for (RoomTile& t : r->tiles) {
        t.x = s->GetF32();
        t.y = s->GetF32();
        for (int32_t* i : {&t.background, &t.left, &t.top, &t.width, &t.height}) *i = s->GetS32();
        t.depth = s->GetF32();
        t.id = s->GetS32();
        t.xscale = s->GetF32();
        t.yscale = s->GetF32();
        t.blend = s->GetS32();
        t.alpha = s->GetF32();
        t.visible = s->GetBool();
    }
    r->lastTileIndex = tiles > 0 ? tiles - 1 : -1;
    const int32_t layers = s->GetS32();
    if (!CountFits(s, layers, kLayerBytes)) return false;
    for (int32_t k = 0; k < layers; ++k) {
        if (!DeserialiseLayer(&r->layers, s)) return false;
    }
    for (int list = 0; list < 2; ++list) {
        const int32_t n = s->GetS32();
        if (!CountFits(s, n, kInstanceBytes)) return false;
        for (int32_t k = 0; k < n; ++k) {
            st->instances.emplace_back();
            if (!Instance_ReadRecord(s, &st->instances.back())) return false;
        }
        if (list == 0) st->activeCount = st->instances.size();
    }
    return !s->Failed();
}

// Everything is read and checked before any running room is touched.
bool ReadRooms(SaveStream* s, int32_t currentRoom)
{
    const int32_t count = s->GetS32();
    const int32_t lastId = s->GetS32();
    const int32_t lastTileId = s->GetS32();
    if (s->Failed() || count != RoomTableSize()) return false;
    std::vector<StagedRoom> staged;
    bool currentFound = false;
    for (int32_t i = 0; i < count; ++i) {
        const bool present = s->GetBool();
        if (s->Failed()) break;
        if (!present) continue;
        if (!RoomExists(i)) break;
        staged.emplace_back();
        staged.back().index = i;
        staged.back().room = std::make_unique<CRoom>();
        if (!ReadRoom(s, &staged.back())) {
            FreeStaged(staged);
            return false;
        }
        currentFound = currentFound || i == currentRoom;
    }
    if (s->Failed() || !currentFound) {
        FreeStaged(staged);
        return false;
    }

    // The saved copies replace every running room; the current one (which
    // may be another than the one running now) becomes the running room.
    std::vector<std::pair<int32_t, CRoom*>> copies;
    CRoom* current = nullptr;
    // The particle systems leave the running room as at a room change: its
    // own end with it, the rest drop their elements, whose layers go with it.
    g_RoomParticleHooks.roomEnd();
    RoomSwitch_ReplaceRunningCopies({}, -1, nullptr);
    // Rooms kept for later first: their instances leave the id table and
    // their objects' lists, so the current room's ids are entered last.
    std::stable_sort(staged.begin(), staged.end(),
                     [currentRoom](const StagedRoom& a, const StagedRoom& b) { return a.index != currentRoom && b.index == currentRoom; });
    for (StagedRoom& st : staged) {
        CRoom* room = st.room.release();
        room->name = Room_CopyText(RoomName(st.index));
        room->creationCode = RoomData(st.index)->creationCode;
        for (size_t k = 0; k < st.instances.size(); ++k) {
            SavedInstance& r = st.instances[k];
            CInstance* inst = room->CreateInstance(r.objectIndex, r.x, r.y, r.id > 0 ? r.id : 0);
            Instance_ApplyRecord(inst, &r);
            // The list an instance is in decides its in-list flag, whatever the record says.
            inst->i_flags &= ~INSTANCE_IN_DEACTIVATED_LIST;
            if (k >= st.activeCount) {
                room->Unlink(inst);
                room->AppendDeactivated(inst);
                if (inst->i_object) inst->i_object->RemoveInstance(inst);
            }
            if (st.index != currentRoom) {
                if (inst->i_object) inst->i_object->RemoveInstance(inst);
                InstanceHash_Remove(inst);
                IdlePrep(inst);
            }
        }
        st.instances.clear();
        // Only the current room's instances stand on its layers.
        if (st.index == currentRoom) StartRoomLayers(&room->layers, room->activeHead, room->deactivatedHead);
        copies.emplace_back(st.index, room);
        if (st.index == currentRoom) current = room;
    }
    RoomSwitch_ReplaceRunningCopies(copies, currentRoom, current);
    g_RoomParticleHooks.roomLoaded();
    Room_ResizeWindow();
    g_LastInstanceId = lastId > g_LastInstanceId ? lastId : g_LastInstanceId;
    // Never behind either count, so no later tile shares an id with a loaded
    // one; saves written before the counter was kept carry 0 here.
    g_LastTileId = lastTileId > g_LastTileId ? lastTileId : g_LastTileId;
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
