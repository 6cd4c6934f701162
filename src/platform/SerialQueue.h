#pragma once

#include <QString>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kalto {

// A serial queue: one worker thread that runs posted tasks one at a time, in the order posted.
// A capture owns one; the sound and screen sources post their buffers onto it, so everything the
// capture touches while recording runs on this one thread. The lock guards the task list only.
//
// A task that throws is reported and the queue goes on. Buffers are offered rather than posted:
// while `highWater` tasks are waiting (the thread is stuck, say in a stalled write), a new buffer is
// dropped instead of piling up, and the first drop of each such stretch is reported.
class SerialQueue {
  public:
    // What went wrong, as one line for the log; called on the thread where it happened.
    using Report = std::function<void(const QString &)>;
    static constexpr std::size_t defaultHighWater = 4096;

    // Without `report`, problems go to Qt's warning output.
    explicit SerialQueue(QString label, Report report = {}, std::size_t highWater = defaultHighWater);
    // Runs the tasks still queued, then joins the worker.
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    // May be called from any thread, also from a task on this queue. Always queues the task.
    void post(std::function<void()> task);
    // As post, for a task that may be lost (a buffer): false, and the task dropped, while the queue
    // holds `highWater` waiting tasks.
    bool offer(std::function<void()> task);
    // Blocks until every task posted before this call has run. Never call it from a task of this queue.
    void drain();
    // True on the worker thread.
    bool isCurrent() const { return std::this_thread::get_id() == m_worker.get_id(); }
    const QString &label() const { return m_label; }

    // The most tasks that were waiting at once, and how many offered tasks were dropped.
    std::size_t mostWaiting() const;
    std::size_t dropped() const;

  private:
    void run();
    void report(const QString &what) const;

    QString m_label;
    Report m_report;
    const std::size_t m_highWater;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::size_t m_mostWaiting = 0;
    std::size_t m_dropped = 0;
    bool m_dropping = false; // within a stretch of drops, until the queue has room again
    bool m_stopping = false;
    std::thread m_worker;
};

} // namespace kalto
