// The global variables and the global-marker table as one record of a save
// game, and the short debug text of a value for instance dumps.
#pragma once
#include <cstdint>

class IBuffer;
class tagIConsole;
struct RValue;

void Variable_SaveGlobals(IBuffer* buffer);
// False when the record is cut short or its counts are out of range; a count
// that differs from the package's raises "Save game format has changed".
bool Variable_LoadGlobals(IBuffer* buffer);
void Value_ToDebugString(tagIConsole* console, const RValue* value);
