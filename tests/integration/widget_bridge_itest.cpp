// The app's widget bridge on a real session bus: the widget's "stop" reaches the Model, and a changed
// snapshot sends "reload" that another connection hears. Run under a private bus (dbus-run-session).
#include "app/widget/WidgetSync.h"
#include "fakes/engine/ModelHarness.h"
#include "integration/BusListener.h"
#include "support/Patience.h"

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kalto {
namespace {

// Runs the event loop until `done` holds or the test's patience has run out.
template <typename F> bool waitFor(F done) {
    QDeadlineTimer deadline(testkit::patienceMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(WidgetBridgeBus, StopReachesTheModelAndAWriteSendsReload) {
    ModelHarness h;
    h.settings.setScreenChecked(true);
    h.settings.setLoginItemSet(true);
    h.signIn->add(QStringLiteral("A"), ModelHarness::profile(QStringLiteral("A")));
    h.service->profiles[QStringLiteral("A")] = ModelHarness::profile(QStringLiteral("A"));
    Model &m = h.launch();
    ModelHarness::settle();
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "needs a session bus";

    BusListener widget(QStringLiteral("widget"), WidgetSnapshot::dbusInterface(),
                       {WidgetSnapshot::reloadMember});
    ASSERT_TRUE(widget.connected);

    QTemporaryDir dir;
    WidgetSync::Options options;
    options.clock = h.clock;
    options.folder = dir.filePath(QStringLiteral("group"));
    options.zone = h.zone;
    WidgetSync sync(m, options);
    ASSERT_TRUE(sync.listening());
    // The first write, at once, is announced.
    ASSERT_TRUE(waitFor([&] { return widget.messages.size() == 1; }));
    EXPECT_EQ(widget.messages[0].path(), WidgetSnapshot::dbusPath());

    // A change, written after the pause, is announced again.
    m.setLanguage(QStringLiteral("fr"));
    h.clock->advance(WidgetSync::interval);
    ASSERT_TRUE(waitFor([&] { return widget.messages.size() == 2; }));
    EXPECT_EQ(WidgetSnapshot::read(sync.folder())->language, QStringLiteral("fr"));

    // The widget's stop, sent from its own connection, stops the recording.
    h.startRecording(Model::noCall(), h.clock->now());
    h.logLines.clear();
    widget.bus.send(QDBusMessage::createSignal(WidgetSnapshot::dbusPath(), WidgetSnapshot::dbusInterface(),
                                               WidgetSnapshot::stopMember));
    ASSERT_TRUE(
        waitFor([&] { return h.logLines.contains(QStringLiteral("stop: the widget's Stop and save")); }));
    EXPECT_EQ(h.logLines.first(), QStringLiteral("widget: ") + WidgetSnapshot::stopNotification());
}

} // namespace
} // namespace kalto
