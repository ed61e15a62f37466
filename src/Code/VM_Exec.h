// The byte-code interpreter: VMExec and its run context, the pooled value
// stacks (VM_Entry.cpp), the call-frame records, the fast and debug loops (VM_Exec.cpp),
// calls and returns (CallScript, PopCallFrame, CallMethodValue; VM_Call.cpp),
// variable access (VM_Variable.cpp) and the instruction fuser (VM_Fuse.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Code/Code_Main.h"
#include "Code/Code_Value.h"

class BRObjectBase;
class CScript;

constexpr uint32_t kVMFrameMarker = 0xaabbccddu;
// The marker of a frame made by the plain script call (a verified unit without
// locals object, not method code, and with no code that changes self or
// other): its return skips the tests that such a frame always passes, and its
// record keeps no self, other or locals. Both markers differ in bit 0 only.
constexpr uint32_t kVMPlainFrameMarker = kVMFrameMarker & ~1u;
// Set in the marker of a frame whose try-records field was written: calls
// leave the field alone, so a record without the bit has no try records.
// The plain return, which takes only kVMPlainFrameMarker, then never finds any.
constexpr uint32_t kVMFrameTryBit = 2u;
// Set in the marker of a plain frame whose call the profiler pushed as a node
// (made while it ran): its return goes the full way, which pops the node. The
// fast loop's own plain frames are made only while it is idle, and their
// return pops nothing.
constexpr uint32_t kVMFrameProfiledBit = 0x20u;
constexpr uint32_t kVMProfiledFrameMarker = kVMPlainFrameMarker | kVMFrameProfiledBit;
static_assert((kVMFrameMarker & kVMFrameProfiledBit) == 0, "the bit is free in the marker");
inline bool IsFrameMarker(uint32_t marker)
{
    return (marker | 1u | kVMFrameTryBit | kVMFrameProfiledBit) ==
           (kVMFrameMarker | kVMFrameTryBit | kVMFrameProfiledBit);
}
// Whether a frame is a plain call's (profiled or not, with try records or not).
inline bool IsPlainFrameMarker(uint32_t marker) { return IsFrameMarker(marker) && !(marker & 1u); }
constexpr int32_t kVMStackSize = 16384;
// A value stack grows by doubling up to this size; a run that needs more is
// a runaway recursion and ends with a run-time error rather than exhausting memory.
constexpr int32_t kVMStackLimit = int32_t(256) << 20;
// The limit in force, a whole number of MB (tests lower it).
extern int32_t g_VMStackLimit;

// Innermost try record of a frame (made by the try hook of script-object mode).
struct VMTryRecord {
    VMTryRecord* next;
    int32_t catchOffset;
    int32_t finallyOffset;  // -1 when absent
    int32_t stackPosition;
    int32_t argCount;
    RValue* args;
};

// The frame record of an in-loop script call, written on the value stack
// below the callee's arguments. Stack entries are packed, so the record is
// always copied in and out, never addressed in place. The caller's name,
// source and debug positions are those of its code unit, so they are not kept.
// Every frame record lies just below its own code's arguments (the first
// one's too, and a grown stack moves both), so the caller's arguments are
// found from the previous frame: FrameArgs.
struct VMCallFrame {
    uint32_t marker;
    // Instruction index the caller goes on at (the one after its call); the
    // offset is where the instruction before it ends, so the return needs no
    // offset-to-index look-up. The debug loop stores ~offset instead (< 0).
    int32_t returnIndex;
    int32_t argCount;       // the caller's (the first frame: its own)
    int32_t previousFrame;  // distance up from this frame to the previous one; -1: none
    int32_t localsGiven;  // not written by the plain call, as self to locals
    // 4 bytes of padding
    BRObjectBase* self;   // the caller's; not written by the plain call
    BRObjectBase* other;  // likewise
    CCode* code;
    VMBuffer* buffer;  // null in the first frame of a run
    VMTryRecord* tryRecords;  // valid only with kVMFrameTryBit: FrameTryRecords
    BRObjectBase* locals;
    BRObjectBase* savedPrototype;  // written only for method code, which alone reads it
};
static_assert(sizeof(VMCallFrame) == 80, "the frame record is 80 bytes");

struct VMExecContext {
    VMExecContext* inner;
    VMExecContext* outer;
    uint8_t* stackBase;
    int32_t localsGiven;
    // 1 while the debug loop runs the context: it stores currentPc at every
    // step. The fast loop does not; VM_RunningPc finds the offset from the index.
    int32_t storesPc;
    BRObjectBase* locals;
    BRObjectBase* self;
    BRObjectBase* other;
    CCode* code;
    // Beside code: a call and a return write both, which then go as one store.
    VMBuffer* buffer;
    // The running code's arguments lie just past its frame record (FrameArgs);
    // while the context runs their count is VMArgumentCount, and each frame
    // record keeps its caller's.
    // The arguments of a script call whose frame is not made yet, while it
    // grows the stack for it: no frame holds them, so a throw out of the
    // growth leaves them to VM_ReleaseThrownOver. Their count (0: none) and
    // the distance of the first from the stack top.
    int32_t pendingArgCount;
    int32_t pendingArgDistance;
    const uint8_t* codeBytes;
    uint8_t* frame;
    int32_t stackSize;
    int32_t pc;
    int32_t index;
    // The frame count at which an error or a refused entry ended the run (0:
    // none did): from then on the run counts its frames from there
    // (VM_FrameDepth), so that it ends at its next return.
    int32_t depthBase;
    int32_t codeSize;
    int32_t currentPc;
    VMHandler* handlers;
    int32_t* offsetMap;
    const int32_t* nextOffsets;
};

// The offset of the instruction a context is running (what error reports,
// branches and with blocks read). The fast loop keeps the instruction index
// one ahead of the running instruction, and instructions lie end to end from
// offset 0, so the offset is where the previous instruction ends. Where the
// index says nothing (no step yet, the end of the code) the last stored offset stands.
inline int32_t VM_RunningPc(const VMExecContext* c)
{
    const int32_t i = c->index - 1;
    if (c->storesPc || i < 0 || !c->nextOffsets) return c->currentPc;
    return i == 0 ? 0 : c->nextOffsets[i - 1];
}

extern VMExecContext* CurrentVMContext;
extern int32_t VMArgumentCount;
extern RValue* VMArgumentArray;
// Set through VM_SetTraceCalls, which also drops the plain-call marks of
// the call cache: the plain call does not trace.
extern bool g_VMTraceCalls;
void VM_SetTraceCalls(bool on);
extern double g_CompareEpsilon;
// The package's maximum local count (the VARI chunk); locals objects get at
// least this many fixed slots.
extern int32_t g_VMMaxLocals;
// Bad-references setting: reads through undefined give undefined.
extern bool g_VMBadRefsIgnore;

// The pending resume of a thrown script value (set by the throw machinery).
struct VMPendingResume {
    bool pending = false;
    VMExecContext* context = nullptr;
    uint8_t* sp = nullptr;
    RValue value{};
    int32_t argCount = 0;
    RValue* args = nullptr;
};
extern VMPendingResume g_PendingResume;

// What calls need from the script table (installed by the scripts area);
// until then no script exists.
struct VMScriptHooks {
    CScript* (*data)(int32_t scriptIndex) = [](int32_t) -> CScript* { return nullptr; };
    CCode* (*code)(CScript* script) = [](CScript*) -> CCode* { return nullptr; };
    const char* (*name)(CScript* script) = [](CScript*) -> const char* { return nullptr; };
    bool (*exists)(int32_t scriptIndex) = [](int32_t) { return false; };
};
extern VMScriptHooks g_VMScriptHooks;
// Direct script calls keep what the hooks answered for a script id until the
// table signals here that a script, its code unit or the hooks changed.
void VM_ScriptTableChanged();
// The innermost built-in call in progress: the context that called it and
// the call's stack pointer, where its arguments start (or 4 bytes below it,
// moved down to be aligned). While that context is the current one, its
// stack below holds nothing, so scripts the built-in runs take their stack
// from there instead of a new one (VMExec): they take it in whole 16 bytes
// below `sp`, which stays clear of moved arguments too.
struct VMNativeFloor {
    VMExecContext* context;
    uint8_t* sp;
};
extern VMNativeFloor g_VMNativeFloor;

// What the interpreter asks of the layers above. The members that are null
// by default stay null outside script-object mode, and null says so: the
// classic semantics apply.
struct VMHooks {
    // Extension function call (installed by the extensions area); null: a
    // call of one is a run-time error.
    void (*callExtension)(int32_t index, int32_t argc, RValue* args, RValue* result) = nullptr;
    // Throws a script value through the try records (script-object mode);
    // null: the exception leaves the run.
    void (*throwValue)(const RValue* value) = nullptr;
    // Members of objects addressed by a key (scope -10) with the semantics of
    // script-object mode; null: members by their text.
    void (*memberGet)(BRObjectBase* object, const RValue* key, RValue* out) = nullptr;
    void (*memberSet)(BRObjectBase* object, const RValue* key, const RValue* value) = nullptr;
    // Members named by id (scope -9) with the same semantics: reads walk the
    // prototype chain and run getters; a primitive base (a string, number or
    // bool, also under scope -10, where key names the member and id is -1)
    // reads its prototype's members; false, out untouched, when nothing
    // holds the member. Writes check [[CanPut]] and run setters found on the
    // chain; deletes go through the object's delete hook. Null outside the
    // mode.
    bool (*propertyGet)(const RValue* base, int32_t id, const RValue* key, RValue* out) = nullptr;
    void (*propertySet)(BRObjectBase* object, int32_t id, const RValue* value) = nullptr;
    void (*propertyDelete)(BRObjectBase* object, int32_t id) = nullptr;
    // The object a primitive string, number or bool stands for as the self
    // of a call (its wrapper), in script-object mode; null outside it.
    BRObjectBase* (*primitiveSelf)(const RValue* value) = nullptr;
    // Throw the ReferenceError and the TypeError of script-object mode; null
    // outside the mode, where unset reads and stores and the same failures
    // are run-time errors.
    void (*referenceError)(const char* message) = nullptr;
    void (*typeError)(const char* message) = nullptr;
    // Builds the "Arguments" object of a call to a function object whose
    // code asks for one (script-object mode).
    void (*makeArguments)(RValue* result, BRObjectBase* function, int32_t argc, const RValue* args) = nullptr;
    // Calls of script function objects from native code in script-object
    // mode (missing arguments, the arguments object, the captured scope);
    // null: the script runs on the arguments as given.
    int (*callScriptFunction)(BRObjectBase* self, BRObjectBase* other, RValue* result, BRObjectBase* function,
                              int32_t argc, RValue* args) = nullptr;
    // Instance lookup for instance numbers >= 0 (the rooms install it); the
    // default knows no instances.
    BRObjectBase* (*findInstance)(int32_t target, BRObjectBase* self, BRObjectBase* other) =
        [](int32_t, BRObjectBase*, BRObjectBase*) -> BRObjectBase* { return nullptr; };
    // What an instance number names, for variable messages: the object name
    // of its first instance, a struct's class name, or "<unknown_object>"
    // when it names nothing (the objects install it; the default knows no
    // instances).
    const char* (*typeName)(BRObjectBase* self, BRObjectBase* other, int32_t target) =
        [](BRObjectBase*, BRObjectBase*, int32_t) { return "<unknown_object>"; };
};
extern VMHooks g_VMHooks;

// A function object's "length" member (0 when absent), at most 65,535: the
// count its calls pad their arguments to.
int32_t MethodLength(BRObjectBase* function);

void VMExec(CCode* code, BRObjectBase* self, BRObjectBase* other, RValue* result, BRObjectBase* locals, int32_t argc,
            RValue* args, BRObjectBase* argumentsObject);
// Whether the native stack left on this thread is too short to start a
// script run: the runs refuse then, and native code that nests without
// running scripts (a join of arrays inside arrays) asks before it goes deeper.
bool VM_NativeStackShort();
void ExecuteFast(VMExecContext* context, RValue* result);
void ExecuteDebug(VMExecContext* context, RValue* result, bool freeGivenLocals);
// Returns the frame record's address: the new stack pointer.
uint8_t* CallScript(CScript* script, int32_t argc, uint8_t* args, VMExecContext* context, BRObjectBase* locals,
                    BRObjectBase* argumentsObject);
uint8_t* PopCallFrame(VMExecContext* context);
// Doubles the value stack, moving its contents to the new top. At the size
// limit it raises the stack-limit error; when that RETURNS (errors suppressed,
// the run then ends) the result is null and the stack is unchanged.
uint8_t* GrowVMStack(VMExecContext* context, uint8_t* sp);
bool VM_HasActiveTry();
void CallMethodValue(BRObjectBase* self, BRObjectBase* other, RValue* result, int32_t argc, RValue* callee,
                     RValue** args);

// Runs a script index with arguments from native code (tests, callbacks).
void VMCallScriptIndex(int32_t scriptIndex, BRObjectBase* self, BRObjectBase* other, RValue* result, int32_t argc,
                       RValue* args);

// Installs the handler table, the code runner and the conversion hooks.
void VM_Init();

// Stack pool figures (free and in-use slots, blocks).
struct VMStackPoolStats {
    int32_t freeSlots;
    int32_t usedSlots;
    int32_t blocks;
};
VMStackPoolStats VMStackPool_Stats();

// Call-frame record access (records are packed on the stack).
inline VMCallFrame LoadFrame(const uint8_t* p)
{
    VMCallFrame f;
    memcpy(&f, p, sizeof f);
    return f;
}
inline void StoreFrame(uint8_t* p, const VMCallFrame& f) { memcpy(p, &f, sizeof f); }
// The arguments of the code a frame record belongs to.
inline RValue* FrameArgs(uint8_t* frame) { return reinterpret_cast<RValue*>(frame + sizeof(VMCallFrame)); }
// One field read or written in place (the hot paths touch fields one by one,
// so that loads meet stores of the same width).
#define VM_FRAME_GET(p, field)                                                          \
    ([](const uint8_t* at) {                                                            \
        decltype(VMCallFrame::field) v;                                                 \
        memcpy(&v, at + offsetof(VMCallFrame, field), sizeof v);                        \
        return v;                                                                       \
    }(p))
#define VM_FRAME_SET(p, field, value)                                                   \
    do {                                                                                \
        const decltype(VMCallFrame::field) v_ = (value);                                \
        memcpy((p) + offsetof(VMCallFrame, field), &v_, sizeof v_);                     \
    } while (0)
// The innermost try record of a frame (null: none).
inline VMTryRecord* FrameTryRecords(const uint8_t* frame)
{
    uint32_t marker;
    memcpy(&marker, frame, sizeof marker);
    if (!(marker & kVMFrameTryBit)) return nullptr;
    VMTryRecord* t;
    memcpy(&t, frame + offsetof(VMCallFrame, tryRecords), sizeof t);
    return t;
}
inline VMTryRecord* FrameTryRecords(const VMCallFrame& f) { return f.marker & kVMFrameTryBit ? f.tryRecords : nullptr; }
// Makes `records` the frame's try records (marking the frame as holding them).
void SetFrameTryRecords(uint8_t* frame, VMTryRecord* records);
// The offset the caller of a frame record goes on at (0 when unknown).
inline int32_t FrameReturnPc(const VMCallFrame& f)
{
    if (f.returnIndex < 0) return ~f.returnIndex;
    if (!f.buffer || !f.buffer->nextOffsets || f.returnIndex == 0 || f.returnIndex > f.buffer->instructionCount) return 0;
    return f.buffer->nextOffsets[f.returnIndex - 1];
}
// Stops the process when a frame record's marker is neither of the two.
void CheckFrameMarker(const uint8_t* frame);

// How many calls a context is inside: its frames less its first, counted
// from the frame count an ended run stopped at. Calls and returns keep no
// count, so this walks the frames: for reports and the debugger.
inline int32_t VM_FrameDepth(const VMExecContext* ctx)
{
    int32_t links = 0;
    for (const uint8_t* f = ctx->frame; f;) {
        const int32_t previous = VM_FRAME_GET(f, previousFrame);
        if (previous < 0) break;
        f += previous;
        ++links;
    }
    return links - ctx->depthBase;
}
// Whether a context is inside a call (VM_FrameDepth above 0), without a walk
// while no error has ended the run.
inline bool VM_InCall(const VMExecContext* ctx)
{
    if (__builtin_expect(ctx->depthBase != 0, 0)) return VM_FrameDepth(ctx) > 0;
    return ctx->frame && VM_FRAME_GET(ctx->frame, previousFrame) >= 0;
}
// Ends the run at its next return: the frames it is inside count as none.
inline void VM_EndFrames(VMExecContext* ctx)
{
    ctx->depthBase = 0;
    ctx->depthBase = VM_FrameDepth(ctx);
}
