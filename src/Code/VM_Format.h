// The byte-code instruction format shared by the loader, the interpreter,
// the disassembler and the package toolkit: opcode bytes, type nibbles,
// operand sizes and the bits of the variable reference operand.
#pragma once
#include <cstdint>

namespace vm {

enum Opcode : uint8_t {
    OP_POPV = 0x05, OP_CONV = 0x07, OP_MUL = 0x08, OP_DIV = 0x09, OP_REM = 0x0A, OP_MOD = 0x0B,
    OP_ADD = 0x0C, OP_SUB = 0x0D, OP_AND = 0x0E, OP_OR = 0x0F, OP_XOR = 0x10, OP_NEG = 0x11,
    OP_NOT = 0x12, OP_SHL = 0x13, OP_SHR = 0x14, OP_SET = 0x15, OP_POP = 0x45, OP_PUSHV = 0x80,
    OP_PUSHI = 0x84, OP_DUP = 0x86, OP_CALLV = 0x99, OP_RET = 0x9C, OP_EXIT = 0x9D, OP_POPZ = 0x9E,
    OP_B = 0xB6, OP_BT = 0xB7, OP_BF = 0xB8, OP_PUSHENV = 0xBA, OP_POPENV = 0xBB, OP_PUSH = 0xC0,
    OP_PUSHLOC = 0xC1, OP_PUSHGLB = 0xC2, OP_PUSHBLTN = 0xC3, OP_CALL = 0xD9, OP_BREAK = 0xFF,
};

enum TypeNibble : uint8_t {
    T_DOUBLE = 0, T_FLOAT = 1, T_INT = 2, T_LONG = 3, T_BOOL = 4, T_VAR = 5, T_STRING = 6,
    T_DSTRING = 7, T_DELETE = 8, T_UNDEFINED = 9, T_IMM = 15,
};

constexpr uint32_t kOperandFlag = 0x40000000u;  // word bit 30
constexpr uint32_t kBranchClass = 0x20000000u;  // word bit 29

// Variable reference operand bits.
constexpr uint32_t kRefIdMask = 0x07FFFFFFu;
constexpr uint32_t kRefWrite = 1u << 28;
constexpr uint32_t kRefInstanceInWord = 1u << 29;
constexpr uint32_t kRefInstanceBase = 1u << 30;
constexpr uint32_t kRefNoIndex = 1u << 31;

// Bytes that follow the word for a type nibble when bit 30 is set.
constexpr uint32_t OperandSize(uint32_t type)
{
    constexpr uint8_t sizes[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
    return sizes[type & 0xF];
}

// Byte offset of the instruction after the one whose word is w.
constexpr uint32_t InstructionSize(uint32_t w)
{
    return 4 + ((w & kOperandFlag) ? OperandSize((w >> 16) & 0xF) : 0);
}

constexpr uint32_t MakeWord(uint8_t op, uint32_t t1, uint32_t t2, uint32_t low16)
{
    return (uint32_t(op) << 24) | ((t2 & 0xF) << 20) | ((t1 & 0xF) << 16) | (low16 & 0xFFFF);
}

// Suffix text of a type nibble (".d" ...), "" for the unused codes.
const char* TypeSuffix(uint32_t type);

} // namespace vm
