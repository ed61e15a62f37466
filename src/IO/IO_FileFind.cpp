// The file search behind file_find_first/next/close: glob matches of the
// mask in the save and bundle areas, names converted to UTF-8, duplicates and
// names reached through links that leave the save area left out.
#include "IO/IO_FileFind.h"

#include <glob.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "IO/Linux/FileAreas.h"

namespace {
// The file search: names found by file_find_first, handed out one by one.
std::vector<std::string> s_found;
size_t s_cursor = 0;
bool s_searching = false;

// The name in UTF-8, from the character set that LANG names after its ".";
// unchanged when LANG names none, or the conversion is not possible.
std::string ToUtf8(const std::string& name)
{
    const char* lang = getenv("LANG");
    const char* dot = lang ? strchr(lang, '.') : nullptr;
    if (!dot || !dot[1]) return name;
    std::string charset(dot + 1);
    const size_t at = charset.find('@');
    if (at != std::string::npos) charset.resize(at);
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return name;
    std::string out(name.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(name.data());
    size_t inLeft = name.size();
    char* put = out.data();
    size_t outLeft = out.size();
    const size_t rc = iconv(cd, &in, &inLeft, &put, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return name;
    out.resize(out.size() - outLeft);
    return out;
}

void AddMatches(const std::string& pattern)
{
    if (pattern.empty()) return;
    glob_t g{};
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; ++i) {
            const char* path = g.gl_pathv[i];
            // A save-area match reached through a link that leaves the area
            // is not the game's to see.
            if (!GamePathKind(path, nullptr)) continue;
            const char* slash = strrchr(path, '/');
            const std::string name = ToUtf8(slash ? slash + 1 : path);
            if (name == "." || name == "..") continue;
            bool seen = false;
            for (const auto& f : s_found) seen = seen || f == name;
            if (!seen) s_found.push_back(name);
        }
    }
    globfree(&g);
}

} // namespace

const char* FileFind_First(const std::string& savePattern, const std::string& bundlePattern)
{
    s_found.clear();
    s_cursor = 0;
    s_searching = false;
    AddMatches(savePattern);
    AddMatches(bundlePattern);
    if (s_found.empty()) return "";
    s_searching = true;
    return s_found[0].c_str();
}

const char* FileFind_Next()
{
    if (!s_searching || s_cursor + 1 >= s_found.size()) {
        if (s_searching) s_cursor = s_found.size();
        return "";
    }
    return s_found[++s_cursor].c_str();
}

void FileFind_Close()
{
    s_found.clear();
    s_cursor = 0;
    s_searching = false;
}
