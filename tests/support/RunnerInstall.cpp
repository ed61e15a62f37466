/*
 * Runs the real runner executable in a temporary directory and collects its output. An Install
 * owns that directory, with the assets, a home and a copy of the runner; Run forks the runner,
 * reads its pipe and reacts to the text seen so far by calling actions or closing windows. The X11
 * helpers find a runner's window by the process id it carries as a property. Assets must be
 * written before Run, and the directory disappears with the Install.
 */
#include "support/RunnerInstall.h"
#include "support/TimeLimit.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include "support/BuildPaths.h"

namespace runtest {
namespace fs = std::filesystem;

namespace {
std::string MakeTempDir(const char* pattern)
{
    // mkdtemp writes the final name into its argument, so it gets a writable, terminated copy;
    // failure gives an empty string.
    std::string t = pattern;
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return "";
    return buf.data();
}

int64_t NowMs()
{
    // The steady clock keeps time limits unaffected by changes to the system time.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Searches depth first and returns the first window whose property equals pid, or 0. The window
// itself is tested before its children.
Window FindWindow(Display* d, Window w, Atom pidAtom, long pid)
{
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success && data) {
        // Xlib hands out 32-bit properties as an array of long, whatever the size of long.
        const long value = n ? *reinterpret_cast<long*>(data) : 0;
        XFree(data);
        if (n && value == pid) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = FindWindow(d, children[i], pidAtom, pid);
        if (children) XFree(children);
    }
    return found;
}
} // namespace

// Other tests' runners create and destroy windows while a search walks the
// window tree: a window gone in between is no reason to end the test program,
// which is what Xlib's default handler does.
static int IgnoreVanishedWindow(Display*, XErrorEvent*) { return 0; }

Display* OpenDisplay()
{
    if (!getenv("DISPLAY")) return nullptr;
    // The handler applies to the whole process and stays set after this call, so later searches
    // are covered too.
    XSetErrorHandler(IgnoreVanishedWindow);
    // A virtual server may still be starting, or resetting after its last
    // client left.
    const int64_t giveUpAt = NowMs() + TimeLimitMs(2000);
    Display* d = XOpenDisplay(nullptr);
    while (!d && NowMs() < giveUpAt) {
        usleep(100000);
        d = XOpenDisplay(nullptr);
    }
    return d;
}

RunResult RunPackageHeadless(const std::vector<uint8_t>& package, int timeoutMs)
{
    // The install lasts only for this call; its files are gone when the result is returned.
    Install install;
    install.WriteAsset("game.unx", package);
    RunOptions o;
    o.closeAfter = "Entering main loop.";
    o.timeoutMs = timeoutMs;
    return install.Run({"-headless"}, o);
}

RunOptions MainLoopOptions(int closeDelayMs, int timeoutMs)
{
    RunOptions o;
    o.closeAfter = "Entering main loop.";
    o.closeDelayMs = closeDelayMs;
    o.timeoutMs = timeoutMs;
    return o;
}

RunResult PlayHeadless(const Install& install, const std::vector<uint8_t>& package, const std::string& buildError,
                       const RunOptions& options)
{
    if (package.empty()) {
        ADD_FAILURE() << "the package did not build: " << buildError;
        return {};
    }
    install.WriteAsset("game.unx", package);
    return install.Run({"-headless"}, options);
}

std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The marker lets a test tell a missing file from an empty one, which gives "".
    if (!in) return "<missing>";
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const char* LeakCheckOptions()
{
    // Static, because the returned pointer must stay valid after the call.
    static const std::string options = std::string("suppressions=") + RUNNER_SOURCE_DIR + "/tests/lsan.supp:print_suppressions=0";
    return options.c_str();
}

bool HaveDisplay()
{
    Display* d = OpenDisplay();
    if (!d) return false;
    XCloseDisplay(d);
    return true;
}

unsigned long WindowOfProcess(Display* d, int pid)
{
    return FindWindow(d, DefaultRootWindow(d), XInternAtom(d, "_NET_WM_PID", False), pid);
}

// Sends the window the close request a window manager would send, so the game can shut down by
// itself. False means no display or no window yet, and Run then tries again on its next pass.
bool CloseWindowOfProcess(int pid)
{
    Display* d = OpenDisplay();
    if (!d) return false;
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    const Window w = FindWindow(d, DefaultRootWindow(d), pidAtom, pid);
    if (w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, w, False, NoEventMask, &e);
        XFlush(d);
    }
    XCloseDisplay(d);
    return w != 0;
}

int CountOf(const std::string& out, const std::string& text)
{
    int n = 0;
    // Continues behind each match, so overlaps do not count: "aa" occurs once in "aaa". The text
    // must not be empty, or the search would never advance.
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) ++n;
    return n;
}

Install::Install()
{
    m_dir = MakeTempDir("/tmp/runner_installXXXXXX");
    m_home = m_dir + "/home";
    fs::create_directories(m_dir + "/assets");
    fs::create_directories(m_home);
    std::error_code ec;
    // The runner finds its packages beside its own executable, so each
    // install has its own copy.
    fs::create_hard_link(RUNNER_EXE, m_dir + "/runner", ec);
    // Hard links cannot cross file systems, so a copy is the fallback.
    if (ec) fs::copy_file(RUNNER_EXE, m_dir + "/runner", ec);
}

Install::~Install()
{
    std::error_code ec;
    if (!m_dir.empty()) fs::remove_all(m_dir, ec);
}

void Install::WriteAsset(const std::string& name, const std::vector<uint8_t>& bytes) const
{
    const fs::path p = fs::path(m_dir) / "assets" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Install::WriteAssetText(const std::string& name, const std::string& text) const
{
    WriteAsset(name, std::vector<uint8_t>(text.begin(), text.end()));
}

RunResult Install::Run(const std::vector<std::string>& args, const RunOptions& options) const
{
    RunResult r;
    int pipeFds[2];
    // Close-on-exec drops the original pipe ends in the runner, while the dup2 copies on 1 and 2
    // stay open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return r;
    const std::string exe = m_dir + "/runner";
    std::vector<std::string> argStore{exe};
    argStore.insert(argStore.end(), args.begin(), args.end());
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        // A runner must not outlive a test that was killed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the test died before prctl ran, no death signal would follow, so the child checks its
        // parent itself.
        if (getppid() != parent) _exit(127);
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        setenv("HOME", m_home.c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        // The GL drivers' own one-time allocations are not the runner's leaks.
        setenv("LSAN_OPTIONS", LeakCheckOptions(), 0);
        if (!options.withDisplay) unsetenv("DISPLAY");
        // Applied last, so a test's own entries override the values above and can even put DISPLAY
        // back.
        for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        for (std::string& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    // The parent must give up its write end, or the read below would never report end of file
    // after the runner exits.
    close(pipeFds[1]);
    const int64_t start = NowMs();
    const int64_t limit = TimeLimitMs(options.timeoutMs);
    int64_t closeAt = -1;
    int closes = 0;  // windows closed so far
    bool acted = false;
    size_t nextStep = 0;
    char buffer[4096];
    for (;;) {
        const int64_t now = NowMs();
        if (now - start > limit) {
            r.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        // Each close needs a further occurrence of the text: after one window was closed, the
        // second close waits until it has been printed twice. With a delay of 500, text noticed at
        // 3000 ms leads to a close from 3500 ms on.
        if (closeAt < 0 && !options.closeAfter.empty() && CountOf(r.out, options.closeAfter) > closes) {
            closeAt = now + options.closeDelayMs;
        }
        if (!acted && options.action && r.out.find(options.actAfter) != std::string::npos) {
            acted = true;
            options.action(pid);
        }
        // Later steps wait for the main action if there is one, and run in order, at most one per
        // pass.
        if ((acted || !options.action) && nextStep < options.then.size() &&
            r.out.find(options.then[nextStep].after) != std::string::npos) {
            options.then[nextStep++].action(pid);
        }
        // closeAt is reset only after a window was found, so a game that prints the line before
        // its window exists is retried.
        if (closeAt >= 0 && now >= closeAt && CloseWindowOfProcess(pid)) {
            ++closes;
            closeAt = -1;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        // Waiting at most 20 ms keeps the time limit and the pending close checked while the game
        // is silent.
        if (poll(&p, 1, 20) > 0) {
            const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            r.out.append(buffer, static_cast<size_t>(n));
        }
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A runner that was ended by a signal or by the time limit leaves r.status at its initial
    // value. The waitpid above is needed in every case to reap the child.
    if (!r.timedOut && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

} // namespace runtest
