// The debugger's breakpoint table and the patching of instruction words. Each
// slot keeps its unit and offset; the unit's going clears the slot (through
// the code-freed hook), so a trap word is never written into freed code.
#include "Code/VM_Breakpoints.h"

#include <cstring>
#include <climits>
#include <utility>

#include "Code/Code_Main.h"
#include "Code/VM_ExecInline.h"
#include "Code/VM_Format.h"
#include "Code/VM_Verify.h"

namespace {

struct Slot {
    CCode* code = nullptr;  // null: free
    int32_t offset = 0;
    uint32_t saved = 0;
    std::vector<uint8_t> condition;
};

Slot s_slots[kBreakpointSlots];
bool s_armed = false;

uint8_t* WordAt(const Slot& s) { return s.code->code->bytes + s.offset; }

// Before a unit goes: its words are put back (other units may run the same
// bytes, and a unit's own bytes may be freed with it), and its slots freed.
void ForgetUnit(CCode* code)
{
    for (Slot& s : s_slots) {
        if (s.code != code) continue;
        if (s_armed && code->code && code->code->bytes) memcpy(WordAt(s), &s.saved, 4);
        s = Slot{};
    }
}

bool IsInstructionStart(const CCode* code, int32_t offset)
{
    const VMBuffer* b = code->code;
    if (!b || !b->bytes || offset < 0 || offset % 4 != 0 || offset + 4 > b->size) return false;
    // Words under a trap are read as the code stands.
    const bool armed = s_armed;
    if (armed) VM_DisarmBreakpoints();
    bool found = false;
    for (int32_t o = 0; o + 4 <= b->size && o <= offset;) {
        uint32_t w;
        memcpy(&w, b->bytes + o, 4);
        if (o == offset) {
            found = true;
            break;
        }
        o += int32_t(vm::InstructionSize(w));
    }
    bool verified = (code->flags & vmexec::kCodeVerified) != 0;
    if (found && !verified) verified = VM_VerifyCode(b->bytes, b->size, code->blockOffset).ok;
    if (armed) VM_ArmBreakpoints();
    return found && verified;
}

} // namespace

uint64_t VM_CodePlace(const CCode* code, int32_t offset)
{
    if (!code || code->index < 0) return 0;
    return (uint64_t(uint32_t(code->index) + 1) << 32) | uint32_t(offset);
}

bool VM_ResolvePlace(uint64_t place, CCode** code, int32_t* offset)
{
    const uint32_t high = uint32_t(place >> 32);
    if (high == 0 || high > uint32_t(INT32_MAX)) return false;
    const int32_t index = int32_t(high - 1);
    for (CCode* c = g_CodeListHead; c; c = c->next) {
        if (c->index != index || !c->code || !c->code->bytes) continue;
        const uint32_t low = uint32_t(place);
        if (low > uint32_t(c->code->size)) return false;
        *code = c;
        *offset = int32_t(low);
        return true;
    }
    return false;
}

void VM_InitBreakpoints()
{
    SetCodeFreedHook(ForgetUnit);
    VM_ClearBreakpoints();
}

bool VM_AddBreakpoint(uint64_t place, std::vector<uint8_t> condition)
{
    CCode* code = nullptr;
    int32_t offset = 0;
    if (!VM_ResolvePlace(place, &code, &offset) || !IsInstructionStart(code, offset)) return false;
    Slot* free = nullptr;
    for (Slot& s : s_slots) {
        if (s.code == code && s.offset == offset) return true;
        if (!s.code && !free) free = &s;
    }
    if (!free) return false;
    SetCodeFreedHook(ForgetUnit);
    free->code = code;
    free->offset = offset;
    free->condition = std::move(condition);
    memcpy(&free->saved, WordAt(*free), 4);
    // Added while the others are planted: this one is planted with them.
    if (s_armed) {
        if (free->saved == kBreakpointTrapWord) {
            *free = Slot{};
            return false;
        }
        memcpy(WordAt(*free), &kBreakpointTrapWord, 4);
    }
    return true;
}

void VM_RemoveBreakpoint(uint64_t place)
{
    CCode* code = nullptr;
    int32_t offset = 0;
    if (!VM_ResolvePlace(place, &code, &offset)) return;
    for (Slot& s : s_slots) {
        if (s.code == code && s.offset == offset) {
            if (s_armed) memcpy(WordAt(s), &s.saved, 4);
            s = Slot{};
            return;
        }
    }
}

void VM_ClearBreakpoints()
{
    VM_DisarmBreakpoints();
    for (Slot& s : s_slots) s = Slot{};
}

int32_t VM_BreakpointCount()
{
    int32_t n = 0;
    for (const Slot& s : s_slots) n += s.code ? 1 : 0;
    return n;
}

void VM_ArmBreakpoints()
{
    if (s_armed) return;
    for (Slot& s : s_slots)
        if (s.code) memcpy(WordAt(s), &kBreakpointTrapWord, 4);
    s_armed = true;
}

void VM_DisarmBreakpoints()
{
    if (!s_armed) return;
    for (int32_t i = kBreakpointSlots - 1; i >= 0; --i)
        if (s_slots[i].code) memcpy(WordAt(s_slots[i]), &s_slots[i].saved, 4);
    s_armed = false;
}

bool VM_BreakpointsArmed() { return s_armed; }

bool VM_FindBreakpoint(const uint8_t* address, const uint8_t** condition, int32_t* conditionSize)
{
    for (const Slot& s : s_slots) {
        if (s.code && s.code->code->bytes + s.offset == address) {
            *condition = s.condition.empty() ? nullptr : s.condition.data();
            *conditionSize = int32_t(s.condition.size());
            return true;
        }
    }
    return false;
}
