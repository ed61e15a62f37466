// Run-time errors: building the report (header, position, call stack) and
// throwing it as a script exception, and the last-resort report of one that
// nothing caught.
#include "Code/Code_Error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Conversion.h"
#include "Code/Code_GC.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_ScriptRef.h"
#include "Code/VM_Disasm.h"
#include "Code/VM_Exec.h"
// The event numbering is plain constants of the package format: no link to the object area.
#include "Object/Object_EventType.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"

// Turns a failure in running code into a BRQVLException and, when nothing catches it, into a last
// report and the end of the process. RaiseError and VMError format the message and pass it to
// ReportErrorWithCallStack, which walks CurrentVMContext and its outer contexts for positions,
// copies the texts into the exception and throws. ToValue builds the struct that scripts see,
// through MakeExceptionValue. ReportUnhandledException calls the installed handler or sends a text
// to ShowError, then ends the process. g_ErrorsSuppressed is shared by all of these and turns a
// raise into a plain return.
bool g_ErrorsSuppressed = false;
bool g_ErrorFlag = false;
bool g_ErrorOccurred = false;
bool g_FatalErrorShown = false;
RefString* g_LastErrorText = nullptr;
RValue g_UnhandledExceptionHandler = {{0.0}, 0, VALUE_UNDEFINED};
ErrorReportHooks g_ErrorReportHooks;

BRQVLException::BRQVLException()
{
    SetUndefined(&value);
    message[0] = '\0';
}

BRQVLException::BRQVLException(const RValue& thrown)
{
    value = thrown;
    message[0] = '\0';
    if (thrown.Kind() == VALUE_STRING && thrown.pRefString && thrown.pRefString->text)
        snprintf(message, sizeof message, "%s", thrown.pRefString->text);
}

namespace {

// _Exit flushes no streams and runs no exit handlers, so stdout is flushed here first. The exit
// hook may throw, and then the process goes on.
[[noreturn]] void EndProcess(int status)
{
    fflush(stdout);
    g_ErrorReportHooks.exit(status);
    _Exit(status);
}

} // namespace

void FatalInternalError(const char* text)
{
    fprintf(stderr, "Error: internal check failed: %s\n", text);
    fflush(stderr);
    EndProcess(1);
}

namespace {

// Where a run or a frame stands is told by its code unit (null in a bare context).
VMBuffer* UnitDebugInfo(const CCode* code) { return code ? code->debugInfo : nullptr; }
const char* UnitSource(const CCode* code) { return code ? code->errorSource : nullptr; }
const char* UnitName(const CCode* code) { return code ? code->name : nullptr; }

// Trailing decimal digits of a "qvl_Object..." name: the event's action number.
bool ActionNumberFromName(const char* name, int32_t* action)
{
    // A name without the prefix leaves action as it was, so a caller can try many names and keep
    // the last match. "qvl_Object_a_12" is scanned back over 2 and 1 to the underscore and gives
    // 12; a name with no trailing digits gives 0.
    if (!name || strncmp(name, "qvl_Object", 10) != 0) return false;
    const char* end = name + strlen(name);
    const char* p = end;
    while (p > name && p[-1] >= '0' && p[-1] <= '9') --p;
    *action = p < end ? atoi(p) : 0;
    return true;
}

struct Position {
    const char* name;      // directive name or code name (points into owned or code text)
    char* ownedName;       // heap copy from the debug lines
    int32_t line;          // -1 without a debug table
    const char* sourceLine;
};

// The caller must pass the result to FreePosition, but only after its last use of name, which may
// point into ownedName.
Position PositionOf(VMBuffer* debugInfo, const char* source, const char* codeName, int32_t pc)
{
    Position p{codeName, nullptr, -1, nullptr};
    if (!debugInfo) return p;
    const DebugInfoEntry* e = DebugInfo_FindEntry(debugInfo, pc);
    p.line = DebugInfo_GetLine(e, source, &p.ownedName);
    if (p.ownedName && p.ownedName[0]) p.name = p.ownedName;
    p.sourceLine = DebugInfo_GetSourceLine(e, source);
    return p;
}

void FreePosition(Position& p)
{
    if (p.ownedName) MemoryManager::Free(p.ownedName);
    p.ownedName = nullptr;
}

char* Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    // vsnprintf uses up the list it is given, so the measuring pass works on a copy and args stays
    // fresh for the writing pass. A negative length counts as 0, which still leaves room for the
    // terminator.
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    char* s = static_cast<char*>(MemoryManager::Alloc(uint64_t(n > 0 ? n : 0) + 1, "string copy", __LINE__, false));
    vsnprintf(s, size_t(n > 0 ? n : 0) + 1, format, args);
    va_end(args);
    return s;
}

// Stack lines of every running context, innermost first; updates the action number.
void CollectStackLines(std::vector<char*>& lines, int32_t* action);
// Frames kept at each end of a context's call stack in the report; 0: all.
int32_t s_framesKept = 0;

// The "[[BRQVLException]]" prototype; made with each exception (errors are
// rare) so that no collector-owned object outlives a teardown in a cache.
BRObjectBase* ExceptionPrototype()
{
    BRObjectBase* p = AllocObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    p->m_className = "[[BRQVLException]]";
    p->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    {
        GCHolderScope holder(p);
        p->AddObject("toString", MakeNativeFunctionObject(StructToStringWithProto, 0, false), 6);
    }
    p->m_getOwnProperty = g_ScriptObjectHooks.getOwnProperty;
    return p;
}

// Each context gives one line for the code it is running, then one for each caller up its frame
// chain. action is overwritten at every matching name, left-out frames included, so the outermost
// event name decides the reported action number.
void CollectStackLines(std::vector<char*>& lines, int32_t* action)
{
    for (VMExecContext* c = CurrentVMContext; c; c = c->outer) {
        Position p = PositionOf(UnitDebugInfo(c->code), UnitSource(c->code), UnitName(c->code), VM_RunningPc(c));
        lines.push_back(Format("%s (line %d)", p.name ? p.name : "", p.line));
        FreePosition(p);
        if (!c->frame) continue;
        const uint8_t* f = c->frame;
        // A short report keeps the innermost and the outermost frames.
        const int32_t kept = s_framesKept;
        const int32_t depth = VM_FrameDepth(c);
        // With kept 20 and a depth of 100, d 100 to 81 are listed, d 80 writes "... 60 frames left
        // out ...", d 79 to 21 write nothing and d 20 to 1 are listed. A depth of 40 or less is
        // listed whole, since the two ends already cover it.
        const bool shorten = kept > 0 && depth > 2 * kept;
        for (int32_t d = depth; d > 0 && f; --d) {
            // The marker is checked before the record is loaded, because a damaged offset would
            // send the walk to arbitrary memory.
            CheckFrameMarker(f);
            const VMCallFrame fr = LoadFrame(f);
            if (!fr.code) break;
            const int32_t seen = depth - d;
            if (shorten && seen >= kept && d > kept) {
                if (seen == kept) lines.push_back(Format("... %d frames left out ...", depth - 2 * kept));
            } else if (UnitDebugInfo(fr.code)) {
                // The saved pc is where the caller resumes. Stepping back by 4 puts the lookup
                // before that point, on the statement that made the call and not on the one after
                // it.
                Position q = PositionOf(UnitDebugInfo(fr.code), UnitSource(fr.code), UnitName(fr.code), FrameReturnPc(fr) - 4);
                lines.push_back(Format("%s (line %d) - %s", q.name ? q.name : "", q.line, q.sourceLine ? q.sourceLine : ""));
                FreePosition(q);
            } else {
                lines.push_back(Format("%s", UnitName(fr.code) ? UnitName(fr.code) : ""));
            }
            ActionNumberFromName(UnitName(fr.code), action);
            f = fr.previousFrame >= 0 ? f + fr.previousFrame : nullptr;
        }
    }
}
} // namespace

RValue BRQVLException::ToValue() const
{
    if (!isReport) return value;
    std::vector<char*> lines;
    // MakeExceptionValue frees the texts it is given, so it gets heap copies and the exception
    // keeps its own stacktrace for a later call.
    for (const std::string& l : stacktrace) lines.push_back(StringDuplicate(l.c_str()));
    RValue v;
    MakeExceptionValue(&v, message, longMessage.c_str(), script.c_str(), line, lines.data(),
                       static_cast<int32_t>(lines.size()));
    return v;
}

// Frees each text in stackLines but not the pointer array, which stays with the caller. result is
// overwritten without releasing what it held, so it should come in empty.
void MakeExceptionValue(RValue* result, const char* message, const char* longMessage, const char* script, int32_t line,
                        char** stackLines, int32_t count)
{
    BRObjectBase* proto = ExceptionPrototype();
    BRObjectBase* e = AllocObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    e->m_className = "BRQVLException";
    e->m_prototype = proto;
    // The holder keeps e, and through m_prototype the prototype, from being collected while the
    // fields and the array are allocated.
    GCHolderScope holder(e);
    e->AddString("message", message ? message : "", 7);
    e->AddString("longMessage", longMessage ? longMessage : "", 7);
    e->AddString("script", script ? script : "unknown", 7);
    e->AddReal("line", line, 7);
    RefDynamicArrayOfRValue* a = NewArray();
    {
        GCHolderScope arrayHolder(a);
        a->Resize(count);
        for (int32_t i = 0; i < count; ++i) {
            InitValueString(&a->m_elements[i], stackLines[i]);
            MemoryManager::Free(stackLines[i]);
        }
    }
    RValue av;
    av.pArray = a;
    av.flags = 0;
    av.kind = VALUE_ARRAY;
    e->AddValue("stacktrace", &av, 7);
    result->pObj = e;
    result->flags = 0;
    result->kind = VALUE_OBJECT;
}

void ReportErrorWithCallStack(const char* message, bool fatal, bool show)
{
    if (!message) message = "";
    VMExecContext* c = CurrentVMContext;
    int32_t action = 1;
    Position inner{nullptr, nullptr, 0, nullptr};
    if (c) {
        inner = PositionOf(UnitDebugInfo(c->code), UnitSource(c->code), UnitName(c->code), VM_RunningPc(c));
        ActionNumberFromName(inner.ownedName, &action);
    }
    std::vector<char*> lines;
    CollectStackLines(lines, &action);

    const ErrorReportHooks& h = g_ErrorReportHooks;
    const int32_t eventType = h.eventType();
    const int32_t eventNumber = h.eventNumber();
    char* header = static_cast<char*>(MemoryManager::Alloc(32768, "Files/Code/VM_Exec", __LINE__, false));
    // For a timeline the event number is the time step. The buffer has a fixed size, so a message
    // too long for it is cut in the header and in longMessage.
    if (eventType == kTimelineEventType) {
        snprintf(header, 32768, "%sERROR in\naction number %d\nat time step%d\nof time line %s:\n\n\n%s", "", action,
                 eventNumber, h.timelineName(), message);
    } else if (eventType == kRoomCodeEventType) {
        snprintf(header, 32768, "%sFATAL ERROR in Room Creation Code for room %s\n\n\n%s\n", "",
                 h.roomName(), message);
    } else {
        snprintf(header, 32768, "%sERROR in\naction number %d\nof %s\nfor object %s:\n\n\n%s", "", action,
                 h.eventName(eventType, eventNumber), h.eventObjectName(), message);
    }
    char* longMessage;
    if (!c) {
        longMessage = StringDuplicate(header);
    } else if (UnitDebugInfo(c->code)) {
        longMessage = Format("%s\n at %s (line %d) - %s\n", header, inner.name ? inner.name : "", inner.line,
                             inner.sourceLine ? inner.sourceLine : "");
    } else {
        longMessage = Format("%s\nat %s\n", header, UnitName(c->code) ? UnitName(c->code) : "");
    }
    MemoryManager::Free(header);
    const char* script = c ? (inner.ownedName && inner.ownedName[0] ? inner.ownedName : UnitName(c->code)) : nullptr;
    const int32_t line = c && UnitDebugInfo(c->code) ? inner.line : 0;

    if (show) {
        ShowError(longMessage, fatal);
        for (char* l : lines) MemoryManager::Free(l);
        MemoryManager::Free(longMessage);
        FreePosition(inner);
        return;
    }
    // The exception copies each text into its own storage, so the heap texts can be freed before
    // the throw, after which nothing here runs. script may point into inner.ownedName, so
    // FreePosition has to wait until e.script has its copy.
    BRQVLException e;
    snprintf(e.message, sizeof e.message, "%s", message);
    e.isReport = true;
    e.longMessage = longMessage;
    e.script = script ? script : "unknown";
    e.line = line;
    for (char* l : lines) {
        e.stacktrace.emplace_back(l);
        MemoryManager::Free(l);
    }
    MemoryManager::Free(longMessage);
    FreePosition(inner);
    throw e;
}

// The suppressed path returns before any formatting and leaves just g_ErrorFlag as a trace.
// Otherwise the text is cut at 1023 bytes and the report leaves by throwing. Unlike VMError, this
// does not set g_ErrorFlag when it throws.
void RaiseError(const char* format, ...)
{
    if (g_ErrorsSuppressed) {
        g_ErrorFlag = true;
        return;
    }
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (g_ErrorsSuppressed) return;
    ReportErrorWithCallStack(text, true, false);
    EndProcess(1);
}

void RaiseErrorText(const char* text) { RaiseError("%s", text ? text : ""); }

void VMError(VMExecContext* context, const char* format, ...)
{
    g_ErrorFlag = true;
    if (g_ErrorsSuppressed) {
        if (context) {
            // With pc at the end of the code there is no next instruction, and ending the frames
            // keeps the run from going on in a caller.
            context->pc = context->codeSize;
            VM_EndFrames(context);
        }
        return;
    }
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (g_ErrorsSuppressed) return;
    ReportErrorWithCallStack(text, true, false);
    EndProcess(255);
}

void VMErrorShortStack(VMExecContext* context, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // VMError normally leaves by an exception, so a destructor resets the limit. A plain
    // assignment after the call would be skipped, and later reports would be shortened too.
    struct Keep {
        Keep() { s_framesKept = 20; }
        ~Keep() { s_framesKept = 0; }
    } keep;
    VMError(context, "%s", text);
}

void ShowError(const char* text, bool fatal)
{
    const ErrorReportHooks& h = g_ErrorReportHooks;
    // Once a fatal error has been shown, later ones are dropped whole: no dialog, no log line and
    // no new g_LastErrorText.
    if (g_FatalErrorShown) return;
    if (h.abortOnError()) fatal = true;
    h.debuggerStop(text);
    if (!h.headless() && h.showErrors()) {
        if (fatal) {
            h.showDialog(text, false);
        } else {
            fatal = h.showDialog(text, true);
        }
    }
    h.clearInput();
    // The new text is made before the lock is taken, and the old one is released only after the
    // swap, so a reader that holds the mutex does not find a released string.
    RefString* next = RefString::Create(text);
    {
        MutexHold hold(ValueLayerMutex());
        RefString* old = g_LastErrorText;
        g_LastErrorText = next;
        if (old) ReleaseString(old);
    }
    if (!g_ErrorsSuppressed) g_LogConsole.Output("ERROR!!! :: %s\n", text);
    g_ErrorOccurred = true;
    if (fatal) {
        g_FatalErrorShown = true;
        h.requestQuit();
    }
}

namespace {

// Set while the game's handler runs: an error it raises is reported plainly
// instead of being handed to the handler again.
bool s_unhandledHandlerRunning = false;

bool UnhandledHandlerCallable()
{
    const RValue& handler = g_UnhandledExceptionHandler;
    return !s_unhandledHandlerRunning && handler.Kind() == VALUE_OBJECT && handler.pObj &&
           handler.pObj->m_objectKind == OBJECT_KIND_FUNCTION;
}

} // namespace

void ReportUnhandledException(const BRQVLException& e)
{
    if (e.isReport || (e.value.Kind() == VALUE_UNDEFINED && e.message[0])) {
        // ToValue builds the collector-owned struct only when a handler will receive it. The other
        // overload does not return, so the text below is the path without a handler.
        if (UnhandledHandlerCallable()) ReportUnhandledException(e.ToValue());
        // The report straight from its texts.
        const std::string hashes(92, '#');
        std::string report = hashes + "\n";
        report += e.isReport ? e.longMessage : std::string(e.message) + "\n";
        report += hashes + "\n";
        for (const std::string& l : e.stacktrace) report += l + "\n";
        if (!e.isReport) report = std::string(e.message) + "\n";
        ShowError(report.c_str(), true);
        EndProcess(1);
    }
    ReportUnhandledException(e.value);
}

void ReportUnhandledException(const RValue& value)
{
    if (UnhandledHandlerCallable()) {
        RValue result;
        // This 1 becomes the exit status if the call leaves result untouched.
        SetReal(&result, 1.0);
        RValue arg = value;
        RValue* argp = &arg;
        RValue callee = g_UnhandledExceptionHandler;
        s_unhandledHandlerRunning = true;
        try {
            CallMethodValue(g_GlobalObject, g_GlobalObject, &result, 1, &callee, &argp);
        } catch (const BRQVLException& inner) {
            // The running flag is still set here, so the nested report finds no callable handler
            // and goes straight to the text. Otherwise a handler that throws would be called again
            // without end.
            ReportUnhandledException(inner);
        }
        s_unhandledHandlerRunning = false;
        // With errors suppressed, a result that is no number cannot raise an error out of
        // ValueToInt32, and the process still ends.
        g_ErrorsSuppressed = true;
        EndProcess(ValueToInt32(&result));
    }
    char* start = nullptr;
    char* cursor = nullptr;
    int32_t capacity = 0;
    auto append = [&](const char* t) {
        RValue s;
        InitValueString(&s, t);
        ValueToString(&cursor, &start, &capacity, &s);
        FreeValue(&s);
    };
    if (value.Kind() == VALUE_OBJECT && value.pObj && value.pObj->m_className &&
        strcmp(value.pObj->m_className, "BRQVLException") == 0) {
        const std::string hashes(92, '#');
        append((hashes + "\n").c_str());
        // So far only the class name has been matched, so each field is checked for presence and
        // kind before its text is used. One that does not fit is left out of the report.
        const RValue* lm = FindVarRefByName(value.pObj, "longMessage");
        if (lm && lm->Kind() == VALUE_STRING && lm->pRefString && lm->pRefString->text) append(lm->pRefString->text);
        append((hashes + "\n").c_str());
        const RValue* st = FindVarRefByName(value.pObj, "stacktrace");
        if (st && st->Kind() == VALUE_ARRAY && st->pArray) {
            for (int32_t i = 0; i < st->pArray->m_length; ++i) {
                const RValue& el = st->pArray->m_elements[i];
                if (el.Kind() == VALUE_STRING && el.pRefString && el.pRefString->text) {
                    append(el.pRefString->text);
                    append("\n");
                }
            }
        }
    } else {
        // An unset value has no text: suppressed, it writes nothing.
        const bool suppressed = g_ErrorsSuppressed;
        g_ErrorsSuppressed = true;
        ValueToString(&cursor, &start, &capacity, &value);
        g_ErrorsSuppressed = suppressed;
        append("\n");
    }
    ShowError(start ? start : "", true);
    MemoryManager::Free(start);
    EndProcess(1);
}

char* GetCallStackText()
{
    // Outside any context one fixed line stands in for the stack. Inside, a position without debug
    // information reads "name:-1".
    if (!CurrentVMContext) return StringDuplicate("allocated_outside_vm:-1");
    std::string text;
    for (VMExecContext* c = CurrentVMContext; c; c = c->outer) {
        Position p = PositionOf(UnitDebugInfo(c->code), UnitSource(c->code), UnitName(c->code), VM_RunningPc(c));
        text += std::string(UnitName(c->code) ? UnitName(c->code) : "") + ":" + std::to_string(p.line) + "\n";
        FreePosition(p);
        const uint8_t* f = c->frame;
        for (int32_t d = VM_FrameDepth(c); d > 0 && f; --d) {
            const VMCallFrame fr = LoadFrame(f);
            if (!fr.code) break;
            Position q = PositionOf(UnitDebugInfo(fr.code), UnitSource(fr.code), UnitName(fr.code), FrameReturnPc(fr) - 4);
            text += std::string(UnitName(fr.code) ? UnitName(fr.code) : "") + ":" + std::to_string(q.line) + "\n";
            FreePosition(q);
            f = fr.previousFrame >= 0 ? f + fr.previousFrame : nullptr;
        }
    }
    return StringDuplicate(text.c_str());
}

std::vector<std::string> GetCallStackEntries(int32_t maxEntries)
{
    std::vector<std::string> entries;
    for (VMExecContext* c = CurrentVMContext; c; c = c->outer) {
        Position p = PositionOf(UnitDebugInfo(c->code), UnitSource(c->code), UnitName(c->code), VM_RunningPc(c));
        entries.push_back(UnitDebugInfo(c->code) ? std::string(UnitName(c->code) ? UnitName(c->code) : "") + ":" + std::to_string(p.line)
                                       : std::string(UnitName(c->code) ? UnitName(c->code) : ""));
        FreePosition(p);
        const uint8_t* f = c->frame;
        for (int32_t d = VM_FrameDepth(c); d > 0 && f; --d) {
            const VMCallFrame fr = LoadFrame(f);
            if (!fr.code) break;
            Position q = PositionOf(UnitDebugInfo(fr.code), UnitSource(fr.code), UnitName(fr.code), FrameReturnPc(fr) - 4);
            entries.push_back(UnitDebugInfo(fr.code) ? std::string(UnitName(fr.code) ? UnitName(fr.code) : "") + ":" + std::to_string(q.line)
                                           : std::string(UnitName(fr.code) ? UnitName(fr.code) : ""));
            FreePosition(q);
            f = fr.previousFrame >= 0 ? f + fr.previousFrame : nullptr;
        }
    }
    // The stack is walked in full and cut afterwards, so a small limit saves no walking. The
    // outermost entries go first, and a limit of 0 or less gives an empty list.
    if (static_cast<int64_t>(entries.size()) > maxEntries) entries.resize(maxEntries < 0 ? 0 : size_t(maxEntries));
    return entries;
}

void ConsolePrintf(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text is passed as an argument, so percent signs that came in through the values
    // are not read as a format again.
    g_LogConsole.Output("%s", text);
}

void ValidateCallFrames()
{
    for (VMExecContext* c = CurrentVMContext; c; c = c->outer) {
        const uint8_t* f = c->frame;
        // The marker check also covers the record below the last counted frame. With a depth of 2
        // and an unbroken chain, the passes at d 2, 1 and 0 all check a marker, but only the first
        // two load a frame and move on.
        for (int32_t d = VM_FrameDepth(c); f; --d) {
            CheckFrameMarker(f);
            if (d <= 0) break;
            const VMCallFrame fr = LoadFrame(f);
            f = fr.previousFrame >= 0 ? f + fr.previousFrame : nullptr;
        }
    }
}

void MemoryFailureToRaiseError(const char* message, int /*code*/) { RaiseError("%s", message); }
