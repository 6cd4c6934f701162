#pragma once

#include "support/Patience.h"

#include <QByteArray>
#include <QDeadlineTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kalto::testkit {

// For the work of inChild() run as root: goes on as an ordinary user (nobody), so that a fault that
// writes through a link (to /dev/zero, say) cannot replace what the link points to. What the work
// touches must then be open to everybody. False when it could not.
inline bool leaveRoot() {
    if (::geteuid() != 0)
        return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// How a piece of work run by inChild() went.
struct ChildRun {
    bool ended = false; // the child ended by itself within the wait
    bool ok = false;    // it ended with status 0: `output` is what the work gave back
    QByteArray output;
};

// Runs `work` in a child process, so that a fault that would wait for ever or take memory without
// end makes a plain test failure instead of a hung or killed test program: the child may take
// `moreBytes` of memory beyond what it holds at the start (an allocation past that fails), and it is
// killed when it has not ended within `ms`. The work's checks must come back through its output:
// the child's own test results are not seen.
inline ChildRun inChild(const std::function<QByteArray()> &work, long long moreBytes = 1ll << 30,
                        int ms = patienceMs) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return {};
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return {};
    }
    if (pid == 0) {
        ::close(pipeFds[0]);
        long long dataKb = 0;
        if (FILE *status = std::fopen("/proc/self/status", "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, status))
                if (std::sscanf(line, "VmData: %lld kB", &dataKb) == 1)
                    break;
            std::fclose(status);
        }
        rlimit limit{};
        if (dataKb > 0 && ::getrlimit(RLIMIT_DATA, &limit) == 0) {
            limit.rlim_cur = static_cast<rlim_t>(dataKb * 1024 + moreBytes);
            ::setrlimit(RLIMIT_DATA, &limit);
        }
        QByteArray output;
        try {
            output = work();
        } catch (...) {
            ::_exit(3);
        }
        const char *data = output.constData();
        qsizetype left = output.size();
        while (left > 0) {
            const ssize_t n = ::write(pipeFds[1], data, static_cast<size_t>(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ::_exit(4);
            data += n;
            left -= n;
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    ChildRun run;
    const QDeadlineTimer deadline(ms);
    bool open = true;
    while (open && !deadline.hasExpired()) {
        pollfd wait{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            open = false;
        else
            run.output.append(buffer, n);
    }
    ::close(pipeFds[0]);
    if (open)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.ended = !open && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    run.ok = run.ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

} // namespace kalto::testkit
