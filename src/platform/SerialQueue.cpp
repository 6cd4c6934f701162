#include "platform/SerialQueue.h"

#include <future>
#include <memory>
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
    // The promise's shared state outlives this frame, so the task may still be finishing its
    // signal when the wait here has already returned.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    post([done] { done->set_value(); });
    finished.wait();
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
