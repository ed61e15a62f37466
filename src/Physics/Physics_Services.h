// Physics as the runner core reaches it: the built-in group and debug mode's
// switch that turns physics-engine assertion failures into script errors.
#pragma once

using PhysicsAssertHandler = void (*)(bool condition, const wchar_t* expression);

// Installs Physics_AssertHandler and empties the context text; it stays for
// the rest of the process.
void Physics_EnableAssertErrors();
bool Physics_AssertErrorsEnabled();
// A failed condition raises "<expression> <context>" (may return after
// raising, when errors are suppressed).
void Physics_AssertHandler(bool condition, const wchar_t* expression);
// At most 511 characters of text follow a failed expression; only once the
// handler is installed.
void Physics_SetAssertContext(const char* text);
// A check the engine library would make: false when it fails, after the
// handler (if installed) has reported it; silent otherwise.
bool Physics_Check(bool condition, const wchar_t* expression);
// Tests only: back to the state at start (no handler, no context).
void Physics_ResetAssertErrors();
void RegisterPhysicsFunctions();
