// The byte-code instruction format shared by the loader, the interpreter,
// the disassembler and the package toolkit: opcode bytes, type nibbles,
// operand sizes, the fields of the word, the scopes and the bits of the
// variable reference operand. The interpreter, the loader, the disassembler
// and the assembler read and build words through it alone.
//
// The instruction word (little-endian, one per 4 bytes of code):
//
//   31      24 23  20 19  16 15                              0
//  +----------+------+------+---------------------------------+
//  |  opcode  |  t2  |  t1  |   immediate / scope / count     |
//  +----------+------+------+---------------------------------+
//   bit 30 of the opcode byte: an operand follows (size by t1)
//   bit 29 of the opcode byte: branch class; bits 0-22 are a signed word offset
//   low 5 bits of the opcode byte: the handler
//
// The variable reference operand (push/pop with t1 = v):
//
//    31    30    29    28  27  26                          0
//  +-----+-----+-----+-----+---+-----------------------------+
//  |noidx|base |inwrd|write| - |         variable id         |
//  +-----+-----+-----+-----+---+-----------------------------+
#pragma once
#include <cstdint>

namespace vm {

// What each opcode does to the value stack (top on the right).
enum Opcode : uint8_t {
    OP_POPV = 0x05,      // value ->            store into the word's scope (no operand)
    OP_CONV = 0x07,      // a.t1 -> a.t2        convert
    OP_MUL = 0x08,       // a b -> a*b
    OP_DIV = 0x09,       // a b -> a/b
    OP_REM = 0x0A,       // a b -> a rem b      truncating remainder
    OP_MOD = 0x0B,       // a b -> a mod b
    OP_ADD = 0x0C,       // a b -> a+b
    OP_SUB = 0x0D,       // a b -> a-b
    OP_AND = 0x0E,       // a b -> a&b
    OP_OR = 0x0F,        // a b -> a|b
    OP_XOR = 0x10,       // a b -> a^b
    OP_NEG = 0x11,       // a -> -a
    OP_NOT = 0x12,       // a -> !a / ~a
    OP_SHL = 0x13,       // a b -> a<<b
    OP_SHR = 0x14,       // a b -> a>>b
    OP_SET = 0x15,       // a b -> bool         comparison kind in bits 8-11
    OP_POP = 0x45,       // value [instance] [index] ->  store into a variable; pop.e moves entries
    OP_PUSHV = 0x80,     // -> value            read the word's scope (no operand)
    OP_PUSHI = 0x84,     // -> int              the signed 16-bit immediate
    OP_DUP = 0x86,       // a.. -> a.. a..      or the swap form (top entries beneath others)
    OP_CALLV = 0x99,     // args.. self callee -> result
    OP_RET = 0x9C,       // value ->            back to the caller with the value
    OP_EXIT = 0x9D,      //                     back to the caller with undefined
    OP_POPZ = 0x9E,      // a ->                drop
    OP_B = 0xB6,         //                     branch
    OP_BT = 0xB7,        // bool ->             branch when true
    OP_BF = 0xB8,        // bool ->             branch when false
    OP_PUSHENV = 0xBA,   // target ->           enter a with block
    OP_POPENV = 0xBB,    //                     next instance of the with block, or leave it
    OP_PUSH = 0xC0,      // -> value            constant or variable by t1
    OP_PUSHLOC = 0xC1,   // -> value            a local
    OP_PUSHGLB = 0xC2,   // -> value            a global
    OP_PUSHBLTN = 0xC3,  // -> value            a built-in variable
    OP_CALL = 0xD9,      // args.. -> result    function id in the operand
    OP_BREAK = 0xFF,     //                     sub-operation in bits 0-15 (breakpoints, debugger helpers)
};

enum TypeNibble : uint8_t {
    T_DOUBLE = 0, T_FLOAT = 1, T_INT = 2, T_LONG = 3, T_BOOL = 4, T_VAR = 5, T_STRING = 6,
    T_DSTRING = 7, T_DELETE = 8, T_UNDEFINED = 9, T_IMM = 15,
};

// Instance numbers below zero name a scope; 0 and up an object index,
// kInstanceIdBase and up an instance id.
enum class Scope : int32_t {
    Self = -1,
    Other = -2,
    All = -3,
    Noone = -4,
    Global = -5,
    Builtin = -6,
    Local = -7,
    LocalOrSelf = -8,   // a local when this code has one of that id, else self
    StackTop = -9,      // the instance a script value on the stack names
    Member = -10,       // a member of a script value on the stack, keyed by another
    ScopeChain = -11,   // the scope chain of script-object mode
    Enclosing = -12,    // the locals of this or an enclosing function
    ArgumentN = -13,    // argument k of the function n scopes up (id: k | n << 8)
    Unset = -14,        // always unset
    Argument = -15,     // the argument built-in (id: built-in count + 2 + k)
    Static = -16,       // the statics of the running method
};
constexpr int32_t kInstanceIdBase = 100000;
// Whether an instance number is an instance id (rather than a scope or an
// object index).
constexpr bool IsInstanceId(int32_t n) { return n >= kInstanceIdBase; }

// Sub-operations of the break opcode (signed low 16 bits).
enum class BreakOp : int32_t {
    Breakpoint = 0,           // a debugger's breakpoint over a covered word
    CheckIndex = -1,          // index -> index     refuses negative or huge array indices
    PushArrayElement = -2,    // array index -> value
    PopArrayElement = -3,     // value array index ->
    PushArrayContainer = -4,  // array index -> array   the element as a container, made on demand
    SetOwner = -5,            // int ->            the array owner token
    IsStaticOk = -6,          // -> bool           the method's statics are initialised
    SetStatic = -7,           //                   marks them initialised
    SaveArrayRef = -8,        //                   keeps the owner of the last element read
    RestoreArrayRef = -9,     //                   gives it back
};

constexpr int32_t ScopeNumber(Scope s) { return static_cast<int32_t>(s); }
// The variable id of an ArgumentN reference: argument k of the function n scopes up.
constexpr int32_t ArgumentNIndex(int32_t id) { return id & 0xFF; }
constexpr int32_t ArgumentNDepth(int32_t id) { return (id >> 8) & 0xFF; }

constexpr uint32_t kOperandFlag = 0x40000000u;  // word bit 30
constexpr uint32_t kBranchClass = 0x20000000u;  // word bit 29

// Fields of the instruction word.
constexpr uint32_t Op(uint32_t w) { return w >> 24; }
constexpr uint32_t HandlerIndex(uint32_t w) { return (w >> 24) & 0x1F; }
constexpr uint32_t Type1(uint32_t w) { return (w >> 16) & 0xF; }
constexpr uint32_t Type2(uint32_t w) { return (w >> 20) & 0xF; }
constexpr uint32_t Low16(uint32_t w) { return w & 0xFFFF; }
// The opcode and both type nibbles, without the low 16 bits.
constexpr uint32_t OpAndTypes(uint32_t w) { return w & 0xFFFF0000u; }
// The signed low 16 bits: an immediate, a scope or instance number, a break sub-operation.
constexpr int32_t Imm16(uint32_t w) { return int16_t(w & 0xFFFF); }
constexpr bool HasOperand(uint32_t w) { return (w & kOperandFlag) != 0; }
constexpr int32_t ArgCount(uint32_t w) { return int32_t(w & 0xFFFF); }
// Bits 8-11: the comparison kind of set; the script-object mode of the
// arithmetic and conversion family (zero: classic semantics).
constexpr int32_t CompareKind(uint32_t w) { return int32_t((w >> 8) & 0xF); }
constexpr uint32_t ModeBits(uint32_t w) { return (w >> 8) & 0xF; }
// Branch class: signed word count in bits 0-22.
constexpr int32_t BranchOffset(uint32_t w) { return int32_t(w << 9) >> 9; }
constexpr uint32_t kBranchOffsetMask = 0x7FFFFFu;
// popenv: bits 16-23 equal to 0xF0 select the break-out form.
constexpr bool IsPopEnvBreakOut(uint32_t w) { return ((w >> 16) & 0xFF) == 0xF0; }
// dup: bits 0-14 count the entries minus one; with bit 15 (swap mode) bits
// 0-10 count the top entries moved beneath the number in bits 11-14.
constexpr bool IsDupSwap(uint32_t w) { return (w & 0x8000) != 0; }
// shr of script-object mode: bit 15 asks for the unsigned shift (>>>).
constexpr bool IsUnsignedShift(uint32_t w) { return (w & 0x8000) != 0; }
constexpr uint32_t DupCount(uint32_t w) { return (w & 0x7FFF) + 1; }
constexpr uint32_t DupSwapTop(uint32_t w) { return w & 0x7FF; }
constexpr uint32_t DupSwapBelow(uint32_t w) { return (w >> 11) & 0xF; }
// pop.e: signed word counts in bits 0-7 (entries moved over) and 8-15 (stack pointer move).
constexpr int32_t PopEMove(uint32_t w) { return int8_t(w & 0xFF); }
constexpr int32_t PopEShift(uint32_t w) { return int8_t((w >> 8) & 0xFF); }

// Variable reference operand bits.
constexpr uint32_t kRefIdMask = 0x07FFFFFFu;
constexpr uint32_t kRefWrite = 1u << 28;
constexpr uint32_t kRefInstanceInWord = 1u << 29;
constexpr uint32_t kRefInstanceBase = 1u << 30;
constexpr uint32_t kRefNoIndex = 1u << 31;
constexpr int32_t RefId(uint32_t bits) { return int32_t(bits & kRefIdMask); }
// The flags that decide how a reference is decoded.
constexpr uint32_t kRefForm = kRefNoIndex | kRefInstanceInWord | kRefWrite | kRefInstanceBase;

// Bytes that follow the word for a type nibble when bit 30 is set.
constexpr uint32_t OperandSize(uint32_t type)
{
    constexpr uint8_t sizes[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    return sizes[type & 0xF];
}

// Byte offset of the instruction after the one whose word is w.
constexpr uint32_t InstructionSize(uint32_t w)
{
    return 4 + (HasOperand(w) ? OperandSize(Type1(w)) : 0);
}

constexpr uint32_t MakeWord(uint8_t op, uint32_t t1, uint32_t t2, uint32_t low16)
{
    return (uint32_t(op) << 24) | ((t2 & 0xF) << 20) | ((t1 & 0xF) << 16) | (low16 & 0xFFFF);
}
constexpr uint32_t MakeWord(uint8_t op, uint32_t t1, uint32_t t2, Scope scope)
{
    return MakeWord(op, t1, t2, uint32_t(ScopeNumber(scope)));
}
constexpr uint32_t MakeBranchWord(uint8_t op, int32_t words)
{
    return (uint32_t(op) << 24) | (uint32_t(words) & kBranchOffsetMask);
}
// popenv's break-out form: leaves the with block.
constexpr uint32_t kPopEnvBreakOutWord = MakeWord(OP_POPENV, 0, 0xF, 0);
// The same word with another opcode byte (the older numbering's rewrite).
constexpr uint32_t WithOp(uint32_t w, uint32_t op) { return (w & 0x00FFFFFFu) | ((op & 0xFF) << 24); }
// A comparison word of the older numbering keeps its kind in the opcode.
constexpr uint32_t WithCompareKind(uint32_t w, uint32_t kind) { return (w & 0xFFFF00FFu) | ((kind & 0xFF) << 8); }
// Opcode bits 7 and 5 clear: two type nibbles; bit 7 set, bit 5 clear: one.
constexpr bool IsTwoTypeOp(uint32_t op) { return (op & 0xA0) == 0; }
constexpr bool IsOneTypeOp(uint32_t op) { return (op & 0xA0) == 0x80; }
// The opcode byte's class bits (7-5) and its handler index.
constexpr uint32_t OpClass(uint32_t op) { return op & 0xE0; }
constexpr uint32_t OpIndex(uint32_t op) { return op & 0x1F; }

// Suffix text of a type nibble (".d" ...), "" for the unused codes.
const char* TypeSuffix(uint32_t type);

} // namespace vm
