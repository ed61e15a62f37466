/*
 * Starts Xvfb as a child process and learns its display number through a pipe. The destructor ends
 * and reaps that child.
 */
#include "support/OwnDisplay.h"
#include "support/TimeLimit.h"

#include <poll.h>
#include <cstdlib>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace runtest {

OwnDisplay::OwnDisplay()
{
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Covers a parent that died before prctl took effect, when no death signal would come.
        if (getppid() != parent) _exit(127);
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // With this copy closed, an Xvfb that exits early gives end of file instead of a wait until
    // the limit.
    close(fds[1]);
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, TimeLimitMs(10000)) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) m_name = ":" + number;
}

OwnDisplay::~OwnDisplay()
{
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
}

bool HaveXdotool() { return std::system("command -v xdotool >/dev/null 2>&1") == 0; }

} // namespace runtest
