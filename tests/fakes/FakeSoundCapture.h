#pragma once

#include "platform/SoundCapture.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace kalto {

// SoundCapture driven by the test: it delivers blocks and loses the sound server by hand. Blocks and
// the server's news go through the queue given to start, like the real backend's.
class FakeSoundCapture final : public SoundCapture {
  public:
    std::optional<QString> startError; // start throws SoundCaptureError with it when set
    bool hostSide = true;
    // Called at the start of stop (a test makes a hung sound server with it).
    std::function<void()> onStop;

    QCoro::Task<void> start(SerialQueue &queue, Handlers handlers) override;
    bool hasHostSide() const override { return hostSide; }
    void stop() override;

    // Posts a block of the side to the queue as the backend would; ignored unless running.
    void deliver(Side side, SoundBlock block);
    // Posts onServerGone, as when the sound server goes away, and then at each attempt to reach it
    // again that fails.
    void serverGone();
    // Posts onServerBack, as when a side records again on the server that came back.
    void serverBack();

    bool running() const { return m_running; }
    int starts() const { return m_starts; }
    int stops() const { return m_stops; }

    // A block of `samples` 48 kHz mono float samples stamped `at`.
    static SoundBlock floatBlock(const std::vector<float> &samples, std::chrono::steady_clock::time_point at);

  private:
    std::mutex m_lock; // deliver may be called from any thread
    SerialQueue *m_queue = nullptr;
    std::shared_ptr<Handlers> m_handlers;
    std::atomic<bool> m_running{false};
    int m_starts = 0;
    int m_stops = 0;
};

} // namespace kalto
