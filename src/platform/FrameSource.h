#pragma once

#include "platform/ScreenContent.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace kalto {

// One video frame: NV12 (a full-size Y plane, then interleaved U and V at half size), limited range,
// BT.709 colours, `width` x `height` (both even). `time` is the grab moment on the monotonic clock.
struct VideoFrame {
    int width = 0;
    int height = 0;
    std::chrono::nanoseconds time{0};
    std::vector<std::uint8_t> data; // width * height * 3 / 2 bytes
    bool operator==(const VideoFrame &) const = default;

    const std::uint8_t *luma() const { return data.data(); }
    const std::uint8_t *chroma() const { return data.data() + std::size_t(width) * std::size_t(height); }
};

// What to grab: a window or a display by id, and the part of it to keep (a null crop keeps it all).
struct FrameTarget {
    enum class Kind { display, window };
    Kind kind = Kind::display;
    quint32 id = 0;
    PixelRect crop; // relative to the window or display's top-left corner
    bool operator==(const FrameTarget &) const = default;
};

struct FrameSettings {
    int width = 1280; // output size; the target is scaled to fit, aspect kept, with black bars
    int height = 720;
    std::chrono::nanoseconds minimumInterval = std::chrono::nanoseconds(1'000'000'000 / 15);
    bool showCursor = true;
    qint64 ownPid = 0; // this process's windows are masked in display captures (0: none)
};

// The part of an output of `outWidth` x `outHeight` that a source of `srcWidth` x `srcHeight` fills
// when scaled to fit with its aspect ratio kept: centred, with even position and size.
struct FitRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const FitRect &) const = default;
};
FitRect fitInto(int srcWidth, int srcHeight, int outWidth, int outHeight);

// The bounded queue of frames toward the encoder. A full queue drops the new frame.
// Its lock (`lock`) is the one lock of the frame path: producer and consumer hold it only to move a frame.
// Picture buffers go round: the consumer hands a frame's bytes back once the encoder has taken them,
// and the producer fills them again, so no picture buffer is allocated and cleared per frame.
class FrameQueue {
  public:
    static constexpr std::size_t capacity = 6;
    // Buffers kept for reuse; more are freed.
    static constexpr std::size_t spareCapacity = 2;

    // False (and the frame is dropped) when the queue is full or closed.
    bool push(VideoFrame frame);
    std::optional<VideoFrame> tryPop();
    // Waits until a frame arrives, the queue is closed or `timeout` passes.
    std::optional<VideoFrame> waitPop(std::chrono::milliseconds timeout);
    void close();
    void reopen();
    bool isClosed() const;
    std::size_t size() const;
    std::uint64_t dropped() const;

    // Hands a frame's buffer back for another frame.
    void recycle(std::vector<std::uint8_t> buffer);
    // A buffer handed back earlier (its bytes are those of an old picture), else an empty one.
    std::vector<std::uint8_t> spare();

  private:
    mutable std::mutex lock;
    std::condition_variable ready;
    std::deque<VideoFrame> frames;
    std::vector<std::vector<std::uint8_t>> spares;
    std::uint64_t droppedFrames = 0;
    bool closed = false;
};

struct FrameSourceError {
    std::optional<ScreenRefusal>
        refusal; // set only when the screen was refused (what closes the screen gate)
    QString detail;
};

// Grabs frames of one window or display at a minimum interval into `frames()`, on its own thread.
class FrameSource {
  public:
    virtual ~FrameSource() = default;

    // Starts grabbing; gives the error when it cannot: a refusal (no X server, extension missing, access
    // error) or a target that does not exist (no refusal). Starting twice is an error.
    virtual std::optional<FrameSourceError> start(const FrameTarget &target,
                                                  const FrameSettings &settings) = 0;
    // Re-aims a running source at another window, display or crop without restarting; false when
    // the source is not running or the new target cannot be grabbed (the old one stays).
    virtual QCoro::Task<bool> aim(FrameTarget target) = 0;
    // Stops grabbing and closes the queue. Safe to call more than once. Never waits long on a
    // screen server that does not answer, and does not call onStopped.
    virtual void stop() = 0;
    virtual FrameQueue &frames() = 0;
    // Called once on the grabbing thread when grabbing stops by itself (connection lost, display gone).
    std::function<void(const FrameSourceError &)> onStopped;
};

} // namespace kalto
