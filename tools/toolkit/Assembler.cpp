// Byte-code text to instruction words. One instruction per line:
//   [label:] mnemonic[.type[.type]] [operand] [; comment]
// Mnemonics and suffixes are those the disassembler prints.
#include <charconv>
#include <cstring>
#include <map>
#include <sstream>

#include "Code/VM_Format.h"
#include "toolkit/PackageBuilder.h"

namespace toolkit {
namespace {

// How many type suffixes a mnemonic must carry. Encode matches this count exactly, and NO_TYPE
// also marks the branches, whose operand is a target.
enum Class { TWO_TYPES, ONE_TYPE, NO_TYPE };

struct Mnemonic {
    const char* name;
    uint8_t op;
    Class cls;
};

// A name may hold a dot of its own, which makes "push.i" ambiguous: alone it is "push" with type
// i, while "push.i.e" is the entry "push.i" with type e. The suffix count decides between them.
const Mnemonic kMnemonics[] = {
    {"popv", vm::OP_POPV, TWO_TYPES}, {"conv", vm::OP_CONV, TWO_TYPES}, {"mul", vm::OP_MUL, TWO_TYPES},
    {"div", vm::OP_DIV, TWO_TYPES}, {"rem", vm::OP_REM, TWO_TYPES}, {"mod", vm::OP_MOD, TWO_TYPES},
    {"add", vm::OP_ADD, TWO_TYPES}, {"sub", vm::OP_SUB, TWO_TYPES}, {"and", vm::OP_AND, TWO_TYPES},
    {"or", vm::OP_OR, TWO_TYPES}, {"xor", vm::OP_XOR, TWO_TYPES}, {"neg", vm::OP_NEG, TWO_TYPES},
    {"not", vm::OP_NOT, TWO_TYPES}, {"shl", vm::OP_SHL, TWO_TYPES}, {"shr", vm::OP_SHR, TWO_TYPES},
    {"set", vm::OP_SET, TWO_TYPES}, {"pop", vm::OP_POP, TWO_TYPES}, {"pushv", vm::OP_PUSHV, ONE_TYPE},
    {"push.i", vm::OP_PUSHI, ONE_TYPE}, {"dup", vm::OP_DUP, ONE_TYPE}, {"call", vm::OP_CALL, ONE_TYPE},
    {"ret", vm::OP_RET, ONE_TYPE}, {"exit", vm::OP_EXIT, ONE_TYPE}, {"popz", vm::OP_POPZ, ONE_TYPE},
    {"b", vm::OP_B, NO_TYPE}, {"bt", vm::OP_BT, NO_TYPE}, {"bf", vm::OP_BF, NO_TYPE},
    {"pushenv", vm::OP_PUSHENV, NO_TYPE}, {"popenv", vm::OP_POPENV, NO_TYPE}, {"push", vm::OP_PUSH, ONE_TYPE},
    {"push.l", vm::OP_PUSHLOC, ONE_TYPE}, {"push.g", vm::OP_PUSHGLB, ONE_TYPE}, {"push.b", vm::OP_PUSHBLTN, ONE_TYPE},
};

const struct {
    const char* name;
    vm::BreakOp subop;
} kBreaks[] = {{"break", vm::BreakOp::Breakpoint},
               {"chkindex", vm::BreakOp::CheckIndex},
               {"pushaf", vm::BreakOp::PushArrayElement},
               {"popaf", vm::BreakOp::PopArrayElement},
               {"pushac", vm::BreakOp::PushArrayContainer},
               {"setowner", vm::BreakOp::SetOwner},
               {"isstaticok", vm::BreakOp::IsStaticOk},
               {"setstatic", vm::BreakOp::SetStatic},
               {"savearef", vm::BreakOp::SaveArrayRef},
               {"restorearef", vm::BreakOp::RestoreArrayRef}};

// The position in this table is the type number placed in the instruction word, so the order must
// not change. Null entries are numbers without a suffix, and the lookup skips them.
const char* const kSuffixes[16] = {"d", "f", "i", "l", "b", "v", "s", "ds", "~", "u", nullptr, nullptr, nullptr, nullptr, nullptr, "e"};

// Scope names of the text, the scope they encode and the scope their
// variable's entry gets in the variable table.
using vm::Scope;
const struct {
    const char* name;
    Scope instance;
    Scope variScope;
} kScopes[] = {{"self", Scope::Self, Scope::Self},
               {"other", Scope::Other, Scope::Other},
               {"all", Scope::All, Scope::All},
               {"noone", Scope::Noone, Scope::Noone},
               {"global", Scope::Global, Scope::Global},
               {"builtin", Scope::Builtin, Scope::Self},
               {"local", Scope::Local, Scope::Local},
               {"static", Scope::Static, Scope::Static},
               {"arg", Scope::Argument, Scope::Self},
               {"stacktop", Scope::StackTop, Scope::Self},
               {"member", Scope::Member, Scope::Self},
               {"chain", Scope::ScopeChain, Scope::Global},
               {"outer", Scope::Enclosing, Scope::Local},
               {"argn", Scope::ArgumentN, Scope::Self},
               {"unset", Scope::Unset, Scope::Self}};

// The numbers matter beyond this table: Finish adds them to 16 to form the opcodes of older byte
// code, so "lt" becomes 17 and "gt" 22.
const struct {
    const char* name;
    int kind;
} kComparisons[] = {{"lt", 1}, {"le", 2}, {"eq", 3}, {"ne", 4}, {"ge", 5}, {"gt", 6}};

// Old opcode (low 5 bits) for a current handler index; -1: none.
int OldIndex(int index)
{
    if (index == 0) return 0;
    if (index >= 5 && index <= 20) return index - 4;
    // Handlers 5 to 20 became 1 to 16 above and these become 23 to 30. The gap from 17 to 22 holds
    // the six comparisons, which Finish numbers without coming here.
    if (index >= 22 && index <= 29) return index + 1;
    if (index == 31) return 31;
    return -1;
}

// One source line. The number serves error messages; the text has already lost its comment and
// outer blanks, and loses its label in pass 1.
struct Line {
    int number;
    std::string text;
};

// Assembles one text in two passes, because a branch may name a label that stands further down.
// Pass 1 only adds up sizes to give the labels their offsets, and pass 2 writes words and records
// references. Labels and the failure flag are not reset between runs, so each text needs a new
// object.
class Assembler {
public:
    Assembler(bool oldFormat, PackageBuilder& strings, AssembledCode& out) : m_old(oldFormat), m_strings(strings), m_out(out) {}

    bool Run(const std::string& text, int firstLine, std::string& error)
    {
        std::vector<Line> lines = SplitLines(text, firstLine);
        // Pass 1: instruction sizes and label addresses.
        uint32_t offset = 0;
        // The lines are changed in place: TakeLabel cuts the label off, so pass 2 sees only the
        // instruction. A line with nothing but a label is then empty and takes no space, and its
        // label marks the next instruction.
        for (Line& l : lines) {
            if (!TakeLabel(l, offset, error)) return false;
            if (l.text.empty()) continue;
            uint32_t size;
            if (!Encode(l, offset, &size, true, error)) return false;
            offset += size;
        }
        // Pass 2: the words.
        offset = 0;
        // These sizes must add up exactly as in pass 1, or the label offsets would be wrong. They
        // do, since a size follows from the mnemonic and its types and not from the operand's
        // value.
        for (Line& l : lines) {
            if (l.text.empty()) continue;
            uint32_t size;
            if (!Encode(l, offset, &size, false, error)) return false;
            offset += size;
        }
        return true;
    }

private:
    // Blank and comment lines are kept as empty entries, so that the numbers stay in step with the
    // source. The first line gets the number firstLine.
    static std::vector<Line> SplitLines(const std::string& text, int firstLine)
    {
        std::vector<Line> lines;
        std::istringstream in(text);
        std::string s;
        int n = firstLine - 1;
        while (std::getline(in, s)) {
            ++n;
            // A comment starts at ';' outside a string literal.
            bool quoted = false;
            for (size_t i = 0; i < s.size(); ++i) {
                // Each quote flips the state and a backslash has no special meaning. In "a;b" the
                // semicolon stays, while one after the closing quote cuts the line.
                if (s[i] == '"') quoted = !quoted;
                if (s[i] == ';' && !quoted) {
                    s.resize(i);
                    break;
                }
            }
            lines.push_back({n, Trim(s)});
        }
        return lines;
    }

    // Carriage returns count as blanks, so text with CRLF line ends reads the same. A line of
    // blanks becomes empty, which Run skips.
    static std::string Trim(const std::string& s)
    {
        size_t b = 0;
        size_t e = s.size();
        while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
        while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
        return s.substr(b, e - b);
    }

    // Always returns false, so that a caller can report and give up in one return statement.
    bool Fail(const Line& l, std::string& error, const std::string& what)
    {
        error = "line " + std::to_string(l.number) + ": " + what + " (" + l.text + ")";
        return false;
    }

    // Returns true also when there is no label; false means a duplicate. A colon inside an operand
    // is no label, because the text before it then holds a blank, a quote or a dollar sign, as in
    // push.s "a:b". Only one label is taken from a line.
    bool TakeLabel(Line& l, uint32_t offset, std::string& error)
    {
        const size_t colon = l.text.find(':');
        if (colon == std::string::npos || l.text[0] == '"') return true;
        const std::string name = l.text.substr(0, colon);
        if (name.empty() || name.find_first_of(" \t\"$") != std::string::npos) return true;
        if (m_labels.count(name)) return Fail(l, error, "label " + name + " defined twice");
        m_labels[name] = offset;
        l.text = Trim(l.text.substr(colon + 1));
        return true;
    }

    // Accepts the whole string or nothing, in decimal or with 0x, after an optional sign: "-0x10"
    // gives -16 and "12a" is refused. Sign and prefix are handled here because from_chars takes
    // neither for an unsigned number.
    static bool ParseInt(const std::string& s, int64_t& v)
    {
        const char* b = s.data();
        const char* e = b + s.size();
        int base = 10;
        bool neg = false;
        if (b < e && (*b == '-' || *b == '+')) neg = *b++ == '-';
        if (e - b > 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) {
            b += 2;
            base = 16;
        }
        // Read as unsigned so that full 64-bit patterns fit: 0xFFFFFFFFFFFFFFFF is accepted and
        // becomes -1.
        uint64_t u;
        auto r = std::from_chars(b, e, u, base);
        if (r.ec != std::errc() || r.ptr != e || b == e) return false;
        v = neg ? -static_cast<int64_t>(u) : static_cast<int64_t>(u);
        return true;
    }

    static bool ParseDouble(const std::string& s, double& v)
    {
        const char* b = s.data();
        const char* e = b + s.size();
        // from_chars accepts a leading minus but not a plus. It also reports a value out of range,
        // so 1e999 is refused rather than turned into infinity.
        if (b < e && *b == '+') ++b;
        auto r = std::from_chars(b, e, v);
        return r.ec == std::errc() && r.ptr == e;
    }

    // Writes the lowest byte first: 0x11223344 is stored as 44 33 22 11.
    void Put32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i) m_out.bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }

    // Variable reference: [scope.]$name$ [array] [write] [stack] [base]
    bool ParseVarRef(const Line& l, const std::string& operand, uint32_t& low16, VarRef& ref, std::string& error)
    {
        std::istringstream in(operand);
        std::string token;
        in >> token;
        // In global.$score$ the first dollar sign is at 7, so the scope is "global." with its dot
        // and the name is the five characters from 8 on. The token ends at a blank, so a name
        // cannot contain one.
        size_t first = token.find('$');
        // "[scope.]#N": a raw id with no variable entry (argument scopes encode numbers, not names).
        const size_t hash = token.find('#');
        int64_t rawId = -1;
        // A dollar sign takes precedence, so a # inside a quoted name is just part of the name.
        if (first == std::string::npos && hash != std::string::npos) {
            if (!ParseInt(token.substr(hash + 1), rawId) || rawId < 0 || rawId > vm::kRefIdMask)
                return Fail(l, error, "bad raw variable id");
            first = hash;
        } else if (first == std::string::npos || token.size() < first + 2 || token.back() != '$') {
            return Fail(l, error, "expected a variable as [scope.]$name$");
        }
        // The default carries the dot too, so that it passes the same check as a written scope.
        std::string scope = first > 0 ? token.substr(0, first) : "self.";
        if (scope.back() != '.') return Fail(l, error, "expected '.' between scope and variable");
        scope.pop_back();
        if (rawId < 0) {
            ref.name = token.substr(first + 1, token.size() - first - 2);
            if (ref.name.empty()) return Fail(l, error, "empty variable name");
        }
        int32_t instance = 0;
        ref.scope = vm::ScopeNumber(Scope::Self);
        bool known = false;
        for (const auto& s : kScopes) {
            if (scope == s.name) {
                instance = vm::ScopeNumber(s.instance);
                ref.scope = vm::ScopeNumber(s.variScope);
                known = true;
            }
        }
        int64_t number;
        if (!known) {
            // A scope may also be a number, limited to what 16 bits hold. It goes into the
            // instruction word only; the variable's table entry keeps the Self scope set above.
            if (!ParseInt(scope, number) || number < -32768 || number > 32767) return Fail(l, error, "unknown scope " + scope);
            instance = static_cast<int32_t>(number);
        }
        // Without flags the reference is a plain one, with its instance in the word and no index.
        // "array" and "stack" each clear one of these bits, while "write" and "base" add one.
        uint32_t bits = vm::kRefInstanceInWord | vm::kRefNoIndex;
        while (in >> token) {
            if (token == "array") {
                bits &= ~vm::kRefNoIndex;
            } else if (token == "write") {
                bits |= vm::kRefWrite;
            } else if (token == "stack") {
                bits &= ~vm::kRefInstanceInWord;
            } else if (token == "base") {
                bits |= vm::kRefInstanceBase;
            } else {
                return Fail(l, error, "unknown variable flag " + token);
            }
        }
        ref.bits = bits;
        low16 = vm::Low16(static_cast<uint32_t>(instance));
        // A raw id is merged into the operand at once. The name is left empty as the sign for
        // Encode that there is no reference to record.
        if (rawId >= 0) {
            ref.bits |= static_cast<uint32_t>(rawId);
            ref.name.clear();
            return true;
        }
        // Each name is listed once, in order of first use. The test is on the table scope, so
        // names reached through "outer" are listed as well.
        if (ref.scope == vm::ScopeNumber(Scope::Local) && !m_localSeen.count(ref.name)) {
            m_localSeen[ref.name] = true;
            m_out.localNames.push_back(ref.name);
        }
        return true;
    }

    // Handles one instruction for both passes. With sizing set it only finds the size and returns
    // before the operand is parsed, so most operand errors appear in pass 2, but an unknown
    // mnemonic or suffix already in pass 1. The offset is that of the instruction word, counted
    // from the start of the text.
    bool Encode(const Line& l, uint32_t offset, uint32_t* size, bool sizing, std::string& error)
    {
        std::string head = l.text;
        std::string operand;
        const size_t space = l.text.find_first_of(" \t");
        if (space != std::string::npos) {
            head = l.text.substr(0, space);
            operand = Trim(l.text.substr(space));
        }
        // Break family: no suffix.
        for (const auto& b : kBreaks) {
            if (head == b.name) {
                int64_t subop = static_cast<int32_t>(b.subop);
                if (!operand.empty()) {
                    int64_t given;
                    if (!ParseInt(operand, given) || given < -32768 || given > 32767) return Fail(l, error, "bad break number");
                    // Only plain "break" may choose its number freely. The others may repeat their
                    // own number, but a different one is refused.
                    if (b.subop != vm::BreakOp::Breakpoint && given != static_cast<int32_t>(b.subop)) return Fail(l, error, "sub-operation does not match the mnemonic");
                    subop = given;
                }
                *size = 4;
                if (!sizing) Put32(Finish(vm::MakeWord(vm::OP_BREAK, vm::T_IMM, vm::T_IMM, static_cast<uint32_t>(subop))));
                // Finish cannot return an error next to its word, so it leaves a flag that has to
                // be tested after each use.
                return !m_failed || Fail(l, error, m_failure);
            }
        }
        // Longest mnemonic whose class takes exactly the remaining suffixes.
        std::vector<std::string> parts;
        {
            size_t start = 0;
            for (;;) {
                const size_t dot = head.find('.', start);
                // After the last dot the count is far larger than what is left, and substr cuts it
                // down to the end of the string.
                parts.push_back(head.substr(start, dot - start));
                if (dot == std::string::npos) break;
                start = dot + 1;
            }
        }
        const Mnemonic* m = nullptr;
        size_t used = 0;
        // Tries the two-part name before the one-part name. For "push.i" the two-part entry would
        // need one more suffix, so the second round finds "push" with the type i.
        for (size_t n = std::min<size_t>(parts.size(), 2); n >= 1 && !m; --n) {
            std::string name = parts[0];
            for (size_t i = 1; i < n; ++i) name += "." + parts[i];
            const size_t suffixes = parts.size() - n;
            for (const Mnemonic& c : kMnemonics) {
                const size_t want = c.cls == TWO_TYPES ? 2 : c.cls == ONE_TYPE ? 1 : 0;
                if (name == c.name && suffixes == want) {
                    m = &c;
                    used = n;
                }
            }
        }
        if (!m) return Fail(l, error, "unknown instruction " + head);
        uint32_t types[2] = {0, 0};
        for (size_t i = used; i < parts.size(); ++i) {
            int found = -1;
            for (int t = 0; t < 16; ++t) {
                if (kSuffixes[t] && parts[i] == kSuffixes[t]) found = t;
            }
            if (found < 0) return Fail(l, error, "unknown type suffix ." + parts[i]);
            // The class has fixed the number of suffixes at two or fewer, so the index stays
            // within the array.
            types[i - used] = static_cast<uint32_t>(found);
        }
        uint8_t op = m->op;
        if (op == vm::OP_CALL && types[0] == vm::T_VAR) op = vm::OP_CALLV;  // call.v: the callee is on the stack
        uint32_t low16 = 0;
        const bool hasOperand = vm::HasOperand(vm::MakeWord(op, 0, 0, 0));
        const uint32_t t1 = types[0];
        // Only the first type sets the operand size, which is why pass 1 can do without the
        // operand.
        uint32_t operandSize = hasOperand ? vm::OperandSize(t1) : 0;
        *size = 4 + operandSize;
        // Operand bytes are held back because the word comes first in the output, and parsing the
        // operand may still change its low half.
        std::vector<uint8_t> operandBytes;
        auto putOperand32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) operandBytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };

        if (m->cls == NO_TYPE) {
            // Branches: a label or an absolute target as printed (0x%08x).
            if (op == vm::OP_POPENV && operand == "exit") {
                // This form has a fixed word and no distance. It is tested before the labels, so
                // popenv cannot jump to a label named "exit".
                if (!sizing) Put32(Finish(vm::kPopEnvBreakOutWord));
                return !m_failed || Fail(l, error, m_failure);
            }
            if (operand.empty()) return Fail(l, error, "branch without a target");
            int64_t target = 0;
            // Labels further down are not known yet in pass 1, so the target must not be looked up
            // here.
            if (sizing) return true;
            // Labels are tried before numbers, so a label named "16" hides the absolute offset 16.
            auto it = m_labels.find(operand);
            if (it != m_labels.end()) {
                target = it->second;
            } else if (!ParseInt(operand, target)) {
                return Fail(l, error, "unknown label " + operand);
            }
            // The distance is counted in words from the branch itself, not from the instruction
            // after it: a branch at 8 to a label at 20 gives 3, and one to 0 gives -2. Division
            // drops a remainder, so an unaligned target needs the separate test below.
            const int64_t words = (target - static_cast<int64_t>(offset)) / 4;
            if ((target - static_cast<int64_t>(offset)) % 4 != 0 || words < -(1 << 22) || words >= (1 << 22)) {
                return Fail(l, error, "branch target out of reach");
            }
            Put32(Finish(vm::MakeBranchWord(op, static_cast<int32_t>(words))));
            return !m_failed || Fail(l, error, m_failure);
        }

        if (sizing) return true;
        if (hasOperand) {
            switch (t1) {
            case 0: {
                double d;
                if (!ParseDouble(operand, d)) return Fail(l, error, "expected a double");
                uint64_t bits;
                memcpy(&bits, &d, 8);
                // The low half goes first: 1.0 is stored as the words 0 and 0x3FF00000.
                putOperand32(static_cast<uint32_t>(bits));
                putOperand32(static_cast<uint32_t>(bits >> 32));
                break;
            }
            case 1: {
                double d;
                if (!ParseDouble(operand, d)) return Fail(l, error, "expected a float");
                const float f = static_cast<float>(d);
                uint32_t bits;
                memcpy(&bits, &f, 4);
                putOperand32(bits);
                break;
            }
            case 2: {
                int64_t v;
                if (op == vm::OP_CALL) {
                    // call.i name argc
                    std::istringstream in(operand);
                    std::string name;
                    std::string argc;
                    in >> name >> argc;
                    if (name.empty()) return Fail(l, error, "call without a function name");
                    int64_t n = 0;
                    if (!argc.empty() && (!ParseInt(argc, n) || n < 0 || n > 0xFFFF)) return Fail(l, error, "bad argument count");
                    // The count travels in the instruction word and the function in the operand. A
                    // call written without a count gets 0.
                    low16 = static_cast<uint32_t>(n);
                    if (ParseInt(name, v)) {
                        putOperand32(static_cast<uint32_t>(v));  // a function id given as a number
                    } else {
                        // A named function is recorded with the offset of its instruction, and its
                        // operand stays 0 here.
                        m_out.funcs.push_back({offset, name});
                        putOperand32(0);
                    }
                    break;
                }
                // Signed and unsigned spellings are both allowed, so -1 and 0xFFFFFFFF give the
                // same four bytes.
                if (!ParseInt(operand, v) || v < INT32_MIN || v > UINT32_MAX) return Fail(l, error, "expected a 32-bit integer");
                putOperand32(static_cast<uint32_t>(v));
                break;
            }
            case 3: {
                int64_t v;
                if (!ParseInt(operand, v)) return Fail(l, error, "expected a 64-bit integer");
                putOperand32(static_cast<uint32_t>(static_cast<uint64_t>(v)));
                putOperand32(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
                break;
            }
            case 4:
                if (operand != "true" && operand != "false") return Fail(l, error, "expected true or false");
                putOperand32(operand == "true" ? 1 : 0);
                break;
            case 5: {
                VarRef ref{};
                ref.offset = offset;
                if (!ParseVarRef(l, operand, low16, ref, error)) return false;
                // The recorded offset is that of the instruction word, not of the operand behind
                // it. Raw ids come back without a name and are left out.
                if (!ref.name.empty()) m_out.vars.push_back(ref);
                putOperand32(ref.bits);
                break;
            }
            case 6: {
                if (operand.size() < 2 || operand.front() != '"' || operand.back() != '"') {
                    return Fail(l, error, "expected a string in double quotes");
                }
                // The text between the outer quotes is passed on as written, with no escapes
                // handled here. The builder's result becomes the operand.
                putOperand32(static_cast<uint32_t>(m_strings.String(operand.substr(1, operand.size() - 2))));
                break;
            }
            case 7: {
                int64_t v;
                if (!ParseInt(operand, v) || v < 0) return Fail(l, error, "expected a debugger string index");
                putOperand32(static_cast<uint32_t>(v));
                break;
            }
            // The value goes into the word itself and adds no operand bytes.
            case 15: {
                int64_t v;
                if (!ParseInt(operand, v) || v < -32768 || v > 0xFFFF) return Fail(l, error, "expected a 16-bit immediate");
                low16 = vm::Low16(static_cast<uint32_t>(v));
                break;
            }
            default:
                if (!operand.empty()) return Fail(l, error, "this type takes no operand");
                break;
            }
        } else if (op == vm::OP_SET && !operand.empty()) {
            int kind = -1;
            for (const auto& c : kComparisons) {
                if (operand == c.name) kind = c.kind;
            }
            int64_t v;
            // A bare number from 0 to 15 is accepted in place of a name, and no operand at all
            // leaves the kind 0. For older byte code Finish accepts only 1 to 6.
            if (kind < 0 && ParseInt(operand, v) && v >= 0 && v <= 15) kind = static_cast<int>(v);
            if (kind < 0) return Fail(l, error, "unknown comparison " + operand);
            low16 = vm::WithCompareKind(0, static_cast<uint32_t>(kind));
        } else if (!operand.empty()) {
            // push.i immediate, argument counts, dup counts, scopes in the word.
            // A label gives its byte offset (the try hooks take handler offsets).
            int64_t v;
            // Here a number is tried before a label, the reverse of the order for branches. A
            // label's offset must also fit the 16 bits, so one past 0xFFFF is refused.
            if (!ParseInt(operand, v)) {
                const auto it = m_labels.find(operand);
                if (it == m_labels.end() && !sizing) return Fail(l, error, "expected a 16-bit immediate");
                v = it == m_labels.end() ? 0 : it->second;
            }
            if (v < -32768 || v > 0xFFFF) return Fail(l, error, "expected a 16-bit immediate");
            low16 = vm::Low16(static_cast<uint32_t>(v));
        }
        Put32(Finish(vm::MakeWord(op, types[0], types[1], low16)));
        m_out.bytes.insert(m_out.bytes.end(), operandBytes.begin(), operandBytes.end());
        return !m_failed || Fail(l, error, m_failure);
    }

    // The word as the package stores it: older byte code numbers opcodes differently.
    uint32_t Finish(uint32_t w)
    {
        if (!m_old) return w;
        const uint32_t top = vm::Op(w);
        const int index = static_cast<int>(vm::OpIndex(top));
        // Older byte code has one opcode for each comparison, so the kind moves out of its field
        // and into the opcode: "eq" is kind 3 and becomes 19, with the field cleared.
        if (index == static_cast<int>(vm::OpIndex(vm::OP_SET))) {
            const uint32_t kind = static_cast<uint32_t>(vm::CompareKind(w));
            if (kind < 1 || kind > 6) {
                m_failed = true;
                m_failure = "older byte code needs a comparison kind lt..gt";
                return w;
            }
            return vm::WithOp(vm::WithCompareKind(w, 0), 16 + kind);
        }
        const int old = OldIndex(index);
        if (old < 0) {
            m_failed = true;
            // The word is returned unchanged, but the flag makes the caller report an error, so
            // the run fails.
            m_failure = "instruction has no form in older byte code";
            return w;
        }
        // Only the low five bits are renumbered, for example handler 5 to 1; the class bits above
        // them are kept.
        return vm::WithOp(w, vm::OpClass(top) | static_cast<uint32_t>(old));
    }

    bool m_old;
    // The builder and the output belong to the caller and must outlive this object.
    PackageBuilder& m_strings;
    AssembledCode& m_out;
    // Byte offsets from the start of the text, complete only once pass 1 has ended.
    std::map<std::string, uint32_t> m_labels;
    std::map<std::string, bool> m_localSeen;
    bool m_failed = false;
    std::string m_failure;
};

} // namespace

// Whatever out held is dropped first. On failure it may hold part of the code, so a caller should
// use it only when the result is true; strings already handed to the builder are not taken back
// here.
bool Assemble(const std::string& text, bool oldFormat, PackageBuilder& strings, AssembledCode& out, std::string& error,
              int firstLine)
{
    out = AssembledCode{};
    Assembler a(oldFormat, strings, out);
    return a.Run(text, firstLine, error);
}

} // namespace toolkit
