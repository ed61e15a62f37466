// Physics as the runner core reaches it: debug mode's switch of assertion
// failures into script errors, with the context text added to them. The
// system's Box2D is built without its own checks, so the runner makes the
// ones whose failure would break the world itself and reports them here.
#include "Physics/Physics_Services.h"

#include <cstdio>
#include <cstring>

#include "Code/Code_Error.h"

namespace {
PhysicsAssertHandler s_handler = nullptr;
char s_context[512] = "";
} // namespace

void Physics_EnableAssertErrors()
{
    s_handler = Physics_AssertHandler;
    s_context[0] = '\0';
}

bool Physics_AssertErrorsEnabled() { return s_handler != nullptr; }

void Physics_AssertHandler(bool condition, const wchar_t* expression)
{
    if (condition) return;
    char text[1024];
    // %ls converts in the C locale; an expression it cannot convert leaves
    // the context alone rather than no text at all.
    if (std::snprintf(text, sizeof text, "%ls %s", expression ? expression : L"", s_context) < 0) {
        std::snprintf(text, sizeof text, " %s", s_context);
    }
    RaiseError("%s", text);
}

void Physics_SetAssertContext(const char* text)
{
    if (!s_handler) return;
    std::strncpy(s_context, text ? text : "", sizeof s_context - 1);
    s_context[sizeof s_context - 1] = '\0';
}

bool Physics_Check(bool condition, const wchar_t* expression)
{
    if (condition) return true;
    if (s_handler) s_handler(false, expression);
    return false;
}

void Physics_ResetAssertErrors()
{
    s_handler = nullptr;
    s_context[0] = '\0';
}
