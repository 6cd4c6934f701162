#include "platform/SerialQueue.h"

#include <pthread.h>

namespace kalto {

SerialQueue::SerialQueue(QString label) : m_label(std::move(label)) {
    m_worker = std::thread([this] { run(); });
    // Thread names are limited to 15 bytes: keep the end of the label, its most telling part.
    const QByteArray name = m_label.toUtf8().right(15);
    pthread_setname_np(m_worker.native_handle(), name.constData());
}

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
    }
    m_wake.notify_one();
}

void SerialQueue::drain() {
    std::mutex doneLock;
    std::condition_variable doneWake;
    bool done = false;
    post([&] {
        std::lock_guard guard(doneLock);
        done = true;
        doneWake.notify_all();
    });
    std::unique_lock wait(doneLock);
    doneWake.wait(wait, [&] { return done; });
}

void SerialQueue::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock wait(m_lock);
            m_wake.wait(wait, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
}

} // namespace kalto
