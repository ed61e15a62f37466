// The HTTP request built-ins: requests start here with their texts checked,
// and answers come back as the HTTP event with a result map.
#include "Function/File_Http_Builtins.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Function/DataStructure_Native.h"
#include "IO/Linux/FileAreas.h"
#include "Networking/Http_Client.h"
#include "Object/Object_EventType.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Support/Linux/PathOps.h"
#include "Support/Support_DsMap.h"

namespace {

// A line break would end the request line early and let the rest pass as
// further header lines.
bool HasLineBreak(const char* text) { return text && strpbrk(text, "\r\n") != nullptr; }

bool UrlAccepted(const char* url)
{
    return url && (strncmp(url, "http://", 7) == 0 || strncmp(url, "https://", 8) == 0) && !HasLineBreak(url);
}

int32_t Status(const HTTP_REQ_CONTEXT* c) { return c->dataLength > 0 ? 0 : -1; }

int32_t HttpAsyncResultCallback(HTTP_REQ_CONTEXT* c, void* user, int32_t* mapId)
{
    // The collecting area always keeps room for the terminating zero.
    if (c->data) c->data[c->dataLength] = 0;
    const int32_t map = CreateDsMap(6, "id", static_cast<double>(c->id), nullptr, "url", 0.0,
                                    c->url ? c->url : "", "result", 0.0,
                                    c->data ? reinterpret_cast<const char*>(c->data) : "", "http_status",
                                    static_cast<double>(c->httpStatus), nullptr, "response_headers",
                                    static_cast<double>(c->headerMap), nullptr, "status",
                                    static_cast<double>(Status(c)), nullptr);
    BR_FREE(user);
    c->userData = nullptr;
    *mapId = map;
    return kAsyncHttp;
}

int32_t HttpFileResultCallback(HTTP_REQ_CONTEXT* c, void* user, int32_t* mapId)
{
    const char* path = static_cast<const char*>(user);
    // A failed transfer (status 0) leaves no file behind, not an empty one.
    const bool written = c->httpStatus != 0 && WriteSaveFile(path, c->data, c->dataLength);
    *mapId = CreateDsMap(6, "id", static_cast<double>(c->id), nullptr, "url", 0.0, c->url ? c->url : "", "result",
                         0.0, path, "http_status", static_cast<double>(c->httpStatus), nullptr, "response_headers",
                         static_cast<double>(c->headerMap), nullptr, "status", written ? 0.0 : -1.0, nullptr);
    BR_FREE(user);
    c->userData = nullptr;
    return kAsyncHttp;
}

// A download target travels as its index and generation in one word: a data
// event's buffer goes with its event even while a download holds it, and
// the buffer made later in its slot is not the target.
static_assert(sizeof(void*) >= sizeof(uint64_t));
void* TargetWord(int32_t index)
{
    const uint64_t word = uint64_t{BufferGeneration(index)} << 32 | static_cast<uint32_t>(index);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(word));
}

int32_t HttpBufferResultCallback(HTTP_REQ_CONTEXT* c, void* user, int32_t* mapId)
{
    const uint64_t word = reinterpret_cast<uintptr_t>(user);
    const int32_t index = static_cast<int32_t>(static_cast<uint32_t>(word));
    Buffers::IBuffer* b = BufferGeneration(index) == static_cast<uint32_t>(word >> 32) ? GetBuffer(index) : nullptr;
    double position = -1;
    if (b) {
        if (c->dataLength > 0) {
            const int64_t end = Buffers::CopyMemoryIntoBuffer(b, c->data, c->dataLength, 0, c->dataLength,
                                                              static_cast<int32_t>(b->m_Position), true, false,
                                                              false);
            if (end >= 0) b->m_Position = end;
        }
        position = static_cast<double>(b->m_Position);
        if (b->m_InUseCount <= 0) g_LogConsole.Output("Decrementing buffer ref count to less than zero\n");
        else --b->m_InUseCount;
    }
    *mapId = CreateDsMap(8, "id", static_cast<double>(c->id), nullptr, "url", 0.0, c->url ? c->url : "", "result",
                         position, nullptr, "http_status", static_cast<double>(c->httpStatus), nullptr,
                         "response_headers", static_cast<double>(c->headerMap), nullptr, "contentLength",
                         static_cast<double>(c->dataLength), nullptr, "sizeDownloaded",
                         static_cast<double>(c->dataLength), nullptr, "status", static_cast<double>(Status(c)),
                         nullptr);
    c->userData = nullptr;
    return kAsyncHttp;
}

// The text of a header key or value; false when it holds a line break, which
// would let it smuggle in further header lines.
bool HeaderText(const RValue* v, std::string* out)
{
    if (v->Kind() == VALUE_STRING) {
        *out = v->pRefString && v->pRefString->text ? v->pRefString->text : "";
    } else {
        ValueTextBuffer text;
        text.Write(v);
        *out = text.Text();
    }
    return out->find_first_of("\r\n") == std::string::npos;
}

struct HeaderLine {
    std::string key;
    std::string value;
    bool textKey;  // only a text key names Content-Length
};

// The texts of the map's entries; false when an entry is refused. The entries
// are taken first and converted afterwards: a struct's toString runs a script,
// which may change or destroy the map, or the buffer the body is read from.
bool HeaderLines(int32_t mapIndex, std::vector<HeaderLine>* lines)
{
    struct Taken {
        std::vector<RValue> values;  // key, value, key, value...
        ~Taken()
        {
            for (RValue& v : values) FreeValue(&v);
        }
    } taken;
    {
        DsMutexHold hold;
        CDS_Map* map = GetDsMap(mapIndex);
        if (!map) return true;
        taken.values.reserve(static_cast<size_t>(map->Size()) * 2);
        map->ForEach([&](CDS_MapEntry* e) {
            for (const RValue* v : {&e->key, &e->value}) {
                taken.values.emplace_back();
                SetUndefined(&taken.values.back());
                AssignValue(&taken.values.back(), v);
            }
            return true;
        });
    }
    for (size_t i = 0; i + 1 < taken.values.size(); i += 2) {
        HeaderLine line;
        line.textKey = taken.values[i].Kind() == VALUE_STRING;
        if (!HeaderText(&taken.values[i], &line.key) || !HeaderText(&taken.values[i + 1], &line.value)) return false;
        lines->push_back(std::move(line));
    }
    return true;
}

// The header text of the lines; Content-Length states the bytes really sent
// and bounds them.
std::string HeaderBlock(const std::vector<HeaderLine>& lines, int32_t* bodyLength)
{
    std::string text;
    for (const HeaderLine& line : lines) {
        if (line.textKey && line.key == "Content-Length") {
            long asked = strtol(line.value.c_str(), nullptr, 10);
            if (asked < 0) asked = 0;
            if (asked < *bodyLength) *bodyLength = static_cast<int32_t>(asked);
            text += line.key + ": " + std::to_string(*bodyLength) + "\r\n";
        } else {
            text += line.key + ": " + line.value + "\r\n";
        }
    }
    return text;
}

} // namespace

void F_HttpGet(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    g_HttpLogFlag = true;
    const char* url = BROptionalString(args, argc, 0);
    if (!UrlAccepted(url)) return;
    SetReal(&result, HttpGet(url, -1, HttpAsyncResultCallback, nullptr, nullptr)->id);
}

void F_HttpPostString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    g_HttpLogFlag = true;
    const char* url = BROptionalString(args, argc, 0);
    const char* body = BROptionalString(args, argc, 1);
    if (!UrlAccepted(url)) return;
    SetReal(&result, HttpPost(url, body, HttpAsyncResultCallback, nullptr, nullptr)->id);
}

void F_HttpGetFile(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    g_HttpLogFlag = true;
    const char* url = BROptionalString(args, argc, 0);
    const char* name = BROptionalString(args, argc, 1);
    if (!UrlAccepted(url) || !name) return;
    char path[4096];
    // A name that would leave the save area starts nothing.
    if (MakeSavePath(path, sizeof path, name) != 0 || !path[0]) return;
    CreateGameDirectories(path, false);
    char* copy = StringDuplicate(path);
    SetReal(&result, HttpGet(url, -1, HttpFileResultCallback, nullptr, copy)->id);
}

void F_HttpRequest(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    SetReal(&result, -1);
    g_HttpLogFlag = true;
    const char* url = BROptionalString(args, argc, 0);
    const char* method = BROptionalString(args, argc, 1);
    const int32_t headerMap = argc > 2 ? BRGetInt32(args, argc, 2) : -1;

    // The headers' texts come before the body is looked up: making them may
    // run scripts.
    std::vector<HeaderLine> lines;
    if (HasLineBreak(method) || HasLineBreak(url) || !HeaderLines(headerMap, &lines)) {
        g_LogConsole.Output("http_request: header with a line break refused\n");
        return;
    }
    const void* body = nullptr;
    int32_t bodyLength = 0;
    Buffers::IBuffer* target = nullptr;
    int32_t targetIndex = -1;
    if (argc > 3 && args[3].Kind() == VALUE_STRING) {
        const char* text = BROptionalString(args, argc, 3);
        if (text && text[0]) {
            body = text;
            bodyLength = static_cast<int32_t>(strlen(text));
        }
    } else if (argc > 3) {
        const int32_t index = BRGetInt32(args, argc, 3);
        Buffers::IBuffer* b = GetBuffer(index);
        if (b && b->m_UsedSize > 0) {
            body = b->m_pData;
            bodyLength = b->m_UsedSize;
        } else if (b) {
            target = b;
            targetIndex = index;
        }
    }

    const std::string header = HeaderBlock(lines, &bodyLength);
    if (!UrlAccepted(url)) return;
    if (target) ++target->m_InUseCount;
    HTTP_REQ_CONTEXT* c = HttpRequest(url, method ? method : "GET", header.c_str(), body,
                                      target ? HttpBufferResultCallback : HttpAsyncResultCallback, nullptr,
                                      target ? TargetWord(targetIndex) : nullptr,
                                      body ? bodyLength : 0);
    SetReal(&result, c->id);
}

void F_HttpGetRequestCrossorigin(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetValueString(&result, ""); }

void F_HttpSetRequestCrossorigin(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) {}
