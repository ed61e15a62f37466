// Mapping strings, their writer and the mapping database.
#include "IO/Gamepad_Mapping.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Platform/Console.h"

namespace {
// Turns mapping lines into records, keeps them in a linked list and writes them back as text.
// AddMappingsFromText splits a text into lines, ParseMappingLine builds a record from each, and
// AddMappingEntry links it at the front of the list. FindMappingByGuid walks that list from the
// front, so a later entry hides an earlier one with the same GUID and platform.
constexpr int32_t kThisPlatform = 6;
// Indexed by MappingElement, so the order must match the enum; both the parser and the writer rely
// on it.
const char* const kElementNames[kMapElementCount] = {
    "a", "b", "x", "y", "leftshoulder", "rightshoulder", "lefttrigger", "righttrigger", "guide", "start",
    "leftstick", "rightstick", "dpup", "dpdown", "dpleft", "dpright", "leftx", "lefty", "rightx", "righty", "back",
};

ControllerMapping* s_database = nullptr;

// Case is ignored, and an unknown name counts as Windows (0).
int32_t PlatformOf(const std::string& value)
{
    if (strcasecmp(value.c_str(), "windows") == 0) return 0;
    if (strcasecmp(value.c_str(), "mac os x") == 0) return 1;
    if (strcasecmp(value.c_str(), "linux") == 0) return 6;
    if (strcasecmp(value.c_str(), "android") == 0) return 4;
    return 0;
}

const char* PlatformName(int32_t platform)
{
    switch (platform) {
    case 1: return "Mac OS X";
    case 4: return "android";
    case 6: return "linux";
    default: return "Windows";
    }
}

// A decimal number as atoi reads one, kept within 32 bits.
int32_t Number(const char* text)
{
    // Reading stops at the first character that is not a digit, so "0.4" gives 0 and "2~" gives 2;
    // text without digits gives 0.
    const long long v = strtoll(text, nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

void ParseValue(MappingBinding& b, const std::string& value)
{
    size_t at = 0;
    // An optional sign comes before the letter and shifts every later offset by one.
    if (at < value.size() && (value[at] == '+' || value[at] == '-')) {
        b.flags = value[at] == '+' ? 1 : 2;
        ++at;
    }
    const char letter = at < value.size() ? value[at] : '\0';
    const char* rest = value.c_str() + at + 1;
    switch (letter) {
    case 'b':
        b.kind = kBindButton;
        b.index = Number(rest);
        break;
    case 'a':
        b.kind = kBindAxis;
        b.index = Number(rest);
        if (at + 2 < value.size() && value[at + 2] == '~') b.flags |= 4;
        break;
    case 'h':
        b.kind = kBindHat;
        b.index = Number(rest);
        // The mask is read three characters after the letter's position: "h0.4" gives hat 0 and
        // mask 4, and a value too short for that gives mask 0.
        b.hatMask = at + 3 < value.size() ? Number(value.c_str() + at + 3) : 0;
        break;
    default:
        g_LogConsole.Output("Unable to parse gamepad mapping value - %s", value.c_str());
        break;
    }
}
} // namespace

ControllerMapping* ParseMappingLine(const char* text)
{
    const std::string line(text ? text : "");
    const size_t first = line.find(',');
    if (first == std::string::npos) return nullptr;
    const size_t second = line.find(',', first + 1);
    if (second == std::string::npos) return nullptr;
    auto* m = new ControllerMapping;
    m->guid = line.substr(0, first);
    m->name = line.substr(first + 1, second - first - 1);
    // A line without a platform field counts as belonging to this platform; a later field
    // overrides it.
    m->platform = kThisPlatform;
    size_t at = second + 1;
    while (at < line.size()) {
        size_t end = line.find(',', at);
        if (end == std::string::npos) end = line.size();
        const std::string field = line.substr(at, end - at);
        at = end + 1;
        const size_t colon = field.find(':');
        // A field without a colon, an empty one included, ends the parsing; the bindings read so
        // far are kept.
        if (colon == std::string::npos) break;
        const std::string key = field.substr(0, colon);
        const std::string value = field.substr(colon + 1);
        if (strcasecmp(key.c_str(), "platform") == 0) {
            m->platform = PlatformOf(value);
            continue;
        }
        // An empty value leaves the element unbound, or with the binding an earlier field gave it.
        if (value.empty()) continue;
        for (int32_t e = 0; e < kMapElementCount; ++e) {
            if (strcasecmp(key.c_str(), kElementNames[e]) == 0) {
                ParseValue(m->bindings[e], value);
                break;
            }
        }
    }
    return m;
}

// Unbound elements are left out and the sign and '~' flags are not written, so "+a2" comes back as
// "a2". The closing comma does no harm when the text is parsed again, since the field loop stops
// at the end of the line.
std::string MappingToString(const ControllerMapping& m)
{
    std::string out = m.guid + "," + m.name + ",platform:" + PlatformName(m.platform) + ",";
    for (int32_t e = 0; e < kMapElementCount; ++e) {
        const MappingBinding& b = m.bindings[e];
        if (b.kind == kBindNone) continue;
        out += kElementNames[e];
        out += ':';
        if (b.kind == kBindAxis) out += "a" + std::to_string(b.index);
        else if (b.kind == kBindButton) out += "b" + std::to_string(b.index);
        else out += "h" + std::to_string(b.index) + "." + std::to_string(b.hatMask);
        out += ',';
    }
    return out;
}

void AddMappingEntry(ControllerMapping* mapping)
{
    // The mark must be set because pads delete unmarked mappings when they drop them; from here on
    // the list holds the record.
    mapping->fromDatabase = 1;
    mapping->next = s_database;
    s_database = mapping;
}

int32_t AddMappingsFromText(const char* text, int64_t length)
{
    if (!text) return 0;
    // Works on a copy of exactly length bytes, so the text needs no terminator; a negative length
    // counts as empty.
    const std::string all(text, static_cast<size_t>(length < 0 ? 0 : length));
    int32_t added = 0;
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find_first_of("\r\n", at);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(at, end - at);
        // Skips a whole run of line ends, so "\r\n" and blank lines between entries produce no
        // empty lines.
        at = all.find_first_not_of("\r\n", end);
        if (at == std::string::npos) at = all.size();
        if (!line.empty() && line[0] == '#') continue;
        if (ControllerMapping* m = ParseMappingLine(line.c_str())) {
            AddMappingEntry(m);
            ++added;
        } else {
            g_LogConsole.Output("Unable to parse mapping string - %s\n", line.c_str());
        }
    }
    return added;
}

ControllerMapping* FindMappingByGuid(const uint8_t guid[16])
{
    char text[33];
    for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", guid[i]);
    // Entries for other platforms stay in the list and in the database text but never match here.
    // Letter case in the stored GUID does not matter.
    for (ControllerMapping* m = s_database; m; m = m->next)
        if (m->platform == kThisPlatform && strcasecmp(m->guid.c_str(), text) == 0) return m;
    return nullptr;
}

const char* MappingElementName(MappingElement element) { return kElementNames[element]; }

std::string MappingDatabaseText()
{
    std::string out;
    // Adding this text line by line to an empty database would reverse the order, and with it
    // which of two entries for one GUID is found first.
    for (const ControllerMapping* m = s_database; m; m = m->next) out += MappingToString(*m) + "\n";
    return out;
}
