// Run-time errors of scripts and built-ins. RaiseError reports a printf-style
// error by throwing the script exception; while errors are suppressed it only
// sets the error flag and returns.
#pragma once

extern bool g_ErrorsSuppressed;
extern bool g_ErrorFlag;

// The native exception that carries a script failure.
struct BRQVLException {
    char message[1024];
};

[[gnu::format(printf, 1, 2)]] void RaiseError(const char* format, ...);
void RaiseErrorText(const char* text);

// Last resort for an exception no script caught: report it and end the process.
[[noreturn]] void ReportUnhandledException(const BRQVLException& e);

// The memory manager's fatal-error hook as the runner installs it.
void MemoryFailureToRaiseError(const char* message, int code);
