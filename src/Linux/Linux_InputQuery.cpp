// The dialog request queue. Requests are contexts of the asynchronous request
// list (which owns and frees them); the queue only orders them: the oldest
// one's dialog is on screen, the next opens when the previous is delivered.
// Without a window to show a dialog on, a request is answered at once as
// cancelled (a headless game must not wait for ever), with a log line.
#include "Linux/Linux_InputQuery.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "Function/DataStructure_Native.h"
#include "IO/LoadSaveFOpen.h"
#include "Linux/Linux_Dialog.h"
#include "Linux/Linux_Window.h"
#include "Object/Object_EventType.h"
#include "Platform/Console.h"
#include "Platform/Mutex.h"

namespace {

constexpr size_t kLoginFieldBytes = 1025;
constexpr size_t kLoginTextBytes = 1024;

int32_t Delivered(HTTP_REQ_CONTEXT* context, void*, int32_t* mapId);

class DialogRequest : public HTTP_REQ_CONTEXT {
public:
    DialogRequest(DialogRequestKind k, const char* a, const char* b, const char* c)
        : HTTP_REQ_CONTEXT(nullptr, 0, Delivered, nullptr, nullptr, false),
          kind(k), first(a ? a : ""), second(b ? b : ""), defaultText(c ? c : "")
    {
    }
    ~DialogRequest() override;

    DialogRequestKind kind;
    std::string first, second, defaultText;
    std::string result;  // the delivered text
    int32_t value = 0;
};

std::deque<DialogRequest*> s_queue;  // oldest first; main thread only
int32_t s_shownId = -1;

void Wipe(std::string& s)
{
    if (!s.empty()) explicit_bzero(s.data(), s.size());
    s.clear();
}

DialogRequest::~DialogRequest()
{
    // A password never outlives its request.
    if (kind == DialogRequestKind::Login) {
        Wipe(second);
        Wipe(result);
    }
    auto it = std::find(s_queue.begin(), s_queue.end(), this);
    if (it == s_queue.end()) return;
    const bool shown = it == s_queue.begin() && s_shownId == id;
    s_queue.erase(it);
    if (shown) {
        s_shownId = -1;
        Dialog_Hide();
    }
}

// Marks the request ready for the next pass; an id no longer listed changes
// nothing.
void Complete(int32_t id, int32_t value, std::string text)
{
    MutexHold http(HttpMutex());
    for (HTTP_REQ_CONTEXT* c = g_pHttpHead; c; c = c->nextRequest) {
        if (c->id != id || c->onComplete != Delivered) continue;
        auto* r = static_cast<DialogRequest*>(c);
        r->state = kRequestDone;
        r->value = value;
        r->result = std::move(text);
        return;
    }
}

void InputDone(int32_t value) { Complete(s_shownId, value, value == 1 ? Dialog_TextBuffer() : ""); }
void QuestionDone(int32_t value) { Complete(s_shownId, value, value == 1 ? "1" : ""); }
void MessageDone(int32_t value) { Complete(s_shownId, value, value == 1 ? "OK" : ""); }
void LoginDone(int32_t value)
{
    std::string text;
    int32_t n = 0;
    if (value == 1) {
        text = Dialog_TextBuffer();
        n = static_cast<int32_t>(text.size());
        text += '#';
        const size_t room = text.size() < kLoginTextBytes ? kLoginTextBytes - text.size() : 0;
        text.append(Dialog_PasswordBuffer(), strnlen(Dialog_PasswordBuffer(), room));
    }
    explicit_bzero(Dialog_PasswordBuffer(), kDialogPasswordBufferSize);
    // The user name ends at the split; the status counts it and the '#'.
    if (n != 0) text[static_cast<size_t>(n)] = '\0';
    Complete(s_shownId, n != 0 ? n + 1 : 0, std::move(text));
}

void CopyField(char* to, const std::string& from)
{
    const size_t n = std::min(from.size(), kLoginFieldBytes - 1);
    memcpy(to, from.data(), n);
    to[n] = '\0';
}

const char* KindName(DialogRequestKind kind)
{
    switch (kind) {
    case DialogRequestKind::Input:
        return "get_string_async";
    case DialogRequestKind::Question:
        return "show_question_async";
    case DialogRequestKind::Message:
        return "show_message_async";
    default:
        return "get_login_async";
    }
}

void ShowNext()
{
    if (s_queue.empty()) return;
    DialogRequest* r = s_queue.front();
    s_shownId = r->id;
    bool shown = false;
    if (Window_Exists()) {
        switch (r->kind) {
        case DialogRequestKind::Input:
            Dialog_SetTextBuffer(r->defaultText.c_str());
            shown = DialogShowStringInput(r->first.c_str(), r->second.c_str(), Dialog_TextBuffer(), InputDone, false);
            break;
        case DialogRequestKind::Question:
            shown = DialogShowQuestion(r->first.c_str(), r->second.c_str(), QuestionDone, false);
            break;
        case DialogRequestKind::Message:
            shown = DialogShowMessage(r->first.c_str(), r->second.c_str(), MessageDone, false);
            break;
        case DialogRequestKind::Login:
            CopyField(Dialog_TextBuffer(), r->first);
            CopyField(Dialog_PasswordBuffer(), r->second);
            shown = DialogShowLogin(Dialog_TextBuffer(), Dialog_PasswordBuffer(), LoginDone);
            break;
        }
        // No font: the dialogs are disabled and the request is never answered.
        if (!shown) return;
    }
    if (!shown) {
        g_LogConsole.Output("%s: no window to show the dialog; answered as cancelled\n", KindName(r->kind));
        Complete(r->id, 0, "");
    }
}

int32_t Start(DialogRequestKind kind, const char* a, const char* b, const char* c)
{
    // The request list owns the context from here on.
    auto* r = new DialogRequest(kind, a, b, c);
    const bool wasEmpty = s_queue.empty();
    s_queue.push_back(r);
    const int32_t id = r->id;
    if (wasEmpty) ShowNext();
    return id;
}

int32_t Delivered(HTTP_REQ_CONTEXT* context, void*, int32_t* mapId)
{
    auto* r = static_cast<DialogRequest*>(context);
    const double id = r->id, status = r->value;
    switch (r->kind) {
    case DialogRequestKind::Input:
    case DialogRequestKind::Question: {
        const double number = strtod(r->result.c_str(), nullptr);
        *mapId = CreateDsMap(4, "id", id, nullptr, "result", 0.0, r->result.c_str(), "value", number, nullptr,
                             "status", status, nullptr);
        break;
    }
    case DialogRequestKind::Message:
        *mapId = CreateDsMap(2, "id", id, nullptr, "status", status, nullptr);
        break;
    case DialogRequestKind::Login: {
        // Split only when the answer was "OK" with a user name; otherwise
        // nothing of the text is handed on.
        const bool split = r->value > 0 && static_cast<size_t>(r->value) <= r->result.size();
        const std::string user = split ? std::string(r->result.c_str()) : std::string();
        std::string password = split ? r->result.substr(static_cast<size_t>(r->value)) : std::string();
        *mapId = CreateDsMap(4, "id", id, nullptr, "username", 0.0, user.c_str(), "password", 0.0, password.c_str(),
                             "status", status, nullptr);
        Wipe(password);
        break;
    }
    }
    auto it = std::find(s_queue.begin(), s_queue.end(), r);
    if (it != s_queue.end()) {
        if (s_shownId == r->id) s_shownId = -1;
        s_queue.erase(it);
    }
    ShowNext();
    return kAsyncDialog;
}

} // namespace

int32_t DialogRequest_Input(const char* caption, const char* prompt, const char* defaultText)
{
    return Start(DialogRequestKind::Input, caption, prompt, defaultText);
}
int32_t DialogRequest_Question(const char* caption, const char* message)
{
    return Start(DialogRequestKind::Question, caption, message, nullptr);
}
int32_t DialogRequest_Message(const char* caption, const char* message)
{
    return Start(DialogRequestKind::Message, caption, message, nullptr);
}
int32_t DialogRequest_Login(const char* userName, const char* password)
{
    return Start(DialogRequestKind::Login, userName, password, nullptr);
}

int32_t DialogQueue_ShownId() { return s_shownId; }
int32_t DialogQueue_Count() { return static_cast<int32_t>(s_queue.size()); }
