// The asynchronous request list and its once-per-step pass. Lock order: the
// "HttpMutex" first, then the "DsMutex" (maps live under the latter).
#include "IO/LoadSaveFOpen.h"

#include <cstring>

#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_DsMap.h"

HTTP_REQ_CONTEXT* g_pHttpHead = nullptr;
int32_t g_AsyncLoadMap = -1;
int32_t g_EventDataMap = -1;
AsyncRequestHooks g_AsyncRequestHooks;

namespace {

int32_t s_nextRequestId = 0;  // under the "HttpMutex"
// The running pass's number, under the "HttpMutex"; 0 between passes.
uint64_t s_passNumber = 0, s_passesRun = 0;
// The list's last context, under the "HttpMutex": a step that queues a
// thousand network packets would otherwise walk the list for each one.
HTTP_REQ_CONTEXT* s_tail = nullptr;

char* CopyUrl(const char* text)
{
    if (!text) return nullptr;
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(BR_ALLOC_NOCLEAR(n));
    memcpy(copy, text, n);
    return copy;
}

} // namespace

Mutex* HttpMutex()
{
    static Mutex s_mutex("HttpMutex");
    return &s_mutex;
}

int32_t NextAsyncRequestId()
{
    MutexHold hold(HttpMutex());
    return s_nextRequestId++;
}

int32_t PeekAsyncRequestId()
{
    MutexHold hold(HttpMutex());
    return s_nextRequestId;
}


HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* urlText, int32_t capacity, CompleteFn complete, CleanupFn cleanup,
                                   void* user, bool appendAtTail)
{
    MutexHold http(HttpMutex());
    DsMutexHold ds;
    if (capacity > 0) {
        data = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(static_cast<uint64_t>(capacity)));
        memset(data, 0xFF, static_cast<size_t>(capacity));
    }
    dataCapacity = capacity > 0 ? capacity : 0;
    if (g_pHttpHead && appendAtTail) {
        s_tail->nextRequest = this;
        s_tail = this;
    } else {
        nextRequest = g_pHttpHead;
        g_pHttpHead = this;
        if (!nextRequest) s_tail = this;
    }
    onComplete = complete;
    onCleanup = cleanup;
    userData = user;
    url = CopyUrl(urlText);
    id = s_nextRequestId++;
    queuedInPass = s_passNumber;
    headerMap = AllocMapSlot(new CDS_Map());
    headerGeneration = DsGeneration(DsType::Map, headerMap);
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT()
{
    MutexHold http(HttpMutex());
    BR_FREE(data);
    BR_FREE(url);
    data = nullptr;
    url = nullptr;
    DsMutexHold ds;
    if (DsGeneration(DsType::Map, headerMap) == headerGeneration) DestroyDsMapSlot(headerMap);
    headerMap = -1;
}

// ---------------------------------------------------------------- queued event maps

int32_t AsyncEventMapCallback(HTTP_REQ_CONTEXT*, void* record, int32_t* mapId)
{
    // The map is "async_load" from here on: the pass frees it, not the record.
    AsyncEventRecord* r = static_cast<AsyncEventRecord*>(record);
    *mapId = r->map;
    r->map = -1;
    return r->subtype;
}

void AsyncEventMapCleanup(HTTP_REQ_CONTEXT* context)
{
    AsyncEventRecord* r = static_cast<AsyncEventRecord*>(context->userData);
    if (!r) return;
    {
        DsMutexHold ds;
        DestroyDsMapSlot(r->map);
    }
    if (r->buffer >= 0 && g_AsyncRequestHooks.bufferGeneration(r->buffer) == r->bufferGeneration)
        g_AsyncRequestHooks.deleteBuffer(r->buffer);
    delete r;
    context->userData = nullptr;
}

void CreateAsyncEventWithDSMapAndBuffer(int32_t map, int32_t buffer, int32_t subtype)
{
    auto* record = new AsyncEventRecord{map, subtype, buffer, g_AsyncRequestHooks.bufferGeneration(buffer)};
    // The list owns the context from here on; the pass deletes it.
    auto* context = new HTTP_REQ_CONTEXT(nullptr, 0, AsyncEventMapCallback, AsyncEventMapCleanup, record, true);
    MutexHold http(HttpMutex());
    context->state = kRequestDone;
}

void CreateAsyncEventWithDSMap(int32_t map, int32_t subtype) { CreateAsyncEventWithDSMapAndBuffer(map, -1, subtype); }

// ---------------------------------------------------------------- headers

void HTTP_ParseResponseHeaders(HTTP_REQ_CONTEXT* context, char* text)
{
    if (!text) return;
    DsMutexHold ds;
    CDS_Map* map = GetDsMap(context->headerMap);
    char* p = text;
    while (*p) {
        while (*p == '\r' || *p == '\n') ++p;
        if (!*p) break;
        char* line = p;
        while (*p && *p != '\r' && *p != '\n') ++p;
        if (*p) *p++ = '\0';
        char* colon = strstr(line, ": ");
        if (!colon || !map) continue;
        *colon = '\0';
        map->AddStringOrReal(line, colon + 2, 0);
    }
}

// ---------------------------------------------------------------- the pass

namespace {

// Unlinked already. The map named by "async_load" and the context go also
// when an event script's error escapes, before the error goes on. A script
// may destroy "async_load" itself and make a map of its own in that slot:
// only the map delivered (the same generation) is freed.
void Deliver(HTTP_REQ_CONTEXT* c)
{
    struct Finish {
        HTTP_REQ_CONTEXT* c;
        uint32_t generation = 0;
        ~Finish()
        {
            if (g_AsyncLoadMap >= 0 && generation != 0 && DsGeneration(DsType::Map, g_AsyncLoadMap) == generation)
                DestroyDsMapSlot(g_AsyncLoadMap);
            g_AsyncLoadMap = -1;
            if (c->onCleanup) c->onCleanup(c);
            delete c;
        }
    } finish{c};
    g_AsyncLoadMap = -1;
    if (c->onComplete) {
        const int32_t subtype = c->onComplete(c, c->userData, &g_AsyncLoadMap);
        finish.generation = DsGeneration(DsType::Map, g_AsyncLoadMap);
        if (subtype >= kAsyncFirstSubtype) g_AsyncRequestHooks.deliverEvent(subtype);
    }
}

} // namespace

void ProcessHTTPRequests()
{
    g_AsyncRequestHooks.beforeQueues();
    g_AsyncRequestHooks.beforePass();
    MutexHold http(HttpMutex());
    DsMutexHold ds;
    // What an event queues waits for the next pass: an event that asks
    // again for what it answers (a retry failing at once) would otherwise
    // keep the pass, and the game, from ever ending the step.
    struct PassNumber {
        PassNumber() { s_passNumber = ++s_passesRun; }
        ~PassNumber() { s_passNumber = 0; }
    } running;
    HTTP_REQ_CONTEXT* previous = nullptr;
    HTTP_REQ_CONTEXT* c = g_pHttpHead;
    while (c) {
        if (c->onPass) c->onPass(c);
        if (c->state != kRequestDone || c->queuedInPass == s_passNumber) {
            previous = c;
            c = c->nextRequest;
            continue;
        }
        (previous ? previous->nextRequest : g_pHttpHead) = c->nextRequest;
        if (c == s_tail) s_tail = previous;
        c->nextRequest = nullptr;
        Deliver(c);
        // Events may complete or queue further contexts: start again.
        previous = nullptr;
        c = g_pHttpHead;
    }
}

void DropAsyncRequests()
{
    MutexHold http(HttpMutex());
    HTTP_REQ_CONTEXT* c = g_pHttpHead;
    g_pHttpHead = s_tail = nullptr;
    while (c) {
        HTTP_REQ_CONTEXT* next = c->nextRequest;
        // A queued event map's record and map go with it.
        if (c->onComplete == AsyncEventMapCallback) AsyncEventMapCleanup(c);
        delete c;
        c = next;
    }
}

void DropQueuedEvents(int32_t subtype, bool (*drop)(int32_t map, void* data), void* data)
{
    MutexHold http(HttpMutex());
    DsMutexHold ds;
    HTTP_REQ_CONTEXT* previous = nullptr;
    for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c;) {
        HTTP_REQ_CONTEXT* next = c->nextRequest;
        const auto* r = c->onComplete == AsyncEventMapCallback ? static_cast<AsyncEventRecord*>(c->userData) : nullptr;
        if (r && r->subtype == subtype && drop(r->map, data)) {
            (previous ? previous->nextRequest : g_pHttpHead) = next;
            if (c == s_tail) s_tail = previous;
            AsyncEventMapCleanup(c);
            delete c;
        } else {
            previous = c;
        }
        c = next;
    }
}
