// Byte-code snippets and log checks shared by the tests that run whole games.
#pragma once
#include <string>
#include <vector>

namespace runtest {

// Byte code that prints text through show_debug_message.
std::string Say(const std::string& text);
// Prints a variable (any scope form of the assembler).
std::string SayVar(const std::string& var);
// Fails the test unless every line occurs in out, in this order.
void ExpectInOrder(const std::string& out, const std::vector<std::string>& lines);

} // namespace runtest
