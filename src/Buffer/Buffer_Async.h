// Asynchronous buffer saves and loads: files queued singly or as a named
// group are handled on the main thread in the next pass of the asynchronous
// request list, which then delivers an event map of subtype 72.
#pragma once
#include <cstdint>

struct RValue;
class BRObjectBase;

void F_BufferSaveAsync(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_BufferLoadAsync(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_BufferAsyncGroupBegin(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_BufferAsyncGroupEnd(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);
void F_BufferAsyncGroupOption(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args);

// Drops the pending lists and the open group (game restart, tests); the
// in-use counts raised by pending loads are returned.
void BufferAsync_Reset();
