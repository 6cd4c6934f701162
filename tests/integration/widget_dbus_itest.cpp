// The widget on a private session bus (run inside dbus-run-session): its intents reach a listener
// as signals, the app's "reload" makes it read the snapshot file again, it takes the appearance a
// stand-in of the desktop's settings portal gives, and the program starts.
#include "BusListener.h"
#include "StandInPortal.h"
#include "core/meetings/WidgetSnapshot.h"
#include "support/QtPrint.h"
#include "support/WaitFor.h"
#include "support/WidgetSamples.h"
#include "widget/model/Intents.h"
#include "widget/views/DesktopAppearance.h"
#include "widget/views/WidgetHost.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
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

namespace {

WidgetHost::Services quietServices() {
    WidgetHost::Services services = WidgetHost::systemServices();
    services.place = testkit::samplePlace();
    services.openUrl = [](const QUrl &) { return true; };
    return services;
}

HostOptions smallIn(std::optional<Appearance> appearance) {
    return HostOptions{Family::small, appearance, Rendering::fullColor, false};
}

// Every SettingChanged heard on `bus`, from anyone; a widget's DesktopAppearance on the same
// connection has been handed each one before this has.
struct SettingSignals : BusListener {
    explicit SettingSignals(const QString &name)
        : BusListener(name, QString::fromLatin1(StandInPortal::interface), {u"SettingChanged"_qs}) {}
};

} // namespace

// The desktop's portal says dark, then light, then dark: the widget takes each, without waiting for
// the portal at its start. Repeated news, other settings and another client's signal that looks like
// the portal's change nothing. An appearance given on the command line is kept.
TEST(WidgetAppearance, TheHostFollowsTheDesktopsPortal) {
    ensureApp();
    StandInPortal portal(1);
    ASSERT_TRUE(portal.registered);
    SettingSignals widgetBus(u"widget-appearance"_qs);
    ASSERT_TRUE(widgetBus.connected);
    WidgetHost host(smallIn(std::nullopt), quietServices());
    WidgetHost forced(smallIn(Appearance::light), quietServices());
    QSignalSpy redraws(&host, &WidgetHost::appearanceChanged);
    QSignalSpy forcedRedraws(&forced, &WidgetHost::appearanceChanged);
    DesktopAppearance desktop(widgetBus.bus);
    ASSERT_TRUE(host.follow(desktop));
    EXPECT_FALSE(forced.follow(desktop));
    ASSERT_TRUE(desktop.start());
    EXPECT_EQ(host.appearance(), Appearance::light); // until the portal answers
    ASSERT_TRUE(testkit::waitFor([&] { return host.appearance() == Appearance::dark; }));
    EXPECT_EQ(portal.reads, 1);
    EXPECT_EQ(redraws.count(), 1);
    EXPECT_EQ(host.colors().value(u"background"_qs).value<QColor>(),
              WidgetColors::of(Appearance::dark).background);
    EXPECT_EQ(host.colors().value(u"ink"_qs).value<QColor>(), WidgetColors::of(Appearance::dark).ink);

    ASSERT_TRUE(portal.change(2));
    ASSERT_TRUE(testkit::waitFor([&] { return host.appearance() == Appearance::light; }));
    EXPECT_EQ(redraws.count(), 2);
    EXPECT_EQ(host.colors().value(u"background"_qs).value<QColor>(),
              WidgetColors::of(Appearance::light).background);

    // The same news again, and other settings that say 1.
    ASSERT_TRUE(portal.change(2));
    ASSERT_TRUE(portal.change(2));
    ASSERT_TRUE(portal.announce(u"org.freedesktop.appearance"_qs, u"contrast"_qs, 1));
    ASSERT_TRUE(portal.announce(u"org.gnome.desktop.interface"_qs, u"color-scheme"_qs, 1));
    // Another client of the bus sends the portal's signal, from the portal's path, saying dark. Its
    // one call to the bus after that comes back once the bus has passed the signal on.
    QDBusConnection impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"impostor"_qs);
    QDBusMessage fake =
        QDBusMessage::createSignal(QString::fromLatin1(StandInPortal::path),
                                   QString::fromLatin1(StandInPortal::interface), u"SettingChanged"_qs);
    fake << u"org.freedesktop.appearance"_qs << u"color-scheme"_qs << QVariant::fromValue(QDBusVariant(1u));
    ASSERT_TRUE(impostor.send(fake));
    ASSERT_TRUE(
        impostor.interface()->isServiceRegistered(QString::fromLatin1(StandInPortal::service)).value());
    ASSERT_TRUE(portal.announce(u"org.freedesktop.appearance"_qs, u"contrast"_qs, 0)); // the last one
    ASSERT_TRUE(testkit::waitFor([&] { return widgetBus.messages.size() == 7; }))
        << widgetBus.messages.size();
    EXPECT_EQ(widgetBus.messages.back().arguments().value(1).toString(), u"contrast"_qs);
    EXPECT_EQ(host.appearance(), Appearance::light);
    EXPECT_EQ(redraws.count(), 2);
    EXPECT_EQ(portal.reads, 1);
    QDBusConnection::disconnectFromBus(impostor.name());

    ASSERT_TRUE(portal.change(1));
    ASSERT_TRUE(testkit::waitFor([&] { return host.appearance() == Appearance::dark; }));
    EXPECT_EQ(redraws.count(), 3);
    EXPECT_EQ(forced.appearance(), Appearance::light);
    EXPECT_EQ(forcedRedraws.count(), 0);
}

// No portal on the bus: the widget is light once the bus has said so (an error for the read), and
// the same when the portal has no preference.
TEST(WidgetAppearance, WithoutAPortalOrAPreferenceTheHostIsLight) {
    ensureApp();
    for (const std::optional<uint> scheme :
         {std::optional<uint>(), std::optional<uint>(0u), std::optional<uint>(7u)}) {
        std::optional<StandInPortal> portal;
        if (scheme) {
            portal.emplace(*scheme);
            ASSERT_TRUE(portal->registered);
        }
        SettingSignals widgetBus(u"widget-no-preference"_qs);
        WidgetHost host(smallIn(std::nullopt), quietServices());
        QSignalSpy redraws(&host, &WidgetHost::appearanceChanged);
        DesktopAppearance desktop(widgetBus.bus);
        ASSERT_TRUE(host.follow(desktop));
        ASSERT_TRUE(desktop.start());
        if (portal) {
            ASSERT_TRUE(testkit::waitFor([&] { return portal->reads == 1; }));
        }
        // The answer to the read comes before the answer to a later call on the same connection,
        // and is taken with the events it leaves.
        EXPECT_EQ(widgetBus.bus.interface()
                      ->isServiceRegistered(QString::fromLatin1(StandInPortal::service))
                      .value(),
                  bool(portal));
        QCoreApplication::processEvents();
        EXPECT_EQ(host.appearance(), Appearance::light);
        EXPECT_EQ(redraws.count(), 0);
        // It still follows a portal that says dark.
        if (portal) {
            ASSERT_TRUE(portal->change(1));
            ASSERT_TRUE(testkit::waitFor([&] { return host.appearance() == Appearance::dark; }));
        }
    }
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
