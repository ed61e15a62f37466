#include "Networking/Http_Client.h"

#include <curl/curl.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

bool g_HttpLogFlag = false;

namespace {

constexpr int32_t kHttpDataCapacity = 131072;

bool s_globalInit = false;
CURLM* s_multi = nullptr;
HTTP_REQ_CONTEXT_LINUX* s_active = nullptr;
void (*s_previousBeforePass)() = nullptr;
bool s_pollInstalled = false;

void PollAfterOthers()
{
    if (s_previousBeforePass) s_previousBeforePass();
    HttpPoll();
}

// The poll joins the pass behind whatever the other areas put there.
void InstallPoll()
{
    if (s_pollInstalled) return;
    s_pollInstalled = true;
    s_previousBeforePass = g_AsyncRequestHooks.beforePass;
    g_AsyncRequestHooks.beforePass = PollAfterOthers;
}

char* CopyText(const char* text)
{
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(BR_ALLOC_NOCLEAR(n));
    memcpy(copy, text, n);
    return copy;
}

size_t HttpWriteCallback(char* bytes, size_t size, size_t count, void* user)
{
    auto* c = static_cast<HTTP_REQ_CONTEXT_LINUX*>(user);
    const size_t n = size * count;
    // The length fields are 32-bit: a body that would pass them ends the transfer.
    if (n > static_cast<size_t>(INT_MAX - kHttpDataCapacity) - static_cast<size_t>(c->dataLength)) return 0;
    const int64_t needed = static_cast<int64_t>(c->dataLength) + static_cast<int64_t>(n);
    if (needed >= c->dataCapacity) {
        const int32_t grown = static_cast<int32_t>(needed + kHttpDataCapacity);
        if (g_HttpLogFlag) g_LogConsole.Output("Growing http buffer to %d bytes\n", grown);
        auto* block = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(static_cast<uint64_t>(grown)));
        if (c->dataLength > 0) memcpy(block, c->data, static_cast<size_t>(c->dataLength));
        BR_FREE(c->data);
        c->data = block;
        c->dataCapacity = grown;
    }
    memcpy(c->data + c->dataLength, bytes, n);
    c->dataLength += static_cast<int32_t>(n);
    return n;
}

size_t HttpHeaderCallback(char* bytes, size_t size, size_t count, void* user)
{
    auto* c = static_cast<HTTP_REQ_CONTEXT_LINUX*>(user);
    const size_t n = size * count;
    const size_t held = c->headerText ? strlen(c->headerText) : 0;
    c->headerText = static_cast<char*>(BR_REALLOC(c->headerText, held + n + 1));
    memcpy(c->headerText + held, bytes, n);
    c->headerText[held + n] = '\0';
    return n;
}

void DropMulti()
{
    if (!s_multi) return;
    curl_multi_cleanup(s_multi);
    s_multi = nullptr;
}

void EndTransfer(HTTP_REQ_CONTEXT_LINUX* c)
{
    if (!c->easyHandle) return;
    if (s_multi) curl_multi_remove_handle(s_multi, c->easyHandle);
    curl_easy_cleanup(c->easyHandle);
    c->easyHandle = nullptr;
}

HTTP_REQ_CONTEXT* Begin(HTTP_REQ_CONTEXT_LINUX* c)
{
    if (s_active) c->state = c->bodyLength > 0 ? kRequestQueuedBody : kRequestQueuedNoBody;
    else StartHttpRequest(c);
    return c;
}

} // namespace

HTTP_REQ_CONTEXT_LINUX::HTTP_REQ_CONTEXT_LINUX(const char* urlText, const char* methodText, const char* header,
                                               int32_t capacity, CompleteFn complete, CleanupFn cleanup,
                                               void* user, const void* body, int32_t bodyLen)
    : HTTP_REQ_CONTEXT(urlText, capacity, complete, cleanup, user, false)
{
    method = methodText ? CopyText(methodText) : nullptr;
    if (header) {
        char* copy = CopyText(header);
        for (char* p = copy; *p;) {
            while (*p == '\r' || *p == '\n') ++p;
            if (!*p) break;
            char* line = p;
            while (*p && *p != '\r' && *p != '\n') ++p;
            if (*p) *p++ = '\0';
            headerList = curl_slist_append(headerList, line);
        }
        BR_FREE(copy);
    }
    if (body) {
        const int32_t n = bodyLen < 0 ? static_cast<int32_t>(strlen(static_cast<const char*>(body))) : bodyLen;
        if (n > dataCapacity) {
            BR_FREE(data);
            data = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(static_cast<uint64_t>(n)));
            dataCapacity = n;
        }
        if (n > 0) memcpy(data, body, static_cast<size_t>(n));
        bodyLength = n;
    }
}

HTTP_REQ_CONTEXT_LINUX::~HTTP_REQ_CONTEXT_LINUX()
{
    // A running transfer whose context goes (the list dropped at game end)
    // must not be polled again.
    EndTransfer(this);
    if (s_active == this) s_active = nullptr;
    BR_FREE(method);
    BR_FREE(headerText);
    curl_slist_free_all(headerList);
}

HTTP_REQ_CONTEXT* HttpGet(const char* url, int32_t, HTTP_REQ_CONTEXT::CompleteFn complete,
                          HTTP_REQ_CONTEXT::CleanupFn cleanup, void* user)
{
    return Begin(new HTTP_REQ_CONTEXT_LINUX(url, "GET", nullptr, kHttpDataCapacity, complete, cleanup, user,
                                            nullptr, 0));
}

HTTP_REQ_CONTEXT* HttpPost(const char* url, const char* body, HTTP_REQ_CONTEXT::CompleteFn complete,
                           HTTP_REQ_CONTEXT::CleanupFn cleanup, void* user)
{
    return Begin(new HTTP_REQ_CONTEXT_LINUX(url, "POST", nullptr, kHttpDataCapacity, complete, cleanup, user,
                                            body, -1));
}

HTTP_REQ_CONTEXT* HttpRequest(const char* url, const char* method, const char* header, const void* body,
                              HTTP_REQ_CONTEXT::CompleteFn complete, HTTP_REQ_CONTEXT::CleanupFn cleanup,
                              void* user, int32_t bodyLength)
{
    return Begin(new HTTP_REQ_CONTEXT_LINUX(url, method, header, kHttpDataCapacity, complete, cleanup, user,
                                            body, bodyLength));
}

void StartHttpRequest(HTTP_REQ_CONTEXT_LINUX* c)
{
    InstallPoll();
    if (!s_globalInit) {
        curl_global_init(CURL_GLOBAL_ALL);
        s_globalInit = true;
    }
    if (!s_multi) s_multi = curl_multi_init();
    CURL* easy = s_multi ? curl_easy_init() : nullptr;
    if (!easy) {
        if (g_HttpLogFlag) g_LogConsole.Output("Error starting http request\n");
        c->state = kRequestDone;
        c->httpStatus = 0;
        g_LogConsole.Output("done 1\n");
        return;
    }
    c->easyHandle = easy;
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, c->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_URL, c->url);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, HttpWriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, c);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, HttpHeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, c);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    // Peers are always verified; the seam only names whom to trust.
    if (const char* caFile = getenv(kHttpCaFileVariable); caFile && *caFile)
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile);
    if (c->bodyLength > 0) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(c->bodyLength));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, c->data);
    }
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, c->method ? c->method : "GET");
    if (c->headerList) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, c->headerList);
    curl_multi_add_handle(s_multi, easy);
    c->state = kRequestPending;
    s_active = c;
}

void HttpPoll()
{
    HTTP_REQ_CONTEXT_LINUX* c = s_active;
    if (!c) return;
    int running = 0;
    curl_multi_perform(s_multi, &running);
    if (running > 0) return;
    long code = 0;
    curl_easy_getinfo(c->easyHandle, CURLINFO_RESPONSE_CODE, &code);
    if (c->errorBuffer[0]) g_LogConsole.Output("Http Error: %s\n", c->errorBuffer);
    c->state = kRequestDone;
    c->httpStatus = static_cast<int32_t>(code);
    HTTP_ParseResponseHeaders(c, c->headerText);
    EndTransfer(c);
    s_active = nullptr;
    // A start that fails marks its request done; the next oldest gets its turn.
    for (;;) {
        HTTP_REQ_CONTEXT_LINUX* oldest = nullptr;
        for (HTTP_REQ_CONTEXT* r = g_pHttpHead; r; r = r->nextRequest)
            if (r->state == kRequestQueuedBody || r->state == kRequestQueuedNoBody)
                oldest = static_cast<HTTP_REQ_CONTEXT_LINUX*>(r);
        if (!oldest) break;
        StartHttpRequest(oldest);
        if (s_active) return;
    }
    g_LogConsole.Output("done 1\n");
    DropMulti();
}

void HttpShutdown()
{
    if (!s_globalInit) return;
    g_LogConsole.Output("done 1\n");
    if (s_multi) {
        if (s_active) EndTransfer(s_active);
        s_active = nullptr;
        DropMulti();
    }
    curl_global_cleanup();
    s_globalInit = false;
}
