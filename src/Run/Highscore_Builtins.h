// Bodies of the highscore built-ins over the table of Run/Run_Highscore.h;
// the interaction group's table registers them.
#pragma once
#include <cstdint>

class BRObjectBase;
struct RValue;

void F_HighscoreAdd(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_HighscoreClear(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_HighscoreName(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_HighscoreValue(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
