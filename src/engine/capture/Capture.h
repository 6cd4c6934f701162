#pragma once

#include "core/recordings/CaptureSize.h"
#include "engine/capture/ICapture.h"
#include "platform/FrameSource.h"
#include "platform/MovieWriter.h"
#include "platform/ScreenContent.h"
#include "platform/SoundCapture.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kalto {

// The platform pieces one capture uses. `frames` may be empty for a sound-only capture.
struct CaptureParts {
    std::shared_ptr<SoundCapture> sound;
    std::shared_ptr<FrameSource> frames;
    std::shared_ptr<MovieWriter> writer;
    // The bytes still free on the file system of a path, none when it cannot say; when not given,
    // what the file system itself says.
    std::function<std::optional<qint64>(const QString &path)> freeBytes = {};
};

// The bounds of the waits and of what may pile up.
struct CaptureLimits {
    std::chrono::milliseconds open{10000};      // opening the file and starting the screen stream
    std::chrono::milliseconds reaim{3000};      // moving the screen stream to another target
    std::chrono::milliseconds streamStop{2000}; // stopping the screen and sound streams
    std::chrono::milliseconds drain{2000};      // the last sound waiting for the writer at the end
    std::chrono::milliseconds finish{3000};     // finishing the file
    double maxWaitingSec = 60.0;      // sound waiting for a busy writer; the oldest is dropped beyond
    double maxStampAheadSec = 5.0;    // a buffer stamped further ahead of the clock is dropped
    double maxStampBehindSec = 120.0; // and one stamped further behind it
    // A sound server that went away and comes back within this goes on into the same file, the time
    // between kept as silence; one that stays away longer ends the recording.
    std::chrono::milliseconds soundServerBack{10000};
    // The recording ends while this much room is left on the file's disk (looked at after each
    // second written), so that its last fragment, its end and its record still fit.
    qint64 keepFreeBytes = 8 * 1024 * 1024;
    double roomCheckSec = 1.0;
};

// A capture's stream configuration, as begun: what the screen stream is asked for.
struct CaptureStreamConfig {
    int width = 2;
    int height = 2;
    bool scalesToFit = true;
    bool preservesAspectRatio = true;
    std::chrono::nanoseconds minimumFrameInterval{std::chrono::seconds(1)};
    QString pixelFormat = QStringLiteral("420v"); // NV12, video range
    bool showsCursor = true;
    int queueDepth = 6;
    bool capturesAudio = true;
    bool excludesOwnAudio = true;
    int sampleRate = 48000;
    int channelCount = 1;
    bool capturesMicrophone = true; // the default input, unless it is a monitor of an output
    PixelRect sourceRect;           // null: the whole window or display
    bool operator==(const CaptureStreamConfig &) const = default;
};

// One call recorded into one MPEG-4 file: the screen of a window or a display (when video is wanted)
// and the sound of both sides (the microphone as the host, what the computer plays as the guests),
// mixed into one track and cut into speaking turns. A sound server that restarts costs the sound of
// the time it was away, kept as silence in step with the picture; one that does not come back within
// the limit ends the recording.
//
// One serial queue (the bundle identifier followed by ".capture") owns the mixer, the writer and the
// session: the sound server's thread and the frame source's thread only post to it. The operations
// begin, aim and end run one after another in the order they were called (a control strand), each
// on its caller's thread, which must run a Qt event loop; whatever blocks (opening the file, starting
// and stopping the streams, finishing the file) runs on a worker thread and is waited for with a
// bound, so a hung sound or X server never holds up the caller.
class Capture final : public ICapture {
  public:
    using Clock = std::chrono::steady_clock;

    using Parts = CaptureParts;
    using Limits = CaptureLimits;
    using StreamConfig = CaptureStreamConfig;

    // Gives the time on the monotonic clock, the one that sound blocks and frames are stamped on.
    using Now = std::function<Clock::time_point()>;

    Capture(QString url, bool withVideo, Parts parts, Limits limits = {}, Now now = {});
    // Never blocks: a capture still running is stopped and closed on a worker thread.
    ~Capture() override;
    Capture(const Capture &) = delete;
    Capture &operator=(const Capture &) = delete;

    void setOnBroken(OnBroken onBroken) override;
    void setDisplays(QList<ScreenDisplay> displays) override;
    QCoro::Task<void> begin(Target target, std::optional<OwnApp> excluding) override;
    QCoro::Task<void> aim(Target target, std::optional<OwnApp> excluding) override;
    QCoro::Task<Result> end() override;
    std::optional<Aimed> aimed() const override;

    const QString &url() const;
    bool withVideo() const;
    // The configuration the stream was begun with; none before begin.
    std::optional<StreamConfig> config() const;

    // The output size: 1280 x 720 for a window, a display scaled down to at most 1280 wide.
    static CaptureSize size(const Target &target);
    // The part of the target to record: for a window of a browser with a toolbar at the top, outside
    // full screen (its frame is not exactly one of `displays`) and taller than three toolbars, all
    // but the toolbar; otherwise the null rectangle (everything).
    static PixelRect crop(const Target &target, const QList<ScreenDisplay> &displays);
    static StreamConfig configuration(const Target &target, bool withVideo,
                                      const QList<ScreenDisplay> &displays);
    static Aimed aimedAt(const Target &target);

    // A file-size limit must fail the write (which is reported) rather than kill the process.
    static void ignoreFileSizeSignal();

    // For an app that must end although its main thread does not get to ending its captures (it
    // waits for an X server that stopped): every capture of the process closes its file now, on
    // its own queue, where it stands (the last sound written, the last fragment finished). Waits at
    // most `bound`; callable from any thread. The captures' owners are not told.
    static void closeAllForExit(std::chrono::milliseconds bound);

    // For tests and diagnostics: waits until everything posted to the capture's queue so far has
    // run. Never call it on a thread that the queue waits for.
    void settle();
    // Frames taken from the frame source and handled on the queue.
    std::uint64_t framesSeen() const;

    struct Core;

  private:
    std::shared_ptr<Core> core;
};

// Makes captures on this machine's sound server, X server and FFmpeg.
class CaptureFactory final : public ICaptureFactory {
  public:
    std::shared_ptr<ICapture> make(const QString &videoPath, bool withVideo) override;
};

} // namespace kalto
