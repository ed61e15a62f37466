// Runs the real runner executable as a player would: a temporary directory
// with a copy of the runner and its "assets/" folder, a temporary HOME, the
// output (stdout and stderr) and exit status, and closing the game window
// through the window manager's close message once a given line was printed.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct _XDisplay;

namespace runtest {

struct RunResult {
    std::string out;
    int status = -1;        // exit status; -1 when killed or not run
    bool timedOut = false;
};

struct RunOptions {
    // Close the window each time this text appears in the output (and, when
    // set, closeDelayMs later); empty: never.
    std::string closeAfter;
    int closeDelayMs = 0;
    // Guard against a hang: the runner is killed (timedOut) after this long,
    // scaled by TimeLimitMs (support/TimeLimit.h) when the run starts; write
    // the plain limit here, not a scaled one.
    int timeoutMs = 20000;
    bool withDisplay = true;  // false: DISPLAY is removed from the environment
    std::vector<std::pair<std::string, std::string>> environment;  // further variables
    // Runs once, given the runner's process id, when actAfter first appears in
    // the output (input sent to the game's window, say). The output is read
    // on once it returns.
    std::string actAfter;
    std::function<void(int pid)> action;
    // Further actions, run in order once action ran: each once its text has
    // appeared in the output (a line the game prints in answer to the input
    // the one before sent, say).
    struct Step {
        std::string after;
        std::function<void(int pid)> action;
    };
    std::vector<Step> then;
};

class Install {
public:
    Install();
    ~Install();
    Install(const Install&) = delete;
    Install& operator=(const Install&) = delete;

    const std::string& dir() const { return m_dir; }
    const std::string& home() const { return m_home; }
    void WriteAsset(const std::string& name, const std::vector<uint8_t>& bytes) const;
    void WriteAssetText(const std::string& name, const std::string& text) const;
    RunResult Run(const std::vector<std::string>& args, const RunOptions& options = {}) const;

private:
    std::string m_dir;
    std::string m_home;
};

// Plays a package as assets/game.unx of a fresh install with "-headless",
// closing the window once the main loop is entered.
RunResult RunPackageHeadless(const std::vector<uint8_t>& package, int timeoutMs = 10000);

// Options that close the window once the main loop is entered (and
// closeDelayMs later).
RunOptions MainLoopOptions(int closeDelayMs = 0, int timeoutMs = 20000);

// Writes package as assets/game.unx of install and plays it with "-headless".
// An empty package (one that did not build) fails the test with buildError
// and is not run.
RunResult PlayHeadless(const Install& install, const std::vector<uint8_t>& package, const std::string& buildError,
                       const RunOptions& options = MainLoopOptions());

// The same for a package builder.
template <class Builder>
RunResult PlayHeadless(const Install& install, Builder& b, const RunOptions& options = MainLoopOptions())
{
    const std::vector<uint8_t> package = b.Build();
    return PlayHeadless(install, package, b.error(), options);
}

// The whole content of a file (the save area a game wrote, say);
// "<missing>" when it cannot be opened.
std::string FileBytes(const std::string& path);

// The leak checker's options for a runner: the GL drivers' suppressions.
const char* LeakCheckOptions();
// True when an X display can be opened (the window tests need one).
bool HaveDisplay();
// A connection to the display, retried while a virtual server starts or
// resets; null when there is none.
_XDisplay* OpenDisplay();
// The window of process pid on display d (its _NET_WM_PID); 0 when none.
unsigned long WindowOfProcess(_XDisplay* d, int pid);
// Sends the close message to the top-level window of process pid; false when
// no such window was found.
bool CloseWindowOfProcess(int pid);
// Occurrences of text in out.
int CountOf(const std::string& out, const std::string& text);

// A test that plays games in a window: skipped without a display.
class DisplayTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveDisplay()) GTEST_SKIP() << "no X display";
    }
};

} // namespace runtest
