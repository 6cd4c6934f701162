#pragma once

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>

namespace kalto {

// Thrown by a cancellable wait that was cancelled.
class Cancelled : public std::exception {
  public:
    const char *what() const noexcept override { return "cancelled"; }
};

// A shared cancellation flag. Copies share the flag; cancel() may be called from any thread and
// wakes every wait that watches the token. A default-made token is never cancelled unless
// cancel() is called on it or on a copy.
class CancelToken {
  public:
    CancelToken();

    void cancel() const;
    bool cancelled() const;

    // Calls `wake` once when the token is cancelled (at once when it already is). The returned
    // id removes the call again; after remove() returns, `wake` is never called. `wake` runs under
    // the token's lock on the cancelling thread: it may only hand work on, never use the token.
    int onCancel(std::function<void()> wake) const;
    void remove(int id) const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// Waits `seconds` on a clock that keeps counting while the machine sleeps; throws Cancelled at
// once when the token is cancelled before or during the wait. Needs the calling thread's event loop.
QCoro::Task<void> waitSeconds(double seconds, CancelToken cancel);

// A replaceable waiter, so that tests can run schedules without real time passing.
using Sleeper = std::function<QCoro::Task<void>(double seconds, CancelToken cancel)>;

} // namespace kalto
