// Code units and their byte-code buffers: the unit list in load order and the
// decoded handler tables, shared by every buffer over the same byte code.
#include "Code/Code_Main.h"

#include <cstring>
#include <unordered_map>

#include "Code/Code_Error.h"
#include "Code/Code_Function.h"
#include "Code/Code_GCThread.h"
#include "Code/Code_Object.h"
#include "Code/Code_ScriptRef.h"
#include "Code/Code_Package.h"
#include "Code/VM_Break.h"
#include "Code/Code_Profile.h"
#include "Code/VM_Format.h"
#include "Code/VM_Verify.h"
#include "Platform/MemoryManager.h"

// Turns package code entries into runnable units and decodes their byte code into handler tables.
// CodeList_Add builds a CCode from an entry; its constructor points a VMBuffer at bytes inside the
// package view and pushes the unit onto a linked list, while an array keeps load order.
// VMBuffer::Prepare decodes those bytes and lets buffers over the same bytes hold one counted
// table set, found through a static map. ExecuteCode hands a unit to the installed runner, so
// runner, handler table and debug tables have to be set beforehand.
CCode* g_CodeListHead = nullptr;
int32_t g_CodeListCount = 0;
bool g_VMEnabled = true;

namespace {
const VMHandlerTable* s_handlerTable = nullptr;
CodeRunner s_runner = nullptr;
DebugSideTables s_debugTables;

// Byte code -> the buffer that owns its decoded tables.
std::unordered_map<const uint8_t*, VMBuffer*>& DecodeShareMap()
{
    // Never torn down with the statics: buffers may be destroyed after it.
    static auto* map = new std::unordered_map<const uint8_t*, VMBuffer*>();
    return *map;
}

MethodToString s_methodToString = nullptr;
BRObjectBase* (*s_scriptMethodPrototype)(int32_t) = nullptr;

CCode** s_codeList = nullptr;
int32_t s_codeListCount = 0;
int32_t s_codeListCapacity = 0;

uint32_t ReadU32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
} // namespace

// The block of the next-offset table and the offset map:
// [holder count][pad][the offset map's address][next offsets][offset map].
constexpr size_t kOffsetsHeader = 16;
// How many buffers hold a decoded table set: the block's first word.
int32_t& DecodedHolders(int32_t* nextOffsets) { return nextOffsets[-4]; }

// Prepare copies handler pointers out of this table, so a buffer decoded earlier keeps its old
// handlers until FreeDecoded and a new Prepare.
void SetVMHandlerTable(const VMHandlerTable* table) { s_handlerTable = table; }
void SetCodeRunner(CodeRunner runner) { s_runner = runner; }
void SetDebugSideTables(const DebugSideTables& tables) { s_debugTables = tables; }

VMBuffer::~VMBuffer()
{
    // Goes first because it looks up the share map by bytes, which must still hold the address the
    // tables were registered under.
    FreeDecoded();
    MemoryManager::Free(stackScopes);
    VM_ForgetUnwindLayouts(this);
    auto& map = DecodeShareMap();
    auto it = map.find(bytes);
    if (it != map.end() && it->second == this) map.erase(it);
    // Units point straight into the package data, which this buffer does not own; only bytes
    // outside it, such as those of a VMWriteBuffer, go back to the heap.
    if (bytes && !IsInGameData(bytes)) MemoryManager::Free(bytes);
}

// Decodes at most once: it returns if handlers exist, borrows the tables of a same-sized buffer
// over the same bytes if that one is decoded, and otherwise walks the code twice, first to count
// instructions and then to fill the tables.
void VMBuffer::Prepare()
{
    if (handlers) return;
    auto& map = DecodeShareMap();
    auto it = map.find(bytes);
    // Tables cover the size they were made for: a buffer of another size over
    // the same bytes (a damaged package) decodes its own.
    const bool shareable = it == map.end() || it->second == this || it->second->size == size;
    if (it != map.end() && it->second != this && shareable && it->second->handlers) {
        handlers = it->second->handlers;
        steps = it->second->steps;
        offsetMap = it->second->offsetMap;
        nextOffsets = it->second->nextOffsets;
        instructionCount = it->second->instructionCount;
        ++DecodedHolders(nextOffsets);
        // True for a borrower as well: it means this buffer counts as one holder and must give
        // that up in FreeDecoded, not that it made the tables.
        ownsDecoded = true;
        return;
    }
    if (shareable) map[bytes] = this;
    ownsDecoded = true;
    // The tables are made from the code as it stands: a debugger's trap word
    // would be decoded as an instruction of its own size.
    const bool lift = g_VMDebugger.restoreWords && g_VMDebugger.plantWords;
    if (lift) g_VMDebugger.restoreWords();
    // Puts the trap words back when Prepare leaves its scope, so both passes over the code below
    // see the original instructions.
    struct Plant {
        bool on;
        ~Plant()
        {
            if (on) g_VMDebugger.plantWords();
        }
    } plant{lift};
    const uint32_t n = size > 0 ? static_cast<uint32_t>(size) : 0;
    int32_t count = 0;
    // Stops when fewer than 4 bytes remain, so a tail too short for an instruction word is not
    // counted. The filling loop below uses the same test and sizes, which keeps its ordinals
    // within the counted tables.
    for (uint32_t o = 0; o + 4 <= n; o += vm::InstructionSize(ReadU32(bytes + o))) ++count;
    instructionCount = count;
    {
        // One block holds op bytes, steps, two distances, then handlers. The distances sit just
        // before the handlers so that steps and block start can be found from the handler pointer
        // alone. With 3 instructions and 8-byte pointers, opBytes is 8 (4 rounded up) and
        // stepBytes 32, so stepsBack is 48 and blockBack 56: handlers start at block + 56 and
        // steps at block + 8.
        const size_t opBytes = (size_t(count + 1) + 7) & ~size_t(7);
        const size_t stepBytes = sizeof(void*) * size_t(count + 1);
        const int64_t stepsBack = int64_t(stepBytes + 2 * sizeof(int64_t));
        const int64_t blockBack = int64_t(opBytes) + stepsBack;
        uint8_t* block = static_cast<uint8_t*>(BR_ALLOC(size_t(blockBack) + sizeof(VMHandler) * size_t(count + 1)));
        memcpy(block + opBytes + stepBytes, &blockBack, sizeof blockBack);
        memcpy(block + opBytes + stepBytes + sizeof(int64_t), &stepsBack, sizeof stepsBack);
        handlers = reinterpret_cast<VMHandler*>(block + blockBack);
        steps = VMFastSteps(handlers);
    }
    {
        uint8_t* block = static_cast<uint8_t*>(
            BR_ALLOC(kOffsetsHeader + sizeof(int32_t) * (size_t(count + 1) + size_t(n / 4 + 1))));
        nextOffsets = reinterpret_cast<int32_t*>(block + kOffsetsHeader);
        offsetMap = nextOffsets + (count + 1);
        memcpy(block + kOffsetsHeader - sizeof offsetMap, &offsetMap, sizeof offsetMap);
    }
    DecodedHolders(nextOffsets) = 1;
    nextOffsets[count] = int32_t(n);
    // Words that start no instruction stay -1, so an operand's offset can be told from an
    // instruction's. For an 8-byte instruction followed by a 4-byte one, n is 12, offsetMap
    // becomes 0, -1, 1, 2 and nextOffsets 8, 12, 12.
    for (uint32_t i = 0; i < n / 4; ++i) offsetMap[i] = -1;
    // The end of the code maps to the index past the last instruction, so a
    // branch there needs no test of its own (it runs as the end of the code).
    offsetMap[n / 4] = n % 4 == 0 ? count : -1;
    int32_t ordinal = 0;
    for (uint32_t o = 0; o + 4 <= n; ++ordinal) {
        const uint32_t w = ReadU32(bytes + o);
        offsetMap[o / 4] = ordinal;
        VMHandler h = nullptr;
        if (s_handlerTable) {
            const uint32_t index = vm::HandlerIndex(w);
            h = s_handlerTable->handlers[index];
            const bool valueToValue = vm::Type1(w) == vm::T_VAR && vm::Type2(w) == vm::T_VAR;
            // Common operand shapes get a specialised handler here, so the choice is made once per
            // decode and not on each run. Anything that fails a test keeps the general handler for
            // its opcode.
            if (index == vm::OpIndex(vm::OP_POP) && valueToValue && vm::Scope(vm::Imm16(w)) == vm::Scope::Local &&
                vm::HasOperand(w)) {
                h = s_handlerTable->popLocalFast;
            } else if (index == vm::OpIndex(vm::OP_CONV) && vm::Type1(w) == vm::T_INT && vm::Type2(w) == vm::T_VAR &&
                       vm::ModeBits(w) == 0) {
                h = s_handlerTable->convIntToValue;
            } else if (index == vm::OpIndex(vm::OP_CALL) && vm::Type1(w) == vm::T_INT && o + 8 <= n) {
                // The function id is read from the operand word as it stands now, so references
                // must be linked into the byte code before Prepare. The o + 8 test keeps this read
                // inside the code.
                const int32_t f = static_cast<int32_t>(ReadU32(bytes + o + 4));
                if (f >= kScriptFunctionBase && f <= kExtensionFunctionBase && f != kScriptFromArgumentId) {
                    h = s_handlerTable->callScriptDirect;
                } else if (f < kScriptFunctionBase) {
                    h = s_handlerTable->callBuiltinDirect;
                }
            }
        }
        handlers[ordinal] = h;
        o += vm::InstructionSize(w);
        nextOffsets[ordinal] = int32_t(o);
    }
}

void VMBuffer::FreeDecoded()
{
    auto& map = DecodeShareMap();
    auto it = map.find(bytes);
    // Buffers made after this one decode afresh; those that borrowed the
    // tables keep them until the last holder lets go.
    if (it != map.end() && it->second == this) map.erase(it);
    // Each holder drops one count and the last frees both blocks, whichever buffer made them. With
    // a maker and two borrowers the count is 3, and destroying the maker first leaves 2 with the
    // tables intact.
    if (ownsDecoded && --DecodedHolders(nextOffsets) == 0) {
        if (handlers) MemoryManager::Free(VMFastBlock(handlers));
        MemoryManager::Free(reinterpret_cast<uint8_t*>(nextOffsets) - kOffsetsHeader);
    }
    ownsDecoded = false;
    handlers = nullptr;
    steps = nullptr;
    offsetMap = nullptr;
    nextOffsets = nullptr;
}

// In a write buffer, size is the allocated capacity and m_used the bytes written so far. A
// capacity of zero or less still allocates 4 bytes, so bytes has a block to grow from.
VMWriteBuffer::VMWriteBuffer(int32_t capacity)
{
    size = capacity > 0 ? capacity : 0;
    bytes = static_cast<uint8_t*>(BR_ALLOC(size_t(size ? size : 4)));
}

// Doubles until the request fits: at size 6 with 4 bytes used, 4 more give 12. The block may move,
// so pointers into bytes do not outlive a write.
void VMWriteBuffer::Reserve(int32_t bytesNeeded)
{
    if (m_used + bytesNeeded <= size) return;
    int32_t capacity = size ? size : 4;
    while (capacity < m_used + bytesNeeded) capacity *= 2;
    bytes = static_cast<uint8_t*>(BR_REALLOC(bytes, size_t(capacity)));
    size = capacity;
}

void VMWriteBuffer::Write(int32_t value)
{
    Reserve(4);
    memcpy(bytes + m_used, &value, 4);
    m_used += 4;
}

void VMWriteBuffer::Write(int64_t value)
{
    // The low half goes first: 0x0000000100000002 is written as 2, then 1. Doubles take the same
    // path through their bit pattern.
    Write(static_cast<int32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu));
    Write(static_cast<int32_t>(static_cast<uint64_t>(value) >> 32));
}

void VMWriteBuffer::Write(double value)
{
    int64_t bits;
    memcpy(&bits, &value, 8);
    Write(bits);
}

void VMWriteBuffer::Write(float value)
{
    int32_t bits;
    memcpy(&bits, &value, 4);
    Write(bits);
}

CCode::CCode(uint32_t codeIndex, uint8_t kindFlag)
{
    // Bit 31 of codeIndex is a flag carried beside the index: 0x80000005 gives index 5, and the
    // bit is kept in flags below.
    const uint32_t i = codeIndex & 0x7FFFFFFFu;
    index = static_cast<int32_t>(i);
    const PackageView& v = g_Package.view;
    const uint32_t entry = Package_CodeEntry(i);
    // The header pre-pass checked every entry; anything else gives no code.
    if (g_Package.hasCode && i < g_Package.codeCount && entry != 0 && v.Contains(entry, 12)) {
        const bool V = g_Package.newCodeFormat;
        code = new VMBuffer();
        const uint32_t nameOffset = ReadU32(v.Data() + entry);
        name = nameOffset && v.Contains(nameOffset, 1) ? reinterpret_cast<const char*>(v.Data() + nameOffset) : nullptr;
        if (s_debugTables.sourceText) source = s_debugTables.sourceText(i);
        const uint32_t length = ReadU32(v.Data() + entry + 4);
        uint64_t start = entry + 8ull;
        if (V && v.Contains(entry, 20)) {
            // In the newer format the code lies apart from its entry, at a signed distance counted
            // from the distance word itself. An entry at 1000 holding -200 there starts its code
            // at 1012 - 200 = 812. In the older format the code follows the name and length words
            // directly.
            start = static_cast<uint64_t>(entry + 12ll + static_cast<int32_t>(ReadU32(v.Data() + entry + 12)));
        }
        if (v.Contains(start, length) && v.Contains(entry, 12)) {
            code->bytes = v.Data() + start;
            code->size = static_cast<int32_t>(length);
        }
        uint16_t words[2];
        memcpy(words, v.Data() + entry + 8, 4);
        code->localsWord = words[0];
        code->argumentWord = words[1];
        if (V) {
            localsCount = code->localsWord;
            blockOffset = v.Contains(entry, 20) ? ReadU32(v.Data() + entry + 16) : 0;
            // The low 13 bits are the argument count and the top 3 go to flags: 0x2003 means 3
            // arguments and flag value 1.
            argsCount = code->argumentWord & 0x1FFF;
        }
        flags = (codeIndex & 0x80000000u) | (static_cast<uint32_t>(code->argumentWord) >> 13);
        if (s_debugTables.debugRecord) {
            if (const uint32_t* record = s_debugTables.debugRecord(i)) {
                debugInfo = new VMBuffer();
                // The record's first word counts the words after it, so a count of 10 gives a
                // 40-byte buffer starting at the second word.
                debugInfo->bytes = reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(record + 1));
                debugInfo->size = static_cast<int32_t>(4 * record[0]);
            }
        }
    } else {
        name = nullptr;
        source = "";
    }
    errorSource = source;
    kind = kindFlag + 1;
    // The unit joins the list even when it got no code, so walkers of the list must allow for
    // that.
    next = g_CodeListHead;
    g_CodeListHead = this;
    ++g_CodeListCount;
}

namespace {
void NoCodeFreedHook(CCode*) {}
void (*s_codeFreedHook)(CCode*) = NoCodeFreedHook;
} // namespace

void SetCodeFreedHook(void (*hook)(CCode* code)) { s_codeFreedHook = hook ? hook : NoCodeFreedHook; }

CCode::~CCode()
{
    // Runs before anything is taken apart, so the hook still sees the unit linked and with its
    // buffers.
    s_codeFreedHook(this);
    for (CCode** link = &g_CodeListHead; *link; link = &(*link)->next) {
        if (*link == this) {
            *link = next;
            --g_CodeListCount;
            break;
        }
    }
    delete code;
    // The debug record lives in the side file, never in our heap: keep its bytes.
    if (debugInfo) {
        // The tables must go while bytes is still set, since they are registered under that
        // address; clearing bytes afterwards keeps the buffer's destructor from freeing the
        // record.
        debugInfo->FreeDecoded();
        debugInfo->bytes = nullptr;
        delete debugInfo;
    }
}

void SetMethodToString(MethodToString toString) { s_methodToString = toString; }
void SetScriptMethodPrototypeLookup(BRObjectBase* (*lookup)(int32_t)) { s_scriptMethodPrototype = lookup; }

BRObjectBase* NewMethodPrototype()
{
    BRObjectBase* p = AllocObject(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    p->m_prototype = nullptr;
    p->m_className = "[[Method]]";
    p->m_flags |= OBJECT_FLAG_EXTENSIBLE;
    {
        // Holds the new object while its toString function is created, as it is not yet in the
        // object container.
        GCHolderScope holder(p);
        if (s_methodToString) p->AddObject("toString", MakeNativeFunctionObject(s_methodToString, 0, false), 6);
    }
    p->m_getOwnProperty = g_ScriptObjectHooks.getOwnProperty;
    AddToObjectContainer(p);
    return p;
}

BRObjectBase* CCode::GetMethodPrototype()
{
    if (!methodPrototype) methodPrototype = NewMethodPrototype();
    return methodPrototype;
}

// Asks the installed lookup first, then searches the units from newest to oldest, so the latest
// one wins if two share an index. Ids below the script range give null.
BRObjectBase* Code_GetMethodPrototypeForId(int32_t functionId)
{
    if (functionId < kScriptFunctionBase) return nullptr;
    if (s_scriptMethodPrototype) {
        if (BRObjectBase* p = s_scriptMethodPrototype(functionId - kScriptFunctionBase)) return p;
    }
    for (CCode* c = g_CodeListHead; c; c = c->next) {
        if (c->index + kScriptFunctionBase == functionId) return c->GetMethodPrototype();
    }
    return nullptr;
}

int32_t CodeList_Add(int32_t codeIndex, uint8_t flag)
{
    if (s_codeListCount >= s_codeListCapacity) {
        // The first allocation has room for all the package's units; later ones grow by half, for
        // example 10 to 15.
        const int32_t capacity = s_codeListCapacity == 0 ? static_cast<int32_t>(g_Package.codeCount)
                                                         : (s_codeListCapacity * 3 + 1) / 2;
        if (capacity <= s_codeListCount) return 0;
        s_codeList = static_cast<CCode**>(BR_REALLOC(s_codeList, sizeof(CCode*) * size_t(capacity)));
        s_codeListCapacity = capacity;
    }
    CCode* unit = nullptr;
    // An index of -1, or a package without code, stores a null slot, so later units keep their
    // list positions and callers of CodeList_Get must check for null.
    if (codeIndex != -1 && g_Package.hasCode) unit = new CCode(static_cast<uint32_t>(codeIndex), flag);
    s_codeList[s_codeListCount] = unit;
    return s_codeListCount++;
}

CCode* CodeList_Get(int32_t listIndex)
{
    if (listIndex < 0 || listIndex >= s_codeListCount) return nullptr;
    return s_codeList[listIndex];
}

int32_t CodeList_Count() { return s_codeListCount; }

void CodeList_Free()
{
    // Deleting a unit also unlinks it from the linked list through its destructor; null slots are
    // harmless to delete.
    for (int32_t i = 0; i < s_codeListCount; ++i) delete s_codeList[i];
    MemoryManager::Free(s_codeList);
    s_codeList = nullptr;
    s_codeListCount = s_codeListCapacity = 0;
}

// The result is true whether or not anything ran, so it tells nothing about success. With the VM
// disabled it returns before touching g_ErrorFlag; otherwise the flag is cleared even for a unit
// with no code to run.
bool ExecuteCode(BRObjectBase* self, BRObjectBase* other, CCode* code, RValue* result, bool /*flag*/)
{
    if (!g_VMEnabled) return true;
    g_ErrorFlag = false;
    if (code && (code->kind == 1 || code->kind == 2) && code->code && code->code->size > 0 && s_runner) {
        ProfileScope timed(ProfileKind::Code, code->index);
        s_runner(code, self, other, result);
    }
    return true;
}

bool Code_Execute(BRObjectBase* self, BRObjectBase* other, CCode* code, RValue* result, bool flag)
{
    ExecuteCode(self, other, code, result, flag);
    return true;
}

void CodeMain_Free() {}
