#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kalto {

// Ends the app in bounded time once it was asked to quit, however stuck its main thread is (a
// repaint waiting for an X server that stopped holds it for as long as the server is stopped): if
// the process is still there `grace` after the first request, the running captures close their
// files from their own threads (each ending on a whole fragment; the recording's record stays as it
// is, for the next launch's leftover pass) and the process ends. A thread of its own waits for the
// request, so a signal reaches it straight from the handler, without the main thread.
class QuitWatchdog {
  public:
    struct Hooks {
        std::function<void()> closeFiles; // default: every capture closes its file
        std::function<void()> exit;       // default: ends the process at once, status 0
    };
    static constexpr std::chrono::seconds defaultGrace{10};

    explicit QuitWatchdog(std::chrono::milliseconds grace = defaultGrace, Hooks hooks = {});
    // Disarms and waits for the thread.
    ~QuitWatchdog();
    QuitWatchdog(const QuitWatchdog &) = delete;
    QuitWatchdog &operator=(const QuitWatchdog &) = delete;

    // Starts the grace, once (later calls do nothing). From any thread, and from a signal handler.
    void arm();
    // The way out was taken: nothing happens any more.
    void disarm();
    // A pipe's write end: a byte written into it arms the watchdog (from a signal handler too).
    int armFd() const { return m_pipe[1]; }

  private:
    void watch();

    std::chrono::milliseconds m_grace;
    Hooks m_hooks;
    int m_pipe[2] = {-1, -1};
    std::thread m_thread;
};

} // namespace kalto
