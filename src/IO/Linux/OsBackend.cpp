// The operating-system back-end of the Linux layer: what the OS built-ins ask
// of the machine. Nothing here changes the process locale.
#include "IO/Linux/OsBackend.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "IO/Linux/DeviceId.h"
#include "Platform/Console.h"
#include "Support/Digest.h"

namespace {
// A copy: the caller's text need not outlive the call.
std::string g_Opener;

// The name setlocale(LC_ALL, "") would select for the character
// categories, found without touching the process locale: LC_ALL, then
// LC_CTYPE, then LANG; the C locale when none is set.
std::string EnvironmentLocaleName()
{
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "C";
}
}  // namespace

std::string GetOsLanguage()
{
    const std::string name = EnvironmentLocaleName();
    // A name the C library cannot load is what makes setlocale fail.
    locale_t loc = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
    if (!loc) return "en";
    freelocale(loc);
    std::string language = "en";
    language[0] = name[0];
    if (name.size() > 1) language[1] = name[1];
    else language.resize(1);
    return language;
}

const char* GetOsRegion() { return "us"; }

double GetOsVersion()
{
    FILE* pipe = popen("lsb_release -r", "r");
    if (!pipe) return -1;
    char line[256] = "";
    char last[256] = "";
    while (std::fgets(line, sizeof line, pipe)) std::memcpy(last, line, sizeof last);
    pclose(pipe);
    const char* p = last;
    while (*p && static_cast<unsigned char>(*p) > '9') ++p;
    return std::strtod(p, nullptr);
}

std::string HmacSha1Hex(const std::string& key, const std::string& message)
{
    uint8_t block[64] = {};
    if (key.size() > sizeof block) {
        Sha1Context c;
        Sha1Reset(&c);
        Sha1Input(&c, key.data(), key.size());
        Sha1Result(&c, block);
    } else {
        std::memcpy(block, key.data(), key.size());
    }
    uint8_t inner[64], outer[64];
    for (int i = 0; i < 64; ++i) {
        inner[i] = block[i] ^ 0x36;
        outer[i] = block[i] ^ 0x5c;
    }
    uint8_t digest[20];
    Sha1Context c;
    Sha1Reset(&c);
    Sha1Input(&c, inner, sizeof inner);
    Sha1Input(&c, message.data(), message.size());
    Sha1Result(&c, digest);
    Sha1Reset(&c);
    Sha1Input(&c, outer, sizeof outer);
    Sha1Input(&c, digest, sizeof digest);
    Sha1Result(&c, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

std::string GetScriptDeviceId(const std::string& appKey)
{
    const std::string raw = GetDeviceId();
    if (raw == kNoDeviceId) return raw;
    return HmacSha1Hex(appKey, raw);
}

void SetUrlOpenerForTests(const char* path) { g_Opener = path ? path : ""; }

bool OpenUrl(const char* target)
{
    if (!target || !*target || target[0] == '-') {
        g_LogConsole.Output("url_open: refused a target that is empty or starts with '-'\n");
        return false;
    }
    const char* opener = g_Opener.empty() ? "/usr/bin/xdg-open" : g_Opener.c_str();
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // Only async-signal-safe calls from here: the runner has threads.
        if (fork() == 0) {
            char* const argv[] = {const_cast<char*>(target), const_cast<char*>(target), nullptr};
            execvp(opener, argv);
            _exit(127);
        }
        _exit(0);
    }
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return true;
}
