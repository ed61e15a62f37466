// The log consoles: the log console (TConsole) always prints to standard
// output; the loader console (DummyConsole) swallows progress lines unless
// "-debugoutput" switched it to print like the log console.
#pragma once
#include <cstdarg>

class tagIConsole {
public:
    constexpr tagIConsole() = default;
    virtual ~tagIConsole() = default;
    virtual bool Query() { return true; }
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

class TConsole : public tagIConsole {
public:
    constexpr TConsole() = default;
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void OutputV(const char* format, va_list args);
};

class DummyConsole : public tagIConsole {
public:
    constexpr DummyConsole() = default;
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    // "-debugoutput": from now on print like the log console.
    void SetPrinting(bool on);
    bool Printing() const;
};

extern TConsole g_LogConsole;
extern DummyConsole g_LoaderConsole;

// Where the debugger link wants a copy of every log line. Null (nowhere) is
// kept rather than a no-op: without a receiver no line is formatted twice.
using ConsoleForwardHook = void (*)(const char* text);
void SetConsoleForwardHook(ConsoleForwardHook hook);
