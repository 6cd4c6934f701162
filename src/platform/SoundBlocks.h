#pragma once

#include "platform/SoundCapture.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace kalto {

// Cuts the sound read from one stream into blocks of 10 ms and stamps each on the monotonic clock.
// The stamps are anchored on the first read (the time of reading minus the stream's latency), then
// advanced by the sample count; they are anchored again after an overflow or when the count has
// drifted more than 50 ms from what the latency says, on every read for a second of sound. Pure: the backend
// feeds it from its callback.
class SoundBlocks {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds maxDrift{50};
    static constexpr std::chrono::milliseconds driftPersistence{1000};

    SoundBlocks(AudioFormat format, std::function<void(SoundBlock)> emit);

    // `bytes` read at `now`; the first of them was captured `latency` before (unknown: none).
    void add(const std::byte *data, size_t bytes, Clock::time_point now,
             std::optional<std::chrono::microseconds> latency);
    // Sound was lost (a hole in the stream): the partial block is dropped and time moves on.
    void skip(size_t bytes);
    // The stream overflowed or moved: the partial block is dropped and the next read anchors again.
    void reanchor();

    const AudioFormat &format() const { return m_format; }
    size_t blockFrames() const { return m_blockFrames; }
    int anchors() const { return m_anchors; } // how many times the stamps were anchored

  private:
    Clock::time_point timeOf(long long frame) const;
    long long position() const; // the position of the next frame to come

    AudioFormat m_format;
    std::function<void(SoundBlock)> m_emit;
    size_t m_blockFrames;
    size_t m_frameBytes;
    bool m_anchored = false;
    Clock::time_point m_anchor{};
    long long m_anchorFrame = 0;
    long long m_pendingStart = 0; // position of the first frame in m_pending
    std::vector<std::byte> m_pending;
    int m_anchors = 0;
    int m_driftSign = 0; // which way they were off
    std::optional<long long>
        m_driftFrom; // first frame of the reads in a row that were more than maxDrift off
};

} // namespace kalto
