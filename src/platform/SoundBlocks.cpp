/*
 * Collects raw stream bytes, cuts them into 10 ms blocks and gives each a time computed from its
 * frame position. Positions count frames since the start and keep growing through skip and
 * reanchor. An anchor ties one position to one clock time, and stamps follow from it by sample
 * count, so uneven delivery does not shake them. add replaces the anchor only when the reported
 * latency disagrees for long enough.
 */
#include "platform/SoundBlocks.h"

#include <algorithm>
#include <cstdlib>

namespace kalto {

// A rate of 48,000 gives 480 frames a block. The minimum of 1 keeps the block loop and the
// divisions by frame size from meeting zero.
SoundBlocks::SoundBlocks(AudioFormat format, std::function<void(SoundBlock)> emit)
    : m_format(format), m_emit(std::move(emit)), m_blockFrames(size_t(std::max(1, format.rate / 100))),
      m_frameBytes(size_t(std::max(1, format.bytesPerFrame()))) {
    m_pending.reserve(m_blockFrames * m_frameBytes * 2);
}

// Frames before the anchor get a negative offset and so an earlier time; 480 frames past it at
// 48,000 Hz is 10 ms later.
SoundBlocks::Clock::time_point SoundBlocks::timeOf(long long frame) const {
    const long long offset = frame - m_anchorFrame;
    const auto ns = std::chrono::nanoseconds(offset * 1'000'000'000LL / std::max(1, m_format.rate));
    return m_anchor + std::chrono::duration_cast<Clock::duration>(ns);
}

long long SoundBlocks::position() const {
    return m_pendingStart + (long long)(m_pending.size() / m_frameBytes);
}

void SoundBlocks::add(const std::byte *data, size_t bytes, Clock::time_point now,
                      std::optional<std::chrono::microseconds> latency) {
    if (bytes == 0)
        return;
    const Clock::time_point expected =
        now - std::chrono::duration_cast<Clock::duration>(latency.value_or(std::chrono::microseconds(0)));
    const long long first = position(); // the frame the first of these bytes belongs to
    if (!m_anchored) {
        m_anchored = true;
        m_anchor = expected;
        m_anchorFrame = first;
        ++m_anchors;
    } else if (latency) {
        // A real drift persists; a late delivery (the server or this thread held up by a busy
        // machine) does not, and anchoring on it would move the stamps back and forth.
        const auto drift = timeOf(first) - expected;
        // Positive when the stamps run later than the latency says; exactly 50 ms still counts as
        // in step.
        const int sign = drift > maxDrift ? 1 : drift < -maxDrift ? -1 : 0;
        // A read back in step, or off the other way, restarts the run, so only an unbroken drift
        // in one direction moves the anchor.
        if (sign == 0 || sign != m_driftSign) {
            m_driftFrom = sign == 0 ? std::nullopt : std::optional<long long>(first);
            m_driftSign = sign;
        } else if (first - *m_driftFrom >= (long long)m_format.rate * driftPersistence.count() / 1000) {
            m_anchor = expected;
            m_anchorFrame = first;
            m_driftFrom.reset();
            m_driftSign = 0;
            ++m_anchors;
        }
    }
    m_pending.insert(m_pending.end(), data, data + bytes);
    const size_t blockBytes = m_blockFrames * m_frameBytes;
    size_t used = 0;
    while (m_pending.size() - used >= blockBytes) {
        SoundBlock block;
        block.format = m_format;
        block.data.assign(m_pending.begin() + std::ptrdiff_t(used),
                          m_pending.begin() + std::ptrdiff_t(used + blockBytes));
        block.at = timeOf(m_pendingStart);
        used += blockBytes;
        m_pendingStart += (long long)m_blockFrames;
        // The callback must not call add, skip or reanchor on this object: the loop still holds an
        // offset into the pending bytes.
        m_emit(std::move(block));
    }
    // Erasing once after the loop moves the remainder only once: of 1000 pending frames at 480 a
    // block, 40 stay.
    m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(used));
}

void SoundBlocks::skip(size_t bytes) {
    // Moves past both the dropped partial block and the lost frames; the anchor stays, so later
    // stamps show the gap.
    m_pendingStart = position() + (long long)(bytes / m_frameBytes);
    m_pending.clear();
}

void SoundBlocks::reanchor() {
    // The count goes on from here, and the next add ties this position to a new time.
    m_pendingStart = position();
    m_pending.clear();
    m_anchored = false;
    m_driftFrom.reset();
    m_driftSign = 0;
}

} // namespace kalto
