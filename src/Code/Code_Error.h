// Run-time errors of scripts and built-ins: RaiseError and VMError build the
// report (context header, position, call stack), pack it into the script
// exception struct and throw it as BRQVLException. Also the last-resort
// report of an uncaught exception and the recording of shown errors.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Code/Code_Value.h"

struct VMExecContext;

extern bool g_ErrorsSuppressed;
extern bool g_ErrorFlag;
extern bool g_ErrorOccurred;
extern bool g_FatalErrorShown;
extern RefString* g_LastErrorText;
// Stored by exception_unhandled_handler; undefined when none.
extern RValue g_UnhandledExceptionHandler;

// The native exception that carries a script failure: a thrown script value,
// or a run-time error's report, whose "BRQVLException" struct is made only
// when a script or a report wants it (ToValue), so that errors raised where no
// script can catch them allocate no collector objects.
struct BRQVLException {
    RValue value;  // the thrown value; undefined for a report not yet made a value
    char message[1024];
    bool isReport = false;
    std::string longMessage;
    std::string script;
    int32_t line = 0;
    std::vector<std::string> stacktrace;

    BRQVLException();
    // A thrown script value; message receives its text when it is a string.
    explicit BRQVLException(const RValue& thrown);
    // The thrown value: for a report, a new exception struct.
    RValue ToValue() const;
};

// Not [[noreturn]]: throws BRQVLException, or RETURNS when errors are
// suppressed (g_ErrorsSuppressed), having set g_ErrorFlag. Every caller must
// go on with its fallback value after the call.
[[gnu::format(printf, 1, 2)]] void RaiseError(const char* format, ...);
// An internal check that found the interpreter's own state damaged: no script
// may go on, so this reports and ends the process with status 1.
[[noreturn]] void FatalInternalError(const char* text);
// RaiseError of a fixed text; returns when errors are suppressed.
void RaiseErrorText(const char* text);
// The interpreter's RaiseError: throws, or RETURNS when errors are suppressed
// (the running code then ends after the instruction).
[[gnu::format(printf, 2, 3)]] void VMError(VMExecContext* context, const char* format, ...);
// VMError for a runaway recursion: the report lists the 20 innermost and the
// 20 outermost frames of each run and how many it left out between them.
[[gnu::format(printf, 2, 3)]] void VMErrorShortStack(VMExecContext* context, const char* format, ...);
// Builds the report texts; with show false it throws, with show true it shows
// the error (ShowError) and returns.
void ReportErrorWithCallStack(const char* message, bool fatal, bool show);
// The exception struct into result; frees the stack-line texts.
void MakeExceptionValue(RValue* result, const char* message, const char* longMessage, const char* script, int32_t line,
                        char** stackLines, int32_t count);

// Last resort for an exception no script caught: report it and end the process.
[[noreturn]] void ReportUnhandledException(const BRQVLException& e);
[[noreturn]] void ReportUnhandledException(const RValue& value);

// Always returns: a fatal error only requests the quit, which the frame loop carries out.
void ShowError(const char* text, bool fatal);
// One line "name:line\n" per running position, innermost first (heap copy).
char* GetCallStackText();
// "name:line" per running position (just "name" without debug
// information), innermost first, at most maxEntries of them.
std::vector<std::string> GetCallStackEntries(int32_t maxEntries);
[[gnu::format(printf, 1, 2)]] void ConsolePrintf(const char* format, ...);
// Stops the process when a call-frame record of a running context is damaged.
void ValidateCallFrames();

// What the report needs from the layers above (events, rooms, options, the
// window). Each defaults to what a runner without that layer does; never null.
struct ErrorReportHooks {
    int32_t (*eventType)() = [] { return 0; };    // CurrentEventType
    int32_t (*eventNumber)() = [] { return 0; };  // CurrentEventNumber
    const char* (*eventName)(int32_t type, int32_t number) = [](int32_t, int32_t) { return ""; };
    const char* (*eventObjectName)() = [] { return ""; };
    const char* (*timelineName)() = [] { return ""; };
    const char* (*roomName)() = [] { return ""; };
    bool (*abortOnError)() = [] { return false; };
    bool (*showErrors)() = [] { return true; };
    bool (*headless)() = [] { return false; };
    // Modal dialog; returns true to abort. No window: nothing shown, no abort.
    bool (*showDialog)(const char* text, bool canIgnore) = [](const char*, bool) { return false; };
    void (*clearInput)() = [] {};
    void (*requestQuit)() = [] {};
    // A connected debugger gets the report and holds the game until it resumes.
    void (*debuggerStop)(const char* text) = [](const char*) {};
    // Before the process ends; tests replace it (and throw) to observe the status.
    void (*exit)(int status) = [](int) {};
};
extern ErrorReportHooks g_ErrorReportHooks;

// The memory manager's fatal-error hook as the runner installs it: RaiseError,
// so it returns when errors are suppressed (the allocation then yields null).
void MemoryFailureToRaiseError(const char* message, int code);
