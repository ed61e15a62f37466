// Test helpers for code that touches files: a scratch directory removed at the
// end, guards that switch the working directory or an environment variable
// for one test, and a capture of the log console's lines.
#pragma once
#include <string>

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string At(const std::string& relative) const { return m_path + "/" + relative; }
    // Writes bytes to a path below the directory, creating its folders.
    void Put(const std::string& relative, const std::string& bytes) const;

private:
    std::string m_path;
};

// Reads a whole file with the C library; false when it cannot be opened.
bool SlurpFile(const std::string& path, std::string& out);
bool PathIsDirectory(const std::string& path);

class CwdGuard {
public:
    explicit CwdGuard(const std::string& dir);
    ~CwdGuard();
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;

private:
    std::string m_old;
};

// value null: unset the variable for the guard's lifetime.
class EnvGuard {
public:
    EnvGuard(const char* name, const char* value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_had;
};

// Collects what the log console prints while it lives (one at a time).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string Text() const;
    void Clear();
};
