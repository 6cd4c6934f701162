#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QFutureWatcher>

#include <chrono>

namespace kalto {

// Waits at most `bound` for `future` to finish; true when it did. Resumes on the awaiting thread,
// which must run a Qt event loop. After a time-out the work behind the future goes on; whoever made
// it keeps what it needs alive.
template <typename T> QCoro::Task<bool> finishedWithin(QFuture<T> future, std::chrono::milliseconds bound) {
    if (future.isFinished())
        co_return true;
    QFutureWatcher<T> watcher;
    watcher.setFuture(future);
    const auto fired = co_await qCoro(&watcher, &QFutureWatcherBase::finished, bound);
    const bool finished = fired.has_value() || future.isFinished();
    co_return finished;
}

} // namespace kalto
