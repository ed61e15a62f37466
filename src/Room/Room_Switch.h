// Starting, ending and switching rooms: the table of running room copies,
// persistent rooms kept with their instances, the persistent instances
// carried from room to room, and the game's start and end around them.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

class CRoom;

// The start of a room: a running copy made on the first visit (its
// instances with their pre-create, create and creation code), carried
// instances adopted, game start (new game), room creation code, room start.
void StartRoom(int32_t index, bool newGame);
// Room end, then game end when asked; a persistent room keeps its copy.
void EndRoom(bool gameEnd);
void SwitchRoom(int32_t index);
// The running copy of a room index (null when none).
CRoom* RunningRoomCopy(int32_t index);
// Installs the game start and end of the runner core.
void RoomSwitch_InstallHooks();
// Puts saved copies in place of every running copy and carried instance;
// current (one of copies, or null) becomes the running room.
void RoomSwitch_ReplaceRunningCopies(const std::vector<std::pair<int32_t, CRoom*>>& copies, int32_t currentIndex,
                                     CRoom* current);
// Deletes every running copy and carried instance.
void RoomSwitch_FreeAll();
