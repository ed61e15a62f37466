/*
 * Builds assembler text for test games and checks what they print. The snippets join by plain
 * concatenation and meet on the interpreter's stack: value snippets push one value, Call consumes
 * them and leaves a result, and Set, Do or Print takes that result off again. ExpectInOrder then
 * reads the log of the finished run.
 */
#include "support/GameText.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace runtest {

std::string Say(const std::string& text)
{
    return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n";
}

std::string SayVar(const std::string& var) { return "push.v " + var + "\ncall.i show_debug_message 1\npopz.v\n"; }

std::string Int(long long n) { return "push.l " + std::to_string(n) + "\nconv.l.v\n"; }
std::string Real(const std::string& d) { return "push.d " + d + "\nconv.d.v\n"; }
std::string Str(const std::string& s) { return "push.s \"" + s + "\"\nconv.s.v\n"; }
std::string Var(const std::string& name) { return "push.v global.$" + name + "$\n"; }

std::string Call(const std::string& fn, const std::vector<std::string>& args)
{
    // Walks the arguments backwards so that the first ends on top of the stack: for f(a, b) the
    // text pushes b, then a, then calls f with count 2.
    std::string code;
    for (auto it = args.rbegin(); it != args.rend(); ++it) code += *it;
    return code + "call.i " + fn + " " + std::to_string(args.size()) + "\n";
}

std::string Set(const std::string& name, const std::string& call) { return call + "pop.v.v global.$" + name + "$\n"; }
std::string Do(const std::string& call) { return call + "popz.v\n"; }
std::string Print(const std::string& call) { return call + "call.i show_debug_message 1\npopz.v\n"; }

std::string Caught(const std::string& tag, const std::string& code, const std::string& onCatch)
{
    // Both ways out must drop the hook: the normal path does it before branching to done_, the
    // catch path right after its label. The catch path then pops the error struct into global e
    // before onCatch runs.
    const std::string unhook = "call.i @@try_unhook@@ 0\npopz.v\n";
    return "push.i.e -1\nconv.i.v\npush.i.e catch_" + tag + "\nconv.i.v\ncall.i @@try_hook@@ 2\npopz.v\n" + code +
           unhook + "b done_" + tag + "\ncatch_" + tag + ":\n" + unhook +
           "call.i @@finish_catch@@ 0\npopz.v\npop.v.v global.$e$\n" + onCatch + "done_" + tag + ":\n";
}

std::string Num(double d)
{
    char text[64];
    snprintf(text, sizeof text, "%.17g", d);
    return text;
}

std::string CheckReal(const std::string& tag, const std::string& name, const std::vector<double>& args,
                      double expected)
{
    std::string code;
    for (auto a = args.rbegin(); a != args.rend(); ++a) code += "push.d " + Num(*a) + "\nconv.d.v\n";
    code += "call.i " + name + " " + std::to_string(args.size()) + "\npop.v.v global.$r$\n";
    // The difference, scaled far beyond the epsilon that script comparisons
    // allow, must be 0.
    code += "push.v global.$r$\npush.d " + Num(expected) + "\nsub.d.v\npush.d 1e15\nmul.d.v\n";
    // A difference of 1e-12 becomes 1000 after scaling, so the comparison with 0 sees it and
    // branches to bad_.
    code += "push.d 0\nset.d.v eq\nbf bad_" + tag + "\n" + Say("ok " + tag) + "b end_" + tag + "\nbad_" + tag +
            ":\n" + Say("bad " + tag) + SayVar("global.$r$") + "end_" + tag + ":\n";
    return code;
}

std::string PushArgs(const std::vector<std::string>& args)
{
    std::string code;
    for (auto it = args.rbegin(); it != args.rend(); ++it) {
        // Cuts the two-character prefix, so "d:2.5" pushes 2.5; a first letter other than s means
        // a real.
        const std::string body = it->substr(2);
        if ((*it)[0] == 's') code += "push.s \"" + body + "\"\nconv.s.v\n";
        else code += "push.d " + body + "\nconv.d.v\n";
    }
    return code;
}

std::string CallAndSay(const CallCase& c, int index)
{
    std::string code = Say("<<" + std::to_string(index) + ">>");
    code += PushArgs(c.args);
    code += "call.i " + c.function + " " + std::to_string(c.args.size()) + "\n";
    code += "call.i string 1\ncall.i show_debug_message 1\npopz.v\n";
    return code;
}

void ExpectInOrder(const std::string& out, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const std::string& l : lines) {
        const size_t found = out.find(l, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: \"" << l << "\"\n" << out;
        // Searching on from behind the match makes a line listed twice need two occurrences.
        at = found + l.size();
    }
}

} // namespace runtest
