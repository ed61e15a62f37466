#include "support/GameText.h"

#include <gtest/gtest.h>

namespace runtest {

std::string Say(const std::string& text)
{
    return "push.s \"" + text + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n";
}

std::string SayVar(const std::string& var) { return "push.v " + var + "\ncall.i show_debug_message 1\npopz.v\n"; }

void ExpectInOrder(const std::string& out, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const std::string& l : lines) {
        const size_t found = out.find(l, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: \"" << l << "\"\n" << out;
        at = found + l.size();
    }
}

} // namespace runtest
