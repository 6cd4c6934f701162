// Records a call the way the app does, through the engine's capture on this machine's sound server,
// X server and FFmpeg: a window, the main display, or sound only. Used by the capture tests (also to
// be killed mid-way) and by the capture's memory benchmark.
//
//   kalto-capture-record --out FILE [--seconds S] [--window ID] [--sound-only] [--exclude-pid PID]
//
// Prints "begun" once recording, then "ended <seconds> <turns>" and one "turn <who> <from> <to>" line
// per turn. Without --seconds it records until SIGINT or SIGTERM. Failures print "failed: <text>".
#include "engine/capture/Capture.h"
#include "engine/text/Log.h"
#include "platform/linux/XcbScreenContent.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace kalto;

namespace {

volatile std::sig_atomic_t stopRequested = 0;

struct Options {
    QString out;
    double seconds = 0;
    std::optional<quint32> window;
    bool soundOnly = false;
    qint64 excludePid = 0;
};

QCoro::Task<int> record(Options o) {
    Capture::ignoreFileSizeSignal();
    XcbScreenContent screen({});
    std::optional<CaptureTarget> target;
    QList<ScreenDisplay> displays;
    const ScreenContentReply reply = co_await screen.content(true);
    if (reply.content) {
        displays = reply.content->displays;
        if (o.window) {
            for (const ScreenWindow &w : reply.content->windows)
                if (w.id == *o.window)
                    target = CaptureTarget::window(w);
        } else if (auto main = reply.content->mainDisplay()) {
            target = CaptureTarget::display(*main);
        }
    } else if (o.soundOnly) {
        target = CaptureTarget::display(ScreenDisplay{}); // no screen is read
    }
    if (!target) {
        std::printf("failed: no such window or display (%s)\n", qPrintable(reply.detail));
        co_return 1;
    }

    CaptureFactory factory;
    std::shared_ptr<ICapture> capture = factory.make(o.out, !o.soundOnly);
    auto broken = std::make_shared<std::atomic<bool>>(false);
    capture->setOnBroken([broken](CaptureBreak) { *broken = true; }); // on the capture's queue
    capture->setDisplays(displays);
    std::optional<OwnApp> own;
    if (o.excludePid > 0)
        own = OwnApp{o.excludePid, {}};
    try {
        co_await capture->begin(*target, own);
    } catch (const std::exception &e) {
        std::printf("failed: %s\n", e.what());
        co_return 1;
    }
    std::printf("begun\n");
    std::fflush(stdout);

    // The main thread wakes as seldom as the app's (its clock ticks once a second): a finer poll
    // here would count as the capture's cost in the benchmarks. A stop signal is seen within a second.
    QTimer tick;
    tick.setSingleShot(true);
    tick.setTimerType(Qt::PreciseTimer);
    const auto started = std::chrono::steady_clock::now();
    const auto length = std::chrono::duration<double>(o.seconds);
    for (;;) {
        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (stopRequested || (o.seconds > 0 && elapsed >= length))
            break;
        auto wait = std::chrono::milliseconds(1000);
        if (o.seconds > 0)
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(length - elapsed));
        tick.start(wait);
        co_await qCoro(tick).waitForTimeout();
    }

    const CaptureResult result = co_await capture->end();
    std::printf("ended %s %zu\n", qPrintable(QString::number(result.durationSec, 'f', 3)),
                result.turns.size());
    for (const Turn &t : result.turns)
        std::printf("turn %s %s %s\n", qPrintable(sideText(t.who)), qPrintable(QString::number(t.from)),
                    qPrintable(QString::number(t.to)));
    if (*broken)
        std::printf("failed: the capture broke\n");
    std::fflush(stdout);
    co_return *broken ? 1 : 0;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--out")
            o.out = QString::fromLocal8Bit(next());
        else if (a == "--seconds")
            o.seconds = QString::fromLatin1(next()).toDouble();
        else if (a == "--window")
            o.window = quint32(std::strtoul(next(), nullptr, 0));
        else if (a == "--sound-only")
            o.soundOnly = true;
        else if (a == "--exclude-pid")
            o.excludePid = QString::fromLatin1(next()).toLongLong();
    }
    if (o.out.isEmpty()) {
        std::fprintf(stderr,
                     "usage: %s --out FILE [--seconds S] [--window ID] [--sound-only] [--exclude-pid PID]\n",
                     argv[0]);
        return 2;
    }
    Log::setFolder(QString()); // the log lines go to standard error instead
    Log::setObserver([](const QString &line) { std::fprintf(stderr, "log: %s\n", qPrintable(line)); });
    std::signal(SIGINT, [](int) { stopRequested = 1; });
    std::signal(SIGTERM, [](int) { stopRequested = 1; });
    return QCoro::waitFor(record(o));
}
