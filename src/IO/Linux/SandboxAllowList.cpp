// The paths the player granted outside the save area, matched after lexical
// normalisation a whole path component at a time.
#include "IO/Linux/SandboxAllowList.h"

#include <cstring>
#include <string>
#include <vector>

#include "Platform/Mutex.h"
#include "Support/Utf8.h"

namespace {

// Keeps one process-wide list of granted paths and answers whether a queried path is covered by an
// entry. Adding and querying run their argument through the same Normalise, so both sides compare
// in one form; a path that fails there or comes out empty is neither stored nor matched. The list
// is touched only under ListMutex, which is taken after the normalising is done.
struct Entry {
    std::string path;
    bool prefix;
};

Mutex& ListMutex()
{
    static Mutex m("SandboxAllowList");
    return m;
}

std::vector<Entry>& Entries()
{
    static std::vector<Entry> entries;
    return entries;
}

// Works on the text alone: "/a//b/./c/../d" keeps the parts a, b and d and gives "/a/b/d".
bool Normalise(const char* path, std::string& out)
{
    out.clear();
    if (!path) return false;
    const bool absolute = path[0] == '/' || path[0] == '\\';
    std::vector<std::string> parts;
    const char* p = path;
    while (*p) {
        while (*p == '/' || *p == '\\') ++p;
        const char* start = p;
        while (*p && *p != '/' && *p != '\\') ++p;
        const std::string part(start, static_cast<size_t>(p - start));
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // With nothing left to remove the whole path fails, absolute or not: "a/../../b" is
            // refused and does not become "b".
            if (parts.empty()) return false;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    // Separators go only between parts, so the bare root "/" is the one result that ends in a
    // slash.
    if (absolute) out.assign(1, '/');
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '/';
        out += parts[i];
    }
    return true;
}

// A prefix entry covers itself and what lies below it, in the same letter
// case; an exact entry covers its own path in any letter case.
bool Covers(const Entry& e, const std::string& path)
{
    if (!e.prefix) return Utf8CompareNoCase(path.c_str(), e.path.c_str()) == 0;
    if (path == e.path) return true;
    if ( path.size() <= e.path.size() || path.compare(0, e.path.size(), e.path) != 0) return false;
    // The entry "/home/a" covers "/home/a/b", where path[7] is '/', but not "/home/ab". The first
    // test is for the root entry, which already ends in its separator.
    return e.path.back() == '/' || path[e.path.size()] == '/';
}

} // namespace

bool NormalisePath(const char* path, char* out, size_t outSize)
{
    std::string normal;
    if (!Normalise(path, normal) || !out || normal.size() + 1 > outSize) return false;
    memcpy(out, normal.c_str(), normal.size() + 1);
    return true;
}

bool SandboxAllowList_Add(const char* path, bool prefix)
{
    std::string normal;
    if (!Normalise(path, normal) || normal.empty()) return false;
    MutexHold hold(&ListMutex());
    Entries().push_back({normal, prefix});
    return true;
}

void SandboxAllowList_Clear()
{
    MutexHold hold(&ListMutex());
    Entries().clear();
}

namespace {

bool Match(const char* path, bool prefixesOnly)
{
    std::string normal;
    if (!Normalise(path, normal) || normal.empty()) return false;
    MutexHold hold(&ListMutex());
    for (const Entry& e : Entries()) {
        if ((e.prefix || !prefixesOnly) && Covers(e, normal)) return true;
    }
    return false;
}

} // namespace

bool SandboxAllowList_Match(const char* path) { return Match(path, false); }

bool SandboxAllowList_MatchPrefix(const char* path) { return Match(path, true); }
