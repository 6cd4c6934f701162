/*
 * Answers for the screen, the frame source and the movie files from values the test sets, and
 * records what was asked. A frame source must be started before it takes aims or frames: start
 * fixes the frame size and reopens the queue, which stop and breakDown close. In the movie writer,
 * sound and pictures share one write count, which decides when the set failure comes, and one end
 * time, from which the held length follows.
 */
#include "fakes/FakeScreen.h"

#include <QCoroFuture>
#include <QPromise>

#include <cmath>
#include <new>
#include <thread>

namespace kalto {

QCoro::Task<ScreenContentReply> FakeScreenContent::content(bool onScreenOnly) {
    ++requests;
    lastOnScreenOnly = onScreenOnly;
    // The filter works on a copy, so a later request for all windows still finds them in the
    // reply.
    ScreenContentReply r = reply;
    if (r.content && onScreenOnly) {
        QList<ScreenWindow> shown;
        for (const auto &w : r.content->windows)
            if (w.onScreen)
                shown.append(w);
        r.content->windows = shown;
    }
    co_return r;
}

std::optional<FrameSourceError> FakeFrameSource::start(const FrameTarget &target,
                                                       const FrameSettings &wanted) {
    if (running)
        return FrameSourceError{std::nullopt, QStringLiteral("already started")};
    if (startError)
        return startError;
    // Nothing is changed until both checks have passed, so a refused start leaves no target in
    // aims.
    running = true;
    settings = wanted;
    aims.push_back(target);
    queue.reopen();
    return std::nullopt;
}

// The target is taken by value because the coroutine may wait, and a reference could outlive the
// caller's object.
QCoro::Task<bool> FakeFrameSource::aim(FrameTarget target) {
    if (!running || !aimSucceeds)
        co_return false;
    if (aimDelay > std::chrono::milliseconds(0)) {
        // Shared, so the detached thread can still finish the promise if the waiting coroutine is
        // gone.
        auto promise = std::make_shared<QPromise<bool>>();
        promise->start();
        QFuture<bool> answer = promise->future();
        std::thread([promise, delay = aimDelay] {
            std::this_thread::sleep_for(delay);
            promise->addResult(true);
            promise->finish();
        }).detach();
        co_await answer;
        // A stop or breakDown during the delay makes the aim fail, and its target is not recorded.
        if (!running)
            co_return false;
    }
    aims.push_back(target);
    co_return true;
}

void FakeFrameSource::stop() {
    ++stops;
    running = false;
    queue.close();
}

bool FakeFrameSource::deliver(std::chrono::nanoseconds time, std::uint8_t luma) {
    if (!running || !settings)
        return false;
    VideoFrame frame;
    frame.width = settings->width;
    frame.height = settings->height;
    frame.time = time;
    const std::size_t y = std::size_t(frame.width) * std::size_t(frame.height);
    frame.data.assign(y, luma);
    // The chroma takes half as many bytes as the luma, at the neutral value 128: a 4x2 frame has 8
    // luma bytes and 12 in all.
    frame.data.resize(y * 3 / 2, 128);
    return queue.push(std::move(frame));
}

void FakeFrameSource::breakDown(const FrameSourceError &error) {
    running = false;
    queue.close();
    if (onStopped)
        onStopped(error);
}

std::optional<QString> FakeMovieWriter::open(const QString &p, const MovieSettings &s) {
    if (openError)
        return openError;
    path = p;
    settings = s;
    isOpen = true;
    return std::nullopt;
}

bool FakeMovieWriter::countWrite() {
    if (!isOpen || hasFailed)
        return false;
    // With writesBeforeFailure at 2, two writes succeed and the third fails. The flag is set
    // before the callback, so failed() is already true inside it and the error is reported once.
    if (failAfterWrites && writes >= writesBeforeFailure) {
        hasFailed = true;
        if (onFailure)
            onFailure(*failAfterWrites);
        return false;
    }
    ++writes;
    return true;
}

bool FakeMovieWriter::writeVideo(const VideoFrame &, double seconds) {
    if (videoThrows > 0) {
        --videoThrows;
        throw std::bad_alloc();
    }
    // Times must strictly increase. The count comes last, so a frame refused for its time uses up
    // no write.
    if (!settings.withVideo || (!videoTimes.empty() && seconds <= videoTimes.back()) || !countWrite())
        return false;
    videoTimes.push_back(seconds);
    wrote(seconds);
    return true;
}

void FakeMovieWriter::wrote(double end) {
    endSec = std::max(endSec, end);
    // With 1 s fragments and an end at 2.7 s, 2.0 s are whole; heldSec falls back to this after a
    // failure.
    wholeSec = std::floor(endSec / fragmentSec) * fragmentSec;
}

bool FakeMovieWriter::writeAudio(std::span<const float> in, qint64 firstSample) {
    if (firstSample < 0 || !countWrite())
        return false;
    const auto at = std::size_t(firstSample);
    if (at > samples.size())
        samples.resize(at, 0.0f);
    // Samples already held are kept: with 4 held, a block of 3 placed at 2 adds only its last
    // sample.
    for (std::size_t i = 0; i < in.size(); ++i)
        if (at + i >= samples.size())
            samples.push_back(in[i]);
    wrote(double(firstSample + qint64(in.size())) / sampleRate);
    return true;
}

void FakeMovieWriter::close(std::chrono::milliseconds) {
    if (isOpen)
        ++closes;
    isOpen = false;
}

bool FakeMovieReader::cutToWholeFragments(const QString &path) {
    cut.append(path);
    return true;
}

std::optional<MovieInfo> FakeMovieReader::read(const QString &path) {
    if (auto it = movies.find(path); it != movies.end())
        return *it;
    return std::nullopt;
}

} // namespace kalto
