// Code units (CCode) and their byte-code buffers (VMBuffer): the global code
// list, the code-unit vector in load order, and the pre-decoding of a buffer
// into handler pointers shared by every buffer over the same byte code.
#pragma once
#include <cstdint>

class BRObjectBase;
struct RValue;

// A handler of the fast interpreter loop; the interpreter installs the table.
using VMHandler = void* (*)(uint32_t word, void* sp, const uint8_t* operand, void* context);

struct VMHandlerTable {
    VMHandler handlers[32];
    VMHandler popLocalFast;     // pop into a local (low 24 bits 0x55FFF9, operand)
    VMHandler convIntToValue;   // conv from int32 to a variable value
    VMHandler callScriptDirect;
    VMHandler callBuiltinDirect;
};
void SetVMHandlerTable(const VMHandlerTable* table);

constexpr uint8_t kStackScopeProven = 1;
constexpr uint8_t kStackScopeUnknown = 2;

// The fast loop's step per instruction (the address of its code in the loop)
// and its operation byte (VM_FastOps.h) live in the handler table's own
// block, before the handlers, so that they go wherever the table goes:
// [pad][bytes, last instruction's first][steps][distance back to the block's
// start][distance back to the steps][handlers]. The bytes lie backwards just
// below the steps, so that the loop finds one from the steps' address alone.
inline const void** VMFastSteps(VMHandler* handlers)
{
    int64_t back;
    __builtin_memcpy(&back, handlers - 1, sizeof back);
    return reinterpret_cast<const void**>(reinterpret_cast<uint8_t*>(handlers) - back);
}
// The start of the block, which frees it.
inline void* VMFastBlock(VMHandler* handlers)
{
    int64_t back;
    __builtin_memcpy(&back, handlers - 2, sizeof back);
    return reinterpret_cast<uint8_t*>(handlers) - back;
}
// The operation byte of instruction i (count: the end).
inline uint8_t& VMFastOpByte(const void* const* steps, int64_t i)
{
    return const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(steps))[-1 - i];
}

// The offset map of the decoding a next-offset table belongs to: its address
// lies just below the table, so that the fast loop, which keeps the table in a
// register, needs no other to branch.
inline const int32_t* VMOffsetMapOf(const int32_t* nextOffsets)
{
    const int32_t* map;
    __builtin_memcpy(&map, nextOffsets - 2, sizeof map);
    return map;
}

class VMBuffer {
public:
    VMBuffer() = default;
    virtual ~VMBuffer();

    // Pre-decodes the byte code once; buffers over the same bytes share it.
    void Prepare();
    // Lets go of the decoded tables, freeing them with their last holder.
    void FreeDecoded();

    int32_t size = 0;
    int32_t localsWord = 0;
    int32_t argumentWord = 0;
    uint8_t* bytes = nullptr;
    VMHandler* handlers = nullptr;
    // The fast loop's steps (VMFastSteps of the handlers).
    const void** steps = nullptr;
    int32_t* offsetMap = nullptr;
    // Per instruction the offset of the one after it, so that stepping needs
    // no operand-size arithmetic (VMOffsetMapOf finds the offset map from it).
    int32_t* nextOffsets = nullptr;
    int32_t instructionCount = 0;
    // This buffer is one of the holders of its decoded tables, made here or
    // borrowed from another buffer over the same bytes.
    bool ownsDecoded = false;
    // One byte per word, made by the verifier: kStackScopeProven where every
    // path gives that instruction the stack-top or member scope as a constant
    // (null: no instruction has one). Only then does a scope number taken
    // from the stack pop the extra entries those scopes read.
    uint8_t* stackScopes = nullptr;
};

// A buffer with a write cursor for building byte code in memory.
class VMWriteBuffer : public VMBuffer {
public:
    explicit VMWriteBuffer(int32_t capacity);
    void Write(int32_t value);
    void Write(int64_t value);
    void Write(double value);
    void Write(float value);
    int32_t Written() const { return m_used; }

private:
    void Reserve(int32_t bytesNeeded);
    int32_t m_used = 0;
};

class CCode {
public:
    CCode(uint32_t codeIndex, uint8_t kindFlag);
    virtual ~CCode();

    BRObjectBase* GetMethodPrototype();

    CCode* next = nullptr;
    int32_t kind = 0;
    const char* source = nullptr;
    VMBuffer* code = nullptr;
    VMBuffer* debugInfo = nullptr;
    const char* errorSource = nullptr;
    const char* name = nullptr;
    int32_t index = 0;
    uint32_t blockOffset = 0;
    int32_t localsCount = 0;
    int32_t argsCount = 0;
    uint32_t flags = 0;
    // Bytes of value stack a call makes sure are free before the unit runs
    // (raised by the verifier for units whose own entries need more).
    int32_t stackRoom = 1024;
    BRObjectBase* methodPrototype = nullptr;
};

// Method prototypes: a plain "[[Method]]" struct with a "toString" member,
// kept by the object container. toString is the struct-text built-in of the
// function-object layer, installed by it.
using MethodToString = void (*)(RValue& result, BRObjectBase* self, BRObjectBase* other, int32_t argc, RValue* args);
void SetMethodToString(MethodToString toString);
BRObjectBase* NewMethodPrototype();
// Prototype of a callable id: the script's cached one (through the script
// table's lookup, installed by it), else that of the code unit whose index
// + kScriptFunctionBase is the id; null below that base or when nothing matches.
void SetScriptMethodPrototypeLookup(BRObjectBase* (*lookup)(int32_t scriptIndex));
BRObjectBase* Code_GetMethodPrototypeForId(int32_t functionId);

extern CCode* g_CodeListHead;
extern int32_t g_CodeListCount;

// The debug side file's tables, installed by the package reader: the script
// text of code index i and its debug-position record (u32 n, n words).
struct DebugSideTables {
    const char* (*sourceText)(uint32_t codeIndex) = nullptr;
    const uint32_t* (*debugRecord)(uint32_t codeIndex) = nullptr;
};
void SetDebugSideTables(const DebugSideTables& tables);

// Code-unit vector in load order.
int32_t CodeList_Add(int32_t codeIndex, uint8_t flag);
CCode* CodeList_Get(int32_t listIndex);
int32_t CodeList_Count();
// Deletes every unit of the vector and empties it.
void CodeList_Free();
// Told about every unit before it goes, so that nothing keeps its byte code
// (the debugger's breakpoints). One owner; null restores the no-op.
void SetCodeFreedHook(void (*hook)(CCode* code));

// Runs a code unit; the interpreter installs the runner (VMExec).
using CodeRunner = void (*)(CCode* code, BRObjectBase* self, BRObjectBase* other, RValue* result);
void SetCodeRunner(CodeRunner runner);
extern bool g_VMEnabled;  // cleared by "-oldexec"
bool ExecuteCode(BRObjectBase* self, BRObjectBase* other, CCode* code, RValue* result, bool flag);
bool Code_Execute(BRObjectBase* self, BRObjectBase* other, CCode* code, RValue* result, bool flag);
void CodeMain_Free();
