/*
 * Places a source picture inside an output of another shape, and hands video frames from a
 * producer to a consumer through a bounded queue. One mutex guards the waiting frames, the spare
 * buffers, the drop count and the closed flag. Picture bytes travel with a frame through push and
 * a pop, come back through recycle, and are taken out again by spare. Closing stops new frames but
 * leaves the queued ones to be popped.
 */
#include "platform/FrameSource.h"

#include <algorithm>

namespace kalto {

FitRect fitInto(int srcWidth, int srcHeight, int outWidth, int outHeight) {
    if (srcWidth <= 0 || srcHeight <= 0 || outWidth <= 0 || outHeight <= 0)
        return {};
    // Compare the aspect ratios in integers: srcW / srcH against outW / outH.
    const auto lhs = std::int64_t(srcWidth) * outHeight;
    // For 1920x1200 into 1280x720, lhs is 1,382,400 and rhs 1,536,000: w becomes 1152, h stays 720
    // and x is 64.
    const auto rhs = std::int64_t(outWidth) * srcHeight;
    int w = outWidth;
    int h = outHeight;
    if (lhs > rhs) // wider than the output: bars above and below
        h = int(std::int64_t(outWidth) * srcHeight / srcWidth);
    else if (lhs < rhs) // narrower: bars left and right
        w = int(std::int64_t(outHeight) * srcWidth / srcHeight);
    // Clearing the lowest bit rounds down to even, as half-size chroma needs; a very flat or thin
    // source still gets 2 pixels.
    w = std::max(2, w & ~1);
    h = std::max(2, h & ~1);
    // The minimum of 2 must not exceed the output: an output one pixel wide gives width 0 here.
    w = std::min(w, outWidth & ~1);
    h = std::min(h, outHeight & ~1);
    const int x = ((outWidth - w) / 2) & ~1;
    const int y = ((outHeight - h) / 2) & ~1;
    return {x, y, w, h};
}

bool FrameQueue::push(VideoFrame frame) {
    {
        std::lock_guard guard(lock);
        if (closed || frames.size() >= capacity) {
            ++droppedFrames;
            // A refused frame still gives up its buffer for reuse, since the caller has already
            // handed it over.
            if (spares.size() < spareCapacity && !frame.data.empty())
                spares.push_back(std::move(frame.data));
            return false;
        }
        frames.push_back(std::move(frame));
    }
    ready.notify_one();
    return true;
}

std::optional<VideoFrame> FrameQueue::tryPop() {
    std::lock_guard guard(lock);
    if (frames.empty())
        return std::nullopt;
    auto frame = std::move(frames.front());
    frames.pop_front();
    return frame;
}

std::optional<VideoFrame> FrameQueue::waitPop(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock);
    ready.wait_for(guard, timeout, [this] { return closed || !frames.empty(); });
    // Tested instead of the closed flag, so frames queued before close still come out; empty means
    // a time-out or a closed, drained queue.
    if (frames.empty())
        return std::nullopt;
    auto frame = std::move(frames.front());
    frames.pop_front();
    return frame;
}

void FrameQueue::close() {
    {
        std::lock_guard guard(lock);
        closed = true;
    }
    ready.notify_all();
}

void FrameQueue::reopen() {
    std::lock_guard guard(lock);
    // Frames still queued and the drop count carry over.
    closed = false;
}

bool FrameQueue::isClosed() const {
    std::lock_guard guard(lock);
    return closed;
}

std::size_t FrameQueue::size() const {
    std::lock_guard guard(lock);
    return frames.size();
}

void FrameQueue::recycle(std::vector<std::uint8_t> buffer) {
    if (buffer.empty())
        return;
    std::lock_guard guard(lock);
    if (spares.size() < spareCapacity)
        spares.push_back(std::move(buffer));
}

std::vector<std::uint8_t> FrameQueue::spare() {
    std::lock_guard guard(lock);
    if (spares.empty())
        return {};
    // The buffer keeps its old size, which need not suit the next picture.
    std::vector<std::uint8_t> buffer = std::move(spares.back());
    spares.pop_back();
    return buffer;
}

std::uint64_t FrameQueue::dropped() const {
    std::lock_guard guard(lock);
    return droppedFrames;
}

} // namespace kalto
