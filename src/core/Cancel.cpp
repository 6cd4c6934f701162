#include "core/Cancel.h"

#include "core/Checked.h"

#include <QCoroSignal>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>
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

} // namespace

QCoro::Task<void> waitSeconds(double seconds, CancelToken cancel) {
    if (cancel.cancelled())
        throw Cancelled();
    const double deadline = bootMs() + (std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0) * 1000.0);
    if (deadline - bootMs() > 0) {
        // `done` fires when the wait is over, by the deadline or by cancellation.
        auto done = std::make_unique<QTimer>();
        done->setSingleShot(true);
        QTimer *doneTimer = done.get();
        const int id = cancel.onCancel([doneTimer] {
            // Queued onto the waiting thread; dropped when the timer is gone by then.
            QMetaObject::invokeMethod(
                doneTimer, [doneTimer] { doneTimer->start(0); }, Qt::QueuedConnection);
        });
        // Timers run on the monotonic clock: step at most one second at a time and test the
        // deadline on the boot clock, so a suspend during the wait counts as waited time.
        QTimer step;
        step.setSingleShot(true);
        step.setTimerType(Qt::PreciseTimer);
        QObject::connect(&step, &QTimer::timeout, doneTimer, [&step, doneTimer, deadline] {
            const double left = deadline - bootMs();
            if (left <= 0)
                doneTimer->start(0);
            else
                step.start(stepMs(left));
        });
        step.start(stepMs(deadline - bootMs()));
        co_await qCoro(doneTimer, &QTimer::timeout);
        step.stop();
        cancel.remove(id);
    }
    if (cancel.cancelled())
        throw Cancelled();
}

} // namespace kalto
