// Byte-code snippets and log checks shared by the tests that run whole games.
#pragma once
#include <string>
#include <vector>

namespace runtest {

// Byte code that prints text through show_debug_message.
std::string Say(const std::string& text);
// Prints a variable (any scope form of the assembler).
std::string SayVar(const std::string& var);

// Byte code for calls whose arguments are values: each argument pushes one
// value, and Call pushes them last first.
std::string Int(long long n);
std::string Real(const std::string& d);
std::string Str(const std::string& s);
// A global variable.
std::string Var(const std::string& name);
std::string Call(const std::string& fn, const std::vector<std::string>& args);
// Stores the value of call in a global variable.
std::string Set(const std::string& name, const std::string& call);
// Drops the value of call.
std::string Do(const std::string& call);
std::string Print(const std::string& call);
// try { code } catch (e) { onCatch }, as the compiler lays it out: the catch
// finds the error struct on the stack and keeps it in global e. The labels
// are made from tag, which must be unique within the code unit.
std::string Caught(const std::string& tag, const std::string& code, const std::string& onCatch);

// A real in full precision, as the assembler reads it.
std::string Num(double d);
// Calls name with args and says "ok <tag>" when the result equals expected
// to far below the epsilon that script comparisons allow, "bad <tag>" with
// the value otherwise.
std::string CheckReal(const std::string& tag, const std::string& name, const std::vector<double>& args,
                      double expected);

// One call of a table of built-in calls: arguments "s:text" (a string) or
// "d:number" (a real), and the text the call's result prints as.
struct CallCase {
    std::string function;
    std::vector<std::string> args;
    std::string expected;
};
// Pushes such arguments, last first.
std::string PushArgs(const std::vector<std::string>& args);
// Says "<<index>>", then calls the built-in and prints string() of its result.
std::string CallAndSay(const CallCase& c, int index);

// Fails the test unless every line occurs in out, in this order.
void ExpectInOrder(const std::string& out, const std::vector<std::string>& lines);

} // namespace runtest
