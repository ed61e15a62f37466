// An instance as a record of a saved game: written from a live instance,
// read whole into a staged record (checked) and only then applied.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "Code/Code_Value.h"
#include "Object/Instance.h"

class SaveStream;

struct SavedInstance {
    int32_t id = 0;
    uint32_t flags = 0;
    int32_t objectIndex = -1;
    int32_t spriteIndex = -1;
    float imageIndex = 0, imageSpeed = 1, xscale = 1, yscale = 1, angle = 0, alpha = 1;
    uint32_t blend = 0xFFFFFF;
    int32_t maskIndex = -1;
    float depth = 0;
    float x = 0, y = 0, xstart = 0, ystart = 0, xprevious = 0, yprevious = 0;
    float direction = 0, speed = 0, friction = 0, gravityDirection = 270, gravity = 0, hspeed = 0, vspeed = 0;
    int32_t bbox[4] = {0, 0, 0, 0};
    bool persistent = false;
    int32_t alarms[12] = {};
    bool hasPathState = false;
    PathTimelineState path;
    int32_t layer = -1;
    std::vector<std::pair<int32_t, RValue>> variables;
};

void Instance_Serialise(CInstance* inst, SaveStream* stream);
// False when the record is cut short or names no object of the game.
bool Instance_ReadRecord(SaveStream* stream, SavedInstance* record);
void Instance_FreeRecord(SavedInstance* record);
// Gives a live instance the record's state (its variables are moved over).
void Instance_ApplyRecord(CInstance* inst, SavedInstance* record);
