// The dialog box: up to ten widgets (buttons, text fields, labels) in one X
// window made on first use beside the game window, with a fixed-width font
// ("9x15", else "fixed"). Text fields edit at their end only; a field never
// grows beyond kDialogFieldLimit bytes. The window stays until the game
// window goes; between dialogs it is unmapped.
#include "Linux/Linux_Dialog.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Debug/Debug_NetworkInterface.h"
#include "Linux/Linux_MainLoop.h"
#include "Linux/Linux_Window.h"
#include "Platform/Console.h"

namespace {

// Runs one dialog at a time in one window, with its state in s_box. A DialogShow function clears
// the box through BeginDialog, adds widgets and ends in ShowDialog, which maps the window.
// DialogHandleEvent changes widgets and marks them dirty, and DialogRedraw repaints those and
// blinks the caret. Releasing a button or closing the window leads to Finish, which hides the
// window and hands the answer to the callback. A modal dialog runs its own loop before ShowDialog
// returns, while the dialog it covered waits in s_displaced.
enum WidgetKind : int32_t { kButton = 0, kTextField = 1, kLabel = 2 };

struct DialogWidget {
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t kind = kButton;
    // What the callback receives when this button is released.
    int32_t value = 0;
    std::string label;      // buttons and labels: a copy of the caller's text
    // Not owned: the buffer must outlive the dialog and hold kDialogFieldLimit bytes and a closing
    // zero.
    char* text = nullptr;   // text fields: the caller's buffer, edited in place
    int32_t scroll = 0;     // first character a text field shows
    // For a button hover means the pointer is over it, for a text field that it has the focus. A
    // dirty widget is repainted at the next DialogRedraw.
    bool hover = false, pressed = false, dirty = false, centred = false, masked = false;

    // Never null, so the drawing and measuring code needs no check.
    const char* Text() const { return kind == kTextField ? (text ? text : "") : label.c_str(); }
};

constexpr int32_t kMaxWidgets = 10;
// Wrapping, scrolling and the caret all count in this fixed width; a font of another width would
// put them out of step with the drawn text.
constexpr int32_t kCharWidth = 9;
constexpr int32_t kButtonWidth = 100, kButtonHeight = 40;
// Counted in calls of DialogRedraw, not in time.
constexpr int32_t kCaretPeriod = 15;
constexpr int32_t kMaxStars = 511;

constexpr unsigned long kBackground = 0xE0E0E0, kButtonFace = 0xC0C0C0, kButtonPressedFace = 0xDD4814;
constexpr unsigned long kHoverBorder = 0x000040, kFocusBorder = 0x000080, kBlack = 0x000000, kWhite = 0xFFFFFF;

// Assigning DialogBox{} is how the box is reset, so each default has to mean "no window, no
// dialog".
struct DialogBox {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XFontStruct* font = nullptr;
    bool disabled = false;  // no font: every request is ignored
    DialogWidget widgets[kMaxWidgets];
    int32_t widgetCount = 0;
    DialogCallback callback = nullptr;
    int32_t focus = -1;          // index of the focused text field
    int32_t focusedLength = 0;   // the caret sits after this many characters
    bool caretShown = false;
    int32_t caretCountdown = 0;
    // Whether the dialog window has the keyboard; focus tells which field would get the keys.
    bool hasFocus = false;
    bool visible = false;
    int32_t width = 0, height = 0;
    Atom deleteAtom = 0;
    std::string title;
};
DialogBox s_box;

// These live as long as the program, so an asynchronous dialog can go on editing them after the
// call that opened it has returned.
char s_textBuffer[kDialogTextBufferSize];
char s_passwordBuffer[kDialogPasswordBufferSize];

// The dialog a blocking one took the box from: an asynchronous request's,
// which nothing else would ever show again, so that its answer never came
// and every later request waited behind it.
struct DisplacedDialog {
    // The other fields mean something only while this is set.
    bool held = false;
    DialogWidget widgets[kMaxWidgets];
    int32_t widgetCount = 0;
    DialogCallback callback = nullptr;
    int32_t focus = -1, focusedLength = 0;
    int32_t width = 0, height = 0;
    std::string title;
};
DisplacedDialog s_displaced;

int32_t Ascent() { return s_box.font ? s_box.font->ascent : 12; }
int32_t LineHeight() { return s_box.font ? s_box.font->ascent + s_box.font->descent : 15; }

int32_t TextLength(const char* t) { return static_cast<int32_t>(strlen(t)); }

int32_t FieldScroll(const DialogWidget& w, int32_t length)
{
    // A field 440 wide shows (440 - 8) / 9 = 48 characters, so a text of 50 scrolls by 2 and its
    // end stays in view.
    return std::max(0, length - (w.width - 8) / kCharWidth);
}

void SetSizeHints(int32_t width, int32_t height)
{
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    // Equal minimum and maximum sizes ask the window manager not to let the user resize the
    // dialog.
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    XSetWMNormalHints(s_box.display, s_box.window, &hints);
}

// DialogInit: the window, its font and graphics context. False when dialogs
// are disabled.
bool EnsureWindow(int32_t width, int32_t height)
{
    if (s_box.disabled) return false;
    Display* d = static_cast<Display*>(Window_Display());
    if (!d) return false;
    // The window is reused whatever its size; BeginDialog adjusts that.
    if (s_box.window && s_box.display == d) return true;
    s_box = DialogBox{};
    const int screen = DefaultScreen(d);
    XFontStruct* font = XLoadQueryFont(d, "9x15");
    if (!font) font = XLoadQueryFont(d, "fixed");
    if (!font) {
        g_LogConsole.Output("Failed to load debug font: dialogs disabled\n");
        // Remembered so that later dialogs neither search for the fonts nor log the message again.
        s_box.disabled = true;
        return false;
    }
    Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, BlackPixel(d, screen), kBackground);
    if (!w) {
        // The box does not hold the font yet, so nothing else would free it.
        XFreeFont(d, font);
        return false;
    }
    // Filled in before SetSizeHints, which reads the display and window from the box.
    s_box.display = d;
    s_box.window = w;
    s_box.font = font;
    s_box.width = width;
    s_box.height = height;
    SetSizeHints(width, height);
    // Tests and window managers find the dialog by its process.
    const long pid = static_cast<long>(getpid());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    // Marks the dialog as belonging to the game window, so that window managers can keep it in
    // front.
    if (Window_Handle()) XSetTransientForHint(d, w, static_cast<Window>(Window_Handle()));
    XSelectInput(d, w,
                 ExposureMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask | PointerMotionMask |
                     FocusChangeMask | StructureNotifyMask);
    // With this protocol set, closing the window arrives as a ClientMessage instead of breaking
    // the connection to the server.
    s_box.deleteAtom = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, w, &s_box.deleteAtom, 1);
    XSetWindowBackground(d, w, kBackground);
    s_box.gc = XCreateGC(d, w, 0, nullptr);
    XSetFont(d, s_box.gc, font->fid);
    XSetForeground(d, s_box.gc, BlackPixel(d, screen));
    XSetFillStyle(d, s_box.gc, FillSolid);
    XClearWindow(d, w);
    return true;
}

void KeepDisplaced()
{
    DisplacedDialog& d = s_displaced;
    d.held = true;
    // Text fields copy only their buffer pointer, so what was typed stays in the caller's buffer.
    // Window, font and graphics context are not kept, because both dialogs use the same ones.
    std::copy(s_box.widgets, s_box.widgets + kMaxWidgets, d.widgets);
    d.widgetCount = s_box.widgetCount;
    d.callback = s_box.callback;
    d.focus = s_box.focus;
    d.focusedLength = s_box.focusedLength;
    d.width = s_box.width;
    d.height = s_box.height;
    d.title = s_box.title;
}

// The reset every builder starts with; false when dialogs are disabled.
bool BeginDialog(int32_t width, int32_t height)
{
    if (!EnsureWindow(width, height)) return false;
    // Only a blocking dialog opens over one on screen: its builder gives the
    // dialog back once answered.
    if (s_box.visible && !s_displaced.held) KeepDisplaced();
    // Old widgets stay in the array beyond the count until AddWidget overwrites them.
    s_box.widgetCount = 0;
    s_box.focus = -1;
    s_box.focusedLength = 0;
    s_box.caretShown = false;
    // Skipped for a window just made, which already has the requested size.
    if (s_box.width != width || s_box.height != height) {
        s_box.width = width;
        s_box.height = height;
        SetSizeHints(width, height);
        XResizeWindow(s_box.display, s_box.window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    }
    return true;
}

DialogWidget* AddWidget(int32_t kind, int32_t x, int32_t y, int32_t width, int32_t height)
{
    // Beyond kMaxWidgets the widget is dropped, and the callers have to cope with null.
    if (s_box.widgetCount >= kMaxWidgets) return nullptr;
    DialogWidget& w = s_box.widgets[s_box.widgetCount++];
    // The slot may still hold a widget of an earlier dialog, with its text pointer and flags.
    w = DialogWidget{};
    w.kind = kind;
    w.x = x, w.y = y, w.width = width, w.height = height;
    w.dirty = true;
    return &w;
}

void AddLabel(const char* text, int32_t x, int32_t y, bool centred)
{
    const char* t = text ? text : "";
    // The width of the whole text before wrapping; WrapLabel uses it to centre a label that fits
    // on one line.
    const int32_t width = XTextWidth(s_box.font, t, TextLength(t));
    if (DialogWidget* w = AddWidget(kLabel, x, y, width, Ascent())) {
        w->label = t;
        w->centred = centred;
    }
}

void AddButton(const char* text, int32_t x, int32_t y, int32_t value)
{
    if (DialogWidget* w = AddWidget(kButton, x, y, kButtonWidth, kButtonHeight)) {
        // Unlike a label's text, a button's must not be null.
        w->label = text;
        w->value = value;
    }
}

void AddTextField(char* text, int32_t x, int32_t y, int32_t width, bool masked)
{
    DialogWidget* w = AddWidget(kTextField, x, y, width, 30);
    if (!w) return;
    w->text = text;
    w->masked = masked;
    // The first field added takes the focus, with the caret after the text already in its buffer;
    // later fields wait for a click.
    if (s_box.focus < 0) {
        s_box.focus = static_cast<int32_t>(w - s_box.widgets);
        w->hover = true;
        s_box.focusedLength = TextLength(w->Text());
        w->scroll = FieldScroll(*w, s_box.focusedLength);
    }
}

// Left and right buttons where the question puts them.
void AddAnswerButtons(const char* yes, const char* no)
{
    // In a box of 480 by 240 the buttons start at x 70 and 310, both at y 180. The left one
    // answers 1, the right one 0.
    AddButton(yes, static_cast<int32_t>(s_box.width * 0.25) - 50, s_box.height - 60, 1);
    AddButton(no, static_cast<int32_t>(s_box.width * 0.75) - 50, s_box.height - 60, 0);
}

void RestoreDisplaced();

// Expects the widgets to be in place. With modal set it returns only after the dialog has been
// answered or abandoned; otherwise it returns at once and the callback brings the answer later.
bool ShowDialog(const char* title, DialogCallback callback, bool modal)
{
    s_box.callback = callback;
    s_box.visible = true;
    s_box.title = title ? title : "";
    // A dialog that does not block is never over another one.
    if (!modal) s_displaced.held = false;
    XTextProperty name;
    char* list[1] = {const_cast<char*>(title ? title : "")};
    // If the conversion fails the window keeps its former name. XSetWMName copies the property, so
    // its value is freed here.
    if (XStringListToTextProperty(list, 1, &name)) {
        XSetWMName(s_box.display, s_box.window, &name);
        XFree(name.value);
    }
    XMapRaised(s_box.display, s_box.window);
    XFlush(s_box.display);
    if (modal) {
        // A connected debugger stays served while the dialog blocks the game.
        const bool debugged = Debug_IsConnected();
        // The state is remembered, so the thread is stopped exactly when it was started here, even
        // if the connection changes during the dialog.
        if (debugged) {
            Debug_AddMessage(1, "Show modal dialog");
            Debug_StartThread();
        }
        // For an answered dialog, Finish has already run the callback by the time this returns.
        RunModalDialogLoop();
        if (debugged) Debug_StopThread();
        // Left unanswered because the game is told to quit.
        if (s_box.visible) Dialog_Hide();
        // Comes after the hiding, because it makes the same window visible again for the earlier
        // dialog.
        RestoreDisplaced();
    }
    return true;
}

void RestoreDisplaced()
{
    DisplacedDialog& d = s_displaced;
    if (!d.held) return;
    // The window may have gone with the game window meanwhile.
    if (s_box.window) {
        std::copy(d.widgets, d.widgets + kMaxWidgets, s_box.widgets);
        s_box.widgetCount = d.widgetCount;
        for (int32_t i = 0; i < s_box.widgetCount; ++i) {
            // The release of a button pressed before the interruption went unseen, so a press is
            // not carried over. All widgets are marked for repainting because the window showed
            // another dialog.
            s_box.widgets[i].pressed = false;
            s_box.widgets[i].dirty = true;
        }
        s_box.focus = d.focus;
        s_box.focusedLength = d.focusedLength;
        s_box.caretShown = false;
        if (s_box.width != d.width || s_box.height != d.height) {
            s_box.width = d.width;
            s_box.height = d.height;
            SetSizeHints(d.width, d.height);
            XResizeWindow(s_box.display, s_box.window, static_cast<unsigned>(d.width), static_cast<unsigned>(d.height));
        }
        // Shown as not modal, so no second loop starts, and the earlier callback waits for its
        // answer again.
        ShowDialog(d.title.c_str(), d.callback, false);
    }
    // Needed when the window is gone, since ShowDialog did not clear the flag then.
    d.held = false;
}

void Finish(int32_t value)
{
    // Hidden before the callback runs: the callback may open another dialog, and BeginDialog would
    // otherwise keep this answered one as displaced.
    s_box.visible = false;
    XUnmapWindow(s_box.display, s_box.window);
    XFlush(s_box.display);
    // Copied first, because a dialog opened by the callback overwrites s_box.callback.
    if (DialogCallback cb = s_box.callback) cb(value);
}

bool Inside(const DialogWidget& w, int32_t x, int32_t y)
{
    // Both edges count as inside, so a button 100 wide takes 101 columns, just as its outline is
    // drawn.
    return x >= w.x && x <= w.x + w.width && y >= w.y && y <= w.y + w.height;
}
int32_t WidgetAt(int32_t x, int32_t y)
{
    // Where widgets overlap, the one added first is found.
    for (int32_t i = 0; i < s_box.widgetCount; ++i) {
        if (Inside(s_box.widgets[i], x, y)) return i;
    }
    return -1;
}

// ---------------------------------------------------------------- drawing

void Colour(unsigned long pixel) { XSetForeground(s_box.display, s_box.gc, pixel); }
void Text(int32_t x, int32_t y, const char* text, int32_t length)
{
    XDrawString(s_box.display, s_box.window, s_box.gc, x, y, text, length);
}

// Label lines: each at most c characters; a line break inside ends a line
// (and the breaks after it are skipped), else a longer text breaks after the
// last space, comma or full stop (or at c).
template <typename Line>
void WrapLabel(const char* text, int32_t x, int32_t labelWidth, bool centred, int32_t dialogWidth, Line line)
{
    int32_t startX = x, room;
    if (centred) {
        // Used when the text fits on one line: in a box 480 wide a label of 90 starts at 240 - 45
        // = 195, and never left of 20.
        startX = std::max(20, static_cast<int32_t>(dialogWidth * 0.5f - labelWidth / 2));
        room = dialogWidth - 40;
    } else {
        room = dialogWidth - (x + 20);
    }
    // A box 480 wide with x 20 leaves 440 pixels, or 48 characters. At least 1 is needed, or the
    // loop below would not advance.
    const int32_t c = std::max(1, room / kCharWidth);
    const int32_t length = TextLength(text);
    if (length <= c) {
        line(startX, 0, text, length);
        return;
    }
    int32_t pos = 0, index = 0;
    while (pos < length) {
        const int32_t rest = length - pos;
        int32_t take = std::min(c, rest), next = -1;
        for (int32_t i = 0; i < take; ++i) {
            const char ch = text[pos + i];
            // With c = 4, "ab\n\ncd" gives "ab" and "cd": the first break ends the line and next
            // skips both. A break at the very start gives an empty line.
            if (ch == '\r' || ch == '\n') {
                take = i;
                next = pos + i;
                while (next < length && (text[next] == '\r' || text[next] == '\n')) ++next;
                break;
            }
        }
        if (next < 0) {
            // With c = 5, "one two" is first cut to "one t" and then taken back to "one ", leaving
            // "two" for the next line. The separator stays on the line it ends; without one, all c
            // characters are taken.
            if (rest > c) {
                for (int32_t i = take - 1; i >= 0; --i) {
                    const char ch = text[pos + i];
                    if (ch == ' ' || ch == ',' || ch == '.') {
                        take = i + 1;
                        break;
                    }
                }
            }
            next = pos + take;
        }
        // Each line is centred by its own character count, trailing space included.
        const int32_t lx = centred ? static_cast<int32_t>((dialogWidth - take * kCharWidth) * 0.5f) : startX;
        line(lx, index++, text + pos, take);
        pos = next;
    }
}

void DrawLabel(const DialogWidget& w)
{
    Colour(kBlack);
    // The widget's y is the baseline of the first line, not its top, because XDrawString places
    // text by its baseline.
    WrapLabel(w.label.c_str(), w.x, w.width, w.centred, s_box.width,
              [&](int32_t x, int32_t index, const char* p, int32_t n) { Text(x, w.y + index * LineHeight(), p, n); });
}

void DrawButton(const DialogWidget& w)
{
    Colour(w.pressed ? kButtonPressedFace : kButtonFace);
    XFillRectangle(s_box.display, s_box.window, s_box.gc, w.x, w.y, static_cast<unsigned>(w.width),
                   static_cast<unsigned>(w.height));
    Colour(w.hover ? kHoverBorder : kBlack);
    XDrawRectangle(s_box.display, s_box.window, s_box.gc, w.x, w.y, static_cast<unsigned>(w.width),
                   static_cast<unsigned>(w.height));
    const int32_t n = TextLength(w.label.c_str());
    const int32_t tw = XTextWidth(s_box.font, w.label.c_str(), n);
    // The label is centred by its measured width. With an ascent of 12, a button at y 180 and 40
    // high has its baseline at 180 + 26 = 206.
    Text(w.x + (w.width - tw) / 2, w.y + (w.height + Ascent()) / 2, w.label.c_str(), n);
}

void DrawTextField(const DialogWidget& w)
{
    Colour(kWhite);
    XFillRectangle(s_box.display, s_box.window, s_box.gc, w.x, w.y, static_cast<unsigned>(w.width),
                   static_cast<unsigned>(w.height));
    Colour(w.hover ? kFocusBorder : kBlack);
    XDrawRectangle(s_box.display, s_box.window, s_box.gc, w.x, w.y, static_cast<unsigned>(w.width),
                   static_cast<unsigned>(w.height));
    const char* t = w.Text();
    const int32_t length = TextLength(t);
    // Limited to the length, so that t + scroll never points past the closing zero.
    const int32_t scroll = std::min(w.scroll, length);
    const int32_t n = std::max(0, std::min((w.width - 8) / kCharWidth, length - scroll));
    Colour(kBlack);
    const int32_t baseline = w.y + (w.height + Ascent()) / 2;
    if (w.masked) {
        char stars[kMaxStars];
        // One star per visible character, so the text itself is not drawn; the count is bounded by
        // the local array.
        const int32_t count = std::min(n, kMaxStars);
        memset(stars, '*', static_cast<size_t>(count));
        Text(w.x + 4, baseline, stars, count);
    } else {
        Text(w.x + 4, baseline, t + scroll, n);
    }
}

void DrawWidget(DialogWidget& w)
{
    switch (w.kind) {
    case kButton:
        DrawButton(w);
        break;
    case kTextField:
        DrawTextField(w);
        break;
    default:
        DrawLabel(w);
        break;
    }
    // Cleared only after painting, so each change costs one repaint.
    w.dirty = false;
}

void DrawCaret(bool shown)
{
    if (s_box.focus < 0) return;
    const DialogWidget& w = s_box.widgets[s_box.focus];
    // For a field at x 20 with 50 characters and a scroll of 2, the caret is at 20 + 4 + 48 * 9 =
    // 456.
    const int32_t x = s_box.focusedLength * kCharWidth + w.x - w.scroll * kCharWidth + 4;
    // Hiding means drawing the line again in the field's background colour.
    Colour(shown ? kBlack : kWhite);
    XDrawLine(s_box.display, s_box.window, s_box.gc, x, w.y + 2, x, w.y + 27);
}

// ---------------------------------------------------------------- events

void EditText(XKeyEvent* key)
{
    DialogWidget& f = s_box.widgets[s_box.focus];
    if (!f.text) return;
    char bytes[10];
    KeySym sym = 0;
    // The bytes are not zero-terminated and only count of them are valid.
    const int count = XLookupString(key, bytes, sizeof bytes, &sym, nullptr);
    const int32_t length = TextLength(f.text);
    if ((sym >= 32 && sym <= 126) || (sym >= 0xFF80 && sym <= 0xFFB9)) {
        // Refuses the whole key when its bytes would pass the limit, so the closing zero still has
        // its place. A key that gives no bytes changes nothing.
        if (count > 0 && length + count <= kDialogFieldLimit) {
            memcpy(f.text + length, bytes, static_cast<size_t>(count));
            f.text[length + count] = '\0';
            s_box.focusedLength += count;
        }
    } else if ((sym == 0xFF08 || sym == 0xFFFF) && length > 0) {
        // Both keys remove the last character, since the caret only ever stands at the end.
        f.text[length - 1] = '\0';
        s_box.focusedLength = std::max(0, s_box.focusedLength - 1);
    }
    // Recomputed after each key, so the end of the text stays visible as it grows or shrinks.
    f.scroll = FieldScroll(f, s_box.focusedLength);
    f.dirty = true;
}

void FocusField(int32_t index)
{
    if (s_box.focus >= 0) {
        DialogWidget& old = s_box.widgets[s_box.focus];
        old.hover = false;
        old.dirty = true;
        // Must come before s_box.focus changes, because DrawCaret works on the focused field.
        DrawCaret(false);
        s_box.caretShown = false;
    }
    s_box.focus = index;
    DialogWidget& w = s_box.widgets[index];
    w.hover = true;
    w.dirty = true;
    // The caret goes to the end of the text, wherever in the field the click was.
    s_box.focusedLength = TextLength(w.Text());
}

} // namespace

bool Dialog_IsOpen() { return s_box.visible; }
unsigned long Dialog_Window() { return s_box.window; }
char* Dialog_TextBuffer() { return s_textBuffer; }
char* Dialog_PasswordBuffer() { return s_passwordBuffer; }

void Dialog_SetTextBuffer(const char* text)
{
    const char* t = text ? text : "";
    // The closing zero is copied along when it fits. A text of 9000 characters is cut to 8193, and
    // the next line puts the zero at index 8193.
    const size_t n = std::min(strlen(t) + 1, static_cast<size_t>(8194));
    memcpy(s_textBuffer, t, n);
    s_textBuffer[8193] = '\0';
}

void Dialog_Hide()
{
    // Unlike Finish, this does not call the callback, so whoever opened the dialog gets no answer.
    if (!s_box.visible) return;
    s_box.visible = false;
    XUnmapWindow(s_box.display, s_box.window);
    XFlush(s_box.display);
}

void Dialog_Close()
{
    if (s_box.display && s_box.window) {
        // The graphics context and font go while the display is known, before the reset forgets
        // their handles.
        if (s_box.gc) XFreeGC(s_box.display, s_box.gc);
        if (s_box.font) XFreeFont(s_box.display, s_box.font);
        XDestroyWindow(s_box.display, s_box.window);
        XFlush(s_box.display);
    }
    // Also clears disabled, so the next dialog looks for a font again, and visible, so the dialog
    // counts as closed without an answer.
    s_box = DialogBox{};
}

void DialogRedraw()
{
    if (!s_box.display || !s_box.window || !s_box.visible) return;
    if (s_box.hasFocus && s_box.focus >= 0) {
        // The countdown starts at 0, so the caret shows at the first redraw with the focus and
        // toggles at every 15th call after that.
        if (--s_box.caretCountdown <= 0) {
            s_box.caretCountdown = kCaretPeriod;
            s_box.caretShown = !s_box.caretShown;
            DrawCaret(s_box.caretShown);
        }
    } else if (s_box.caretShown) {
        DrawCaret(false);
        s_box.caretShown = false;
    }
    for (int32_t i = 0; i < s_box.widgetCount; ++i) {
        if (s_box.widgets[i].dirty) DrawWidget(s_box.widgets[i]);
    }
    XFlush(s_box.display);
}

void DialogHandleEvent(_XEvent* event)
{
    XEvent* e = reinterpret_cast<XEvent*>(event);
    // Events of other windows are ignored, so the caller need not sort them first.
    if (!s_box.display || e->xany.window != s_box.window) return;
    switch (e->type) {
    case KeyPress:
        if (s_box.focus >= 0 && s_box.visible) EditText(&e->xkey);
        break;
    case ButtonPress: {
        const int32_t i = WidgetAt(e->xbutton.x, e->xbutton.y);
        if (i < 0) break;
        DialogWidget& w = s_box.widgets[i];
        if (w.kind == kTextField) {
            FocusField(i);
        } else if (w.kind == kButton && !w.pressed) {
            // A press only arms the button; the answer is given when it is released.
            w.pressed = true;
            w.dirty = true;
        }
        break;
    }
    case ButtonRelease: {
        const int32_t i = WidgetAt(e->xbutton.x, e->xbutton.y);
        if (i < 0) break;
        DialogWidget& w = s_box.widgets[i];
        if (w.kind == kButton && w.pressed && s_box.visible) {
            // The button is put right before Finish, because the callback may fill the same widget
            // slots with another dialog.
            w.pressed = false;
            w.dirty = true;
            Finish(w.value);
        }
        break;
    }
    case MotionNotify:
        for (int32_t i = 0; i < s_box.widgetCount; ++i) {
            DialogWidget& w = s_box.widgets[i];
            // Skips text fields, whose hover flag stands for the focus and must not follow the
            // pointer.
            if (w.kind != kButton) continue;
            const bool inside = Inside(w, e->xmotion.x, e->xmotion.y);
            if (inside != w.hover) {
                w.hover = inside;
                w.dirty = true;
            }
            // Dragging off a button disarms it, so coming back and releasing there answers
            // nothing.
            if (w.pressed && !inside) {
                w.pressed = false;
                w.dirty = true;
            }
        }
        break;
    case FocusIn:
    case FocusOut:
        s_box.hasFocus = e->type == FocusIn;
        if (s_box.focus >= 0) {
            // The field's border follows the window's focus, and the redraw below shows it without
            // waiting for the next regular one.
            s_box.widgets[s_box.focus].hover = s_box.hasFocus;
            s_box.widgets[s_box.focus].dirty = true;
        }
        DialogRedraw();
        break;
    case Expose:
        // Exposures come in a series that counts down; painting at the last one repaints
        // everything once.
        if (e->xexpose.count == 0) {
            XClearWindow(s_box.display, s_box.window);
            for (int32_t i = 0; i < s_box.widgetCount; ++i) DrawWidget(s_box.widgets[i]);
            XFlush(s_box.display);
        }
        break;
    case MapNotify:
        // Done on this event rather than after XMapRaised, because X refuses the focus to a window
        // not yet viewable.
        XSetInputFocus(s_box.display, s_box.window, RevertToParent, CurrentTime);
        break;
    case ClientMessage:
        if (static_cast<Atom>(e->xclient.data.l[0]) == s_box.deleteAtom && s_box.visible) {
            g_LogConsole.Output("Dialog Window closed\n");
            // Closing the window counts as the answer 0, the same as NO or Cancel.
            Finish(0);
        }
        break;
    default:
        break;
    }
}

bool DialogShowMessage(const char* title, const char* text, DialogCallback callback, bool modal)
{
    // On false nothing was shown and the callback will not be called; the same holds for the
    // builders below.
    if (!BeginDialog(480, 240)) return false;
    AddLabel(text, 20, 40, false);
    AddButton("OK", s_box.width / 2 - 50, s_box.height - 50, 1);
    return ShowDialog(title, callback, modal);
}

bool DialogShowQuestion(const char* title, const char* text, DialogCallback callback, bool modal)
{
    if (!BeginDialog(480, 240)) return false;
    // For a centred label the x given here has no effect, since WrapLabel works out each line's
    // own.
    AddLabel(text, 240, 40, true);
    AddAnswerButtons("YES", "NO");
    return ShowDialog(title, callback, modal);
}

bool DialogShowStringInput(const char* title, const char* prompt, char* text, DialogCallback callback, bool modal)
{
    if (!BeginDialog(480, 240)) return false;
    AddLabel(prompt, 20, static_cast<int32_t>(s_box.height * 0.25), false);
    // The field edits the caller's buffer directly, so its content changes even if the user then
    // chooses Cancel.
    AddTextField(text, 20, static_cast<int32_t>(s_box.height * 0.35), s_box.width - 40, false);
    AddAnswerButtons("OK", "Cancel");
    return ShowDialog(title, callback, modal);
}

bool DialogShowLogin(char* userName, char* password, DialogCallback callback)
{
    if (!BeginDialog(480, 240)) return false;
    AddLabel("Username", 20, 60, false);
    AddLabel("Password", 20, 100, false);
    // Added before the password, so the user name has the focus when the dialog opens.
    AddTextField(userName, 110, 40, s_box.width - 130, false);
    AddTextField(password, 110, 80, s_box.width - 130, true);
    AddAnswerButtons("OK", "Cancel");
    // Not modal, so both buffers have to stay valid until the callback has run.
    return ShowDialog("Login", callback, false);
}

bool DialogShowCodeError(const char* text, DialogCallback callback, bool allowIgnore)
{
    if (!BeginDialog(800, 640)) return false;
    AddLabel(text, 20, 0, false);
    AddButton("Abort", 30, s_box.height - 50, 1);
    // Abort answers 1 and Ignore 0.
    if (allowIgnore) AddButton("Ignore", 150, s_box.height - 50, 0);
    // Blocks the caller until the dialog ends.
    return ShowDialog("Code Error...", callback, true);
}

namespace {
// Carries the answer from the callback to the blocking function that waits for it.
int32_t s_modalValue = 0;
void StoreModalValue(int32_t value) { s_modalValue = value; }
} // namespace

// Edited in a buffer of its own: the shared one may hold what was typed into
// an asynchronous request's dialog this one is shown over.
bool DialogGetString(const char* title, const char* prompt, const char* defaultText, std::string* out)
{
    std::vector<char> text(kDialogTextBufferSize, '\0');
    const char* t = defaultText ? defaultText : "";
    // Copied without its closing zero; the zero-filled vector supplies it.
    memcpy(text.data(), t, std::min(strlen(t), static_cast<size_t>(8193)));
    // Reset first, so a dialog that can't open, or is hidden because the game quits, reads as not
    // confirmed.
    s_modalValue = 0;
    // A local buffer is enough here, because the modal call returns only after the field is no
    // longer in use.
    DialogShowStringInput(title, prompt, text.data(), StoreModalValue, true);
    *out = text.data();
    // The edited text has been stored in out even when this is false.
    return s_modalValue == 1;
}

int32_t DialogQuestion(const char* title, const char* text)
{
    DialogShowQuestion(title, text, StoreModalValue, true);
    return s_modalValue;
}

std::string Dialog_WrapForTest(const char* text, int32_t labelX, int32_t labelWidth, bool centred,
                               int32_t dialogWidth)
{
    // Runs the wrapping without a window. A short text "Hello" at labelX 20, not centred, gives
    // "20:Hello|".
    std::string lines;
    WrapLabel(text, labelX, labelWidth, centred, dialogWidth, [&](int32_t x, int32_t, const char* p, int32_t n) {
        lines += std::to_string(x) + ":" + std::string(p, static_cast<size_t>(n)) + "|";
    });
    return lines;
}
