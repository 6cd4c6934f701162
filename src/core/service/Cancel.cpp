#include "core/service/Cancel.h"

#include "core/base/Checked.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

namespace kalto {

struct CancelToken::State {
    std::mutex lock;
    bool cancelled = false;
    int nextId = 1;
    std::vector<std::pair<int, std::function<void()>>> wakes;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
    std::lock_guard guard(state_->lock);
    if (state_->cancelled)
        return;
    state_->cancelled = true;
    // Called under the lock so that remove() can promise that no call runs after it returns.
    for (auto &[id, wake] : state_->wakes)
        wake();
    state_->wakes.clear();
}

bool CancelToken::cancelled() const {
    std::lock_guard guard(state_->lock);
    return state_->cancelled;
}

int CancelToken::onCancel(std::function<void()> wake) const {
    std::lock_guard guard(state_->lock);
    const int id = state_->nextId++;
    if (state_->cancelled)
        wake();
    else
        state_->wakes.emplace_back(id, std::move(wake));
    return id;
}

void CancelToken::remove(int id) const {
    std::lock_guard guard(state_->lock);
    std::erase_if(state_->wakes, [id](const auto &entry) { return entry.first == id; });
}

namespace {

// Milliseconds on the boot clock, which keeps counting through suspend (the monotonic clock stops).
double bootMs() {
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
        clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

int stepMs(double leftMs) {
    return clampedInt<int>(std::ceil(std::min(leftMs, 1000.0)), 0);
}

// One wait's meeting point: the waiting coroutine, resumed once from the event loop.
struct WaitState {
    std::coroutine_handle<> handle;
    bool fired = false;

    void wake() {
        if (fired)
            return;
        fired = true;
        if (auto h = std::exchange(handle, {}))
            h.resume();
    }
};

// Holds a plain pointer: g++ 12 may destroy a co_await operand's temporaries twice, so they must
// have trivial destructors. The waiting frame keeps the state alive.
struct WaitAwaiter {
    WaitState *state;
    bool await_ready() const noexcept { return state->fired; }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->handle = h; }
    void await_resume() const noexcept {}
};

struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); }
};

} // namespace

QCoro::Task<void> waitSeconds(double seconds, CancelToken cancel) {
    if (cancel.cancelled())
        throw Cancelled();
    const double deadline = bootMs() + (std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0) * 1000.0);
    if (deadline - bootMs() > 0) {
        auto state = std::make_shared<WaitState>();
        // Wakes are queued onto this thread through `anchor`, so the coroutine never resumes inside
        // a timer's signal or on the cancelling thread. Deleted later: a wake may be running on it.
        std::unique_ptr<QObject, DeleteLater> anchor(new QObject);
        QObject *target = anchor.get();
        auto wake = [target, state] {
            QMetaObject::invokeMethod(
                target, [state] { state->wake(); }, Qt::QueuedConnection);
        };
        const int id = cancel.onCancel(wake);
        // Timers run on the monotonic clock: step at most one second at a time and test the
        // deadline on the boot clock, so a suspend during the wait counts as waited time.
        auto *step = new QTimer(target);
        step->setSingleShot(true);
        step->setTimerType(Qt::PreciseTimer);
        QObject::connect(step, &QTimer::timeout, target, [step, deadline, wake] {
            const double left = deadline - bootMs();
            if (left <= 0)
                wake();
            else
                step->start(stepMs(left));
        });
        step->start(stepMs(deadline - bootMs()));
        co_await WaitAwaiter{state.get()};
        step->stop();
        // After remove() no wake comes from the token, so the anchor may go.
        cancel.remove(id);
    }
    if (cancel.cancelled())
        throw Cancelled();
}

} // namespace kalto
