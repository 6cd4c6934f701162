#pragma once

#include "core/service/SaveError.h"
#include "core/sound/Turn.h"

#include <QString>
#include <chrono>
#include <cstddef>
#include <functional>
#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

namespace kalto {

class SerialQueue;

// The format of delivered sound: interleaved samples.
struct AudioFormat {
    enum class Sample { float32, int16, int32 };
    Sample sample = Sample::float32;
    int rate = 48000;
    int channels = 1;

    int bytesPerFrame() const { return channels * (sample == Sample::int16 ? 2 : 4); }
    bool isCaptureFormat() const { return sample == Sample::float32 && rate == 48000 && channels == 1; }
    bool operator==(const AudioFormat &) const = default;
};

// One block of sound from one side, copied out of the sound server's buffers.
struct SoundBlock {
    AudioFormat format;
    std::vector<std::byte> data; // interleaved frames in `format`
    // When the first frame was captured, on the monotonic clock (std::chrono::steady_clock).
    std::chrono::steady_clock::time_point at;

    size_t frames() const {
        return format.bytesPerFrame() > 0 ? data.size() / size_t(format.bytesPerFrame()) : 0;
    }
    bool operator==(const SoundBlock &) const = default;
};

// The sound server refused or could not be reached when a capture started: a SaveFailure of
// SaveError::failed (the one error type thrown across the process edge) that tells what went wrong.
class SoundCaptureError : public SaveFailure {
  public:
    explicit SoundCaptureError(const std::string &detail)
        : SaveFailure(SaveError::failed), m_detail(QByteArray::fromStdString(detail)) {}
    const char *what() const noexcept override { return m_detail.constData(); }

  private:
    QByteArray m_detail;
};

// The two sound sides of a call: the guests side is everything the computer plays (the default
// output's monitor), the host side the default input. While running, blocks of 10 to 20 ms go to
// `onBlock` on the capture's queue, in order per side, stamped on the monotonic clock. They are
// offered to the queue (SerialQueue::offer): while it is stuck at its high-water mark they are lost.
//
// A sound server that goes away (a restart of the server, to mend a device) is reached again on its
// own: the capture tries until it is stopped, and both sides record again on the defaults of the
// server that came back. The stamps stay on the monotonic clock, so the time without sound shows as
// a gap between blocks. The owner hears of it, to decide how long to wait.
class SoundCapture {
  public:
    struct Handlers {
        std::function<void(Side, SoundBlock)> onBlock; // on the queue
        // On the queue: the sound server went away, and again after every attempt to reach it that
        // has not succeeded yet (at least once a second while it stays away).
        std::function<void()> onServerGone;
        // On the queue, once per absence: the server is back and a side records again.
        std::function<void()> onServerBack;
    };

    virtual ~SoundCapture() = default;

    // Starts both sides (the host side only when the default input is not itself a monitor of an
    // output: then the call's sound would come twice). Throws SoundCaptureError when the server
    // cannot be reached or a stream cannot start. Call once; keep the capture alive until the
    // returned task has finished.
    virtual QCoro::Task<void> start(SerialQueue &queue, Handlers handlers) = 0;

    // Whether the host side records: known once start has returned; false while a host stream that
    // the server ended is being opened again.
    virtual bool hasHostSide() const = 0;

    // Stops both sides. Nothing is posted to the queue after it returns; blocks already posted still run.
    virtual void stop() = 0;
};

} // namespace kalto
