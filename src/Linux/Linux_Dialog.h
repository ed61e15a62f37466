// The runner's own dialogs over the game window, drawn with the X core
// protocol into one dialog window: message, question, text input, login and
// the code-error box. One dialog is shown at a time; a button release or the
// window manager's close delivers a value to the dialog's callback.
#pragma once
#include <cstdint>
#include <string>

union _XEvent;

// Called with the value of the button released (0 when the dialog window is
// closed by the window manager).
using DialogCallback = void (*)(int32_t value);

// True while a dialog is mapped and waiting for its answer.
bool Dialog_IsOpen();
// The dialog's X window (0 until the first dialog).
unsigned long Dialog_Window();
// Caret blink and the widgets that changed; once per pass of a loop.
void DialogRedraw();
// Every event whose window is the dialog's.
void DialogHandleEvent(_XEvent* event);
// Unmaps a shown dialog without an answer.
void Dialog_Hide();
// Game window teardown: the dialog window goes with it.
void Dialog_Close();

// Builders. False (and nothing shown) when dialogs are disabled: no window,
// or no font. A modal builder returns once the dialog is answered or the
// game is told to quit.
bool DialogShowMessage(const char* title, const char* text, DialogCallback callback, bool modal);
bool DialogShowQuestion(const char* title, const char* text, DialogCallback callback, bool modal);
// Edits text in place (Dialog_TextBuffer() or a buffer as large).
bool DialogShowStringInput(const char* title, const char* prompt, char* text, DialogCallback callback, bool modal);
// Never modal; the password field shows stars.
bool DialogShowLogin(char* userName, char* password, DialogCallback callback);
// Always modal.
bool DialogShowCodeError(const char* text, DialogCallback callback, bool allowIgnore);

// The shared edit buffers; at most kDialogFieldLimit bytes are ever typed
// into a field.
constexpr int32_t kDialogTextBufferSize = 8208;
constexpr int32_t kDialogPasswordBufferSize = 1032;
constexpr int32_t kDialogFieldLimit = 1022;
char* Dialog_TextBuffer();
char* Dialog_PasswordBuffer();
// The default into the text buffer: at most 8,193 characters of it survive.
void Dialog_SetTextBuffer(const char* text);

// Modal text input: whether "OK" was chosen; out gets the edited text also
// after "Cancel". Without dialogs: false and the default.
bool DialogGetString(const char* title, const char* prompt, const char* defaultText, std::string* out);
// Modal question: 1 for "YES", 0 for "NO" or a closed window.
int32_t DialogQuestion(const char* title, const char* text);

// What the dialog draws, for tests: the text of each line a label is broken
// into for a dialog width, and the characters a text field shows.
std::string Dialog_WrapForTest(const char* text, int32_t labelX, int32_t labelWidth, bool centred,
                               int32_t dialogWidth);
