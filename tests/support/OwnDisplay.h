// A virtual X server of the test's own (Xvfb on a free display number), so
// that pointer, focus and selections never meet the windows of games that
// other tests run meanwhile. Killed with the test or its process.
#pragma once
#include <string>

namespace runtest {

class OwnDisplay {
public:
    OwnDisplay();
    ~OwnDisplay();
    OwnDisplay(const OwnDisplay&) = delete;
    OwnDisplay& operator=(const OwnDisplay&) = delete;
    const std::string& name() const { return m_name; }  // empty when it did not start

private:
    int m_pid = -1;
    std::string m_name;
};

// Whether xdotool is installed. Asked without a display: `xdotool version`
// opens one, and a busy shared server would make the test skip silently.
bool HaveXdotool();

} // namespace runtest
