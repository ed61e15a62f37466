// Bindings of the built-ins over the runner core's saved games: each reads
// its arguments, calls the core and writes the result.
#include "Runner/Runner_Builtins.h"

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Value.h"
#include "Runner/Runner_SaveGame.h"

void F_GameSave(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, SaveGameToFile(BRGetString(args, argc, 0)) ? 1 : 0);
}

void F_GameLoad(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, QueueLoadFromFile(BRGetString(args, argc, 0)) ? 1 : 0);
}

void F_GameSaveBuffer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, SaveGameToBuffer(BRGetInt32(args, argc, 0)) ? 1 : 0);
}

void F_GameLoadBuffer(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, QueueLoadFromBuffer(BRGetInt32(args, argc, 0)) ? 1 : 0);
}
