// Compiled watch and condition code as a debugger sends it, made from
// byte-code text: the source text, the code, the variable and function
// occurrences to link, the string table and the places of its string pushes.
// String pushes ("push.ds N") are sent as plain string pushes, so that the
// runner's own rewriting of them is exercised.
#pragma once
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Code/VM_Format.h"
#include "toolkit/PackageBuilder.h"

namespace dbgtest {

inline void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

inline void PutString(std::vector<uint8_t>& b, const std::string& s)
{
    Put32(b, uint32_t(s.size() + 1));
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}

// Empty when the text does not assemble. In a watch a function occurrence
// names its operand word, in a condition the call instruction.
inline std::vector<uint8_t> CompileForDebugger(const std::string& text, bool watch,
                                               const std::vector<std::string>& strings = {},
                                               uint32_t variableKind = 4)
{
    toolkit::PackageBuilder interned;
    toolkit::AssembledCode code;
    std::string error;
    if (!toolkit::Assemble(text, false, interned, code, error)) return {};
    std::vector<uint32_t> stringOperands;
    for (size_t at = 0; at + 4 <= code.bytes.size();) {
        uint32_t w;
        memcpy(&w, code.bytes.data() + at, 4);
        if (vm::Op(w) == vm::OP_PUSH && vm::Type1(w) == vm::T_DSTRING) {
            stringOperands.push_back(uint32_t(at + 4));
            const uint32_t plain = 0xC0060000u;
            memcpy(code.bytes.data() + at, &plain, 4);
        }
        at += vm::InstructionSize(w);
    }
    std::map<std::string, std::vector<uint32_t>> vars, funcs;
    for (const auto& v : code.vars) vars[v.name].push_back(v.offset);
    for (const auto& f : code.funcs) funcs[f.name].push_back(watch ? f.offset + 4 : f.offset);

    std::vector<uint8_t> out;
    PutString(out, text);
    Put32(out, uint32_t(code.bytes.size()));
    out.insert(out.end(), code.bytes.begin(), code.bytes.end());
    Put32(out, uint32_t(vars.size()));
    for (const auto& [name, offsets] : vars) {
        PutString(out, name);
        Put32(out, uint32_t(offsets.size()));
        for (uint32_t o : offsets) {
            Put32(out, variableKind);
            Put32(out, o);
        }
    }
    Put32(out, uint32_t(funcs.size()));
    for (const auto& [name, offsets] : funcs) {
        PutString(out, name);
        Put32(out, uint32_t(offsets.size()));
        for (uint32_t o : offsets) Put32(out, o);
    }
    Put32(out, uint32_t(strings.size()));
    for (const std::string& s : strings) PutString(out, s);
    Put32(out, uint32_t(stringOperands.size()));
    for (uint32_t o : stringOperands) Put32(out, o);
    return out;
}

inline std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

} // namespace dbgtest
