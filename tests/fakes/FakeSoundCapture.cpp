/*
 * Passes blocks and news of the sound server from the test to the handlers given to start, by way
 * of the queue given with them. The lock guards the queue, handlers and running flag, since blocks
 * may come from another thread.
 */
#include "fakes/FakeSoundCapture.h"

#include "platform/SerialQueue.h"

#include <cstring>

namespace kalto {

QCoro::Task<void> FakeSoundCapture::start(SerialQueue &queue, Handlers handlers) {
    ++m_starts;
    if (startError)
        throw SoundCaptureError(startError->toStdString());
    std::lock_guard guard(m_lock);
    m_queue = &queue;
    m_handlers = std::make_shared<Handlers>(std::move(handlers));
    m_running = true;
    co_return;
}

void FakeSoundCapture::stop() {
    // Called before the lock is taken, so a test that hangs here does not also block deliver,
    // which still posts blocks until the flag falls.
    if (onStop)
        onStop();
    std::lock_guard guard(m_lock);
    ++m_stops;
    m_running = false;
}

void FakeSoundCapture::deliver(Side side, SoundBlock block) {
    std::lock_guard guard(m_lock);
    if (!m_running)
        return;
    // The task holds the handlers it was posted with, so a later start that replaces them does not
    // redirect blocks already waiting.
    m_queue->offer([h = m_handlers, side, block = std::move(block)]() mutable {
        if (h->onBlock)
            h->onBlock(side, std::move(block));
    });
}

void FakeSoundCapture::serverGone() {
    std::lock_guard guard(m_lock);
    if (!m_running)
        return;
    m_queue->post([h = m_handlers] {
        if (h->onServerGone)
            h->onServerGone();
    });
}

void FakeSoundCapture::serverBack() {
    std::lock_guard guard(m_lock);
    if (!m_running)
        return;
    m_queue->post([h = m_handlers] {
        if (h->onServerBack)
            h->onServerBack();
    });
}

SoundBlock FakeSoundCapture::floatBlock(const std::vector<float> &samples,
                                        std::chrono::steady_clock::time_point at) {
    SoundBlock block;
    block.format = AudioFormat{};
    block.data.resize(samples.size() * sizeof(float));
    std::memcpy(block.data.data(), samples.data(), block.data.size());
    block.at = at;
    return block;
}

} // namespace kalto
