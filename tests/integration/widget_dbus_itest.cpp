// The widget on a private session bus (run inside dbus-run-session): its intents reach a listener
// as signals, the app's "reload" makes it read the snapshot file again, and the program starts.
#include "BusListener.h"
#include "core/meetings/WidgetSnapshot.h"
#include "support/QtPrint.h"
#include "support/WaitFor.h"
#include "support/WidgetSamples.h"
#include "widget/model/Intents.h"
#include "widget/views/WidgetHost.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kalto;
using namespace kalto::widget;

namespace {

void ensureApp() {
    static QGuiApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "widget_dbus_itest";
        static char *argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    Q_UNUSED(app);
}

} // namespace

TEST(WidgetBus, StopIntentReachesTheApp) {
    ensureApp();
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run inside dbus-run-session";
    BusListener app(u"app"_qs, WidgetSnapshot::dbusInterface(),
                    {WidgetSnapshot::recordMember, WidgetSnapshot::stopMember});
    ASSERT_TRUE(app.connected);
    StopRecordingIntent().perform();
    ASSERT_TRUE(testkit::waitFor([&] { return app.messages.size() == 1; }));
    const QDBusMessage &m = app.messages.front();
    EXPECT_EQ(m.type(), QDBusMessage::SignalMessage);
    EXPECT_EQ(m.interface(), WidgetSnapshot::dbusInterface());
    EXPECT_EQ(m.member(), u"stop"_qs);
    EXPECT_EQ(m.path(), WidgetSnapshot::dbusPath());
    EXPECT_TRUE(m.arguments().isEmpty());
    EXPECT_EQ(m.interface() + u'.' + m.member(), WidgetSnapshot::stopNotification());

    RecordNowIntent().perform();
    ASSERT_TRUE(testkit::waitFor([&] { return app.messages.size() == 2; }));
    EXPECT_EQ(app.messages.back().member(), u"record"_qs);
    EXPECT_EQ(app.messages.back().interface() + u'.' + app.messages.back().member(),
              WidgetSnapshot::recordNotification());
}

TEST(WidgetBus, RequestsWithNobodyListeningStartNothing) {
    ensureApp();
    // Signals activate no service: sending with no app on the bus succeeds and has no effect.
    EXPECT_TRUE(sendRequest(WidgetSnapshot::recordMember));
    EXPECT_TRUE(sendRequest(WidgetSnapshot::stopMember));
}

TEST(WidgetBus, ReloadSignalMakesTheWidgetReadTheFileAgain) {
    ensureApp();
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const auto folder = WidgetSnapshot::groupFolder();
    ASSERT_TRUE(testkit::nothingSnapshot().write(folder));

    WidgetHost::Services services = WidgetHost::systemServices();
    services.place = testkit::samplePlace();
    services.openUrl = [](const QUrl &) { return true; };
    WidgetHost host(HostOptions{Family::large, Appearance::light, Rendering::fullColor, false},
                    std::move(services));
    ASSERT_TRUE(host.listenForReload(QDBusConnection::sessionBus()));
    host.start();
    EXPECT_EQ(host.model().state, State::nothingNext);

    // The app writes a new snapshot, then says "reload" from its own connection.
    ASSERT_TRUE(testkit::recordingSnapshot().write(folder));
    EXPECT_EQ(host.model().state, State::nothingNext); // nothing is read before the signal
    QSignalSpy reloaded(&host, &WidgetHost::reloaded);
    QDBusConnection appBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"app-reload"_qs);
    ASSERT_TRUE(appBus.send(QDBusMessage::createSignal(
        WidgetSnapshot::dbusPath(), WidgetSnapshot::dbusInterface(), WidgetSnapshot::reloadMember)));
    ASSERT_TRUE(testkit::waitFor([&] { return reloaded.count() == 1; }));
    EXPECT_EQ(host.model().state, State::recording);
    EXPECT_EQ(host.entry().snapshot, testkit::recordingSnapshot());

    // Other members of the interface are not a reload.
    ASSERT_TRUE(appBus.send(QDBusMessage::createSignal(
        WidgetSnapshot::dbusPath(), WidgetSnapshot::dbusInterface(), u"somethingElse"_qs)));
    QTest::qWait(300);
    EXPECT_EQ(reloaded.count(), 1);
    QDBusConnection::disconnectFromBus(appBus.name());
}

TEST(WidgetProgram, StartsAndRefusesUnknownSwitches) {
    ensureApp();
    QTemporaryDir data;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
    env.insert(u"QT_QUICK_BACKEND"_qs, u"software"_qs);
    env.insert(u"XDG_DATA_HOME"_qs, data.path());

    QProcess bad;
    bad.setProcessEnvironment(env);
    bad.start(QStringLiteral(KALTO_WIDGET_PROGRAM), {u"--family"_qs, u"huge"_qs});
    ASSERT_TRUE(bad.waitForFinished(20000));
    EXPECT_EQ(bad.exitCode(), 2);
    EXPECT_TRUE(bad.readAllStandardError().contains("usage: kalto-widget"));

    for (const QStringList &args : {QStringList{u"--family"_qs, u"large"_qs, u"--appearance"_qs, u"dark"_qs},
                                    QStringList{u"--gallery"_qs, u"--rendering"_qs, u"accented"_qs}}) {
        QProcess widget;
        widget.setProcessEnvironment(env);
        widget.start(QStringLiteral(KALTO_WIDGET_PROGRAM), args);
        ASSERT_TRUE(widget.waitForStarted(10000));
        // Still running after a while: the views loaded and the timeline runs.
        EXPECT_FALSE(widget.waitForFinished(1500)) << widget.readAllStandardError().toStdString();
        widget.terminate();
        widget.waitForFinished(10000);
        EXPECT_FALSE(widget.readAllStandardError().contains("did not load"));
    }
}
