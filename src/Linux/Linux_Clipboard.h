// The clipboard through the X "CLIPBOARD" selection of the game window: the
// runner owns the selection after a set and serves other clients' requests
// from its event pump; a get asks the current owner and waits briefly.
#pragma once
#include <string>

union _XEvent;

// True when the event was a selection event of ours and has been handled.
bool Clipboard_HandleEvent(_XEvent* event);
// Without a window these answer false / the empty text and set nothing.
bool Clipboard_HasText();
std::string Clipboard_GetText();
void Clipboard_SetText(const char* text);
// Forgets the text the runner owns (the window is going away).
void Clipboard_Reset();
