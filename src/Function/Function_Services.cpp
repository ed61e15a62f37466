#include "Function/Function_Services.h"

#include <cstring>

#include "Code/Code_Conversion.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Javascript/JS_Support.h"
#include "Object/Object_Event.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Runner/Runner_Highscore.h"
#include "Runner/Runner_SaveGame.h"

namespace {
// show_debug_message: a value's text on the log console; long texts in
// pieces of 1,023 bytes.
void F_ShowDebugMessage(RValue&, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    char* start = nullptr;
    const char* text = "";
    if (argc >= 1 && args[0].Kind() == VALUE_STRING && args[0].pRefString && args[0].pRefString->text) {
        text = args[0].pRefString->text;
    } else if (argc >= 1) {
        char* cursor = nullptr;
        int32_t capacity = 0;
        ValueToString(&cursor, &start, &capacity, &args[0]);
        if (start) text = start;
    }
    size_t left = strlen(text);
    while (left > 1024) {
        g_LogConsole.Output("%.1023s", text);
        text += 1023;
        left -= 1023;
    }
    g_LogConsole.Output("%s\n", text);
    MemoryManager::Free(start);
}
} // namespace

void RegisterMathFunctions() {}
void RegisterActionFunctions() {}
void RegisterFileFunctions() { RegisterSaveGameFunctions(); }
void RegisterInteractionFunctions() { RegisterHighscoreFunctions(); }
void RegisterMiscFunctions()
{
    RegisterEventFunctions();
    RegisterBuiltin("show_debug_message", F_ShowDebugMessage, 1);
}
void RegisterDataStructureFunctions() {}
void CloseAllFiles() {}
void DataStructures_FreeAll() {}
