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
    BRQVLException e;
    va_list args;
    va_start(args, format);
    vsnprintf(e.message, sizeof e.message, format, args);
    va_end(args);
    throw e;
}

void RaiseErrorText(const char* text) { RaiseError("%s", text); }

void ReportUnhandledException(const BRQVLException& e)
{
    g_ErrorsSuppressed = true;
    g_LogConsole.Output("ERROR!!! :: %s\n", e.message);
    fflush(stdout);
    _Exit(1);
}

void MemoryFailureToRaiseError(const char* message, int /*code*/) { RaiseError("%s", message); }
