#include "Room/Room_Services.h"

#include <string>

#include "Run/Run_Settings.h"
#include "Runner/Runner_CommandLine.h"

CRoom* g_RunRoom = nullptr;

namespace {
std::string s_captionScore, s_captionLives, s_captionHealth;
int64_t s_stepCounter = 0;
} // namespace

void Caption_InitDefaults()
{
    s_captionScore = "Score: ";
    s_captionLives = "Lives: ";
    s_captionHealth = "Health: ";
}

void RegisterGameFunctions() {}
void RegisterLayerFunctions() {}
bool Room_Prepare() { return true; }
void MotionGrid_FreeAll() {}

void Room_FreeAll()
{
    delete g_RunRoom;
    g_RunRoom = nullptr;
    s_stepCounter = 0;
}

int32_t RoomTableSize() { return 0; }
bool RoomExists(int32_t index) { return index >= 0 && index < RoomTableSize(); }
int32_t RoomFirst() { return -1; }

void ResetPassState()
{
    Run_SetPackageName(nullptr);
    Run_SetWorkingDirectory("");
    s_stepCounter = 0;
}
