// A small compiler of JavaScript expressions into byte code in the shapes a
// compiler of script-object mode emits: a member read is push.v -9.<name> on
// the value below it, a method call pushes its arguments last first, then
// the receiver, duplicates it, reads the member and calls it with callv; a
// function called on its own gets -1 as its receiver; new calls @@new@@ with
// the constructor pushed last; literals call @@NewArray@@ and @@NewObject@@.
//
// Grammar: statements separated by ';', the last one an expression whose
// value is the result: var name = e, target = e, target += e (a local or a
// member), delete e.name, or an expression. Expressions: numbers (with a
// leading minus), 'texts' (no quote characters inside; \\ is a backslash),
// true, false, null, names (locals, else globals), @script (a script's
// function object), [a, b], {k: v}, new Path(args), (e), and after any of
// them .name, .name(args), [key] and (args); then + and in between them.
#pragma once
#include <cctype>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace jstest {

// A row of MethodTable.inc: an expression, the text of its value, and why
// this runner differs from node there, when it does.
struct MethodTableRow {
    const char* expression;
    const char* expected;
    const char* deliberate = nullptr;
};

struct ExpressionTarget {
    // Code that pushes a text constant, a global name's value, and the
    // operand of a member reference ("$name$" in a package, "#id" in
    // process); the call word of a built-in by name.
    std::function<std::string(const std::string&)> text;
    std::function<std::string(const std::string&)> global;
    std::function<std::string(const std::string&)> member;
    std::function<std::string(const std::string&)> builtin;
    // The operand of a local variable's reference (statements declare them
    // with var), and the code of a script function object (@name); unset
    // where the target has none.
    std::function<std::string(const std::string&)> local;
    std::function<std::string(const std::string&)> script;
};

class ExpressionCompiler {
public:
    ExpressionCompiler(const std::string& source, const ExpressionTarget& target) : m_s(source), m_t(target) {}

    // A local that code around the compiled text declares.
    ExpressionCompiler& Local(const std::string& name)
    {
        m_locals.push_back(name);
        return *this;
    }

    // Byte code leaving the value of the last statement on the stack; throws
    // std::invalid_argument for text outside the grammar.
    std::string Compile()
    {
        std::string code;
        for (;;) {
            const bool last = Statement(&code);
            Space();
            if (m_i == m_s.size()) {
                if (!last) Fail("the last statement has no value");
                return code;
            }
            if (last) code += "popz.v\n";
            Expect(';');
        }
    }

private:
    const std::string m_s;
    const ExpressionTarget& m_t;
    size_t m_i = 0;
    std::vector<std::string> m_locals;

    // The last access of a postfix expression, for a store into it.
    struct Access {
        enum Kind { Value, Local, Member, Keyed } kind = Value;
        std::string base;  // code of the object (Member, Keyed)
        std::string key;   // code of the key (Keyed)
        std::string name;  // the member (Member) or the local (Local)
    };

    [[noreturn]] void Fail(const char* what) const
    {
        throw std::invalid_argument(std::string(what) + " at " + std::to_string(m_i) + " in " + m_s);
    }
    void Space()
    {
        while (m_i < m_s.size() && isspace(static_cast<unsigned char>(m_s[m_i]))) ++m_i;
    }
    bool Take(char c)
    {
        Space();
        if (m_i < m_s.size() && m_s[m_i] == c) {
            ++m_i;
            return true;
        }
        return false;
    }
    void Expect(char c)
    {
        if (!Take(c)) Fail("expected punctuation");
    }
    std::string Name()
    {
        Space();
        const size_t start = m_i;
        while (m_i < m_s.size() && (isalnum(static_cast<unsigned char>(m_s[m_i])) || m_s[m_i] == '_' || m_s[m_i] == '$'))
            ++m_i;
        if (m_i == start) Fail("expected a name");
        return m_s.substr(start, m_i - start);
    }
    // Argument code, last first, and the count.
    std::string Arguments(char close, int* count)
    {
        std::vector<std::string> args;
        if (!Take(close)) {
            do {
                args.push_back(Expression());
            } while (Take(','));
            Expect(close);
        }
        std::string code;
        for (auto a = args.rbegin(); a != args.rend(); ++a) code += *a;
        *count = int(args.size());
        return code;
    }
    // The text a literal stands for: \\ is one backslash.
    static std::string Unescape(const std::string& t)
    {
        std::string out;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '\\' && i + 1 < t.size() && t[i + 1] == '\\') ++i;
            out += t[i];
        }
        return out;
    }
    std::string Call(const std::string& builtin, int argc)
    {
        return "call.i " + m_t.builtin(builtin) + " " + std::to_string(argc) + "\n";
    }

    // A name's value: a local declared before, else a global.
    std::string NameValue(const std::string& name)
    {
        for (const std::string& l : m_locals)
            if (l == name) return "push.v local." + m_t.local(name) + "\n";
        return m_t.global(name);
    }

    std::string Primary(Access* last)
    {
        Space();
        if (m_i >= m_s.size()) Fail("expected a value");
        const char c = m_s[m_i];
        if (isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.') {
            const size_t start = m_i++;
            while (m_i < m_s.size() && (isalnum(static_cast<unsigned char>(m_s[m_i])) || m_s[m_i] == '.' ||
                                        ((m_s[m_i] == '-' || m_s[m_i] == '+') && (m_s[m_i - 1] == 'e'))))
                ++m_i;
            return "push.d " + m_s.substr(start, m_i - start) + "\nconv.d.v\n";
        }
        if (c == '\'') {
            const size_t end = m_s.find('\'', m_i + 1);
            if (end == std::string::npos) Fail("unterminated text");
            const std::string t = m_s.substr(m_i + 1, end - m_i - 1);
            m_i = end + 1;
            return m_t.text(Unescape(t));
        }
        if (Take('(')) {
            std::string code = Expression();
            Expect(')');
            return code;
        }
        if (Take('@')) return m_t.script(Name());
        if (Take('[')) {
            int n = 0;
            const std::string elements = Arguments(']', &n);
            return elements + Call("@@NewArray@@", n);
        }
        if (Take('{')) {
            std::vector<std::string> pairs;
            if (!Take('}')) {
                do {
                    Space();
                    std::string key;
                    if (m_i < m_s.size() && m_s[m_i] == '\'') {
                        const size_t end = m_s.find('\'', m_i + 1);
                        if (end == std::string::npos) Fail("unterminated text");
                        key = m_s.substr(m_i + 1, end - m_i - 1);
                        m_i = end + 1;
                    } else {
                        key = Name();
                    }
                    Expect(':');
                    pairs.push_back(m_t.text(key));
                    pairs.push_back(Expression());
                } while (Take(','));
                Expect('}');
            }
            std::string code;
            for (auto p = pairs.rbegin(); p != pairs.rend(); ++p) code += *p;
            return code + Call("@@NewObject@@", int(pairs.size()));
        }
        const std::string name = Name();
        if (name == "true" || name == "false") return "push.b " + name + "\nconv.b.v\n";
        if (name == "null") return Call("@@Null@@", 0);
        if (name == "new") {
            std::string ctor = NameValue(Name());
            while (Take('.')) ctor += "push.v stacktop." + m_t.member(Name()) + "\n";
            int n = 0;
            std::string args;
            if (Take('(')) args = Arguments(')', &n);
            return args + ctor + Call("@@new@@", n + 1);
        }
        if (Take('(')) {
            // A function called without a receiver.
            int n = 0;
            const std::string args = Arguments(')', &n);
            return args + "push.i.e -1\nconv.i.v\n" + NameValue(name) + "call.v " + std::to_string(n) + "\n";
        }
        for (const std::string& l : m_locals)
            if (l == name) *last = Access{Access::Local, "", "", name};
        return NameValue(name);
    }

    bool StartsWith(const char* word)
    {
        Space();
        const size_t n = strlen(word);
        if (m_s.compare(m_i, n, word) != 0) return false;
        const size_t after = m_i + n;
        return after >= m_s.size() || !(isalnum(static_cast<unsigned char>(m_s[after])) || m_s[after] == '_');
    }

    // One statement appended to code; true when it leaves a value.
    bool Statement(std::string* code)
    {
        if (StartsWith("var")) {
            m_i += 3;
            const std::string name = Name();
            m_locals.push_back(name);
            Expect('=');
            *code += Expression() + "pop.v.v local." + m_t.local(name) + "\n";
            return false;
        }
        if (StartsWith("delete")) {
            m_i += 6;
            Access a;
            Postfix(&a);
            if (a.kind != Access::Member) Fail("delete takes a member");
            *code += a.base + "pop.v.~ stacktop." + m_t.member(a.name) + "\n";
            return false;
        }
        Access a;
        std::string value = Expression(&a);
        Space();
        const bool compound = m_s.compare(m_i, 2, "+=") == 0;
        if (!compound && !(m_i < m_s.size() && m_s[m_i] == '=')) {
            *code += value;
            return true;
        }
        m_i += compound ? 2 : 1;
        const std::string right = Expression();
        switch (a.kind) {
        case Access::Local:
            if (compound) value += right + "add.v.v 256\n";
            *code += (compound ? value : right) + "pop.v.v local." + m_t.local(a.name) + "\n";
            return false;
        case Access::Member:
            if (compound) {
                // o.n += v: the object once, its member read off a copy, the
                // sum moved beneath it for the store.
                *code += a.base + "dup.v 0\npush.v stacktop." + m_t.member(a.name) + "\n" + right +
                         "add.v.v 256\ndup.v 0x8801\npop.v.v stacktop." + m_t.member(a.name) + "\n";
            } else {
                *code += right + a.base + "pop.v.v stacktop." + m_t.member(a.name) + "\n";
            }
            return false;
        case Access::Keyed:
            if (compound) Fail("+= into a keyed member");
            *code += right + a.key + a.base + "pop.v.v member." + m_t.member("x") + "\n";
            return false;
        default: Fail("a store into a value");
        }
    }

    // Postfix expressions joined by + (addition of script-object mode) and in.
    std::string Expression(Access* last = nullptr)
    {
        Access own;
        std::string code = Postfix(last ? last : &own);
        for (;;) {
            Space();
            if (m_s.compare(m_i, 2, "+=") == 0) return code;
            if (Take('+')) {
                code += Postfix(&own) + "add.v.v 256\n";
            } else if (StartsWith("in")) {
                m_i += 2;
                code += Postfix(&own) + "set.v.v 11\nconv.b.v\n";
            } else {
                return code;
            }
            if (last) *last = Access{};
        }
    }

    std::string Postfix(Access* last)
    {
        *last = Access{};
        std::string code = Primary(last);
        for (;;) {
            if (Take('.')) {
                const std::string name = Name();
                if (Take('(')) {
                    int n = 0;
                    const std::string args = Arguments(')', &n);
                    code = args + code + "dup.v 0\npush.v stacktop." + m_t.member(name) + "\ncall.v " +
                           std::to_string(n) + "\n";
                    *last = Access{};
                } else {
                    *last = Access{Access::Member, code, "", name};
                    code += "push.v stacktop." + m_t.member(name) + "\n";
                }
            } else if (Take('(')) {
                // A call of the value itself, without a receiver.
                int n = 0;
                const std::string args = Arguments(')', &n);
                code = args + "push.i.e -1\nconv.i.v\n" + code + "call.v " + std::to_string(n) + "\n";
                *last = Access{};
            } else if (Take('[')) {
                const std::string key = Expression();
                Expect(']');
                *last = Access{Access::Keyed, code, key, ""};
                code = key + code + "push.v member." + m_t.member("x") + "\n";
            } else {
                return code;
            }
        }
    }
};

} // namespace jstest
