// Records the screen and the sound of both sides into a recording file, the way a capture does:
// frames from the X frame source, sound regrouped by the writer, timestamps from the session start.
// Used by the recording tests (also to be killed mid-way) and by the recording benchmark.
//
//   kalto-screen-record --out FILE [--seconds S] [--window ID] [--sound-only] [--threads N] [--pulse]
//
// The sound is two generated tones; with --pulse it is the real sound of both sides from the pulse
// server (PULSE_SERVER or the user's): blocks converted to 48 kHz mono, laid on the recording's clock
// and mixed, on the capture's queue, then written here.
//
// Without --seconds it records until SIGINT or SIGTERM. Prints "recorded <seconds>" at the end, and
// "failed: <text>" for each failure.
#include "core/recordings/CaptureSize.h"
#include "core/sound/Mixer.h"
#include "platform/Resampler.h"
#include "platform/SerialQueue.h"
#include "platform/linux/FfmpegMovie.h"
#include "platform/linux/PulseSoundCapture.h"
#include "platform/linux/XcbFrameSource.h"
#include "platform/linux/XcbScreenContent.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace kalto;
using Clock = std::chrono::steady_clock;

namespace {

volatile std::sig_atomic_t stopRequested = 0;

// The real sound of both sides: captured blocks mixed on the capture's queue into chunks on the
// recording's 48 kHz clock, handed over to the thread that writes the file.
class PulseSound {
  public:
    explicit PulseSound(Clock::time_point start) : m_start(start) {}
    ~PulseSound() {
        m_capture.stop();
        m_queue.drain();
    }
    PulseSound(const PulseSound &) = delete;
    PulseSound &operator=(const PulseSound &) = delete;

    // Gives the error text when the capture cannot start.
    std::optional<QString> start() {
        auto task = [this]() -> QCoro::Task<QString> {
            try {
                co_await m_capture.start(m_queue, {[this](Side side, SoundBlock block) { add(side, block); },
                                                   [this] {
                                                       std::lock_guard guard(m_lock);
                                                       m_broken = true; // the sound server went away
                                                   },
                                                   {}});
            } catch (const SoundCaptureError &e) {
                co_return QString::fromUtf8(e.what());
            }
            co_return QString();
        };
        const QString error = QCoro::waitFor(task());
        if (!error.isEmpty())
            return error;
        return std::nullopt;
    }

    // The mixed chunks ready so far.
    std::deque<Mixer::Chunk> ready() {
        std::lock_guard guard(m_lock);
        return std::exchange(m_ready, {});
    }

    bool broken() {
        std::lock_guard guard(m_lock);
        return m_broken;
    }

    // Stops the capture and gives the rest of the mixed sound.
    std::deque<Mixer::Chunk> finish() {
        m_capture.stop();
        m_queue.drain();
        std::deque<Mixer::Chunk> rest = ready();
        while (auto chunk = m_mixer.take(true))
            rest.push_back(std::move(*chunk));
        return rest;
    }

  private:
    // On the queue.
    void add(Side side, const SoundBlock &block) {
        const std::vector<float> samples = monoSamples(block, side, m_resamplers);
        if (samples.empty())
            return;
        m_mixer.add(samples, std::chrono::duration<double>(block.at - m_start).count(), side);
        std::lock_guard guard(m_lock);
        while (auto chunk = m_mixer.take(false))
            m_ready.push_back(std::move(*chunk));
    }

    const Clock::time_point m_start;
    SerialQueue m_queue{QStringLiteral("record.sound")};
    PulseSoundCapture m_capture;
    Resamplers m_resamplers; // on the queue
    Mixer m_mixer;           // on the queue until finish()
    std::mutex m_lock;
    std::deque<Mixer::Chunk> m_ready; // under m_lock
    bool m_broken = false;            // under m_lock
};

} // namespace

int main(int argc, char **argv) {
    QString out;
    double seconds = 0;
    std::optional<quint32> window;
    bool soundOnly = false;
    int threads = 1;
    bool pulse = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--out")
            out = QString::fromLocal8Bit(next());
        else if (a == "--seconds")
            seconds = QString::fromLatin1(next()).toDouble();
        else if (a == "--window")
            window = quint32(std::strtoul(next(), nullptr, 0));
        else if (a == "--sound-only")
            soundOnly = true;
        else if (a == "--threads")
            threads = std::atoi(next());
        else if (a == "--pulse")
            pulse = true;
    }
    if (out.isEmpty()) {
        std::fprintf(
            stderr,
            "usage: %s --out FILE [--seconds S] [--window ID] [--sound-only] [--threads N] [--pulse]\n",
            argv[0]);
        return 2;
    }
    // The sound capture starts through the event loop of the application.
    std::unique_ptr<QCoreApplication> app;
    if (pulse)
        app = std::make_unique<QCoreApplication>(argc, argv);
    std::signal(SIGINT, [](int) { stopRequested = 1; });
    std::signal(SIGTERM, [](int) { stopRequested = 1; });
    // A file size limit must fail the write (and be reported), not end the process.
    std::signal(SIGXFSZ, SIG_IGN);

    const ScreenContentReply reply = XcbScreenContent::enumerate({}, true, {}, 0);
    if (!reply.content || !reply.content->mainDisplay()) {
        std::printf("failed: %s\n", qPrintable(reply.detail));
        return 1;
    }
    const ScreenDisplay display = *reply.content->mainDisplay();
    FrameTarget target{FrameTarget::Kind::display, display.id, {}};
    CaptureSize size = captureSize(CaptureKind::display, display.frame.width, display.frame.height);
    if (window) {
        target = {FrameTarget::Kind::window, *window, {}};
        size = captureSize(CaptureKind::window, 0, 0);
    }

    FfmpegMovieWriter writer;
    writer.videoThreads = threads;
    writer.onFailure = [](const QString &why) {
        std::printf("failed: %s\n", qPrintable(why));
        std::fflush(stdout);
    };
    if (auto error =
            writer.open(out, {!soundOnly, soundOnly ? 2 : size.width, soundOnly ? 2 : size.height})) {
        std::printf("failed: %s\n", qPrintable(*error));
        return 1;
    }

    XcbFrameSource frames;
    FrameSettings settings;
    settings.width = soundOnly ? 2 : size.width;
    settings.height = soundOnly ? 2 : size.height;
    settings.minimumInterval = soundOnly ? std::chrono::nanoseconds(std::chrono::seconds(1))
                                         : std::chrono::nanoseconds(1'000'000'000 / 15);
    if (auto error = frames.start(target, settings)) {
        std::printf("failed: %s\n", qPrintable(error->detail));
        return 1;
    }

    const Clock::time_point start = Clock::now();
    const auto startNs = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch());
    std::unique_ptr<PulseSound> sound;
    if (pulse) {
        sound = std::make_unique<PulseSound>(start);
        if (auto error = sound->start()) {
            std::printf("failed: %s\n", qPrintable(*error));
            frames.stop();
            writer.close(std::chrono::seconds(5));
            return 1;
        }
    }
    std::printf("started\n");
    std::fflush(stdout);

    qint64 samplesWritten = 0;
    double last = 0;
    bool soundFailed = false;
    // Writes mixed sound, up to the recording's length when one was given.
    auto writeMixed = [&](const std::deque<Mixer::Chunk> &chunks) {
        const qint64 limit = seconds > 0 ? qint64(seconds * MovieWriter::sampleRate) : -1;
        for (const Mixer::Chunk &c : chunks) {
            qint64 count = qint64(c.samples.size());
            if (limit >= 0)
                count = std::min(count, limit - c.firstSample);
            if (count <= 0)
                continue;
            writer.writeAudio(std::span<const float>(c.samples.data(), std::size_t(count)), c.firstSample);
            last = std::max(last, double(c.firstSample + count) / MovieWriter::sampleRate);
        }
    };
    std::vector<float> chunk;
    for (;;) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        bool done = stopRequested || (seconds > 0 && elapsed >= seconds);
        if (sound) {
            if (!soundFailed && sound->broken()) {
                std::printf("failed: the sound server went away\n");
                std::fflush(stdout);
                soundFailed = true;
                done = true;
            }
            writeMixed(done ? sound->finish() : sound->ready());
        }
        // Both sides of the sound, mixed: a tone for the guests and a quieter one for the host.
        const qint64 due = qint64((done && seconds > 0 ? seconds : elapsed) * MovieWriter::sampleRate);
        if (!sound && due > samplesWritten) {
            chunk.resize(std::size_t(due - samplesWritten));
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                const double t = double(samplesWritten + qint64(i)) / MovieWriter::sampleRate;
                chunk[i] = float(0.2 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 660 * t));
            }
            writer.writeAudio(chunk, samplesWritten);
            samplesWritten = due;
            last = std::max(last, double(samplesWritten) / MovieWriter::sampleRate);
        }
        if (done)
            break;
        while (auto frame = frames.frames().waitPop(std::chrono::milliseconds(20))) {
            if (frame->time < startNs)
                continue;
            const double at = std::chrono::duration<double>(frame->time - startNs).count();
            if (!soundOnly && writer.writeVideo(*frame, at))
                last = std::max(last, at);
            if (frames.frames().size() == 0)
                break;
        }
    }
    frames.stop();
    writer.close(std::chrono::seconds(5));
    std::printf("recorded %s\n", qPrintable(QString::number(last, 'f', 3)));
    return writer.failed() || soundFailed ? 1 : 0;
}
