#pragma once

// Feeds a test PulseAudio daemon's pipe source (its "mic") at real-time pace.
#include <QString>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kalto::test {

// Writes the samples (float32 48 kHz mono) in 10 ms chunks, then silence until it stops. The pipe is
// written without waiting (a full pipe drops the chunk), so the feed always stops at once.
class MicrophoneFeed {
  public:
    MicrophoneFeed(const QString &fifo, std::vector<float> samples) {
        m_thread = std::thread([this, fifo, samples = std::move(samples)] {
            using namespace std::chrono_literals;
            const int fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                return;
            const auto start = std::chrono::steady_clock::now();
            const std::vector<float> silence(480, 0.0f);
            for (std::size_t i = 0; !m_stop; ++i) {
                std::this_thread::sleep_until(start + i * 10ms);
                const float *chunk =
                    (i + 1) * 480 <= samples.size() ? samples.data() + i * 480 : silence.data();
                if (::write(fd, chunk, 480 * sizeof(float)) < 0 && errno != EAGAIN)
                    break;
            }
            ::close(fd);
        });
    }
    MicrophoneFeed(const MicrophoneFeed &) = delete;
    MicrophoneFeed &operator=(const MicrophoneFeed &) = delete;
    ~MicrophoneFeed() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

  private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
};

} // namespace kalto::test
