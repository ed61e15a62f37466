// Built-ins that ask the player something (bodies in Linux/): the blocking
// dialogs, their asynchronous forms answered by event 63, and show_error.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

#define DIALOG_BUILTIN(name) void name(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args)
DIALOG_BUILTIN(F_ShowMessage);
DIALOG_BUILTIN(F_ShowQuestion);
DIALOG_BUILTIN(F_GetString);
DIALOG_BUILTIN(F_GetInteger);
DIALOG_BUILTIN(F_ShowMessageAsync);
DIALOG_BUILTIN(F_ShowQuestionAsync);
DIALOG_BUILTIN(F_GetStringAsync);
DIALOG_BUILTIN(F_GetIntegerAsync);
DIALOG_BUILTIN(F_GetLoginAsync);
DIALOG_BUILTIN(F_ShowError);
#undef DIALOG_BUILTIN
