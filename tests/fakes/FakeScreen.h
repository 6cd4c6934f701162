#pragma once

#include "platform/FrameSource.h"
#include "platform/MovieWriter.h"
#include "platform/ScreenContent.h"

#include <QHash>
#include <QStringList>

#include <atomic>

#include <vector>

namespace kalto {

// Screen content set by the test; counts the requests.
class FakeScreenContent final : public ScreenContentSource {
  public:
    ScreenContentReply reply;
    int requests = 0;
    std::optional<bool> lastOnScreenOnly;

    QCoro::Task<ScreenContentReply> content(bool onScreenOnly) override;

    void refuse(ScreenRefusal refusal) { reply = {std::nullopt, refusal, refusalText(refusal)}; }
};

// A frame source whose frames the test pushes; records what it was aimed at. Start, aim, stop and
// deliver may come from different threads, as with the real source.
class FakeFrameSource final : public FrameSource {
  public:
    std::optional<FrameSourceError> startError; // what start gives
    std::atomic<bool> aimSucceeds{true};
    // With a delay, an aim answers from another thread after it, as a grabbing thread would.
    std::chrono::milliseconds aimDelay{0};
    std::vector<FrameTarget> aims; // start's target, then every successful aim
    std::optional<FrameSettings> settings;
    std::atomic<bool> running{false};
    std::atomic<int> stops{0};

    std::optional<FrameSourceError> start(const FrameTarget &target, const FrameSettings &settings) override;
    QCoro::Task<bool> aim(FrameTarget target) override;
    void stop() override;
    FrameQueue &frames() override { return queue; }

    // A solid frame of the started size at `time`; false when the queue dropped it.
    bool deliver(std::chrono::nanoseconds time, std::uint8_t luma = 16);
    // Stops as the real source does when the screen goes away.
    void breakDown(const FrameSourceError &error);

  private:
    FrameQueue queue;
};

// Records what was written.
class FakeMovieWriter final : public MovieWriter {
  public:
    std::optional<QString> openError;
    std::optional<QString>
        failAfterWrites; // this error, reported once, at the write after `writesBeforeFailure`
    int writesBeforeFailure = 0;
    // The next this many video writes throw std::bad_alloc, as an encoder out of memory does.
    std::atomic<int> videoThrows{0};

    QString path;
    MovieSettings settings;
    std::vector<double> videoTimes;
    std::vector<float> samples; // as positioned: gaps filled with silence
    bool isOpen = false;
    std::atomic<int> closes{0};

    // Whether the writer takes writes now (a busy encoder: the writes wait, or are dropped); the test
    // may change them from its own thread.
    std::atomic<bool> videoReady{true};
    std::atomic<bool> audioReady{true};

    std::optional<QString> open(const QString &path, const MovieSettings &settings) override;
    bool writeVideo(const VideoFrame &frame, double seconds) override;
    bool writeAudio(std::span<const float> samples, qint64 firstSample) override;
    void close(std::chrono::milliseconds bound) override;
    bool failed() const override { return hasFailed; }
    // The failure of failAfterWrites is for want of room when set.
    bool failsForRoom = false;
    bool outOfRoom() const override { return hasFailed && failsForRoom; }
    // The file's fragments are `fragmentSec` long; a failure keeps the whole ones written before it.
    double heldSec() const override { return hasFailed ? wholeSec : endSec; }
    double fragmentSec = 1.0;
    bool readyForVideo() const override { return isOpen && !hasFailed && settings.withVideo && videoReady; }
    bool readyForAudio() const override { return isOpen && !hasFailed && audioReady; }

  private:
    bool countWrite();
    void wrote(double end);
    int writes = 0;
    bool hasFailed = false;
    double endSec = 0;
    double wholeSec = 0;
};

// Movie information by path, set by the test.
class FakeMovieReader final : public MovieReader {
  public:
    QHash<QString, MovieInfo> movies;
    QStringList cut; // the files cut back to their whole fragments, in order
    std::optional<MovieInfo> read(const QString &path) override;
    bool cutToWholeFragments(const QString &path) override;
};

} // namespace kalto
