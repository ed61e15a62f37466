// Asynchronous dialogs: each request waits in a queue, its dialog is shown
// when every earlier one has been answered, and its answer reaches scripts
// as an asynchronous dialog event (subtype 63) through the request list.
#pragma once
#include <cstdint>

enum class DialogRequestKind : int32_t { Input = 0, Question = 1, Message = 2, Login = 3 };

// Each returns the new request's id.
int32_t DialogRequest_Input(const char* caption, const char* prompt, const char* defaultText);
int32_t DialogRequest_Question(const char* caption, const char* message);
int32_t DialogRequest_Message(const char* caption, const char* message);
int32_t DialogRequest_Login(const char* userName, const char* password);

// The request whose dialog is on screen (-1 when none).
int32_t DialogQueue_ShownId();
// Requests not yet delivered (waiting or ready).
int32_t DialogQueue_Count();
