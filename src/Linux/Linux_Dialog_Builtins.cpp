// Bodies of the dialog built-ins: message texts as any value's text (with
// '#' as a line break in older packages), the blocking dialogs run modally
// over the game window, the asynchronous ones queued. Without a window the
// blocking ones answer at once with their cancel result and say so.
#include "Function/Dialog_Builtins.h"

#include <cstdlib>
#include <string>

#include "Code/Code_Arguments.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_Error.h"
#include "Code/Code_Value.h"
#include "IO/IO_Input.h"
#include "Linux/Linux_Dialog.h"
#include "Linux/Linux_InputQuery.h"
#include "Linux/Linux_Startup.h"
#include "Linux/Linux_Window.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Support/Support.h"

namespace {
// Any value's text; '#' becomes a line break in older packages unless literal.
std::string ValueText(RValue* args, int32_t argc, int32_t i, bool literal = false)
{
    // The index is checked here because args[i] is read directly below; the empty return covers
    // the case where the error call comes back.
    if (i >= argc) {
        BRGetString(args, argc, i);  // raises the missing-argument error
        return {};
    }
    const RValue& v = args[i];
    std::string text;
    // A string value is copied straight from its reference, with a null reference or null text
    // read as empty. Other kinds are formatted into a local buffer, so the text must be copied out
    // before that buffer goes out of scope.
    if (v.Kind() == VALUE_STRING) {
        text = v.pRefString && v.pRefString->text ? v.pRefString->text : "";
    } else {
        ValueTextBuffer made;
        made.Write(&v);
        text = made.Text();
    }
    if (literal) return text;
    ConvertHashToNewline(text.data());
    // The conversion edits the characters in place and cannot tell the std::string about a new
    // end, so the length is cut back to the first NUL.
    text.resize(strlen(text.c_str()));
    return text;
}
// Unlike ValueText, this leaves the index check and the handling of other kinds to BRGetString; a
// null return becomes an empty text.
std::string StringText(RValue* args, int32_t argc, int32_t i)
{
    const char* s = BRGetString(args, argc, i);
    std::string text = s ? s : "";
    ConvertHashToNewline(text.data());
    text.resize(strlen(text.c_str()));
    return text;
}

void NoWindow(const char* name) { g_LogConsole.Output("%s: no window to show the dialog; answered as cancelled\n", name); }

void SetString(RValue& result, const std::string& text) { SetValueString(&result, text.c_str()); }

// The edited text, also after "Cancel"; the default without a window.
std::string AskString(const char* name, RValue* args, int32_t argc)
{
    const std::string prompt = StringText(args, argc, 0);
    const std::string defaultText = ValueText(args, argc, 1);
    // Starting from the default means the path without a window returns it unchanged.
    std::string out = defaultText;
    if (Window_Exists()) {
        DialogGetString(Window_Caption(), prompt.c_str(), defaultText.c_str(), &out);
    } else {
        NoWindow(name);
    }
    IO_Clear();
    return out;
}
} // namespace


void F_ShowMessage(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const std::string text = ValueText(args, argc, 0);
    // The window test comes first, so no dialog is tried without one. A false return means dialogs
    // are disabled; in both cases the text goes to the console instead of being lost. No callback
    // is needed, as the modal call returns after the answer.
    if (!Window_Exists() || !DialogShowMessage(Window_Caption(), text.c_str(), nullptr, true)) {
        g_LogConsole.Output("ShowMessage: %s\n", text.c_str());
    }
    IO_Clear();
    (void)result;
}

void F_ShowQuestion(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const std::string text = ValueText(args, argc, 0);
    int32_t answer = 0;
    if (Window_Exists()) {
        answer = DialogQuestion(Window_Caption(), text.c_str());
    } else {
        NoWindow("show_question");
    }
    IO_Clear();
    // Just 1 counts as yes; "NO", a closed window and a missing window all give 0.
    SetReal(&result, answer == 1 ? 1 : 0);
}

void F_GetString(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetString(result, AskString("get_string", args, argc)); }
// strtod reads the leading number and keeps fractions: "12abc" gives 12, "3.7" gives 3.7, and
// "abc" or an empty text gives 0. Text edited before "Cancel" is parsed too.
void F_GetInteger(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { SetReal(&result, strtod(AskString("get_integer", args, argc).c_str(), nullptr)); }

void F_ShowMessageAsync(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const std::string text = ValueText(args, argc, 0);
    // The request copies both strings, so the local text may go away while the dialog waits in the
    // queue. The id returned here is the "id" entry of the map delivered later.
    const int32_t id = DialogRequest_Message(Window_Caption(), text.c_str());
    IO_Clear();
    SetReal(&result, id);
}

void F_ShowQuestionAsync(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const std::string text = ValueText(args, argc, 0);
    const int32_t id = DialogRequest_Question(Window_Caption(), text.c_str());
    IO_Clear();
    SetReal(&result, id);
}

void F_GetStringAsync(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    const std::string prompt = StringText(args, argc, 0);
    const std::string defaultText = ValueText(args, argc, 1);
    SetReal(&result, DialogRequest_Input(Window_Caption(), prompt.c_str(), defaultText.c_str()));
}
// The request is the same as for a string; the number is made on delivery, where typing "42" gives
// "result" as "42" and "value" as 42.
void F_GetIntegerAsync(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args) { F_GetStringAsync(result, nullptr, nullptr, argc, args); }

void F_GetLoginAsync(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Both texts are passed on without the '#' conversion, so a '#' in a name or password stays as
    // it is.
    const char* user = BRGetString(args, argc, 0);
    const char* password = BRGetString(args, argc, 1);
    SetReal(&result, DialogRequest_Login(user, password));
}

// The abort flag has no effect of its own: the error report decides.
void F_ShowError(RValue& result, BRObjectBase*, BRObjectBase*, int32_t argc, RValue* args)
{
    // Literal text: a '#' in the error message is not turned into a line break.
    const std::string text = ValueText(args, argc, 0, true);
    BRGetBool(args, argc, 1);
    RaiseErrorText(text.c_str());
    (void)result;
}
