#pragma once

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kalto {

// A serial queue: one worker thread that runs posted tasks one at a time, in the order posted.
// A capture owns one; the sound and screen sources post their buffers onto it, so everything the
// capture touches while recording runs on this one thread. The lock guards the task list only.
class SerialQueue {
  public:
    explicit SerialQueue(QString label);
    // Runs the tasks still queued, then joins the worker.
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    // May be called from any thread, also from a task on this queue.
    void post(std::function<void()> task);
    // Blocks until every task posted before this call has run. Never call it from a task of this queue.
    void drain();
    // True on the worker thread.
    bool isCurrent() const { return std::this_thread::get_id() == m_worker.get_id(); }
    const QString &label() const { return m_label; }

  private:
    void run();

    QString m_label;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::thread m_worker;
};

} // namespace kalto
