/*
 * Runs a thread that sleeps on a pipe until a byte arms it, then counts down the grace and ends
 * the process unless a disarm byte arrives first. arm, disarm and outside writers only write to
 * the pipe, so the thread shares no lock with them. The destructor uses the same path to stop the
 * thread.
 */
#include "app/entry/QuitWatchdog.h"

#include "engine/capture/Capture.h"
#include "engine/text/Log.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kalto {

namespace {

// Any byte but the disarm byte arms (a signal handler writes the signal's number, below 100).
constexpr char armByte = 'a';
constexpr char disarmByte = 'd';

// Waits at most `ms` (-1: without limit) for bytes; the last one read, 0 on time-out.
char await(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    int ready = 0;
    // A signal can interrupt the wait; it then starts again with the full time.
    do {
        ready = ::poll(&p, 1, ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return 0;
    char bytes[64];
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    if (got <= 0)
        return disarmByte; // the write end is gone
    // A disarm byte anywhere in the batch wins, even with arm bytes after it.
    for (ssize_t i = 0; i < got; ++i)
        if (bytes[i] == disarmByte)
            return disarmByte;
    return armByte;
}

} // namespace

QuitWatchdog::QuitWatchdog(std::chrono::milliseconds grace, Hooks hooks)
    : m_grace(grace), m_hooks(std::move(hooks)) {
    if (!m_hooks.closeFiles)
        m_hooks.closeFiles = [] { Capture::closeAllForExit(std::chrono::seconds(8)); };
    if (!m_hooks.exit)
        m_hooks.exit = [] { ::_exit(0); };
    // Non-blocking writes: a full pipe has its wake-up pending already.
    if (::pipe2(m_pipe, O_CLOEXEC) != 0)
        return;
    ::fcntl(m_pipe[1], F_SETFL, O_NONBLOCK);
    // Started last, as watch() uses the pipe and the hooks. If the pipe could not be made there is
    // no thread, and arm and disarm do nothing.
    m_thread = std::thread([this] { watch(); });
}

QuitWatchdog::~QuitWatchdog() {
    // Wake, join, then close: the thread must have left its wait before its descriptor goes away.
    disarm();
    if (m_thread.joinable())
        m_thread.join();
    for (int fd : m_pipe)
        if (fd >= 0)
            ::close(fd);
}

void QuitWatchdog::arm() {
    if (m_pipe[1] >= 0) [[maybe_unused]]
        const ssize_t written = ::write(m_pipe[1], &armByte, 1);
}

void QuitWatchdog::disarm() {
    if (m_pipe[1] >= 0) [[maybe_unused]]
        const ssize_t written = ::write(m_pipe[1], &disarmByte, 1);
}

void QuitWatchdog::watch() {
    char got = 0;
    while (got != armByte) {
        got = await(m_pipe[0], -1);
        if (got == disarmByte)
            return;
    }
    // Fixed once, so further arm bytes wake the loop without extending the grace.
    const auto deadline = std::chrono::steady_clock::now() + m_grace;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // One wait is capped at a minute, which also keeps the value within int: a grace of 150 s
        // is waited as 60, 60 and 30 s.
        if (await(m_pipe[0], int(std::min<std::int64_t>(left.count(), 60'000))) == disarmByte)
            return;
    }
    Log::write(QStringLiteral("quit: not done %1 s after it was asked; the recording's file is closed where "
                              "it stands and kept for the next launch")
                   .arg(double(m_grace.count()) / 1000.0));
    m_hooks.closeFiles();
    // The default exit skips destructors and exit handlers, so the log is drained before it.
    Log::drain(std::chrono::seconds(1));
    m_hooks.exit();
}

} // namespace kalto
