#include "IO/Linux/FileAreas.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "IO/Linux/SandboxAllowList.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "Run/Run_Settings.h"
#include "Support/Linux/PathOps.h"

namespace {

constexpr char kBundlePrefix[] = "assets/";
constexpr size_t kPathMax = 4096;

Mutex& AreaMutex()
{
    static Mutex m("FileAreasMutex");
    return m;
}

// Formed once under the lock, read lock-free after the flag is published.
char s_exePath[kPathMax];
std::atomic<bool> s_exeReady{false};
char s_savePrefix[kPathMax];
std::atomic<bool> s_saveReady{false};
std::atomic<bool> s_badProjectLogged{false};

bool StartsWith(const char* text, const char* prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The C locale's tolower: only A-Z change, so every UTF-8 sequence is kept.
void AppendLower(std::string& out, const char* text)
{
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

// A name that stays below the root it is appended to: not absolute, no "..".
bool StaysInside(const char* rest)
{
    if (rest[0] == '/' || rest[0] == '\\') return false;
    const char* p = rest;
    while (*p) {
        const char* start = p;
        while (*p && *p != '/' && *p != '\\') ++p;
        if (p - start == 2 && start[0] == '.' && start[1] == '.') return false;
        if (*p) ++p;
    }
    return true;
}

int Finish(char* dest, size_t size, std::string& out)
{
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    if (out.size() + 1 > size) {
        dest[0] = '\0';
        return -1;
    }
    memcpy(dest, out.c_str(), out.size() + 1);
    return 0;
}

int Refuse(char* dest)
{
    dest[0] = '\0';
    return -1;
}

// A project name must name one folder below ~/.config.
bool UsableProjectName(const char* name)
{
    if (!name || !name[0] || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    return strpbrk(name, "/\\") == nullptr;
}

// Why no save area could be formed, for the line that reports a refused write.
std::string NoSaveAreaReason()
{
    const char* home = getenv("HOME");
    const char* project = Run_GetProjectName();
    if (!home) return "HOME is not set";
    if (!home[0]) return "HOME is empty";
    if (!project || !project[0]) return "the game names no project";
    if (!UsableProjectName(project)) return std::string("the project name \"") + project + "\" cannot name a folder";
    return "the save path is too long";
}

bool PathExists(const char* path)
{
    struct stat st{};
    return stat(path, &st) == 0;
}

} // namespace

const char* GetExecutablePath()
{
    if (s_exeReady.load(std::memory_order_acquire)) return s_exePath;
    MutexHold hold(&AreaMutex());
    if (!s_exeReady.load(std::memory_order_relaxed)) {
        char link[kPathMax];
        const ssize_t n = readlink("/proc/self/exe", link, sizeof link - 1);
        link[n > 0 ? n : 0] = '\0';
        g_LogConsole.Output("ExeName= %s\n", link);
        memcpy(s_exePath, link, strlen(link) + 1);
        s_exeReady.store(true, std::memory_order_release);
    }
    return s_exePath;
}

const char* GetBundlePrefix() { return kBundlePrefix; }

const char* GetSavePrefix()
{
    if (s_saveReady.load(std::memory_order_acquire)) return s_savePrefix;
    MutexHold hold(&AreaMutex());
    if (s_saveReady.load(std::memory_order_relaxed)) return s_savePrefix;
    const char* home = getenv("HOME");
    const char* project = Run_GetProjectName();
    if (!home || !home[0] || !project || !project[0]) return "";
    if (!UsableProjectName(project)) {
        if (!s_badProjectLogged.exchange(true)) {
            g_LogConsole.Output("Error: the project name \"%s\" cannot name a save folder\n", project);
        }
        return "";
    }
    const int n = snprintf(s_savePrefix, sizeof s_savePrefix, "%s/.config/%s//", home, project);
    if (n < 0 || static_cast<size_t>(n) >= sizeof s_savePrefix) {
        s_savePrefix[0] = '\0';
        return "";
    }
    char dirs[kPathMax];
    memcpy(dirs, s_savePrefix, static_cast<size_t>(n) + 1);
    CreateDirectoryRecursive(dirs);
    g_LogConsole.Output("SavePrePend %s \n", s_savePrefix);
    s_saveReady.store(true, std::memory_order_release);
    return s_savePrefix;
}

int MakeSavePath(char* dest, size_t size, const char* name)
{
    if (!dest || size == 0) return -1;
    if (!name) return Refuse(dest);
    const char* prefix = GetSavePrefix();
    const char* work = Run_GetWorkingDirectory();
    std::string out;
    if (work[0] && StartsWith(name, work)) {
        const char* rest = name + strlen(work);
        if (!StaysInside(rest)) return Refuse(dest);
        out = prefix;
        AppendLower(out, rest);
    } else if (StartsWith(name, prefix)) {
        // With no save prefix yet every name lands here, relative to the
        // working directory.
        const char* rest = name + strlen(prefix);
        if (!StaysInside(rest)) return Refuse(dest);
        out = prefix;
        AppendLower(out, rest);
    } else if (Run_GetSandboxOff()) {
        out = name;
    } else if (SandboxAllowList_Match(name)) {
        char normal[kPathMax];
        if (!NormalisePath(name, normal, sizeof normal)) return Refuse(dest);
        out = normal;
    } else {
        if (!StaysInside(name)) return Refuse(dest);
        out = prefix;
        AppendLower(out, name);
    }
    if (out.empty()) {
        dest[0] = '\0';
        return 0;
    }
    return Finish(dest, size, out);
}

int MakeBundlePath(char* dest, size_t size, const char* name)
{
    if (!dest || size == 0) return -1;
    if (!name) return Refuse(dest);
    const char* work = Run_GetWorkingDirectory();
    const char* rest = (work[0] && StartsWith(name, work)) ? name + strlen(work) : name;
    if (!StaysInside(rest)) return Refuse(dest);
    std::string out = kBundlePrefix;
    AppendLower(out, rest);
    return Finish(dest, size, out);
}

char* ReadWholeFile(const char* path, int32_t* size)
{
    if (size) *size = 0;
    if (!path) return nullptr;
    FILE* f = fopen(path, "rb");
    if (!f) return nullptr;
    struct stat st{};
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        fclose(f);
        return nullptr;
    }
    setvbuf(f, nullptr, _IOFBF, 32768);
    long end = -1;
    if (fseek(f, 0, SEEK_END) == 0) end = ftell(f);
    if (end < 0 || end > INT32_MAX - 1 || fseek(f, 0, SEEK_SET) != 0) {
        g_LogConsole.Output("Error: cannot read %s: size unknown or above 2 GB\n", path);
        fclose(f);
        return nullptr;
    }
    const int32_t length = static_cast<int32_t>(end);
    char* buffer = static_cast<char*>(BR_ALLOC_NOCLEAR(static_cast<uint64_t>(length) + 1));
    if (!buffer) {
        fclose(f);
        return nullptr;
    }
    buffer[length] = '\0';
    int32_t done = 0;
    while (done < length) {
        const size_t want = static_cast<size_t>(length - done);
        const size_t got = fread(buffer + done, 1, want, f);
        if (got < want) printf("read underflow detected");
        if (got == 0) break;
        done += static_cast<int32_t>(got);
    }
    fclose(f);
    if (done < length) {
        g_LogConsole.Output("Error: short read of %s (%d of %d bytes)\n", path, done, length);
        MemoryManager::Free(buffer);
        return nullptr;
    }
    if (size) *size = length;
    return buffer;
}

char* ReadSaveFile(const char* name, int32_t* size)
{
    char path[kPathMax];
    if (size) *size = 0;
    if (MakeSavePath(path, sizeof path, name) != 0) return nullptr;
    return ReadWholeFile(path, size);
}

char* ReadBundleFile(const char* name, int32_t* size)
{
    char path[kPathMax];
    if (size) *size = 0;
    if (MakeBundlePath(path, sizeof path, name) != 0) return nullptr;
    return ReadWholeFile(path, size);
}

bool WriteSaveFile(const char* name, const void* data, int64_t length)
{
    // Without a save area every name would land beside the executable, where
    // the game's own package and options are.
    if (!GetSavePrefix()[0]) {
        g_LogConsole.Output("Error: %s not written: there is no save area (%s)\n", name ? name : "",
                            NoSaveAreaReason().c_str());
        return false;
    }
    char path[kPathMax];
    if (MakeSavePath(path, sizeof path, name) != 0 || !path[0] || length < 0 || (length > 0 && !data)) return false;
    CreateParentDirectories(path);
    FILE* f = fopen(path, "wb");
    if (!f) return false;
    const char* bytes = static_cast<const char*>(data);
    int64_t done = 0;
    while (done < length) {
        const size_t got = fwrite(bytes + done, 1, static_cast<size_t>(length - done), f);
        if (got == 0) break;
        done += static_cast<int64_t>(got);
    }
    const bool closed = fclose(f) == 0;
    if (done < length || !closed) {
        g_LogConsole.Output("Error: writing %s failed (%lld of %lld bytes written)\n", path, static_cast<long long>(done),
                            static_cast<long long>(length));
        return false;
    }
    return true;
}

bool SaveFileExists(const char* name)
{
    char path[kPathMax];
    return MakeSavePath(path, sizeof path, name) == 0 && path[0] && PathExists(path);
}

bool RemoveSaveFile(const char* name)
{
    char path[kPathMax];
    return MakeSavePath(path, sizeof path, name) == 0 && path[0] && remove(path) == 0;
}

bool BundleFileExists(const char* name)
{
    char path[kPathMax];
    return MakeBundlePath(path, sizeof path, name) == 0 && PathExists(path);
}

void FileAreas_ResetForTests()
{
    MutexHold hold(&AreaMutex());
    s_exeReady.store(false, std::memory_order_release);
    s_saveReady.store(false, std::memory_order_release);
    s_badProjectLogged.store(false);
    s_exePath[0] = '\0';
    s_savePrefix[0] = '\0';
}
