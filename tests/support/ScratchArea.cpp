/*
 * Backs test helpers whose objects change process-wide things and undo them when they go out of
 * scope. Each constructor records or creates what its destructor restores or removes, so nested
 * guards have to end in reverse order, as locals do. Console text lands in one buffer shared by
 * the whole process and guarded by a mutex.
 */
#include "support/ScratchArea.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "Platform/Console.h"

namespace {
std::mutex s_logMutex;
std::string s_log;

void Collect(const char* text)
{
    std::lock_guard<std::mutex> hold(s_logMutex);
    s_log += text;
}
} // namespace

ScratchDir::ScratchDir()
{
    // mkdtemp replaces the six X characters in place, so the template must be a writable string
    // and holds the real name afterwards.
    std::string pattern = std::filesystem::temp_directory_path().string() + "/runner-files-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

ScratchDir::~ScratchDir()
{
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void ScratchDir::Put(const std::string& relative, const std::string& bytes) const
{
    const std::filesystem::path p = At(relative);
    std::filesystem::create_directories(p.parent_path());
    FILE* f = fopen(p.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + p.string());
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

bool SlurpFile(const std::string& path, std::string& out)
{
    out.clear();
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return true;
}

bool PathIsDirectory(const std::string& path)
{
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

CwdGuard::CwdGuard(const std::string& dir)
{
    m_old = std::filesystem::current_path().string();
    std::filesystem::current_path(dir);
}

CwdGuard::~CwdGuard()
{
    std::error_code ec;
    std::filesystem::current_path(m_old, ec);
}

EnvGuard::EnvGuard(const char* name, const char* value) : m_name(name)
{
    const char* old = getenv(name);
    // Kept apart from m_old so that a variable set to an empty text comes back empty instead of
    // being removed.
    m_had = old != nullptr;
    if (old) m_old = old;
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

EnvGuard::~EnvGuard()
{
    if (m_had) {
        setenv(m_name.c_str(), m_old.c_str(), 1);
    } else {
        unsetenv(m_name.c_str());
    }
}

LogCapture::LogCapture()
{
    // Emptied before the hook is set, so text from an earlier capture does not show up in this
    // one.
    Clear();
    SetConsoleForwardHook(Collect);
}

LogCapture::~LogCapture() { SetConsoleForwardHook(nullptr); }

std::string LogCapture::Text() const
{
    std::lock_guard<std::mutex> hold(s_logMutex);
    return s_log;
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> hold(s_logMutex);
    s_log.clear();
}
