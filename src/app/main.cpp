// kalto-recorder: the tray app.
#include "BuildSettings.h"
#include "app/entry/AppParts.h"
#include "app/entry/CommandLine.h"
#include "app/entry/DisplayCheck.h"
#include "app/entry/Interface.h"
#include "app/entry/QuitGate.h"
#include "app/entry/QuitWatchdog.h"
#include "app/entry/SelfTestHook.h"
#include "app/entry/SignalRelay.h"
#include "app/entry/SingleInstance.h"
#include "app/selftest/SelfTest.h"
#include "engine/text/Log.h"
#include "engine/text/QtMessages.h"
#include "platform/linux/FfmpegLog.h"

#include <QApplication>

#include <csignal>
#include <cstdio>

using namespace kalto;

int main(int argc, char *argv[]) {
    ignoreFileSizeSignal();
    // Made first, so it is the last to go: whatever of the way out hangs on a stopped X server (a
    // repaint, the windows' or the application's end), the app still ends in bounded time.
    QuitWatchdog watchdog;
    // FFmpeg's warnings and errors go to the app's log (nothing while the self-test runs, which
    // writes no log); its notices below that, and anything on standard error, are dropped.
    routeFfmpegLog([](const QString &line) { Log::write(line); });
    // Qt's own messages too, from the application object's making on: the app prints nothing on
    // standard error.
    Log::routeQtMessages();

    {
        QStringList raw;
        for (int i = 1; i < argc; ++i)
            raw.append(QString::fromLocal8Bit(argv[i]));
        if (selftest::parse(raw, QString())) {
            // Nothing of the self-test goes to the app's log, Qt's messages included.
            Log::setFolder(QString());
            // The self-test reads the screen through its own X connection, not Qt's: without any
            // display it must still start, to say that the screen cannot be read, instead of Qt
            // ending the process.
            if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                qputenv("QT_QPA_PLATFORM", "offscreen");
        } else if (const std::optional<QString> problem = displayProblem(raw)) {
            // Qt would abort here, with advice to reinstall: say plainly what is missing instead.
            std::fprintf(stderr, "%s\n", qPrintable(*problem));
            return 1;
        }
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kalto-recorder"));
    QApplication::setApplicationDisplayName(QStringLiteral("Kalto Recorder"));
    QApplication::setApplicationVersion(QString::fromLatin1(build::version));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(build::bundleId));
    // A tray app keeps running when its last window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList arguments = QApplication::arguments();
    if (const auto code = runSelfTestIfAsked(arguments))
        return *code;

    SingleInstance instance;
    switch (instance.claim(launchRequest(arguments.mid(1)))) {
    case SingleInstance::Role::first:
        break;
    case SingleInstance::Role::forwarded:
        return 0;
    case SingleInstance::Role::failed:
        std::fprintf(stderr, "kalto-recorder: another instance runs but does not answer\n");
        return 1;
    }

    prepareInterface();

    int code = 0;
    {
        AppParts app({.arguments = arguments, .makeDeps = {}, .widget = {}});
        // The signals ask to quit the way the menu's Quit does: a recording is finished first.
        auto signals = SignalRelay::install({SIGTERM, SIGINT, SIGHUP});
        if (signals) {
            QObject::connect(signals.get(), &SignalRelay::received, &app.quit(),
                             [&app](int signal) { app.quit().request(SignalRelay::nameOf(signal)); });
            signals->alsoNotify(watchdog.armFd()); // heard even while the main thread is stuck
        }
        QObject::connect(&app.quit(), &QuitGate::requested, &app, [&watchdog] { watchdog.arm(); });
        QObject::connect(&instance, &SingleInstance::requested, &app,
                         [&app](const LaunchRequest &request) { app.handle(request); });
        app.start();
        code = QApplication::exec();
    }
    // Lines queued just before the end still reach the file; the wait is bounded.
    Log::drain(std::chrono::seconds(1));
    return code;
}
