// The log and loader consoles, and the hook that forwards their lines (to the
// debugger).
#include "Platform/Console.h"

#include <atomic>
#include <cstdio>

// Both consoles end in TConsole::OutputV, which gives a set hook the formatted text before
// printing and flushing it; DummyConsole gets there through g_LogConsole.
constinit TConsole g_LogConsole;
constinit DummyConsole g_LoaderConsole;

namespace {
std::atomic<bool> s_loaderPrints{false};
std::atomic<ConsoleForwardHook> s_forward{nullptr};
} // namespace

void SetConsoleForwardHook(ConsoleForwardHook hook) { s_forward.store(hook, std::memory_order_release); }

void TConsole::OutputV(const char* format, va_list args)
{
    // Loaded once, so a hook cleared by another thread after the test cannot become a null call.
    ConsoleForwardHook fwd = s_forward.load(std::memory_order_acquire);
    if (fwd) {
        // vsnprintf consumes the list it reads; vfprintf below still needs args intact.
        va_list copy;
        va_copy(copy, args);
        // The hook gets at most 4095 characters, while standard output gets the whole text.
        char text[4096];
        vsnprintf(text, sizeof text, format, copy);
        va_end(copy);
        fwd(text);
    }
    vfprintf(stdout, format, args);
    fflush(stdout);
}

void TConsole::Output(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    OutputV(format, args);
    va_end(args);
}

void DummyConsole::Output(const char* format, ...)
{
    if (!s_loaderPrints.load(std::memory_order_relaxed)) return;
    va_list args;
    va_start(args, format);
    g_LogConsole.OutputV(format, args);
    va_end(args);
}

// The flag is file-wide, so it switches every DummyConsole at once.
void DummyConsole::SetPrinting(bool on) { s_loaderPrints.store(on, std::memory_order_relaxed); }
bool DummyConsole::Printing() const { return s_loaderPrints.load(std::memory_order_relaxed); }
