// Built-ins that ask the player something (bodies in Linux/): the blocking
// dialogs, their asynchronous forms answered by event 63, and show_error.
#pragma once
#include <cstdint>

// Declares the blocking and the asynchronous dialog built-ins and the error display under one
// signature, so a single function pointer type fits them all. The answer of a call leaves through
// result, and argc counts the entries of args.
struct RValue;
class BRObjectBase;

void F_ShowMessage(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ShowQuestion(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GetString(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GetInteger(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
// The Async forms have the same type as their blocking counterparts, so binding the wrong one of a
// pair still compiles.
void F_ShowMessageAsync(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ShowQuestionAsync(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GetStringAsync(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GetIntegerAsync(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_GetLoginAsync(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void F_ShowError(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
