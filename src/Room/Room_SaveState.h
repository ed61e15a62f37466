// The game-wide values of the room service as a saved game carries them
// (room, score, lives, health, their captions and flags, the step counter).
#pragma once

void Room_InstallSaveState();
