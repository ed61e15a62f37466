// libFuzzer target: any bytes as the response header text of an HTTP
// transfer, handed to the runner as the client hands it over: line by line
// into the request context, parsed into the response-header map when the
// transfer ends, and the context delivered and freed by the asynchronous
// pass. A crash, a leak or a read past the text is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "IO/LoadSaveFOpen.h"
#include "Networking/Http_Client.h"
#include "Platform/MemoryManager.h"
#include "Support/Support_DsMap.h"
#include "fuzz/FuzzSupport.h"

namespace {

// What a script does with the map: every key looked up and every value read.
int32_t ReadHeaders(HTTP_REQ_CONTEXT* c, void*, int32_t* mapId)
{
    *mapId = -1;
    CDS_Map* map = GetDsMap(c->headerMap);
    if (!map) abort();
    size_t seen = 0;
    map->ForEach([&](CDS_MapEntry* e) {
        if (!map->FindValue(&e->key)) abort();
        if (e->value.Kind() == VALUE_STRING && e->value.pRefString) seen += strlen(e->value.pRefString->text);
        return true;
    });
    (void)seen;
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallRunner();
    const char* seeds[] = {
        ("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 5\r\n"
         "X-Rate: 12.5\r\nX-Count: 0x1F\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n"),
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\nServer: test\r\nTransfer-Encoding: chunked\r\n\r\n",
        "HTTP/1.0 302 Found\nLocation: http://127.0.0.1/x\nX-Empty: \nX-Colon: a: b\n\n",
        "HTTP/2 200\r\ncontent-length: 1e308\r\nx-negative: -inf\r\nx-nan: nan\r\n\r\n",
    };
    int n = 0;
    for (const char* s : seeds) fuzz::WriteSeed("headers-" + std::to_string(n++), std::vector<uint8_t>(s, s + strlen(s)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto* c = new HTTP_REQ_CONTEXT_LINUX("http://127.0.0.1/", "GET", nullptr, 0, ReadHeaders, nullptr, nullptr,
                                         nullptr, 0);
    // Line by line, as the client's header callback gathers them.
    size_t held = 0;
    for (size_t at = 0; at < size;) {
        size_t end = at;
        while (end < size && data[end] != '\n') ++end;
        if (end < size) ++end;
        c->headerText = static_cast<char*>(BR_REALLOC(c->headerText, held + (end - at) + 1));
        memcpy(c->headerText + held, data + at, end - at);
        held += end - at;
        c->headerText[held] = '\0';
        at = end;
    }
    c->state = kRequestDone;
    HTTP_ParseResponseHeaders(c, c->headerText);
    ProcessHTTPRequests();
    if (g_pHttpHead) abort();
    return 0;
}
