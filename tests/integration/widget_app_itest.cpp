// The real kalto-recorder program and the widget's host side by side in a private session (a keyring
// on a private session bus, Xvfb, a PulseAudio daemon, the stand-in service): the widget's requests
// reach the app's Model over the bus, and the app's "reload" after each snapshot write reaches the
// widget, which then shows what the app is doing.
#include "PulseDaemon.h"
#include "core/meetings/WidgetSnapshot.h"
#include "engine/signin/Keychain.h"
#include "engine/signin/SignIn.h"
#include "engine/system/Settings.h"
#include "engine/system/SystemClock.h"
#include "support/SignInBrowser.h"
#include "widget/views/WidgetHost.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <Settle.h>
#include <StandInService.h>

#include <gtest/gtest.h>

#include <csignal>

using namespace kalto;
using namespace kalto::widget;

namespace {

QGuiApplication &app() {
    static QGuiApplication *made = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
        static int argc = 1;
        static char name[] = "widget_app_itest";
        static char *argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    return *made;
}

bool waitUntil(const std::function<bool()> &done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

QString appLog() {
    QFile file(qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/Kalto Recorder/Kalto Recorder.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

TEST(WidgetAndApp, RequestsReachTheAppsModelAndItsReloadsReachTheWidget) {
    app();
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under the keyring and X harnesses";
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "run under the X harness";
    auto pulse = test::PulseDaemon::start();
    ASSERT_TRUE(pulse);

    // One account signed in through the session's keyring, as the app does it, against the stand-in;
    // the app reads the same keyring and the same settings file.
    standin::Service service;
    ASSERT_TRUE(service.listen());
    {
        IniSettings settings;
        settings.store(QString::fromLatin1(Settings::apiBaseKey), service.base());
        settings.setScreenChecked(true);
        settings.setLoginItemSet(true);
    }
    {
        Keychain keychain;
        SystemClock clock;
        testkit::SignInBrowser browser;
        SignIn accounts(QUrl(service.base()), SignIn::Parts{.keychain = &keychain,
                                                            .clock = &clock,
                                                            .browser = &browser,
                                                            .limitWait = waitSeconds,
                                                            .activate = [] {}});
        const auto connected = standin::settle(accounts.connect());
        ASSERT_TRUE(connected.value) << "sign-in failed";
        standin::settle(accounts.loaded());
    }

    // The widget listens first, so it hears the app's first write.
    WidgetHost::Services services = WidgetHost::systemServices();
    services.openUrl = [](const QUrl &) { return true; };
    WidgetHost widget(HostOptions{Family::small, Appearance::light, Rendering::fullColor, false},
                      std::move(services));
    ASSERT_TRUE(widget.listenForReload(QDBusConnection::sessionBus()));
    widget.start();
    QSignalSpy reloaded(&widget, &WidgetHost::reloaded);

    QProcess recorder;
    QProcessEnvironment environment = pulse->environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    recorder.setProcessEnvironment(environment);
    recorder.setProcessChannelMode(QProcess::ForwardedChannels);
    recorder.start(QStringLiteral(KALTO_APP_PROGRAM), {});
    ASSERT_TRUE(recorder.waitForStarted(10000));

    // Ready: signed in, microphone and screen usable; the widget is told and leaves its set-up state.
    ASSERT_TRUE(waitUntil([&] { return widget.model().state != State::setUp; }, testkit::patienceMs))
        << appLog().toStdString();
    EXPECT_GE(reloaded.count(), 1);
    EXPECT_FALSE(service.received().isEmpty());

    // The widget's record button: the app records; its next write makes the widget show it.
    widget.runIntent(QStringLiteral("recordNow"));
    ASSERT_TRUE(waitUntil([&] { return widget.model().state == State::recording; }, testkit::patienceMs))
        << appLog().toStdString();
    const QString log = appLog();
    EXPECT_TRUE(log.contains(QStringLiteral("widget: ") + WidgetSnapshot::recordNotification()));
    EXPECT_TRUE(log.contains(QStringLiteral("start: other"))) << log.toStdString();

    // The widget's stop: the app's Model stops and saves; the widget no longer shows a recording.
    widget.runIntent(QStringLiteral("stopRecording"));
    ASSERT_TRUE(
        waitUntil([&] { return appLog().contains(QStringLiteral("stop: the widget's Stop and save")); },
                  testkit::patienceMs))
        << appLog().toStdString();
    EXPECT_TRUE(appLog().contains(QStringLiteral("widget: ") + WidgetSnapshot::stopNotification()));
    ASSERT_TRUE(waitUntil([&] { return widget.model().state != State::recording; }, testkit::patienceMs))
        << appLog().toStdString();
    EXPECT_NE(widget.model().state, State::setUp);

    ::kill(static_cast<pid_t>(recorder.processId()), SIGTERM);
    ASSERT_TRUE(recorder.waitForFinished(30000));
    EXPECT_EQ(recorder.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(recorder.exitCode(), 0);
}
