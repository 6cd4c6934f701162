#include "engine/capture/Capture.h"

#include "BuildSettings.h"
#include "core/base/Files.h"
#include "core/calls/CallTitles.h"
#include "core/sound/Mixer.h"
#include "engine/text/Log.h"
#include "platform/Deadline.h"
#include "platform/Resampler.h"
#include "platform/SerialQueue.h"
#include "platform/linux/FfmpegMovie.h"
#include "platform/linux/PulseSoundCapture.h"
#include "platform/linux/XcbFrameSource.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <thread>

namespace kalto {

namespace {

using Clock = Capture::Clock;
using namespace std::chrono_literals;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A value handed from one thread to another: the giver sets it, then the taker (woken through the
// future) reads it. The value itself travels under a lock of its own.
template <typename T> class Handoff {
  public:
    Handoff() { promise.start(); }
    QFuture<void> future() { return promise.future(); }
    void give(T v) {
        {
            std::lock_guard guard(lock);
            value = std::move(v);
        }
        promise.finish();
    }
    std::optional<T> take() {
        std::lock_guard guard(lock);
        return std::move(value);
    }

  private:
    std::mutex lock;
    std::optional<T> value;
    QPromise<void> promise;
};

// Runs `work` on a thread of its own and waits at most `bound` for its value, on the caller's thread.
// After a time-out the thread goes on with what it holds; nothing when it has not finished.
template <typename T>
QCoro::Task<std::optional<T>> offThread(std::function<T()> work, std::chrono::milliseconds bound) {
    auto handoff = std::make_shared<Handoff<T>>();
    std::thread([handoff, work = std::move(work)] { handoff->give(work()); }).detach();
    // Arguments of a co_await are never temporaries here: g++ 12 destroys some of them twice.
    const QFuture<void> done = handoff->future();
    co_await finishedWithin(done, bound);
    std::optional<T> value = handoff->take();
    co_return value;
}

// Hands the end of a task running on this thread to a Handoff (a task cannot be raced by itself).
QCoro::Task<void> settleWith(QCoro::Task<bool> task, std::shared_ptr<Handoff<bool>> handoff) {
    bool ok = false;
    try {
        ok = co_await std::move(task);
    } catch (...) {
        ok = false;
    }
    handoff->give(ok);
}

// Whether a frame is whole: the size it was asked for, every byte of its two planes there.
bool isCompleteFrame(const VideoFrame &frame, const Capture::StreamConfig &config) {
    return frame.width == config.width && frame.height == config.height &&
           frame.data.size() >= std::size_t(frame.width) * std::size_t(frame.height) * 3 / 2;
}

} // namespace

// Everything one capture holds, shared by the handle, the operations under way and the workers they
// start, so that whichever finishes last lets go of it.
struct Capture::Core {
    Core(QString url, bool withVideo, Parts parts, Limits limits, Now now)
        : url(std::move(url)), withVideo(withVideo), sound(std::move(parts.sound)),
          frames(std::move(parts.frames)), writer(std::move(parts.writer)),
          freeBytes(parts.freeBytes ? std::move(parts.freeBytes) : FreeBytes([](const QString &file) {
              return files::freeBytes(QFileInfo(file).absolutePath());
          })),
          limits(limits), now(now ? std::move(now) : Now([] { return Clock::now(); })),
          queue(QString::fromUtf8(build::bundleId) + QStringLiteral(".capture"),
                [](const QString &line) { Log::write(QStringLiteral("capture: ") + line); }) {}

    ~Core() {
        // Whoever lets go last: nothing may post to the queue once it is gone, and a file still open
        // is finished on the queue (which runs what is left before the other members go).
        stopStreams();
        queue.post([this] {
            if (writerOpen.exchange(false))
                writer->close(limits.finish);
        });
    }

    // --- constant after construction ----------------------------------------------------------
    const QString url;
    const bool withVideo;
    const std::shared_ptr<SoundCapture> sound;
    const std::shared_ptr<FrameSource> frames;
    const std::shared_ptr<MovieWriter> writer;
    using FreeBytes = std::function<std::optional<qint64>(const QString &)>;
    const FreeBytes freeBytes;
    const Limits limits;
    const Now now;

    // --- control state: changed by the operations, one at a time; read under `lock` ------------
    mutable std::mutex lock;
    OnBroken onBroken;
    QList<ScreenDisplay> displays;
    bool begun = false;
    bool running = false; // begun, and not ended
    std::optional<Aimed> aimed;
    std::optional<StreamConfig> config;
    std::optional<Result> ended;
    bool framesStarted = false;
    bool soundStarted = false;
    enum class Opening { idle, running, done, abandoned } opening = Opening::idle;

    // The control strand: each operation waits for the one called before it.
    std::mutex strandLock;
    QFuture<void> strandTail;

    // --- the frame pump: hands one frame at a time from the frame source to the queue -----------
    std::thread pump;
    std::mutex pumpLock;
    std::condition_variable pumpWake;
    bool pumpStop = false;
    bool frameInFlight = false;
    std::atomic<std::uint64_t> framesSeen{0};

    // --- the session: only on the queue -------------------------------------------------------
    std::optional<Clock::time_point> start; // the first accepted buffer
    std::optional<Clock::time_point> last;  // the end of the latest media
    double written = 0;                     // seconds of the session written to the file
    double nextRoomCheck = 0;               // when, in seconds written, the disk's room is looked at
    std::atomic<double> writtenSoFar{0};    // the same, for a close that did not finish in time
    Mixer mixer;
    Resamplers resamplers;
    std::deque<Mixer::Chunk> waiting; // mixed sound not yet taken by the writer, oldest first
    std::int64_t waitingSamples = 0;
    std::atomic<bool> writerOpen{false};
    bool finished = false;
    bool failed = false; // the writer failure was logged already
    QString writerError;
    bool lost = false; // sound was dropped: the file is shorter than the time that went by
    bool brokenRaised = false;
    bool droppingOldest = false;
    bool strayStampNoted = false;
    std::optional<Clock::time_point> soundGoneAt; // the sound server went away then, not back yet

    // Last: destroyed first, running what is left while everything it touches still exists.
    SerialQueue queue;

    // --- the strand ----------------------------------------------------------------------------

    // The operation before this one, and the promise this one finishes when it is done.
    std::pair<QFuture<void>, std::shared_ptr<QPromise<void>>> enterStrand() {
        auto mine = std::make_shared<QPromise<void>>();
        mine->start();
        std::lock_guard guard(strandLock);
        QFuture<void> before = std::exchange(strandTail, mine->future());
        return {before, mine};
    }

    // --- starting and stopping (worker threads) -------------------------------------------------

    struct Opened {
        std::optional<QString> error;
        std::optional<ScreenRefusal> refusal;
    };

    // Deletes any old file, opens the writer, then (with video) starts the screen stream and the pump.
    Opened openFileAndScreen(const StreamConfig &cfg, const Target &target, qint64 ownPid) {
        Opened result;
        ignoreFileSizeSignal();
        QFile::remove(url); // a failure to delete shows when the writer opens the file
        writer->onFailure = [this](const QString &why) { writerError = why; }; // on the queue
        if (auto error = writer->open(url, MovieSettings{withVideo, cfg.width, cfg.height})) {
            result.error = QStringLiteral("cannot write the recording: ") + *error;
        } else {
            writerOpen = true;
            if (withVideo) {
                if (!frames) {
                    result.error = QStringLiteral("no screen stream to record from");
                } else {
                    frames->onStopped = [this](const FrameSourceError &e) { // on the grabbing thread
                        queue.post([this, detail = e.detail] { streamStopped(detail); });
                    };
                    const Aimed aim = aimedAt(target);
                    FrameSettings settings;
                    settings.width = cfg.width;
                    settings.height = cfg.height;
                    settings.minimumInterval = cfg.minimumFrameInterval;
                    settings.showCursor = cfg.showsCursor;
                    settings.ownPid = ownPid;
                    const FrameTarget frameTarget{aim.kind == Aimed::Kind::window
                                                      ? FrameTarget::Kind::window
                                                      : FrameTarget::Kind::display,
                                                  aim.id, cfg.sourceRect};
                    if (auto error = frames->start(frameTarget, settings)) {
                        result.error = QStringLiteral("cannot record the screen: ") + error->detail;
                        result.refusal = error->refusal;
                    } else {
                        {
                            std::lock_guard guard(lock);
                            framesStarted = true;
                        }
                        pump = std::thread([this] { pumpFrames(); });
                    }
                }
            }
        }
        bool abandoned = false;
        {
            std::lock_guard guard(lock);
            abandoned = opening == Opening::abandoned;
            opening = Opening::done;
        }
        if (result.error || abandoned)
            release();
        return result;
    }

    // Stops both streams: afterwards nothing more comes to the queue.
    void stopStreams() {
        bool stopFrames = false, stopSound = false;
        {
            std::lock_guard guard(lock);
            stopFrames = std::exchange(framesStarted, false);
            stopSound = std::exchange(soundStarted, false);
        }
        if (stopFrames)
            frames->stop();
        {
            std::lock_guard guard(pumpLock);
            pumpStop = true;
        }
        pumpWake.notify_all();
        if (pump.joinable() && pump.get_id() != std::this_thread::get_id())
            pump.join();
        if (stopSound)
            sound->stop();
    }

    // Everything a begin opened, after it failed.
    void release() {
        stopStreams();
        if (writerOpen.exchange(false))
            writer->close(limits.finish);
    }

    // The end of one frame's handling on the queue.
    struct FrameDone {
        Core &core;
        FrameQueue &spares;
        VideoFrame &frame;
        FrameDone(Core &core, FrameQueue &spares, VideoFrame &frame)
            : core(core), spares(spares), frame(frame) {}
        FrameDone(const FrameDone &) = delete;
        FrameDone &operator=(const FrameDone &) = delete;
        ~FrameDone() {
            spares.recycle(std::move(frame.data)); // the writer is done with the picture
            ++core.framesSeen;
            {
                std::lock_guard guard(core.pumpLock);
                core.frameInFlight = false;
            }
            core.pumpWake.notify_all();
        }
    };

    // The pump thread: one frame at a time goes to the queue; while it waits there, new frames
    // stay in the frame source's queue of six, which drops what comes on top.
    void pumpFrames() {
        FrameQueue &source = frames->frames();
        for (;;) {
            {
                std::unique_lock guard(pumpLock);
                pumpWake.wait(guard, [this] { return pumpStop || !frameInFlight; });
                if (pumpStop)
                    return;
            }
            std::optional<VideoFrame> frame = source.waitPop(100ms);
            if (!frame) {
                if (source.isClosed())
                    return;
                continue;
            }
            {
                std::lock_guard guard(pumpLock);
                frameInFlight = true;
            }
            queue.post([this, spares = &source, f = std::move(*frame)]() mutable {
                // However the handling ends, a throw included (an encoder out of memory), the
                // picture goes back and the pump hands over the next one.
                const FrameDone done{*this, *spares, f};
                onFrame(f);
            });
        }
    }

    // --- on the queue ---------------------------------------------------------------------------

    // A buffer stamped far from now comes from a broken clock: handed to the mixer, it would make it
    // pay out silence up to there (or start the session hours away).
    bool stampFits(Clock::time_point at, const char *what) {
        const Clock::time_point n = now();
        const double off = seconds(at - n);
        if (off <= limits.maxStampAheadSec && -off <= limits.maxStampBehindSec)
            return true;
        if (!strayStampNoted) {
            strayStampNoted = true;
            Log::write(QStringLiteral("capture: dropped %1 stamped %2 s from now")
                           .arg(QString::fromLatin1(what), QString::number(off, 'f', 1)));
        }
        return false;
    }

    void onBlock(Side side, const SoundBlock &block) {
        if (finished || !writerOpen)
            return;
        if (!stampFits(block.at, "sound"))
            return;
        const std::vector<float> samples = monoSamples(block, side, resamplers);
        if (samples.empty())
            return;
        if (!start)
            start = block.at;
        if (!mixer.add(samples, seconds(block.at - *start), side))
            return;
        while (auto chunk = mixer.take(false))
            enqueue(std::move(*chunk));
        drain(false);
        const auto end = block.at + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(double(samples.size()) / Mixer::rate));
        last = last ? std::max(*last, end) : end;
    }

    void onFrame(const VideoFrame &frame) {
        if (finished || !writerOpen || !withVideo)
            return;
        std::optional<StreamConfig> cfg;
        {
            std::lock_guard guard(lock);
            cfg = config;
        }
        if (!cfg || !isCompleteFrame(frame, *cfg))
            return;
        const Clock::time_point at{std::chrono::duration_cast<Clock::duration>(frame.time)};
        if (!stampFits(at, "a picture"))
            return;
        if (!start)
            start = at;
        if (!writer->readyForVideo())
            return; // dropped, as when the encoder is busy
        const double s = seconds(at - *start);
        if (writer->writeVideo(frame, s))
            noteWritten(s);
        last = last ? std::max(*last, at) : at;
        checkWriter();
    }

    void noteWritten(double s) {
        written = std::max(written, s);
        writtenSoFar = written;
        if (written >= nextRoomCheck) {
            nextRoomCheck = written + limits.roomCheckSec;
            checkRoom();
        }
    }

    // A disk about to be full ends the recording while its end and its record still fit.
    void checkRoom() {
        if (brokenRaised || finished)
            return;
        const std::optional<qint64> free = freeBytes(url);
        if (!free || *free >= limits.keepFreeBytes)
            return;
        Log::write(QStringLiteral("capture: %1 bytes left on the disk, under the %2 kept free; the "
                                  "recording ends after %3 s")
                       .arg(*free)
                       .arg(limits.keepFreeBytes)
                       .arg(qint64(std::trunc(written))));
        raiseBroken(CaptureBreak::diskFull);
    }

    // Mixed sound joins the sound waiting for the writer; beyond the limit the oldest goes.
    void enqueue(Mixer::Chunk chunk) {
        if (!start)
            return;
        waitingSamples += std::int64_t(chunk.samples.size());
        waiting.push_back(std::move(chunk));
        const auto cap = std::int64_t(limits.maxWaitingSec * Mixer::rate);
        while (waitingSamples > cap && waiting.size() > 1) {
            waitingSamples -= std::int64_t(waiting.front().samples.size());
            waiting.pop_front();
            lost = true;
            if (!droppingOldest) {
                droppingOldest = true;
                Log::write(QStringLiteral("capture: the writer is behind by more than %1 s of sound; the "
                                          "oldest is dropped")
                               .arg(limits.maxWaitingSec));
            }
        }
    }

    // Hands waiting sound to the writer while it takes it. At the end (`final`) a busy writer is
    // waited for in 5 ms steps, up to the drain bound; what is left then is dropped.
    void drain(bool final) {
        const auto deadline = Clock::now() + limits.drain;
        while (!waiting.empty()) {
            if (writer->failed()) {
                waiting.clear(); // a failed writer never takes anything again (the failure is logged)
                waitingSamples = 0;
                lost = true;
                break;
            }
            if (writer->readyForAudio()) {
                Mixer::Chunk chunk = std::move(waiting.front());
                waiting.pop_front();
                waitingSamples -= std::int64_t(chunk.samples.size());
                if (writer->writeAudio(chunk.samples, chunk.firstSample))
                    noteWritten(double(chunk.firstSample + std::int64_t(chunk.samples.size())) / Mixer::rate);
                mixer.recycle(std::move(chunk.samples)); // the next take fills this buffer again
                checkWriter();
                continue;
            }
            if (!final)
                return;
            if (Clock::now() >= deadline) {
                Log::write(QStringLiteral("capture: the writer did not take the last %1 s of sound within %2 "
                                          "ms; it is dropped")
                               .arg(QString::number(double(waitingSamples) / Mixer::rate, 'f', 1))
                               .arg(limits.drain.count()));
                waiting.clear();
                waitingSamples = 0;
                lost = true;
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        if (waiting.empty())
            droppingOldest = false;
    }

    void checkWriter() {
        if (!failed && writer->failed())
            noteFailure();
    }

    // The first writer failure: one log line, and the recording is ended by its owner.
    void noteFailure() {
        failed = true;
        const qint64 secs = start && last ? qint64(std::trunc(seconds(*last - *start))) : 0;
        Log::write(QStringLiteral("writer failed after %1 s: %2")
                       .arg(secs)
                       .arg(writerError.isEmpty() ? QStringLiteral("unknown") : writerError));
        raiseBroken(writer->outOfRoom() ? CaptureBreak::diskFull : CaptureBreak::writeFailed);
    }

    // The sound server went away, or is still away: the recording goes on (the picture, and the
    // sound from the time the server is back: the mixer keeps the time between as silence) until
    // it has been away too long.
    void soundServerGone() {
        if (finished || brokenRaised)
            return;
        const Clock::time_point n = now();
        if (!soundGoneAt) {
            soundGoneAt = n;
            Log::write(QStringLiteral("capture: the sound server went away; waiting up to %1 s for it")
                           .arg(limits.soundServerBack.count() / 1000.0));
            return;
        }
        if (n - *soundGoneAt < limits.soundServerBack)
            return;
        Log::write(QStringLiteral("capture: the sound server did not come back within %1 s")
                       .arg(limits.soundServerBack.count() / 1000.0));
        raiseBroken(CaptureBreak::soundServerGone);
    }

    void soundServerBack() {
        if (!soundGoneAt)
            return;
        const double away = seconds(now() - *soundGoneAt);
        soundGoneAt.reset();
        if (finished)
            return;
        Log::write(
            QStringLiteral("capture: the sound server is back after %1 s; the sound is silent in between")
                .arg(QString::number(away, 'f', 1)));
    }

    void streamStopped(const QString &detail) {
        if (finished)
            return;
        Log::write(QStringLiteral("capture: the stream stopped: ") + detail);
        raiseBroken(CaptureBreak::streamStopped);
    }

    void raiseBroken(CaptureBreak why) {
        if (brokenRaised || finished)
            return;
        brokenRaised = true;
        OnBroken call;
        {
            std::lock_guard guard(lock);
            call = onBroken;
        }
        if (call)
            call(why);
    }

    double duration() const {
        // What the file holds: after a failed write, its whole fragments (the file is cut back to
        // them); the session's length, unless sound was lost on the way.
        if (failed)
            return std::min(written, writer->heldSec());
        if (lost)
            return written;
        return start && last ? std::max(0.0, seconds(*last - *start)) : 0.0;
    }

    // Ends the session: the last sound goes to the writer, the turns are closed, the file finished.
    // The turns end where the file does (a failed write cuts it back to its whole fragments).
    Result close() {
        if (finished) {
            const double length = duration();
            return {length, Turn::within(mixer.turns(), length)};
        }
        finished = true;
        while (auto chunk = mixer.take(true))
            enqueue(std::move(*chunk));
        if (writerOpen)
            drain(true);
        std::vector<Turn> turns = mixer.finish();
        if (writerOpen.exchange(false)) {
            writer->close(limits.finish);
            checkWriter();
        }
        const double length = duration();
        return {length, Turn::within(std::move(turns), length)};
    }
};

namespace {

// One operation's turn on the strand: taken once the operation before has finished, given up
// however this one leaves. The strand's lock is taken at both ends so that the order is plain to
// thread checkers too (the futures' own synchronisation is inside Qt).
class StrandTurn {
  public:
    explicit StrandTurn(Capture::Core &core) : core(core) {
        auto [earlier, promise] = core.enterStrand();
        before = earlier;
        mine = promise;
    }
    ~StrandTurn() {
        { std::lock_guard guard(core.strandLock); }
        mine->finish();
    }
    StrandTurn(const StrandTurn &) = delete;
    StrandTurn &operator=(const StrandTurn &) = delete;

    // Awaited before the operation does anything.
    QCoro::Task<void> taken() {
        co_await before;
        { std::lock_guard guard(core.strandLock); }
    }

  private:
    Capture::Core &core;
    QFuture<void> before;
    std::shared_ptr<QPromise<void>> mine;
};

QCoro::Task<void> beginOn(std::shared_ptr<Capture::Core> core, Capture::Target target,
                          std::optional<OwnApp> excluding) {
    StrandTurn turn(*core);
    co_await turn.taken();

    QList<ScreenDisplay> displays;
    {
        std::lock_guard guard(core->lock);
        if (core->begun || core->ended)
            throw CaptureError(QStringLiteral("the capture was begun or ended already"));
        core->begun = true;
        displays = core->displays;
    }
    const Capture::StreamConfig config = Capture::configuration(target, core->withVideo, displays);
    {
        std::lock_guard guard(core->lock);
        core->config = config;
        core->opening = Capture::Core::Opening::running;
    }
    if (!core->writer || !core->sound)
        throw CaptureError(QStringLiteral("the capture has no writer or no sound"));

    // The file and the screen stream: a hung disk or X server must not hold this thread.
    const qint64 ownPid = excluding ? excluding->pid : 0;
    Capture::Core *raw = core.get();
    const std::function<Capture::Core::Opened()> open = [keep = core, raw, config, target, ownPid] {
        return raw->openFileAndScreen(config, target, ownPid);
    };
    const std::function<bool()> release = [keep = core, raw] {
        raw->release();
        return true;
    };
    std::optional<Capture::Core::Opened> opened = co_await offThread(open, core->limits.open);
    if (!opened) {
        bool late = false;
        {
            std::lock_guard guard(core->lock);
            late = core->opening == Capture::Core::Opening::running;
            if (late)
                core->opening = Capture::Core::Opening::abandoned; // the worker releases what it opens
        }
        if (!late) // it finished just now
            co_await offThread(release, core->limits.streamStop);
        throw CaptureError(QStringLiteral("the file or the screen did not open within %1 ms")
                               .arg(core->limits.open.count()));
    }
    if (opened->error)
        throw CaptureError(*opened->error, opened->refusal);

    // The sound of both sides, onto the queue.
    SoundCapture::Handlers handlers;
    handlers.onBlock = [raw](Side side, SoundBlock block) { raw->onBlock(side, block); };
    handlers.onServerGone = [raw] { raw->soundServerGone(); };
    handlers.onServerBack = [raw] { raw->soundServerBack(); };
    std::optional<QString> soundError;
    try {
        co_await core->sound->start(core->queue, std::move(handlers));
    } catch (const std::exception &e) {
        soundError = QString::fromUtf8(e.what());
    }
    if (soundError) {
        co_await offThread(release, core->limits.streamStop);
        throw CaptureError(QStringLiteral("cannot record the sound: ") + *soundError);
    }
    {
        std::lock_guard guard(core->lock);
        core->soundStarted = true;
        core->running = true;
        core->aimed = Capture::aimedAt(target);
    }
}

QCoro::Task<void> aimOn(std::shared_ptr<Capture::Core> core, Capture::Target target,
                        std::optional<OwnApp> excluding) {
    StrandTurn turn(*core);
    co_await turn.taken();
    (void)excluding; // this process's windows stay masked as the stream began (the app is always the same)

    const Capture::Aimed wanted = Capture::aimedAt(target);
    QList<ScreenDisplay> displays;
    {
        std::lock_guard guard(core->lock);
        if (!core->running || core->aimed == wanted)
            co_return;
        displays = core->displays;
    }
    const PixelRect crop = Capture::crop(target, displays);
    if (core->withVideo) {
        auto handoff = std::make_shared<Handoff<bool>>();
        const FrameTarget frameTarget{wanted.kind == Capture::Aimed::Kind::window
                                          ? FrameTarget::Kind::window
                                          : FrameTarget::Kind::display,
                                      wanted.id, crop};
        settleWith(core->frames->aim(frameTarget), handoff);
        const QFuture<void> done = handoff->future();
        co_await finishedWithin(done, core->limits.reaim);
        const std::optional<bool> ok = handoff->take();
        if (!ok || !*ok)
            co_return; // the old aim stays; the next re-aim tries again
    }
    std::lock_guard guard(core->lock);
    if (core->config)
        core->config->sourceRect = crop;
    core->aimed = wanted;
}

QCoro::Task<Capture::Result> endOn(std::shared_ptr<Capture::Core> core) {
    StrandTurn turn(*core);
    co_await turn.taken();

    {
        std::lock_guard guard(core->lock);
        if (core->ended) {
            Capture::Result again = *core->ended;
            co_return again;
        }
        core->running = false; // an aim from now on does nothing
    }
    Capture::Core *raw = core.get();
    const std::function<bool()> stop = [keep = core, raw] {
        raw->stopStreams();
        return true;
    };
    const std::optional<bool> stopped = co_await offThread(stop, core->limits.streamStop);
    if (!stopped)
        Log::write(QStringLiteral("capture: the streams did not stop within %1 ms; the file is finished "
                                  "without them")
                       .arg(core->limits.streamStop.count()));

    auto handoff = std::make_shared<Handoff<Capture::Result>>();
    core->queue.post([raw, handoff] { handoff->give(raw->close()); });
    const auto bound = core->limits.drain + core->limits.finish + 1000ms;
    const QFuture<void> done = handoff->future();
    co_await finishedWithin(done, bound);
    std::optional<Capture::Result> result = handoff->take();
    if (!result) {
        Log::write(QStringLiteral("capture: the file was not finished within %1 ms; the recording ends "
                                  "without its turns")
                       .arg(bound.count()));
        result = Capture::Result{core->writtenSoFar.load(), {}};
    }
    std::lock_guard guard(core->lock);
    core->ended = result;
    co_return *result;
}

} // namespace

namespace {

// Every capture of the process, for an end that its owner cannot carry out. Never destroyed: that
// end may come from another thread while the process exits.
struct LiveCaptures {
    std::mutex lock;
    std::vector<std::weak_ptr<Capture::Core>> cores;
};

LiveCaptures &liveCaptures() {
    static auto *live = new LiveCaptures;
    return *live;
}

} // namespace

// The core goes on a thread of its own, whoever lets go of it last: stopping the streams and joining
// the queue never runs on the thread of an operation (the app's main thread).
Capture::Capture(QString url, bool withVideo, Parts parts, Limits limits, Now now)
    : core(new Core(std::move(url), withVideo, std::move(parts), limits, std::move(now)),
           [](Core *c) { std::thread([c] { delete c; }).detach(); }) {
    LiveCaptures &live = liveCaptures();
    std::lock_guard guard(live.lock);
    std::erase_if(live.cores, [](const std::weak_ptr<Core> &c) { return c.expired(); });
    live.cores.push_back(core);
}

void Capture::closeAllForExit(std::chrono::milliseconds bound) {
    std::vector<std::shared_ptr<Core>> cores;
    {
        LiveCaptures &live = liveCaptures();
        std::lock_guard guard(live.lock);
        for (const std::weak_ptr<Core> &c : live.cores)
            if (std::shared_ptr<Core> core = c.lock())
                cores.push_back(std::move(core));
    }
    struct Waiting {
        std::mutex lock;
        std::condition_variable done;
        std::size_t left = 0;
    };
    auto waiting = std::make_shared<Waiting>();
    waiting->left = cores.size();
    for (const std::shared_ptr<Core> &core : cores)
        core->queue.post([core, waiting] {
            if (!core->finished && core->writerOpen)
                Log::write(QStringLiteral("capture: the file is closed for the app's end"));
            core->close(); // a capture ended already gives its result again, touching nothing
            {
                std::lock_guard guard(waiting->lock);
                --waiting->left;
            }
            waiting->done.notify_all();
        });
    std::unique_lock guard(waiting->lock);
    waiting->done.wait_for(guard, bound, [&] { return waiting->left == 0; });
}

Capture::~Capture() {
    // A capture that was not ended is stopped and closed on a thread of its own, never here.
    std::thread([core = std::move(core)]() mutable {
        bool ended = false;
        {
            std::lock_guard guard(core->lock);
            ended = core->ended.has_value();
            core->running = false;
        }
        if (!ended) {
            core->stopStreams();
            core->queue.post([raw = core.get()] { raw->close(); });
        }
        core.reset();
    }).detach();
}

void Capture::setOnBroken(OnBroken onBroken) {
    std::lock_guard guard(core->lock);
    core->onBroken = std::move(onBroken);
}

void Capture::setDisplays(QList<ScreenDisplay> displays) {
    std::lock_guard guard(core->lock);
    core->displays = std::move(displays);
}

QCoro::Task<void> Capture::begin(Target target, std::optional<OwnApp> excluding) {
    return beginOn(core, std::move(target), std::move(excluding));
}

QCoro::Task<void> Capture::aim(Target target, std::optional<OwnApp> excluding) {
    return aimOn(core, std::move(target), std::move(excluding));
}

QCoro::Task<Capture::Result> Capture::end() {
    return endOn(core);
}

std::optional<Capture::Aimed> Capture::aimed() const {
    std::lock_guard guard(core->lock);
    return core->aimed;
}

const QString &Capture::url() const {
    return core->url;
}

bool Capture::withVideo() const {
    return core->withVideo;
}

std::optional<Capture::StreamConfig> Capture::config() const {
    std::lock_guard guard(core->lock);
    return core->config;
}

CaptureSize Capture::size(const Target &target) {
    if (const ScreenDisplay *d = target.displayOf())
        return captureSize(CaptureKind::display, d->frame.width, d->frame.height);
    return captureSize(CaptureKind::window, 0, 0);
}

PixelRect Capture::crop(const Target &target, const QList<ScreenDisplay> &displays) {
    const ScreenWindow *w = target.windowOf();
    if (!w)
        return {};
    const bool fullScreen = std::any_of(displays.begin(), displays.end(),
                                        [&](const ScreenDisplay &d) { return d.frame == w->frame; });
    const double bar = browserBarHeight(w->appId.value_or(QString()), fullScreen);
    if (bar > 0 && w->frame.height > 3 * bar)
        return {0, bar, w->frame.width, w->frame.height - bar};
    return {};
}

Capture::StreamConfig Capture::configuration(const Target &target, bool withVideo,
                                             const QList<ScreenDisplay> &displays) {
    StreamConfig c;
    if (withVideo) {
        const CaptureSize s = size(target);
        c.width = s.width;
        c.height = s.height;
        c.minimumFrameInterval = std::chrono::nanoseconds(1'000'000'000 / 15);
    } else {
        c.width = 2;
        c.height = 2;
        c.minimumFrameInterval = std::chrono::seconds(1);
    }
    static_assert(FrameQueue::capacity == 6, "the stream's queue depth");
    c.queueDepth = int(FrameQueue::capacity);
    c.sourceRect = crop(target, displays);
    return c;
}

Capture::Aimed Capture::aimedAt(const Target &target) {
    if (const ScreenWindow *w = target.windowOf())
        return {Aimed::Kind::window, w->id};
    return {Aimed::Kind::display, target.displayOf() ? target.displayOf()->id : 0};
}

void Capture::ignoreFileSizeSignal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

void Capture::settle() {
    core->queue.drain();
}

std::uint64_t Capture::framesSeen() const {
    return core->framesSeen.load();
}

std::shared_ptr<ICapture> CaptureFactory::make(const QString &videoPath, bool withVideo) {
    Capture::Parts parts;
    parts.sound = std::make_shared<PulseSoundCapture>();
    if (withVideo)
        parts.frames = std::make_shared<XcbFrameSource>();
    parts.writer = std::make_shared<FfmpegMovieWriter>();
    return std::make_shared<Capture>(videoPath, withVideo, std::move(parts));
}

} // namespace kalto
