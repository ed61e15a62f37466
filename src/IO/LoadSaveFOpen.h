// The asynchronous request list: every result that reaches scripts as an
// asynchronous event travels as a context on this list, guarded by the
// "HttpMutex", and is delivered on the main thread by the once-per-step pass.
#pragma once
#include <cstdint>

class Mutex;

// Context states.
enum : int32_t {
    kRequestPending = 1,      // also: request running
    kRequestDone = 7,         // ready for delivery on the next pass
    kRequestQueuedBody = 8,   // HTTP request with a body, waiting for the transfer slot
    kRequestQueuedNoBody = 9  // HTTP request without a body, waiting
};

// Delivery subtypes below this deliver no event.
constexpr int32_t kAsyncFirstSubtype = 60;

class HTTP_REQ_CONTEXT {
public:
    // Builds the result map of a finished context: stores its index through
    // mapId and returns the event subtype.
    using CompleteFn = int32_t (*)(HTTP_REQ_CONTEXT* context, void* userData, int32_t* mapId);
    using CleanupFn = void (*)(HTTP_REQ_CONTEXT* context);
    using PassFn = void (*)(HTTP_REQ_CONTEXT* context);

    // Links the new context in (at the head, or after the last one when
    // appendAtTail is set), gives it the next request id and an empty
    // response-header map. Callable from any thread that does not hold the
    // "DsMutex".
    HTTP_REQ_CONTEXT(const char* url, int32_t dataCapacity, CompleteFn onComplete, CleanupFn onCleanup,
                     void* userData, bool appendAtTail);
    // Frees the data and the URL and destroys the header map; does not unlink.
    virtual ~HTTP_REQ_CONTEXT();
    HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
    HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;

    HTTP_REQ_CONTEXT* nextRequest = nullptr;
    uint8_t* data = nullptr;
    void* userData = nullptr;
    char* url = nullptr;
    CompleteFn onComplete = nullptr;
    CleanupFn onCleanup = nullptr;
    PassFn onPass = nullptr;
    int32_t state = kRequestPending;
    int32_t id = 0;
    int32_t httpStatus = 200;
    int32_t headerMap = -1;
    // The event may destroy the header map and make one of its own in the
    // freed slot: only the map of this generation is the context's to free.
    uint32_t headerGeneration = 0;
    int32_t dataCapacity = 0;
    int32_t dataLength = 0;
    // The pass that was running when the context was queued (0: none): an
    // event's own events wait for the next pass.
    uint64_t queuedInPass = 0;
};

// The user record of a queued event map.
struct AsyncEventRecord {
    int32_t map;
    int32_t subtype;
    int32_t buffer;  // -1: none
    // The event may delete the buffer and make one of its own in the freed
    // slot: only the buffer of this generation is the record's to delete.
    uint32_t bufferGeneration = 0;
};

// The first context of the list; null when empty.
extern HTTP_REQ_CONTEXT* g_pHttpHead;
// The "HttpMutex", created on first use.
Mutex* HttpMutex();
// The next value of the request id counter that HTTP requests, dialogs,
// save and load groups and the Steam layer's calls share; starts at 0.
int32_t NextAsyncRequestId();
// The value the next request will get, without taking it.
int32_t PeekAsyncRequestId();
// The map index the built-in variable "async_load" reads; -1 outside events.
extern int32_t g_AsyncLoadMap;
// The map index "event_data" reads while a sequence or sprite message is
// broadcast or a gesture event runs; -1 at all other times.
extern int32_t g_EventDataMap;

// Queues a finished map as the data of an asynchronous event of subtype; the
// pass destroys the map (and the buffer) after delivery. A producer on another
// thread must not hold the "DsMutex" while it queues.
void CreateAsyncEventWithDSMap(int32_t map, int32_t subtype);
void CreateAsyncEventWithDSMapAndBuffer(int32_t map, int32_t buffer, int32_t subtype);
int32_t AsyncEventMapCallback(HTTP_REQ_CONTEXT* context, void* record, int32_t* mapId);
void AsyncEventMapCleanup(HTTP_REQ_CONTEXT* context);

// Fills the context's header map from raw response-header text ("Key: value"
// lines; the first value of a repeated key stays). The text is cut in place.
void HTTP_ParseResponseHeaders(HTTP_REQ_CONTEXT* context, char* text);

// The asynchronous pass, once per step on the main thread.
void ProcessHTTPRequests();
// Game end: the list is emptied without delivery (the contexts are freed).
void DropAsyncRequests();
// Unlinks and frees, with their maps and buffers, the queued event maps of
// subtype for which drop(map, data) answers true; drop runs under the
// "DsMutex". The event being delivered is off the list already.
void DropQueuedEvents(int32_t subtype, bool (*drop)(int32_t map, void* data), void* data);

// What the pass asks of the areas above, each set by the area that owns it;
// the hooks default to no-ops.
struct AsyncRequestHooks {
    // Push events and queued script callbacks, then the HTTP poll, in this
    // order, before the list is locked.
    void (*beforeQueues)() = [] {};
    void (*beforePass)() = [] {};
    // Runs the "other" event of subtype on every instance that has it.
    void (*deliverEvent)(int32_t subtype) = [](int32_t) {};
    // Deletes the buffer with that id.
    void (*deleteBuffer)(int32_t buffer) = [](int32_t) {};
    // The generation of the buffer with that id (0: none).
    uint32_t (*bufferGeneration)(int32_t buffer) = [](int32_t) { return 0u; };
};
extern AsyncRequestHooks g_AsyncRequestHooks;
