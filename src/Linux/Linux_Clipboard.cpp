// The X selection behind the clipboard built-ins. Only UTF-8 and plain text
// are offered and asked for; large incremental transfers are not supported.
#include "Linux/Linux_Clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <time.h>

#include "Linux/Linux_Window.h"

namespace {
// Keeps the text last set and whether the window still owns the selection. Setting a text claims
// the selection; Clipboard_HandleEvent then passes other clients' requests to AnswerRequest until
// a SelectionClear event ends the ownership. Reading returns the stored text while it is owned,
// and otherwise asks the owner to write a property on our window and polls for its notice.
std::string g_OwnedText;
bool g_Owned = false;

struct Atoms {
    Atom clipboard, utf8, targets, property;
};
// The order must match the fields of Atoms; False makes the server create an atom that does not
// exist yet.
Atoms AtomsOf(Display* d)
{
    return {XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, "UTF8_STRING", False),
            XInternAtom(d, "TARGETS", False), XInternAtom(d, "RUNNER_CLIPBOARD", False)};
}

void AnswerRequest(Display* d, const XSelectionRequestEvent& req)
{
    const Atoms a = AtomsOf(d);
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    // Obsolete clients name no property: the target is the property then.
    const Atom property = req.property != None ? req.property : req.target;
    // None tells the requestor it was refused, so it is replaced only after a property has been
    // written.
    reply.property = None;
    if (g_Owned && req.selection == a.clipboard) {
        if (req.target == a.targets) {
            const Atom offered[] = {a.targets, a.utf8, XA_STRING};
            // Xlib takes format 32 data as an array of longs, which is what Atom values are.
            XChangeProperty(d, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 3);
            reply.property = property;
        } else if (req.target == a.utf8 || req.target == XA_STRING) {
            XChangeProperty(d, req.requestor, property, req.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(g_OwnedText.data()),
                            static_cast<int>(g_OwnedText.size()));
            reply.property = property;
        }
    }
    // Sent for refusals too, otherwise the requestor would wait for an answer.
    XSendEvent(d, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(d);
}
}  // namespace

bool Clipboard_HandleEvent(XEvent* e)
{
    switch (e->type) {
    case SelectionRequest:
        AnswerRequest(e->xselectionrequest.display, e->xselectionrequest);
        return true;
    case SelectionClear:
        g_Owned = false;
        g_OwnedText.clear();
        return true;
    default:
        return false;
    }
}

void Clipboard_Reset()
{
    g_Owned = false;
    g_OwnedText.clear();
}

void Clipboard_SetText(const char* text)
{
    auto* d = static_cast<Display*>(Window_Display());
    // A null text leaves the present selection as it is.
    if (!d || !text) return;
    g_OwnedText = text;
    XSetSelectionOwner(d, AtomsOf(d).clipboard, Window_Handle(), CurrentTime);
    // The server may refuse the claim, so ownership is read back.
    g_Owned = XGetSelectionOwner(d, AtomsOf(d).clipboard) == Window_Handle();
    XFlush(d);
}

bool Clipboard_HasText()
{
    auto* d = static_cast<Display*>(Window_Display());
    if (!d) return false;
    if (g_Owned) return !g_OwnedText.empty();
    // Makes a whole transfer, with the same possible wait as a get.
    return !Clipboard_GetText().empty();
}

std::string Clipboard_GetText()
{
    auto* d = static_cast<Display*>(Window_Display());
    if (!d) return {};
    if (g_Owned) return g_OwnedText;
    const Atoms a = AtomsOf(d);
    const Window w = Window_Handle();
    if (XGetSelectionOwner(d, a.clipboard) == None) return {};
    // Removes a leftover of an earlier transfer, so it can't be taken for this answer.
    XDeleteProperty(d, w, a.property);
    XConvertSelection(d, a.clipboard, a.utf8, a.property, w, CurrentTime);
    XFlush(d);
    // The owner answers through the server; an owner that never answers
    // costs at most half a second.
    XEvent e;
    bool answered = false;
    // 100 pauses of 5 ms. Requests arriving meanwhile are refused, as g_Owned is false here.
    for (int tries = 0; tries < 100 && !answered; ++tries) {
        while (XCheckTypedWindowEvent(d, w, SelectionRequest, &e)) AnswerRequest(d, e.xselectionrequest);
        if (XCheckTypedWindowEvent(d, w, SelectionNotify, &e)) {
            answered = true;
            break;
        }
        const timespec pause{0, 5'000'000};
        nanosleep(&pause, nullptr);
    }
    // A property of None means the owner could not convert the text.
    if (!answered || e.xselection.property == None) return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    // The length counts 32-bit units, so at most 4 MiB is read; True deletes the property once it
    // is read to its end.
    if (XGetWindowProperty(d, w, a.property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success && data) {
        // At format 8 the item count is the byte count; other types give the empty text.
        if (format == 8 && (type == a.utf8 || type == XA_STRING)) text.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return text;
}
