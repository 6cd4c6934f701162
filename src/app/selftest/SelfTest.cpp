#include "app/selftest/SelfTest.h"

#include "app/entry/SignalRelay.h"
#include "core/base/Checked.h"
#include "core/base/Text.h"
#include "core/service/SaveError.h"
#include "engine/calls/Targeting.h"
#include "engine/capture/Capture.h"
#include "engine/capture/ScreenAccess.h"
#include "engine/system/Settings.h"
#include "engine/system/SystemClock.h"
#include "engine/text/Log.h"
#include "platform/linux/FfmpegMovie.h"
#include "platform/linux/XcbScreenContent.h"

#include <QDir>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace kalto::selftest {

namespace {

// Whole pixels toward zero.
QString whole(double value) {
    return QString::number(checkedInt<qint64>(value).value_or(0));
}

QString size(const PixelRect &frame) {
    return whole(frame.width) + QChar(0x00D7) + whole(frame.height);
}

// The name of the window's program as X knows it: the class of WM_CLASS ("Chromium"), else its
// instance.
QString applicationName(const ScreenWindow &window) {
    if (!window.identity.wmClass.isEmpty())
        return Targeting::oneLine(window.identity.wmClass);
    if (!window.identity.wmInstance.isEmpty())
        return Targeting::oneLine(window.identity.wmInstance);
    return QStringLiteral("?");
}

QString turnText(const Turn &turn) {
    return QStringLiteral("Turn(from: ") + text::shortestDecimal(turn.from) + QStringLiteral(", to: ") +
           text::shortestDecimal(turn.to) + QStringLiteral(", who: ") + sideText(turn.who) + u')';
}

// The call a browser recording would have: a Meet call in some browser, without its address.
Call browserCall() {
    return Call{CallApp::meet, std::nullopt, true, AudioOwner::browser()};
}

} // namespace

std::optional<Request> parse(const QStringList &arguments, const QString &currentFolder) {
    if (arguments.contains(QStringLiteral("--list-windows"))) {
        Request listing;
        listing.kind = Request::Kind::listWindows;
        return listing;
    }
    const qsizetype at = arguments.indexOf(QStringLiteral("--self-test"));
    if (at < 0 || at + 2 >= arguments.size())
        return std::nullopt;
    const std::optional<double> seconds = text::parseNumber(arguments[at + 1]);
    // parseNumber gives finite numbers only; a negative length is no length either.
    if (!seconds || !(*seconds >= 0))
        return std::nullopt;
    Request request;
    request.kind = Request::Kind::record;
    request.seconds = *seconds;
    request.file = QDir(currentFolder).absoluteFilePath(arguments[at + 2]);
    request.soundOnly = arguments.contains(QStringLiteral("--sound-only"));
    request.browser = arguments.contains(QStringLiteral("--browser"));
    request.switchAim = arguments.contains(QStringLiteral("--switch"));
    return request;
}

QString listingLine(const ScreenWindow &window) {
    const QString app =
        window.appId && !window.appId->isEmpty() ? Targeting::oneLine(*window.appId) : QStringLiteral("?");
    // A title is page text: a tab or a line break in it must not make columns or lines of its own.
    return app + u'\t' + size(window.frame) + u'\t' + Targeting::oneLine(window.title);
}

QString targetLine(const ScreenWindow &window) {
    return QStringLiteral("window: ") + applicationName(window) + u' ' + size(window.frame);
}

QString resultLine(const CaptureResult &result) {
    QStringList turns;
    for (const Turn &turn : result.turns)
        turns << turnText(turn);
    return QStringLiteral("recorded ") + text::shortestDecimal(result.durationSec) +
           QStringLiteral("s, turns: [") + turns.join(QStringLiteral(", ")) + u']';
}

QString fileLine(const std::optional<MovieInfo> &file) {
    const double seconds = file && std::isfinite(file->duration) ? file->duration : 0.0;
    const qsizetype tracks = file ? file->tracks.size() : 0;
    // Qt's fixed notation ignores the user's locale, as "%.1f" in the C locale would write it.
    return QStringLiteral("file: ") + QString::number(seconds, 'f', 1) + QStringLiteral(" s, ") +
           QString::number(tracks) + QStringLiteral(" tracks");
}

QString failureLine(const std::exception_ptr &error) {
    QString text = QStringLiteral("unknown error");
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const SaveFailure &failure) {
        text = saveErrorText(failure.error());
    } catch (const CaptureError &failure) {
        text = failure.detail();
    } catch (const Cancelled &) {
        text = QStringLiteral("interrupted");
    } catch (const std::exception &failure) {
        text = QString::fromUtf8(failure.what());
    } catch (...) {
    }
    return QStringLiteral("self-test failed: ") + Targeting::oneLine(text);
}

QCoro::Task<int> listWindows(Parts parts) {
    const ScreenContentReply reply = co_await parts.windows->content(true);
    // Without the screen, the list is empty.
    if (reply.content)
        for (const ScreenWindow &window : reply.content->windows)
            if (!window.title.isEmpty())
                parts.print(listingLine(window));
    co_return 0;
}

QCoro::Task<int> record(Request request, Parts parts) {
    std::exception_ptr error;
    try {
        const std::shared_ptr<ICapture> capture = parts.captures->make(request.file, !request.soundOnly);
        if (!capture)
            throw CaptureError(QStringLiteral("no capture"));
        const Call call = request.browser ? browserCall() : Targeting::manualCall();
        const TargetChoice choice = co_await parts.targeting->target(call);
        const ScreenWindow *window = choice.target.windowOf();
        if (window) {
            parts.print(targetLine(*window));
            // The capture needs the displays to tell a full-screen window from one with its toolbar.
            const std::optional<ScreenContent> content = co_await parts.screen->content(true);
            capture->setDisplays(content ? content->displays : QList<ScreenDisplay>());
        }
        co_await capture->begin(choice.target, choice.own);

        const double seconds = request.seconds;
        bool waited = false;
        if (window && request.switchAim) {
            const std::optional<ScreenContent> content = co_await parts.screen->content(true);
            if (content && !content->displays.isEmpty()) {
                const CaptureTarget screen = CaptureTarget::display(content->displays.first());
                co_await parts.clock->sleep(seconds / 3, parts.interrupt);
                co_await capture->aim(screen, choice.own);
                parts.print(QString::fromLatin1(switchedLine));
                co_await parts.clock->sleep(seconds / 3, parts.interrupt);
                co_await capture->aim(choice.target, choice.own);
                parts.print(QString::fromLatin1(switchedBackLine));
                co_await parts.clock->sleep(seconds / 3, parts.interrupt);
                waited = true;
            }
        }
        if (!waited)
            co_await parts.clock->sleep(seconds, parts.interrupt);

        const CaptureResult result = co_await capture->end();
        parts.print(resultLine(result));
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        parts.print(failureLine(error));
        co_return 1;
    }
    const std::optional<MovieInfo> file = parts.files->read(request.file);
    parts.print(fileLine(file));
    // A recording that cannot be read back is no passed test.
    co_return file ? 0 : 1;
}

std::optional<int> runIfAsked(const QStringList &arguments) {
    const std::optional<Request> request = parse(arguments.mid(1), QDir::currentPath());
    if (!request)
        return std::nullopt;
    // Nothing of the test goes to the app's log, and the user's defaults stay as they are (a screen
    // refusal closes only this run's gate).
    Log::setFolder(QString());
    MemorySettings settings;

    Parts parts;
    parts.windows = std::make_shared<XcbScreenContent>(windowAppIdResolver());
    auto screen = std::make_shared<ScreenAccess>(parts.windows, settings);
    parts.screen = screen;
    parts.targeting = std::make_shared<Targeting>(screen);
    parts.captures = std::make_shared<CaptureFactory>();
    parts.clock = std::make_shared<SystemClock>();
    parts.files = std::make_shared<FfmpegMovieReader>();
    parts.print = [](const QString &line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
        std::fflush(stdout);
    };
    // Ctrl-C or a termination request interrupts the wait in progress: the test fails.
    const CancelToken interrupt = parts.interrupt;
    const std::unique_ptr<SignalRelay> signals = SignalRelay::install({SIGINT, SIGTERM, SIGHUP});
    if (signals)
        QObject::connect(signals.get(), &SignalRelay::received, [interrupt](int) { interrupt.cancel(); });

    int code = 0;
    if (request->kind == Request::Kind::listWindows)
        code = QCoro::waitFor(listWindows(parts));
    else
        code = QCoro::waitFor(record(*request, parts));
    std::fflush(stdout);
    // After a failure a capture may still run on its own threads: the process ends here, without
    // tearing down what they use.
    if (code != 0)
        std::_Exit(code);
    return code;
}

} // namespace kalto::selftest
