// Run-time errors of scripts and built-ins. RaiseError reports a printf-style
// error; while errors are suppressed it only sets the error flag and returns.
#pragma once

extern bool g_ErrorsSuppressed;
extern bool g_ErrorFlag;

void RaiseError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void RaiseErrorText(const char* text);

// The memory manager's fatal-error hook as the runner installs it.
void MemoryFailureToRaiseError(const char* message, int code);
