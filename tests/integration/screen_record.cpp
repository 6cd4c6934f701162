// Records the screen and generated sound of both sides into a recording file, the way a capture does:
// frames from the X frame source, sound regrouped by the writer, timestamps from the session start.
// Used by the recording tests (also to be killed mid-way) and by the recording benchmark.
//
//   kalto-screen-record --out FILE [--seconds S] [--window ID] [--sound-only] [--threads N]
//
// Without --seconds it records until SIGINT or SIGTERM. Prints "recorded <seconds>" at the end, and
// "failed: <text>" for each failure.
#include "core/CaptureSize.h"
#include "platform/linux/FfmpegMovie.h"
#include "platform/linux/XcbFrameSource.h"
#include "platform/linux/XcbScreenContent.h"

#include <QString>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace kalto;
using Clock = std::chrono::steady_clock;

namespace {

volatile std::sig_atomic_t stopRequested = 0;

} // namespace

int main(int argc, char **argv) {
    QString out;
    double seconds = 0;
    std::optional<quint32> window;
    bool soundOnly = false;
    int threads = 1;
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
    }
    if (out.isEmpty()) {
        std::fprintf(stderr,
                     "usage: %s --out FILE [--seconds S] [--window ID] [--sound-only] [--threads N]\n",
                     argv[0]);
        return 2;
    }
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
    std::printf("started\n");
    std::fflush(stdout);

    const Clock::time_point start = Clock::now();
    const auto startNs = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch());
    qint64 samplesWritten = 0;
    double last = 0;
    std::vector<float> chunk;
    for (;;) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const bool done = stopRequested || (seconds > 0 && elapsed >= seconds);
        // Both sides of the sound, mixed: a tone for the guests and a quieter one for the host.
        const qint64 due = qint64((done && seconds > 0 ? seconds : elapsed) * MovieWriter::sampleRate);
        if (due > samplesWritten) {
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
    return writer.failed() ? 1 : 0;
}
