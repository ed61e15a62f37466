// Bindings of the highscore built-ins: each reads its arguments, calls the
// table and writes the result.
#include "Run/Highscore_Builtins.h"

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Value.h"
#include "Run/Run_Highscore.h"

// Connects script calls to the highscore table: arguments are converted by position, handed to the
// table, and the answer is turned back into a script value. The adding and clearing calls leave
// the result untouched. The table itself keeps all state.
void F_HighscoreAdd(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* name = BRGetString(args, argc, 0);
    Highscore_Add(name, BRGetInt32(args, argc, 1));
}

void F_HighscoreClear(RValue&, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { Highscore_Clear(); }

void F_HighscoreName(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const char* name = Highscore_GetName(BRGetInt32(args, argc, 0));
    // A null name from the table becomes an empty string.
    InitValueString(&result, name ? name : "");
}

void F_HighscoreValue(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, Highscore_GetValue(BRGetInt32(args, argc, 0)));
}
