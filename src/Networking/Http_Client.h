// The HTTP(S) client: one transfer at a time through libcurl's multi
// interface, driven once per step from the asynchronous pass. Requests that
// arrive while a transfer runs wait on the request list and start, oldest
// first, when it ends.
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
};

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
void HttpShutdown();
