// A small compiler of JavaScript expressions into byte code in the shapes a
// compiler of script-object mode emits: a member read is push.v -9.<name> on
// the value below it, a method call pushes its arguments last first, then
// the receiver, duplicates it, reads the member and calls it with callv; a
// function called on its own gets -1 as its receiver; new calls @@new@@ with
// the constructor pushed last; literals call @@NewArray@@ and @@NewObject@@.
//
// Grammar: numbers (with a leading minus), 'texts' (no quote characters
// inside; \\ is a backslash), true, false, null, names, [a, b], {k: v},
// new Path(args), (expression), and after any of them .name, .name(args),
// [key] and (args).
#pragma once
#include <cctype>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace jstest {

struct ExpressionTarget {
    // Code that pushes a text constant, a global name's value, and the
    // operand of a member reference ("$name$" in a package, "#id" in
    // process); the call word of a built-in by name.
    std::function<std::string(const std::string&)> text;
    std::function<std::string(const std::string&)> global;
    std::function<std::string(const std::string&)> member;
    std::function<std::string(const std::string&)> builtin;
};

class ExpressionCompiler {
public:
    ExpressionCompiler(const std::string& source, const ExpressionTarget& target) : m_s(source), m_t(target) {}

    // Byte code leaving the expression's value on the stack; throws
    // std::invalid_argument for text outside the grammar.
    std::string Compile()
    {
        std::string code = Expression();
        Space();
        if (m_i != m_s.size()) Fail("unexpected text");
        return code;
    }

private:
    const std::string m_s;
    const ExpressionTarget& m_t;
    size_t m_i = 0;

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

    std::string Primary()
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
            std::string ctor = m_t.global(Name());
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
            return args + "push.i.e -1\nconv.i.v\n" + m_t.global(name) + "call.v " + std::to_string(n) + "\n";
        }
        return m_t.global(name);
    }

    std::string Expression()
    {
        std::string code = Primary();
        for (;;) {
            if (Take('.')) {
                const std::string name = Name();
                if (Take('(')) {
                    int n = 0;
                    const std::string args = Arguments(')', &n);
                    code = args + code + "dup.v 0\npush.v stacktop." + m_t.member(name) + "\ncall.v " +
                           std::to_string(n) + "\n";
                } else {
                    code += "push.v stacktop." + m_t.member(name) + "\n";
                }
            } else if (Take('(')) {
                // A call of the value itself, without a receiver.
                int n = 0;
                const std::string args = Arguments(')', &n);
                code = args + "push.i.e -1\nconv.i.v\n" + code + "call.v " + std::to_string(n) + "\n";
            } else if (Take('[')) {
                const std::string key = Expression();
                Expect(']');
                code = key + code + "push.v member." + m_t.member("x") + "\n";
            } else {
                return code;
            }
        }
    }
};

} // namespace jstest
