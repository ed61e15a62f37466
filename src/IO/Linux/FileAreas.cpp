// The bundle and save areas: mapping every game file name into one of them
// (refusing names that would leave it) and whole-file reads and writes.
#include "IO/Linux/FileAreas.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "IO/Linux/SandboxAllowList.h"
#include "IO/Run_Settings.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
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

// ---------------------------------------------------------------- links in the save area
//
// Anyone who can write the save area can plant links in it, so a save-area
// path is first resolved against the real save root: every link it passes
// must end inside the area, and what comes out is a path below the root that
// holds no link. That path is then walked from a descriptor of the root one
// component at a time with O_NOFOLLOW, so a link swapped in afterwards makes
// the open fail instead of leading out.

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0) close(fd);
    }
};

enum class Where { Outside, Inside, Refused };

// A save-area path below its real root: rel holds no link ("" is the root).
struct Resolved {
    std::string root;
    std::string rel;
};

bool Below(const std::string& root, const std::string& path)
{
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            (root == "/" || path[root.size()] == '/'));
}

std::vector<std::string> Components(const char* text)
{
    std::vector<std::string> parts;
    const char* p = text;
    while (*p) {
        const char* start = p;
        while (*p && *p != '/') ++p;
        const std::string part(start, static_cast<size_t>(p - start));
        if (!part.empty() && part != ".") parts.push_back(part);
        if (*p) ++p;
    }
    return parts;
}

// Paths outside the save area (the bundle, granted paths, no save area yet)
// are Outside and opened as given. followLast: a link as the last component
// is resolved too; otherwise it stays as it is (removing or renaming a link
// touches the link only).
Where ResolveSavePath(const char* path, bool followLast, Resolved& out)
{
    const char* prefix = GetSavePrefix();
    if (!path || !prefix[0] || !StartsWith(path, prefix)) return Where::Outside;
    char real[PATH_MAX];
    if (!realpath(prefix, real)) {
        // Removed since it was made: made again, as writes always did.
        char dirs[kPathMax];
        snprintf(dirs, sizeof dirs, "%s", prefix);
        if (errno != ENOENT || !CreateDirectoryRecursive(dirs) || !realpath(prefix, real)) return Where::Refused;
    }
    out.root = real;
    const std::vector<std::string> parts = Components(path + strlen(prefix));
    for (const std::string& part : parts) {
        if (part == "..") return Where::Refused;
    }
    std::string at = out.root;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string next = (at == "/" ? "" : at) + "/" + parts[i];
        struct stat st{};
        if (lstat(next.c_str(), &st) != 0) {
            if (errno != ENOENT) return Where::Refused;
            // Missing from here on: nothing below can be a link yet.
            for (size_t j = i; j < parts.size(); ++j) at += "/" + parts[j];
            break;
        }
        if (!S_ISLNK(st.st_mode) || (i + 1 == parts.size() && !followLast)) {
            at = next;
            continue;
        }
        // A link that dangles cannot be checked, and writing through it
        // would create its target wherever that is.
        if (!realpath(next.c_str(), real) || !Below(out.root, real)) return Where::Refused;
        at = real;
    }
    out.rel = at.size() > out.root.size() ? at.substr(out.root.size() + (out.root == "/" ? 0 : 1)) : "";
    return Where::Inside;
}

// The directory rel names below the root, walked without following links,
// made when missing and create is set; -1 when it cannot be reached.
int OpenDirectoryBelow(const std::string& root, const std::vector<std::string>& parts, size_t count, bool create)
{
    int dir = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; i < count && dir >= 0; ++i) {
        const char* name = parts[i].c_str();
        int next = openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && create) {
            if (mkdirat(dir, name, 0775) != 0 && errno != EEXIST) {
                close(dir);
                return -1;
            }
            next = openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        close(dir);
        dir = next;
    }
    return dir;
}

// The directory that holds a path's last component, and that component;
// -1 when refused or unreachable. Outside paths open their directory as given.
int OpenParent(const char* path, bool followLast, std::string& last)
{
    Resolved r;
    const Where where = ResolveSavePath(path, followLast, r);
    if (where == Where::Refused) {
        errno = EACCES;
        return -1;
    }
    if (where == Where::Outside) {
        if (!path) return -1;
        const char* slash = strrchr(path, '/');
        last = slash ? slash + 1 : path;
        const std::string dir = slash ? std::string(path, static_cast<size_t>(slash - path) + 1) : ".";
        return open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    const std::vector<std::string> parts = Components(r.rel.c_str());
    if (parts.empty()) {
        errno = EISDIR;
        return -1;
    }
    last = parts.back();
    return OpenDirectoryBelow(r.root, parts, parts.size() - 1, false);
}

} // namespace

int OpenGameFile(const char* path, int flags, mode_t mode)
{
    Resolved r;
    const Where where = ResolveSavePath(path, true, r);
    if (where == Where::Refused) {
        errno = EACCES;
        return -1;
    }
    if (where == Where::Outside) return path ? open(path, flags | O_CLOEXEC, mode) : -1;
    const std::vector<std::string> parts = Components(r.rel.c_str());
    if (parts.empty()) return OpenDirectoryBelow(r.root, parts, 0, false);
    const int dir = OpenDirectoryBelow(r.root, parts, parts.size() - 1, false);
    if (dir < 0) return -1;
    FdCloser closer{dir};
    return openat(dir, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool GamePathKind(const char* path, bool* isDirectory)
{
    if (isDirectory) *isDirectory = false;
    Resolved r;
    const Where where = ResolveSavePath(path, true, r);
    if (where == Where::Refused) return false;
    struct stat st{};
    if (where == Where::Outside) {
        if (!path || stat(path, &st) != 0) return false;
    } else {
        const std::vector<std::string> parts = Components(r.rel.c_str());
        const int dir = OpenDirectoryBelow(r.root, parts, parts.empty() ? 0 : parts.size() - 1, false);
        if (dir < 0) return false;
        FdCloser closer{dir};
        if (fstatat(dir, parts.empty() ? "." : parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    }
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

bool CreateGameDirectories(const char* path, bool includeLast)
{
    Resolved r;
    const Where where = ResolveSavePath(path, true, r);
    if (where == Where::Refused) return false;
    if (where == Where::Outside) {
        if (!path) return false;
        if (!includeLast) return CreateParentDirectories(path);
        std::string copy = path;
        return CreateDirectoryRecursive(copy.data());
    }
    std::vector<std::string> parts = Components(r.rel.c_str());
    // Without the last component, the file's name, unless the path ends in
    // a separator and so names a folder.
    const size_t length = strlen(path);
    if (!includeLast && !parts.empty() && length && path[length - 1] != '/') parts.pop_back();
    const int dir = OpenDirectoryBelow(r.root, parts, parts.size(), true);
    if (dir < 0) return false;
    close(dir);
    return true;
}

bool RemoveGameFile(const char* path)
{
    std::string last;
    const int dir = OpenParent(path, false, last);
    if (dir < 0) return false;
    FdCloser closer{dir};
    if (unlinkat(dir, last.c_str(), 0) == 0) return true;
    return errno == EISDIR && unlinkat(dir, last.c_str(), AT_REMOVEDIR) == 0;
}

bool RenameGameFile(const char* from, const char* to)
{
    std::string fromLast, toLast;
    const int fromDir = OpenParent(from, false, fromLast);
    if (fromDir < 0) return false;
    FdCloser fromCloser{fromDir};
    const int toDir = OpenParent(to, false, toLast);
    if (toDir < 0) return false;
    FdCloser toCloser{toDir};
    return renameat(fromDir, fromLast.c_str(), toDir, toLast.c_str()) == 0;
}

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

char* ReadWholeFile(const char* path, int32_t* size, int32_t maxBytes)
{
    if (size) *size = 0;
    if (!path) return nullptr;
    // Not blocking: a pipe planted under a file's name must not hang the
    // open; it is refused below as not a regular file.
    const int fd = OpenGameFile(path, O_RDONLY | O_NONBLOCK);
    FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        return nullptr;
    }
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
    if (end > maxBytes) {
        g_LogConsole.Output("Error: cannot read %s: %ld bytes, more than the %d it may hold\n", path, end, maxBytes);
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

char* ReadSaveFile(const char* name, int32_t* size, int32_t maxBytes)
{
    char path[kPathMax];
    if (size) *size = 0;
    if (MakeSavePath(path, sizeof path, name) != 0) return nullptr;
    return ReadWholeFile(path, size, maxBytes);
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
    CreateGameDirectories(path, false);
    const int fd = OpenGameFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        return false;
    }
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
    return MakeSavePath(path, sizeof path, name) == 0 && path[0] && GamePathKind(path, nullptr);
}

bool RemoveSaveFile(const char* name)
{
    char path[kPathMax];
    return MakeSavePath(path, sizeof path, name) == 0 && path[0] && RemoveGameFile(path);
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
