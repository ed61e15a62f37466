// Modal dialogs over the game window: the message dialog and the code-error
// dialog with its Abort and Ignore buttons, drawn with the X core protocol
// and driven by the event pumps of the frame loop and the modal loop.
#pragma once
#include <cstdint>

union _XEvent;

// True while a dialog is shown.
bool Dialog_IsOpen();
// The dialog's X window (0 when none).
unsigned long Dialog_Window();
void DialogRedraw();
// An event for the dialog's window.
void DialogHandleEvent(_XEvent* event);

// Opens a dialog; buttons are laid out from the left, 100 x 40 pixels at 50
// pixels from the bottom. False when no window exists to show it over.
struct DialogButton {
    const char* label;
    int32_t x;
    int32_t id;
};
bool Dialog_Open(const char* title, const char* text, int32_t width, int32_t height, const DialogButton* buttons,
                 int32_t buttonCount);
// The id of the button that closed the last dialog; -1 when it was closed
// otherwise.
int32_t Dialog_Result();
void Dialog_Close();
