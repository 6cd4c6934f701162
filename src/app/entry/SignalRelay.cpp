/*
 * Carries Unix signals from the handler into the Qt event loop. The handler writes the signal's
 * number as one byte into a socket pair, and a notifier on the other end wakes drain, which emits
 * it as an ordinary Qt signal. The state is global because a handler receives no object pointer,
 * hence one relay at a time.
 */
#include "app/entry/SignalRelay.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kalto {

namespace {
// The handler writes to the first end, the notifier reads from the second.
int pipeEnds[2] = {-1, -1};
bool relayInstalled = false;
std::atomic<int> notified{-1}; // lock-free, so the handler may read it
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void relaySignal(int signal) {
    // The handler can interrupt code that is about to read errno, and write may change it.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Non-blocking: with a full pipe the signal is already pending delivery, nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[0], &number, 1);
    if (const int fd = notified.load(); fd >= 0) [[maybe_unused]]
        const ssize_t also = ::write(fd, &number, 1);
    errno = saved;
}
} // namespace

std::unique_ptr<SignalRelay> SignalRelay::install(std::initializer_list<int> signals, QObject *parent) {
    // A second relay would overwrite the shared ends; after the first is destroyed, install works
    // again.
    if (relayInstalled)
        return nullptr;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0)
        return nullptr;
    relayInstalled = true;
    return std::unique_ptr<SignalRelay>(new SignalRelay(signals, parent));
}

SignalRelay::SignalRelay(std::initializer_list<int> signals, QObject *parent)
    : QObject(parent), m_signals(signals) {
    m_notifier = std::make_unique<QSocketNotifier>(pipeEnds[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalRelay::drain);
    for (int signal : m_signals) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = relaySignal;
        sigemptyset(&action.sa_mask);
        // Restarts many interrupted system calls; poll is not among them and still returns EINTR.
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

SignalRelay::~SignalRelay() {
    // Handlers go first, so that none is left to write to the ends closed below.
    for (int signal : m_signals)
        ::signal(signal, SIG_DFL);
    notified = -1;
    m_notifier.reset();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
    relayInstalled = false;
}

void SignalRelay::alsoNotify(int fd) {
    // The descriptor must stay open while it is set here; -1 turns the extra write off.
    notified = fd;
}

void SignalRelay::drain() {
    unsigned char numbers[64];
    // One wake-up can stand for several signals, so it reads until the socket is empty: waiting
    // SIGTERM and SIGINT bytes give two emissions.
    for (;;) {
        const ssize_t got = ::read(pipeEnds[1], numbers, sizeof numbers);
        if (got <= 0)
            break;
        for (ssize_t i = 0; i < got; ++i)
            Q_EMIT received(numbers[i]);
    }
}

QString SignalRelay::nameOf(int signal) {
    switch (signal) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal ") + QString::number(signal);
    }
}

void ignoreFileSizeSignal() {
    ::signal(SIGXFSZ, SIG_IGN);
}

} // namespace kalto
