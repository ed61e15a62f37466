// Rooms as the runner core reaches them: the running room, the room table,
// the caption defaults, the room and layer built-in groups and the
// end-of-pass reset. Rooms themselves are read and run by this area.
#pragma once
#include <cstdint>

class CRoom {
public:
    int32_t speed = 30;
    int32_t width = 0;
    int32_t height = 0;
};
// The running room; null while none runs.
extern CRoom* g_RunRoom;

void Caption_InitDefaults();
void RegisterGameFunctions();
void RegisterLayerFunctions();
bool Room_Prepare();
void MotionGrid_FreeAll();
// Frees every room; the step counter becomes 0.
void Room_FreeAll();
int32_t RoomTableSize();
bool RoomExists(int32_t index);
// First room of the room order; -1 when the package has none.
int32_t RoomFirst();
// End of a restart-loop pass: the pass's texts and run state.
void ResetPassState();
