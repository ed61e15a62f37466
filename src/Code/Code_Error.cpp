#include "Code/Code_Error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "Platform/Console.h"

bool g_ErrorsSuppressed = false;
bool g_ErrorFlag = false;

void RaiseError(const char* format, ...)
{
    if (g_ErrorsSuppressed) {
        g_ErrorFlag = true;
        return;
    }
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // No script can catch an error yet: report it and end the game.
    g_LogConsole.Output("ERROR!!! :: %s\n", text);
    fflush(stdout);
    _Exit(1);
}

void RaiseErrorText(const char* text) { RaiseError("%s", text); }

void MemoryFailureToRaiseError(const char* message, int /*code*/) { RaiseError("%s", message); }
