// The HTTP(S) client: one transfer at a time, driven once per step, each
// bounded in time and size; later requests wait their turn.
#include "Networking/Http_Client.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Support/Linux/Timing.h"

bool g_HttpLogFlag = false;

namespace {

// The first block for a response body, taken when its first byte arrives;
// later growth doubles.
constexpr int32_t kHttpDataCapacity = 131072;
constexpr int64_t kHttpHeaderCapacity = 1024;
// The body, its terminating zero and the growth step stay inside 32 bits.
constexpr int64_t kHttpMaxBodyLimit = INT_MAX - 1;
constexpr int64_t kHttpMaxTimeoutMs = 24LL * 3600 * 1000;

bool s_globalInit = false;
CURLM* s_multi = nullptr;
HTTP_REQ_CONTEXT_LINUX* s_active = nullptr;
HttpLimits s_limits;

char* CopyText(const char* text)
{
    const size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(BR_ALLOC_NOCLEAR(n));
    memcpy(copy, text, n);
    return copy;
}

void ApplyLimits(HttpLimits* limits, const HttpLimits& wanted)
{
    if (wanted.connectTimeoutMs > 0) limits->connectTimeoutMs = std::min(wanted.connectTimeoutMs, kHttpMaxTimeoutMs);
    if (wanted.idleTimeoutMs > 0) limits->idleTimeoutMs = std::min(wanted.idleTimeoutMs, kHttpMaxTimeoutMs);
    if (wanted.maxResponseBytes > 0) limits->maxResponseBytes = std::min(wanted.maxResponseBytes, kHttpMaxBodyLimit);
    if (wanted.maxHeaderBytes > 0) limits->maxHeaderBytes = std::min(wanted.maxHeaderBytes, kHttpMaxBodyLimit);
}

int64_t EnvironmentNumber(const char* name)
{
    const char* text = getenv(name);
    if (!text || !*text) return 0;
    char* end = nullptr;
    const long long value = strtoll(text, &end, 10);
    return *end == '\0' && value > 0 ? value : 0;
}

void ReadLimitsFromEnvironment()
{
    HttpLimits wanted;
    wanted.connectTimeoutMs = EnvironmentNumber(kHttpConnectTimeoutVariable);
    wanted.idleTimeoutMs = EnvironmentNumber(kHttpIdleTimeoutVariable);
    wanted.maxResponseBytes = EnvironmentNumber(kHttpMaxResponseVariable);
    wanted.maxHeaderBytes = 0;
    ApplyLimits(&s_limits, wanted);
}

size_t HttpWriteCallback(char* bytes, size_t size, size_t count, void* user)
{
    auto* c = static_cast<HTTP_REQ_CONTEXT_LINUX*>(user);
    const size_t n = size * count;
    c->lastActivity = Timing_Time();
    // Checked before anything is allocated: a body past the limit ends the
    // transfer as failed.
    if (n > static_cast<uint64_t>(std::max<int64_t>(0, s_limits.maxResponseBytes - c->dataLength))) {
        c->passedLimit = s_limits.maxResponseBytes;
        return 0;
    }
    // One byte beyond the body stays free for the terminating zero.
    const int64_t needed = static_cast<int64_t>(c->dataLength) + static_cast<int64_t>(n) + 1;
    if (needed > c->dataCapacity) {
        // Doubling keeps the copying linear in the body's size.
        int64_t grown = std::max<int64_t>({needed, int64_t{2} * c->dataCapacity, kHttpDataCapacity});
        grown = std::min(grown, s_limits.maxResponseBytes + 1);
        if (c->dataCapacity > 0 && g_HttpLogFlag)
            g_LogConsole.Output("Growing http buffer to %d bytes\n", static_cast<int32_t>(grown));
        auto* block = static_cast<uint8_t*>(BR_ALLOC_NOCLEAR(static_cast<uint64_t>(grown)));
        if (c->dataLength > 0) memcpy(block, c->data, static_cast<size_t>(c->dataLength));
        BR_FREE(c->data);
        c->data = block;
        c->dataCapacity = static_cast<int32_t>(grown);
    }
    memcpy(c->data + c->dataLength, bytes, n);
    c->dataLength += static_cast<int32_t>(n);
    return n;
}

size_t HttpHeaderCallback(char* bytes, size_t size, size_t count, void* user)
{
    auto* c = static_cast<HTTP_REQ_CONTEXT_LINUX*>(user);
    const size_t n = size * count;
    c->lastActivity = Timing_Time();
    if (n > static_cast<uint64_t>(std::max<int64_t>(0, s_limits.maxHeaderBytes - c->headerLength))) {
        c->passedLimit = s_limits.maxHeaderBytes;
        return 0;
    }
    const int64_t needed = c->headerLength + static_cast<int64_t>(n) + 1;
    if (needed > c->headerCapacity) {
        int64_t grown = std::max<int64_t>({needed, 2 * c->headerCapacity, kHttpHeaderCapacity});
        grown = std::min(grown, s_limits.maxHeaderBytes + 1);
        c->headerText = static_cast<char*>(BR_REALLOC(c->headerText, static_cast<uint64_t>(grown)));
        c->headerCapacity = grown;
    }
    memcpy(c->headerText + c->headerLength, bytes, n);
    c->headerLength += static_cast<int64_t>(n);
    c->headerText[c->headerLength] = '\0';
    return n;
}

// Sending counts as activity too: a large body going out slowly is not idle.
int HttpProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploadedNow)
{
    auto* c = static_cast<HTTP_REQ_CONTEXT_LINUX*>(user);
    if (uploadedNow > c->uploaded) {
        c->uploaded = uploadedNow;
        c->lastActivity = Timing_Time();
    }
    return 0;
}

// Called once the connection (and its TLS handshake) stands; from here on the
// idle limit applies, before it the connect limit.
int HttpConnectedCallback(void* user, char*, char*, int, int)
{
    auto* c = static_cast<HTTP_REQ_CONTEXT_LINUX*>(user);
    c->connected = true;
    c->lastActivity = Timing_Time();
    return CURL_PREREQFUNC_OK;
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

// Contexts start without a response block: a queued request holds only what
// it will send; the body block comes with the first byte received.
HTTP_REQ_CONTEXT* HttpGet(const char* url, int32_t, HTTP_REQ_CONTEXT::CompleteFn complete,
                          HTTP_REQ_CONTEXT::CleanupFn cleanup, void* user)
{
    return Begin(new HTTP_REQ_CONTEXT_LINUX(url, "GET", nullptr, 0, complete, cleanup, user,
                                            nullptr, 0));
}

HTTP_REQ_CONTEXT* HttpPost(const char* url, const char* body, HTTP_REQ_CONTEXT::CompleteFn complete,
                           HTTP_REQ_CONTEXT::CleanupFn cleanup, void* user)
{
    return Begin(new HTTP_REQ_CONTEXT_LINUX(url, "POST", nullptr, 0, complete, cleanup, user,
                                            body, -1));
}

HTTP_REQ_CONTEXT* HttpRequest(const char* url, const char* method, const char* header, const void* body,
                              HTTP_REQ_CONTEXT::CompleteFn complete, HTTP_REQ_CONTEXT::CleanupFn cleanup,
                              void* user, int32_t bodyLength)
{
    return Begin(new HTTP_REQ_CONTEXT_LINUX(url, method, header, 0, complete, cleanup, user,
                                            body, bodyLength));
}

HttpLimits HttpGetLimits() { return s_limits; }

void HttpSetLimits(const HttpLimits& limits) { ApplyLimits(&s_limits, limits); }

void StartHttpRequest(HTTP_REQ_CONTEXT_LINUX* c)
{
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
    ReadLimitsFromEnvironment();
    c->easyHandle = easy;
    c->lastActivity = Timing_Time();
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, c->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_URL, c->url);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, HttpWriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, c);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, HttpHeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, c);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    // The idle limit is kept by the poll; libcurl keeps the connect limit and
    // refuses a declared length past the size limit before any body arrives.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s_limits.connectTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(s_limits.maxResponseBytes));
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, HttpConnectedCallback);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, c);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, HttpProgressCallback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, c);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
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

void Http_Install() { g_AsyncRequestHooks.beforePass = HttpPoll; }

void HttpPoll()
{
    HTTP_REQ_CONTEXT_LINUX* c = s_active;
    if (!c) return;
    int running = 0;
    curl_multi_perform(s_multi, &running);
    CURLcode result = CURLE_OK;
    bool idle = false;
    if (running > 0) {
        // A peer that has gone quiet gives up the transfer slot.
        if (!c->connected || Timing_Time() - c->lastActivity <= s_limits.idleTimeoutMs * 1000) return;
        idle = true;
    } else {
        int left = 0;
        while (CURLMsg* m = curl_multi_info_read(s_multi, &left))
            if (m->msg == CURLMSG_DONE && m->easy_handle == c->easyHandle) result = m->data.result;
    }
    long code = 0;
    curl_easy_getinfo(c->easyHandle, CURLINFO_RESPONSE_CODE, &code);
    // A transfer that did not end well delivers nothing of what it got: a
    // cut-off body is not a result.
    const bool failed = idle || c->passedLimit > 0 || result != CURLE_OK;
    if (c->passedLimit > 0)
        g_LogConsole.Output("Http Error: response larger than %lld bytes\n", static_cast<long long>(c->passedLimit));
    else if (idle)
        g_LogConsole.Output("Http Error: no data for %lld ms\n", static_cast<long long>(s_limits.idleTimeoutMs));
    else if (c->errorBuffer[0])
        g_LogConsole.Output("Http Error: %s\n", c->errorBuffer);
    else if (failed)
        g_LogConsole.Output("Http Error: %s\n", curl_easy_strerror(result));
    c->state = kRequestDone;
    c->httpStatus = failed ? 0 : static_cast<int32_t>(code);
    if (failed) c->dataLength = 0;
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
