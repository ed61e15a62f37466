// The two queues that carry work from native code to the main thread (script
// calls to run at the start of the asynchronous pass, and push events, which
// nothing on this desktop delivers) and the push-notification built-ins,
// which report that local notifications are not available here.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_Value.h"
#include "Function/DataStructure_Native.h"
#include "Platform/Console.h"
#include "Platform/Mutex.h"
#include "Script/Script_Main.h"
#include "Steam/Steam_Services.h"
#include "Support/Support_Data_Structures.h"

namespace {

int32_t s_scriptCallbackQueue = -1;  // under CallbackMutex()
uint32_t s_queueGeneration = 0;

// The queue, or -1 when there is none: a game's end destroys every structure,
// and a handle whose queue is gone may name a script's own queue later.
int32_t LiveQueue()
{
    if (s_scriptCallbackQueue >= 0 && (!DsExists(s_scriptCallbackQueue, static_cast<int32_t>(DsType::Queue)) ||
                                       DsGeneration(DsType::Queue, s_scriptCallbackQueue) != s_queueGeneration))
        s_scriptCallbackQueue = -1;
    return s_scriptCallbackQueue;
}

Mutex* CallbackMutex()
{
    static Mutex s_mutex("comsqvlcallbacks");
    return &s_mutex;
}

struct PushEventList {
    Mutex mutex{"PushQMutex"};
    PushEvent* head = nullptr;  // newest first
};
PushEventList* s_pushEvents = nullptr;

void PushNotSupported(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*)
{
    g_LogConsole.Output("Push notification functionality not supported on this platform\n");
    SetReal(&result, 0);
}

void PushAnswerMinusOne(RValue& result, BRObjectBase*, BRObjectBase*, int32_t, RValue*) { SetReal(&result, -1); }

const BuiltinBinding kPushBuiltins[] = {
    {"push_local_notification", PushNotSupported, 4},
    {"push_get_first_local_notification", PushAnswerMinusOne, 1},
    {"push_get_next_local_notification", PushAnswerMinusOne, 1},
    {"push_cancel_local_notification", PushAnswerMinusOne, 1},
    {"push_get_application_badge_number", PushAnswerMinusOne, 0},
    {"push_set_application_badge_number", PushAnswerMinusOne, 1},
};

} // namespace

void RegisterPushFunctions()
{
    g_LoaderConsole.Output("InitPushFunctions...");
    RegisterBuiltinTable(kPushBuiltins);
}

// ---------------------------------------------------------------- script callbacks

void EnqueueScriptCallback(int32_t script, int32_t argc, const RValue* args)
{
    MutexHold hold(CallbackMutex());
    if (LiveQueue() < 0) {
        s_scriptCallbackQueue = DsQueueCreate();
        s_queueGeneration = DsGeneration(DsType::Queue, s_scriptCallbackQueue);
    }
    const int32_t q = s_scriptCallbackQueue;
    DsQueueEnqueueRealsOrStrings(q, 2, static_cast<double>(script), static_cast<const char*>(nullptr),
                                 static_cast<double>(argc), static_cast<const char*>(nullptr));
    for (int32_t i = 0; i < argc; ++i) {
        const RValue& v = args[i];
        if (v.Kind() == VALUE_STRING) {
            const char* text = v.pRefString && v.pRefString->text ? v.pRefString->text : "";
            DsQueueEnqueueRealsOrStrings(q, 1, 0.0, text);
        } else {
            DsQueueEnqueueRealsOrStrings(q, 1, v.val, static_cast<const char*>(nullptr));
        }
    }
}

namespace {

// Runs queued calls until the queue is empty or one ends in an error; false
// with that error's text then.
bool RunQueuedCalls(std::string* errorText)
{
    MutexHold hold(CallbackMutex());
    const int32_t q = LiveQueue();
    if (q < 0) return true;
    while (DsQueueSize(q) > 0) {
        RValue head;
        SetUndefined(&head);
        DsQueueDequeue(q, &head);
        if (head.Kind() != VALUE_REAL || !(head.val >= 0)) {
            // A value that cannot start an entry: the next one is read as a start.
            FreeValue(&head);
            continue;
        }
        const int32_t script = static_cast<int32_t>(head.val);
        RValue count;
        SetUndefined(&count);
        if (DsQueueSize(q) > 0) DsQueueDequeue(q, &count);
        // Never more arguments than the queue still holds.
        int32_t n = count.Kind() == VALUE_REAL && count.val > 0 ? static_cast<int32_t>(std::min(count.val, 1e9)) : 0;
        FreeValue(&count);
        n = std::min(n, DsQueueSize(q));
        std::vector<RValue> values(static_cast<size_t>(n));
        for (RValue& v : values) {
            SetUndefined(&v);
            DsQueueDequeue(q, &v);  // the slot takes the queue's reference
        }
        ScriptArguments arguments{n, values.data()};
        RValue result;
        SetUndefined(&result);
        const bool wasFlagged = g_ErrorFlag;
        g_ErrorFlag = false;
        Script_Perform(script, nullptr, nullptr, n, &result, &arguments);
        FreeValue(&result);
        if (g_ErrorFlag) {
            *errorText = g_LastErrorText && g_LastErrorText->text ? g_LastErrorText->text : "";
            return false;
        }
        g_ErrorFlag = wasFlagged;
    }
    return true;
}

} // namespace

void RunQueuedScriptCallbacks()
{
    std::string error;
    // The rest of the queue waits for the next pass; the error is raised
    // again with the lock released.
    if (!RunQueuedCalls(&error)) RaiseError("%s", error.c_str());
}

// ---------------------------------------------------------------- push events

void InitPushEventQueue()
{
    if (!s_pushEvents) s_pushEvents = new PushEventList;
}

void PushEventInit(PushEvent* event, int32_t value, int32_t type, const char* text)
{
    event->next = nullptr;
    event->value = value;
    event->type = type;
    event->text = text ? strdup(text) : nullptr;
}

void PushEventFree(PushEvent* event)
{
    free(event->text);
    event->text = nullptr;
}

void QueuePushEvent(int32_t value, int32_t type, const char* text)
{
    auto* event = new PushEvent;
    PushEventInit(event, value, type, text);
    g_LogConsole.Output("Queue PushEvent: type=%d\n", type);
    InitPushEventQueue();
    MutexHold hold(&s_pushEvents->mutex);
    event->next = s_pushEvents->head;
    s_pushEvents->head = event;
}

const PushEvent* PushEventQueueHead() { return s_pushEvents ? s_pushEvents->head : nullptr; }

// Nothing on this desktop delivers push events.
void ProcessPushEvents() {}
