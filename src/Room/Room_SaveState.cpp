#include "Room/Room_SaveState.h"

#include "Code/Code_Conversion.h"
#include "Code/Code_Value.h"
#include "Code/Variable_Table.h"
#include "Room/Room_Services.h"
#include "Runner/Runner_Game.h"
#include "Runner/Runner_SaveGame.h"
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
} // namespace

void Room_InstallSaveState()
{
    SaveGameServices services;
    services.collectHeader = Collect;
    services.applyHeader = Apply;
    SetSaveGameServices(services);
}
