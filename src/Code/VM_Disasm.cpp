// Byte code read back as text: the disassembler, and the line tables that map a
// code offset to its source line.
#include "Code/VM_Disasm.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_Load.h"
#include "Code/Code_Main.h"
#include "Code/Code_Package.h"
#include "Code/Code_Variable.h"
#include "Code/VM_Format.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "Support/Utf8.h"

namespace vm {
// The mask keeps the index inside the 16 entries whatever type comes in; types without a name
// yield an empty suffix, so the caller can append the result unchecked.
const char* TypeSuffix(uint32_t type)
{
    static const char* const suffixes[16] = {".d", ".f", ".i", ".l", ".b", ".v", ".s", ".ds",
                                             ".~", ".u", "",   "",   "",   "",   "",   ".e"};
    return suffixes[type & 0xF];
}
} // namespace vm

namespace {
// Null until SetDebuggerStringLookup installs one; AppendOperand then falls back to printing the
// index.
const char* (*s_debuggerString)(int32_t) = nullptr;

uint32_t ReadU32(const uint8_t* p)
{
    // Copied rather than read through a cast pointer, which would need p to be aligned for a
    // uint32_t.
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* format, ...)
{
    // One call adds at most 4095 bytes: vsnprintf cuts longer text and still terminates it, so a
    // very long string operand loses its tail, closing quote included.
    char work[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(work, sizeof work, format, args);
    va_end(args);
    out += work;
}

// Fills with spaces until the text since from is width long; text already that long gets none.
// from must not exceed out.size(), since the subtraction is unsigned.
void Pad(std::string& out, size_t from, size_t width)
{
    while (out.size() - from < width) out += ' ';
}

// operand is the address just after the instruction word. It is read without a bounds check, so
// Disassemble calls this only when the whole instruction fits.
void AppendOperand(std::string& out, uint32_t w, const uint8_t* operand)
{
    const uint8_t op = static_cast<uint8_t>(vm::Op(w));
    const uint32_t type = vm::Type1(w);
    // This opcode carries its value in the instruction word itself, so it is settled before
    // operand bytes are considered.
    if (op == vm::OP_PUSHI) {
        Append(out, "%d", vm::Imm16(w));
        return;
    }
    if (vm::HasOperand(w)) {
        switch (type) {
        case vm::T_DOUBLE: {
            double d;
            // The operand follows a 4-byte word and need not lie on an 8-byte boundary, hence the
            // copy.
            memcpy(&d, operand, 8);
            Append(out, "%f", d);
            break;
        }
        case vm::T_FLOAT: {
            float f;
            memcpy(&f, operand, 4);
            Append(out, "%f", static_cast<double>(f));
            break;
        }
        case vm::T_INT: {
            const int32_t v = static_cast<int32_t>(ReadU32(operand));
            const char* name = nullptr;
            // Only the integer of a call is treated as a function id. Ids above 99999 are not
            // looked up and, like those that yield no name, print as numbers.
            if (op == vm::OP_CALL && v <= 99999) GetBuiltinFunction(v, &name, nullptr, nullptr);
            if (name) {
                Append(out, "%s", name);
            } else {
                Append(out, "%d", v);
            }
            break;
        }
        case vm::T_LONG: {
            int64_t v;
            memcpy(&v, operand, 8);
            Append(out, "%" PRId64, v);
            break;
        }
        case vm::T_BOOL:
            // Only the exact value 1 reads as true; 2, for example, prints false.
            out += ReadU32(operand) == 1 ? "true" : "false";
            break;
        case vm::T_VAR: {
            const uint32_t ref = ReadU32(operand);
            // The id is cut out of the reference word only when this bit is set; a word without it
            // is not looked up at all.
            if (ref & vm::kRefInstanceInWord) {
                const char* name = VariableName(static_cast<int32_t>(ref & vm::kRefIdMask));
                Append(out, "$%s$", name ? name : "(null)");
            } else {
                out += "$unknown$";
            }
            break;
        }
        case vm::T_STRING: {
            const int32_t index = static_cast<int32_t>(ReadU32(operand));
            const char* text = Package_String(index);
            if (text) {
                Append(out, "\"%s\"", text);
            } else {
                Append(out, "<string %d missing>", index);
            }
            break;
        }
        case vm::T_DSTRING: {
            const int32_t index = static_cast<int32_t>(ReadU32(operand));
            const char* text = s_debuggerString ? s_debuggerString(index) : nullptr;
            if (text) {
                Append(out, "\"%s\"", text);
            } else {
                Append(out, "%d", index);
            }
            break;
        }
        case vm::T_IMM:
            // The value comes from the instruction word, not from the operand bytes.
            Append(out, "%d", vm::Imm16(w));
            break;
        default:
            break;
        }
    }
}

// size bounds the operand and the hex dump, not the word at o: callers must make sure those 4
// bytes are readable. The returned offset may lie past size when the instruction is cut off, which
// also ends DumpCode's loop.
uint32_t Disassemble(const uint8_t* bytes, uint64_t size, uint32_t o, tagIConsole* console)
{
    const uint32_t w = ReadU32(bytes + o);
    const uint32_t next = o + vm::InstructionSize(w);
    std::string line;
    // The first column is the low 32 bits of the address in memory, the second the offset within
    // the code.
    Append(line, "[%08x] %08x : ", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bytes + o)), o);
    const size_t fieldStart = line.size();
    // With size 20, a 12-byte instruction at 12 gives next 24: it is cut, and only bytes 12 to 19
    // are dumped.
    const bool cut = next > size;
    const uint32_t shown = cut ? static_cast<uint32_t>(size) : next;
    for (uint32_t b = o; b < shown; ++b) Append(line, "%02x", bytes[b]);
    // A 12-byte instruction takes 24 hex digits, so a width of 25 still leaves one space before
    // the name.
    Pad(line, fieldStart, 25);
    const uint8_t op = static_cast<uint8_t>(vm::Op(w));
    const size_t nameStart = line.size();
    line += OpcodeName(op, w);
    if (vm::IsTwoTypeOp(op)) {
        line += vm::TypeSuffix(vm::Type1(w));
        line += vm::TypeSuffix(vm::Type2(w));
    } else if (vm::IsOneTypeOp(op)) {
        line += vm::TypeSuffix(vm::Type1(w));
    }
    Pad(line, nameStart, 10);
    if (cut) {
        line += "<operand past the end of the code>";
    } else if (!vm::HasOperand(w) && (w & vm::kBranchClass) && op != vm::OP_PUSHI) {
        // Branch offsets count 4-byte words from the branch itself. Unsigned arithmetic lets
        // backward ones wrap to the right place: at 0x20, an offset of -2 prints 0x00000018.
        const int32_t offset = vm::BranchOffset(w);
        Append(line, "0x%08x", static_cast<uint32_t>(o + 4u * static_cast<uint32_t>(offset)));
    } else {
        AppendOperand(line, w, bytes + o + 4);
    }
    line += "\n";
    // The line goes out through "%s" because a string operand may contain percent signs.
    console->Output("%s", line.c_str());
    return next;
}

// Line tables by source text, built on first use and kept for the run.
struct LineEntry {
    int32_t start;
    int32_t line;
    const char* name;  // directive name (owned by the table) or null
};
// Entries point into names, so names must not change once the pointers are set: growing the vector
// could move the strings and their characters.
struct LineTable {
    std::vector<LineEntry> entries;
    std::vector<std::string> names;
};

// The key is the pointer, not the text it points to, so a source must keep its address and
// contents for as long as its table is used.
std::unordered_map<const char*, LineTable*>& LineTables()
{
    // Kept for the run, never torn down with the statics.
    static auto* tables = new std::unordered_map<const char*, LineTable*>();
    return *tables;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

const LineTable* LineTableOf(const char* source)
{
    auto& tables = LineTables();
    auto it = tables.find(source);
    if (it != tables.end()) return it->second;
    LineTable* t = new LineTable();
    // Names are kept by index until the vector stops growing.
    std::vector<int32_t> nameIndex;
    t->entries.push_back({0, 1, nullptr});
    nameIndex.push_back(-1);
    // Carries over from line to line: lines after a directive keep its name until another
    // directive replaces it.
    int32_t lastName = -1;
    // Counts code points, not bytes, to match the positions in DebugInfoEntry.
    int32_t k = 0;
    const char* p = source;
    while (*p) {
        const char* at = p;
        const uint32_t c = Utf8DecodeNext(p);
        if (c == 10) {
            // The directive stands one character after the line feed.
            const char* d = nullptr;
            // Exactly one character, whatever it is, is skipped before the comparison, so "#line"
            // directly after the line feed is not matched. The test keeps the decoder from
            // starting on the terminator.
            if (at[1] != '\0') {
                const char* second = at + 1;
                Utf8DecodeNext(second);
                if (strncmp(second, "#line ", 6) == 0) d = second + 6;
            }
            if (d) {
                const char* nameEnd = d;
                while (*nameEnd && !IsBlank(*nameEnd)) ++nameEnd;
                t->names.emplace_back(d, static_cast<size_t>(nameEnd - d));
                lastName = static_cast<int32_t>(t->names.size()) - 1;
                // The skip stops at a line feed, though IsBlank accepts it, so a directive without
                // a number gives 0 instead of taking digits from the next line.
                const char* q = nameEnd;
                while (*q && IsBlank(*q) && *q != '\n') ++q;
                int32_t number = 0;
                while (*q >= '0' && *q <= '9') number = number * 10 + (*q++ - '0');
                // The number applies to the directive's own line: after a directive with 10, the
                // following line is 11.
                t->entries.push_back({k, number, nullptr});
            } else {
                t->entries.push_back({k, t->entries.back().line + 1, nullptr});
            }
            // nameIndex must get one element for each entry, since the last loop pairs them by
            // position.
            nameIndex.push_back(lastName);
        }
        ++k;
    }
    // The closing entry stands at the total code point count and only ends the last line;
    // DebugInfo_GetLine never reports it.
    t->entries.push_back({k, t->entries.back().line, nullptr});
    nameIndex.push_back(-1);
    for (size_t i = 0; i < t->entries.size(); ++i) {
        if (nameIndex[i] >= 0) t->entries[i].name = t->names[static_cast<size_t>(nameIndex[i])].c_str();
    }
    tables[source] = t;
    return t;
}
} // namespace

// word matters only for OP_BREAK, whose 16-bit immediate selects the actual operation; for other
// opcodes it is ignored.
const char* OpcodeName(uint8_t opcode, uint32_t word)
{
    switch (opcode) {
    case vm::OP_POPV: return "popv";
    case vm::OP_CONV: return "conv";
    case vm::OP_MUL: return "mul";
    case vm::OP_DIV: return "div";
    case vm::OP_REM: return "rem";
    case vm::OP_MOD: return "mod";
    case vm::OP_ADD: return "add";
    case vm::OP_SUB: return "sub";
    case vm::OP_AND: return "and";
    case vm::OP_OR: return "or";
    case vm::OP_XOR: return "xor";
    case vm::OP_NEG: return "neg";
    case vm::OP_NOT: return "not";
    case vm::OP_SHL: return "shl";
    case vm::OP_SHR: return "shr";
    case vm::OP_SET: return "set";
    case vm::OP_POP: return "pop";
    case vm::OP_PUSHV: return "pushv";
    case vm::OP_PUSHI: return "push.i";
    case vm::OP_DUP: return "dup";
    case vm::OP_CALLV:
    case vm::OP_CALL: return "call";
    case vm::OP_RET: return "ret";
    case vm::OP_EXIT: return "exit";
    case vm::OP_POPZ: return "popz";
    case vm::OP_B: return "b";
    case vm::OP_BT: return "bt";
    case vm::OP_BF: return "bf";
    case vm::OP_PUSHENV: return "pushenv";
    case vm::OP_POPENV: return "popenv";
    case vm::OP_PUSH: return "push";
    case vm::OP_PUSHLOC: return "push.l";
    case vm::OP_PUSHGLB: return "push.g";
    case vm::OP_PUSHBLTN: return "push.b";
    case vm::OP_BREAK:
        switch (vm::BreakOp(vm::Imm16(word))) {
        case vm::BreakOp::CheckIndex: return "chkindex";
        case vm::BreakOp::PushArrayElement: return "pushaf";
        case vm::BreakOp::PopArrayElement: return "popaf";
        case vm::BreakOp::PushArrayContainer: return "pushac";
        case vm::BreakOp::SetOwner: return "setowner";
        case vm::BreakOp::IsStaticOk: return "isstaticok";
        case vm::BreakOp::SetStatic: return "setstatic";
        case vm::BreakOp::SaveArrayRef: return "savearef";
        case vm::BreakOp::RestoreArrayRef: return "restorearef";
        default: return "break";
        }
    default: return "unknown";
    }
}

// Types above 6 report no operand bytes without asking OperandSize.
uint32_t VMOperandSize(uint32_t type) { return type <= 6 ? vm::OperandSize(type) : 0; }

// Passing null brings back the printing of plain indexes.
void SetDebuggerStringLookup(const char* (*lookup)(int32_t)) { s_debuggerString = lookup; }

uint32_t DisassembleInstruction(const char* /*name*/, const uint8_t* bytes, uint32_t offset, tagIConsole* console)
{
    // No 32-bit offset exceeds this size, so nothing is ever taken as cut off: the caller must
    // know that the whole instruction is readable.
    return Disassemble(bytes, UINT64_MAX, offset, console);
}

uint32_t DisassembleInstructionInBuffer(const uint8_t* bytes, uint32_t size, uint32_t offset, tagIConsole* console)
{
    // The 64-bit constant keeps the sum from wrapping for offsets near the 32-bit maximum. One to
    // three leftover bytes end here too, and returning size stops a caller's loop.
    if (offset + 4ull > size) {
        console->Output("%08x : <instruction past the end of the code>\n", offset);
        return size;
    }
    return Disassemble(bytes, size, offset, console);
}

void DumpCode(const char* /*name*/, const VMBuffer* buffer, tagIConsole* console)
{
    if (!buffer || !buffer->bytes) return;
    // Names come from the linked ids; code that failed to link shows what it holds.
    Code_LinkForRun(buffer->bytes, buffer->size);
    const uint32_t size = static_cast<uint32_t>(buffer->size);
    for (uint32_t o = 0; o < size;) o = DisassembleInstructionInBuffer(buffer->bytes, size, o, console);
}

// Takes the last pair whose code offset is not above pc, which relies on pairs sorted by code
// offset: with offsets 0, 8 and 20, pc 12 gives the pair at 8. The result points into the table's
// own bytes and lives no longer than they do.
const DebugInfoEntry* DebugInfo_FindEntry(const VMBuffer* table, int32_t pc)
{
    if (!table || !table->bytes || table->size < 8) return nullptr;
    const DebugInfoEntry* pairs = reinterpret_cast<const DebugInfoEntry*>(table->bytes);
    // Bytes after the last whole 8-byte pair are ignored.
    const int32_t n = table->size / 8;
    // A pc before the first pair belongs to no entry.
    if (pairs[0].codeOffset > pc) return nullptr;
    const DebugInfoEntry* found = &pairs[0];
    for (int32_t i = 1; i < n && pairs[i].codeOffset <= pc; ++i) found = &pairs[i];
    return found;
}

int32_t DebugInfo_GetLine(const DebugInfoEntry* entry, const char* source, char** name)
{
    if (!entry || !source) return -1;
    const LineTable* t = LineTableOf(source);
    const int32_t pos = entry->sourcePosition;
    size_t lo = 0;
    size_t hi = t->entries.size() - 1;  // the closing entry bounds the last line
    // Binary search for the entry with start <= pos < next start. mid stays below hi, so mid + 1
    // is at most the closing entry.
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (t->entries[mid].start > pos) {
            hi = mid;
        } else if (t->entries[mid + 1].start <= pos) {
            lo = mid + 1;
        } else {
            lo = hi = mid;
        }
    }
    // Rejects a negative position and one at or past the end of the text, where the search stops
    // on the first or the closing entry.
    if (lo >= t->entries.size() - 1 || t->entries[lo].start > pos || t->entries[lo + 1].start <= pos) return -1;
    const LineEntry& e = t->entries[lo];
    // *name is left untouched when no directive covers the line, so the caller should set it to
    // null beforehand.
    if (name && e.name) {
        const size_t n = strlen(e.name) + 1;
        *name = static_cast<char*>(BR_ALLOC_NOCLEAR(n));
        memcpy(*name, e.name, n);
    }
    return e.line;
}

const char* DebugInfo_GetSourceLine(const DebugInfoEntry* entry, const char* source)
{
    static char buffer[256];
    if (!entry || !source) return "<unknown source line>";
    const int32_t length = Utf8Length(source);
    int32_t steps = entry->sourcePosition;
    // For an empty source this gives -1, and the loop below does not run.
    if (steps > length - 1) steps = length - 1;
    const char* p = source;
    const char* lineStart = source;
    for (int32_t i = 0; i < steps && *p; ++i) {
        // Remembers the start after the last line feed before the position; a position on a line
        // feed itself yields the line which that feed ends.
        if (Utf8DecodeNext(p) == 10) lineStart = p;
    }
    char* out = buffer;
    const char* q = lineStart;
    while (*q) {
        const char* before = q;
        const uint32_t c = Utf8DecodeNext(q);
        if (c == 10) break;
        const int n = Utf8EncodedLength(c);
        // Stops before a character that would not fit whole, keeping the last byte for the
        // terminator: after 254 bytes, a 2-byte character is left out.
        if ((out - buffer) + n > 255) break;
        Utf8EncodeNext(out, c);
        (void)before;
    }
    *out = '\0';
    return buffer;
}
