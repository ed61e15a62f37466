// The HTTP(S) client: one transfer at a time through libcurl's multi
// interface, driven once per step from the asynchronous pass. Requests that
// arrive while a transfer runs wait on the request list and start, oldest
// first, when it ends. Every transfer is bounded in time and size (HttpLimits).
#pragma once
#include <cstdint>

#include "IO/LoadSaveFOpen.h"

typedef void CURL;
struct curl_slist;

class HTTP_REQ_CONTEXT_LINUX : public HTTP_REQ_CONTEXT {
public:
    // header: lines separated by CR/LF (empty lines skipped), or null. body:
    // a text when bodyLength is negative, else that many bytes; or null.
    HTTP_REQ_CONTEXT_LINUX(const char* url, const char* methodText, const char* header, int32_t capacity,
                           CompleteFn complete, CleanupFn cleanup, void* user, const void* body,
                           int32_t bodyLen);
    ~HTTP_REQ_CONTEXT_LINUX() override;

    char* method = nullptr;
    char* headerText = nullptr;
    curl_slist* headerList = nullptr;
    int32_t bodyLength = 0;
    CURL* easyHandle = nullptr;
    char errorBuffer[256] = {};
    int64_t headerLength = 0;    // bytes in headerText
    int64_t headerCapacity = 0;  // bytes allocated for headerText
    int64_t lastActivity = 0;    // clock reading of the last byte moved
    int64_t uploaded = 0;        // request body bytes sent so far
    bool connected = false;      // past the connect phase, TLS included
    int64_t passedLimit = 0;     // the size limit that ended the transfer; 0: none
};

// Bounds on every transfer, so that a hostile or dead server can neither hold
// the one transfer slot for ever nor fill memory.
struct HttpLimits {
    // TCP connect plus TLS handshake.
    int64_t connectTimeoutMs = 30000;
    // Longest wait for the next byte in either direction once connected.
    int64_t idleTimeoutMs = 30000;
    // Response body, checked before it is stored (and against a declared
    // Content-Length up front). Stays below the 32-bit length fields.
    int64_t maxResponseBytes = 256LL << 20;
    // All response header lines together.
    int64_t maxHeaderBytes = 1LL << 20;
};
HttpLimits HttpGetLimits();
// Values of 0 or below keep the current one; sizes are capped to what the
// length fields hold, times to a day.
void HttpSetLimits(const HttpLimits& limits);

// Test seam: environment variables that lower (or raise) the limits, read as
// each transfer starts, so a test need not wait out the real defaults.
inline constexpr const char* kHttpConnectTimeoutVariable = "RUNNER_HTTP_CONNECT_TIMEOUT_MS";
inline constexpr const char* kHttpIdleTimeoutVariable = "RUNNER_HTTP_IDLE_TIMEOUT_MS";
inline constexpr const char* kHttpMaxResponseVariable = "RUNNER_HTTP_MAX_RESPONSE_BYTES";

// Test seam: when this environment variable names a file, TLS peers are
// verified against the certificates in it instead of the system store, so a
// test can trust the certificate authority it made for itself. Verification
// itself is never turned off.
inline constexpr const char* kHttpCaFileVariable = "RUNNER_HTTP_CA_FILE";

// Set by every HTTP built-in; enables the back end's diagnostic lines.
extern bool g_HttpLogFlag;

HTTP_REQ_CONTEXT* HttpGet(const char* url, int32_t unused, HTTP_REQ_CONTEXT::CompleteFn complete,
                          HTTP_REQ_CONTEXT::CleanupFn cleanup, void* user);
HTTP_REQ_CONTEXT* HttpPost(const char* url, const char* body, HTTP_REQ_CONTEXT::CompleteFn complete,
                           HTTP_REQ_CONTEXT::CleanupFn cleanup, void* user);
HTTP_REQ_CONTEXT* HttpRequest(const char* url, const char* method, const char* header, const void* body,
                              HTTP_REQ_CONTEXT::CompleteFn complete, HTTP_REQ_CONTEXT::CleanupFn cleanup,
                              void* user, int32_t bodyLength);
void StartHttpRequest(HTTP_REQ_CONTEXT_LINUX* context);
// Advances the running transfer; called at the start of the asynchronous pass.
void HttpPoll();
// Makes the asynchronous pass start with HttpPoll.
void Http_Install();
void HttpShutdown();
