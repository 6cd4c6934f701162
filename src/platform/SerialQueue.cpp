/*
 * Runs tasks on one worker thread in the order they were queued. post and offer append to a list
 * under the lock and wake the worker, which takes one task at a time and runs it with the lock
 * released. offer refuses work once the list is long enough, while post does not look at the
 * length. Destruction sets a stop flag that the worker obeys only when the list is empty.
 */
#include "platform/SerialQueue.h"

#include <QtGlobal>

#include <exception>
#include <future>
#include <memory>
#include <pthread.h>

namespace kalto {

// The mark is at least 1, as with 0 every offer would be refused. The thread starts in the body,
// once the members it uses are initialised.
SerialQueue::SerialQueue(QString label, Report report, std::size_t highWater)
    : m_label(std::move(label)), m_report(std::move(report)),
      m_highWater(std::max<std::size_t>(1, highWater)) {
    m_worker = std::thread([this] { run(); });
    // Thread names are limited to 15 bytes: keep the end of the label, its most telling part.
    const QByteArray name = m_label.toUtf8().right(15);
    pthread_setname_np(m_worker.native_handle(), name.constData());
}

// Must not run on the worker itself, which cannot join itself. Tasks that queued tasks post
// meanwhile run too.
SerialQueue::~SerialQueue() {
    {
        std::lock_guard guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

void SerialQueue::post(std::function<void()> task) {
    {
        std::lock_guard guard(m_lock);
        m_tasks.push_back(std::move(task));
        m_mostWaiting = std::max(m_mostWaiting, m_tasks.size());
    }
    m_wake.notify_one();
}

bool SerialQueue::offer(std::function<void()> task) {
    bool accepted = false;
    bool firstDrop = false;
    {
        std::lock_guard guard(m_lock);
        // Counts waiting tasks only, posted ones included; the task being run has already left the
        // list.
        if (m_tasks.size() >= m_highWater) {
            ++m_dropped;
            // With a mark of 4096, a later drop is reported again only after an offer has found
            // fewer than 2048 waiting.
            firstDrop = !m_dropping;
            m_dropping = true;
        } else {
            // A stretch of drops ends once the queue has come down to half the mark.
            if (m_tasks.size() < m_highWater / 2)
                m_dropping = false;
            m_tasks.push_back(std::move(task));
            m_mostWaiting = std::max(m_mostWaiting, m_tasks.size());
            accepted = true;
        }
    }
    // Reporting happens after the lock is released, so the callback may itself use the queue.
    if (accepted)
        m_wake.notify_one();
    else if (firstDrop)
        report(m_label + QStringLiteral(": %1 tasks are waiting; new buffers are dropped until there is room")
                             .arg(m_highWater));
    return accepted;
}

std::size_t SerialQueue::mostWaiting() const {
    std::lock_guard guard(m_lock);
    return m_mostWaiting;
}

std::size_t SerialQueue::dropped() const {
    std::lock_guard guard(m_lock);
    return m_dropped;
}

void SerialQueue::drain() {
    // The promise's shared state outlives this frame, so the task may still be finishing its
    // signal when the wait here has already returned.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // With one worker and first-in order, this marker runs only after everything queued before it
    // has finished.
    post([done] { done->set_value(); });
    finished.wait();
}

void SerialQueue::report(const QString &what) const {
    if (m_report)
        m_report(what);
    else
        qWarning("%s", qPrintable(what));
}

void SerialQueue::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock wait(m_lock);
            m_wake.wait(wait, [this] { return m_stopping || !m_tasks.empty(); });
            // An empty list after the wait means stopping was set; testing the list rather than
            // the flag lets remaining tasks run first.
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // An exception leaving the thread's function would end the whole process.
        try {
            task();
        } catch (const std::exception &e) {
            report(m_label + QStringLiteral(": a task failed: ") + QString::fromUtf8(e.what()));
        } catch (...) {
            report(m_label + QStringLiteral(": a task failed"));
        }
    }
}

} // namespace kalto
