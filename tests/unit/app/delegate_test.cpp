#include "AppTestSupport.h"

#include "app/bar/RecordingBar.h"
#include "app/entry/AppDelegate.h"
#include "app/entry/AppParts.h"
#include "app/tray/ModelMenu.h"
#include "app/tray/TrayMenu.h"
#include "app/widget/WidgetSync.h"
#include "core/base/TimeText.h"
#include "engine/text/Language.h"
#include "engine/text/Log.h"
#include "fakes/engine/ModelHarness.h"
#include "support/FileSizeLimit.h"
#include "support/QtPrint.h"
#include "support/WaitFor.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace kalto;

namespace {

// A delegate on the model harness, with a shell that writes what it is asked into the journal and
// keeps the delayed runs for the test to let through.
struct DelegateRig {
    ModelHarness h;
    QuitGate quit{{.capturing = {}, .finishForQuit = {}, .keep = {}, .terminate = {}}};
    std::vector<std::pair<int, std::function<void()>>> delayed;
    std::unique_ptr<AppDelegate> delegate;

    DelegateRig() { testkit::guiApp(); }

    // Signed in with every permission: the model is ready once launched.
    void signIn() {
        h.settings.setScreenChecked(true);
        h.settings.setLoginItemSet(true);
        h.signIn->add(QStringLiteral("A"), ModelHarness::profile(QStringLiteral("A")));
        h.service->profiles[QStringLiteral("A")] = ModelHarness::profile(QStringLiteral("A"));
    }

    AppDelegate &make() {
        h.build();
        delegate = std::make_unique<AppDelegate>(
            h.model(), quit,
            AppDelegate::Shell{
                .showWindow =
                    [this](ShellWindowKind kind) {
                        h.journal.add(QStringLiteral("window: ") + shellWindowName(kind));
                        return true;
                    },
                .dockRule = [this] { h.journal.add(QStringLiteral("dock rule")); },
                .showBar = [this](const Phase &p) { h.journal.add(QStringLiteral("bar: ") + p.kind()); },
                .later = [this](int ms,
                                std::function<void()> run) { delayed.emplace_back(ms, std::move(run)); },
                .recordNow = [this] { h.journal.add(QStringLiteral("shell: record now")); },
                .afterLaunch = [this] { h.journal.add(QStringLiteral("after launch")); }});
        return *delegate;
    }
};

} // namespace

TEST(AppDelegate, StartsInOrderAndBindsTheCallbacks) {
    DelegateRig rig;
    AppDelegate &d = rig.make();
    d.start({QStringLiteral("kalto-recorder")});
    QStringList steps;
    for (const QString &entry : rig.h.journal.entries())
        if (entry == QStringLiteral("log: launched") || entry == QStringLiteral("watcher: start") ||
            entry.startsWith(QStringLiteral("window: ")) || entry == QStringLiteral("after launch"))
            steps.append(entry);
    // "launched" first; the callbacks are bound before the model's launch, so the model's own
    // welcome notice at start-up (nobody signed in) already shows the welcome window; then the
    // update hook and the widget bridge.
    EXPECT_EQ(steps, (QStringList{"log: launched", "watcher: start", "window: welcome", "after launch"}));
    EXPECT_EQ(rig.h.journal.with(QStringLiteral("log: ")).first(), QStringLiteral("launched"));

    rig.h.journal.clear();
    rig.h.model().onShowWelcome();
    rig.h.model().onShowSettings();
    rig.h.model().onShowHome(); // not ready: the welcome window instead
    rig.h.model().onIconHidden(true);
    rig.h.model().onPhase(Phase::saving(0.5));
    EXPECT_EQ(rig.h.journal.with(QStringLiteral("window: ")),
              (QStringList{"welcome", "settings", "welcome"}));
    EXPECT_EQ(rig.h.journal.with(QStringLiteral("dock rule")).size(), 1);
    EXPECT_EQ(rig.h.journal.with(QStringLiteral("bar: ")), QStringList{"saving"});
}

TEST(AppDelegate, SwitchesRunAtOnceOrThreeSecondsLater) {
    struct Case {
        bool ready;
        QStringList args;
        QStringList atOnce; // after the model's own notices of the launch
        QStringList later;
    };
    const std::vector<Case> cases = {
        {false, {"--settings"}, {"settings"}, {}},
        {false, {"--welcome"}, {"welcome"}, {}},
        // Not ready (nobody signed in): home gives way to welcome.
        {false, {"--home"}, {}, {"welcome"}},
        {true, {"--home"}, {}, {"home"}},
        {false, {"--settings", "--welcome"}, {"settings", "welcome"}, {}},
        {true, {"--welcome", "--settings"}, {"settings", "welcome"}, {}}, // the table's order, not the line's
        {false, {"--preview-bar"}, {}, {}},
        {false, {"--home=1", "-settings"}, {}, {}}, // whole arguments only
    };
    for (const Case &c : cases) {
        DelegateRig rig;
        if (c.ready)
            rig.signIn();
        AppDelegate &d = rig.make();
        d.start(QStringList{QStringLiteral("kalto-recorder")} + c.args);
        // The model's start-up asks for the welcome window exactly when it is not ready.
        const QStringList launch = c.ready ? QStringList{} : QStringList{"welcome"};
        EXPECT_EQ(rig.h.journal.with(QStringLiteral("window: ")), launch + c.atOnce)
            << c.args.join(' ').toStdString();
        const qsizetype before = rig.h.journal.with(QStringLiteral("window: ")).size();
        for (auto &[ms, run] : rig.delayed) {
            EXPECT_EQ(ms, 3000);
            run();
        }
        EXPECT_EQ(rig.h.journal.with(QStringLiteral("window: ")).mid(before), c.later)
            << c.args.join(' ').toStdString();
    }
}

TEST(AppDelegate, PreviewBarShowsThePhaseLater) {
    DelegateRig rig;
    AppDelegate &d = rig.make();
    d.start({QStringLiteral("kalto-recorder"), QStringLiteral("--preview-bar"), QStringLiteral("saved")});
    ASSERT_EQ(rig.delayed.size(), 1u);
    EXPECT_TRUE(rig.h.journal.with(QStringLiteral("bar: ")).isEmpty());
    rig.delayed.front().second();
    EXPECT_EQ(rig.h.journal.with(QStringLiteral("bar: ")), QStringList{QStringLiteral("saved")});
}

TEST(AppDelegate, LaterLaunchesAreRouted) {
    struct Case {
        bool ready;
        LaunchRequest request;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {false, {}, {"welcome"}},
        {true, {}, {"home"}},
        {false,
         {.urls = {"https://x", "kalto-recorder://home", "kalto-recorder://a"}, .action = {}},
         {"welcome"}},
        {true,
         {.urls = {"https://x", "kalto-recorder://home", "kalto-recorder://a"}, .action = {}},
         {"home"}},
        {true, {.urls = {"https://x", "Kalto-Recorder://home"}, .action = {}}, {}},
        {false, {.urls = {"https://x"}, .action = {}}, {}},
        {false, {.urls = {}, .action = DockAction::settings}, {"settings"}},
        {false, {.urls = {}, .action = DockAction::openApp}, {"welcome"}},
        {false, {.urls = {}, .action = DockAction::recordOrStop}, {"record now"}},
    };
    for (const Case &c : cases) {
        DelegateRig rig;
        if (c.ready)
            rig.signIn();
        AppDelegate &d = rig.make();
        d.start({QStringLiteral("kalto-recorder")});
        rig.h.journal.clear(); // the launch's own notices are another test's
        d.handle(c.request);
        EXPECT_EQ(rig.h.journal.with(QStringLiteral("window: ")) +
                      rig.h.journal.with(QStringLiteral("shell: ")),
                  c.expected)
            << launchArguments(c.request).join(' ').toStdString();
        if (c.ready && c.expected == QStringList{"home"}) {
            EXPECT_FALSE(rig.h.journal.with(QStringLiteral("api: upcoming")).isEmpty())
                << "home refreshes the model: " << rig.h.journal.entries().join('\n').toStdString();
        }
    }
}

// A first launch started for an app address (a click on the widget while the app is not running)
// or a launcher action does what a later launch would, as soon as the start-up knows the accounts.
TEST(AppDelegate, AFirstLaunchDoesWhatItWasStartedForOnceTheAccountsAreKnown) {
    struct Case {
        bool ready;
        QStringList args;
        QStringList atOnce;   // before the keyring answers
        QStringList expected; // once it has
    };
    const std::vector<Case> cases = {
        {true, {"kalto-recorder://home"}, {}, {"home"}},
        {true, {"https://x", "kalto-recorder://home", "kalto-recorder://a"}, {}, {"home"}},
        {true, {"https://x"}, {}, {}},
        {true, {"--action", "open-app"}, {}, {"home"}},
        {true, {"--action", "record-or-stop"}, {}, {"record now"}},
        {true, {"--action", "settings"}, {}, {"settings"}},
        {true, {"kalto-recorder://home", "--action", "settings"}, {}, {"home", "settings"}},
        // "--settings" is a switch of the first launch: at once, and only once.
        {true, {"--settings"}, {"settings"}, {}},
        // A plain first launch (the login item, the launcher) opens nothing.
        {true, {}, {}, {}},
        // Nobody signed in: the welcome window stands for home (the start-up then shows it too).
        {false, {"kalto-recorder://home"}, {}, {"welcome", "welcome"}},
        {false, {}, {}, {"welcome"}},
    };
    for (const Case &c : cases) {
        const std::string name = c.args.join(' ').toStdString() + (c.ready ? " (ready)" : " (not ready)");
        DelegateRig rig;
        if (c.ready)
            rig.signIn();
        rig.h.signIn->holdKeyring();
        AppDelegate &d = rig.make();
        d.start(QStringList{QStringLiteral("kalto-recorder")} + c.args);
        ModelHarness::settle();
        auto asked = [&rig] {
            return rig.h.journal.with(QStringLiteral("window: ")) +
                   rig.h.journal.with(QStringLiteral("shell: "));
        };
        EXPECT_EQ(asked(), c.atOnce) << name;
        rig.h.signIn->keyringAnswers();
        ModelHarness::settle();
        EXPECT_EQ(asked(), c.atOnce + c.expected) << name;
        rig.h.journal.clear();
        for (auto &[ms, run] : rig.delayed)
            run();
        ModelHarness::settle();
        EXPECT_TRUE(asked().isEmpty()) << name << ": " << asked().join(' ').toStdString();
    }
}

// Whatever the order of a later launch's request and the start-up (before the accounts are read,
// at the instant they are, with the first launch's own request, after), the user sees what a launch
// after the start-up shows: home, and never the welcome window, whose guide would stay on its last
// step.
TEST(AppDelegate, ALaunchsRequestShowsWhatALaterLaunchWouldWhateverTheOrder) {
    enum class When { beforeTheAccounts, justBeforeTheDelegateHearsThem, justAfter, withTheFirstLaunch, afterStartUp };
    struct Order {
        const char *name;
        When when;
    };
    const std::vector<Order> orders = {
        {"before the start-up reads the accounts", When::beforeTheAccounts},
        {"as the accounts are read, before the delegate hears it", When::justBeforeTheDelegateHearsThem},
        {"as the accounts are read, after the delegate heard it", When::justAfter},
        {"at the instant of a first launch given the address", When::withTheFirstLaunch},
        {"after the start-up", When::afterStartUp},
    };
    const std::vector<std::pair<const char *, LaunchRequest>> requests = {
        {"plain", LaunchRequest{}},
        {"address", LaunchRequest{.urls = {"kalto-recorder://home"}, .action = {}}},
        {"open-app", LaunchRequest{.urls = {}, .action = DockAction::openApp}},
    };
    for (const Order &order : orders) {
        for (const auto &[kind, request] : requests) {
            const std::string name = std::string(order.name) + ", " + kind;
            DelegateRig rig;
            rig.signIn();
            rig.h.signIn->holdKeyring();
            AppDelegate &d = rig.make();
            if (order.when == When::justBeforeTheDelegateHearsThem)
                QObject::connect(&rig.h.model(), &Model::accountsKnown, &rig.h.model(),
                                 [&d, request] { d.handle(request); });
            QStringList args{QStringLiteral("kalto-recorder")};
            if (order.when == When::withTheFirstLaunch)
                args.append(QStringLiteral("kalto-recorder://home"));
            d.start(args);
            if (order.when == When::justAfter)
                QObject::connect(&rig.h.model(), &Model::accountsKnown, &rig.h.model(),
                                 [&d, request] { d.handle(request); });
            if (order.when == When::withTheFirstLaunch)
                d.handle(request);
            ModelHarness::settle();
            if (order.when == When::beforeTheAccounts) {
                d.handle(request);
                ModelHarness::settle();
            }
            // Nothing shows before the accounts are read.
            EXPECT_TRUE(rig.h.journal.with(QStringLiteral("window: ")).isEmpty()) << name;
            rig.h.signIn->keyringAnswers();
            ModelHarness::settle();
            ASSERT_TRUE(rig.h.model().ready()) << name;
            if (order.when == When::afterStartUp)
                d.handle(request);
            ModelHarness::settle();
            const QStringList windows = rig.h.journal.with(QStringLiteral("window: "));
            const QStringList expected(order.when == When::withTheFirstLaunch ? 2 : 1, QStringLiteral("home"));
            EXPECT_EQ(windows, expected) << name;
        }
    }
}

TEST(AppDelegate, RecordOrStopStopsWhileACaptureRuns) {
    DelegateRig rig;
    AppDelegate &d = rig.make();
    d.start({QStringLiteral("kalto-recorder")});
    rig.h.startRecording(Model::noCall(), rig.h.clock->now());
    d.dockAction(DockAction::recordOrStop);
    EXPECT_TRUE(rig.h.journal.with(QStringLiteral("shell: ")).isEmpty());
    EXPECT_TRUE(rig.h.journal.with(QStringLiteral("log: stop: Stop and save")).size() == 1)
        << rig.h.journal.with(QStringLiteral("log: ")).join('\n').toStdString();
    ModelHarness::settle();
}

TEST(AppDelegate, QuitDuringARecordingWaitsForTheModel) {
    DelegateRig rig;
    AppDelegate &d = rig.make();
    d.start({QStringLiteral("kalto-recorder")});
    rig.h.startRecording(Model::noCall(), rig.h.clock->now());
    EXPECT_EQ(rig.quit.request(QStringLiteral("menu")), QuitGate::Answer::later);
    EXPECT_TRUE(rig.quit.pending());
    // A second request while the model finishes is ignored.
    EXPECT_EQ(rig.quit.request(QStringLiteral("SIGTERM")), QuitGate::Answer::ignored);
    ModelHarness::settle();
    EXPECT_FALSE(rig.h.journal.with(QStringLiteral("capture: ")).isEmpty());
}

// The service confirmed a save whose saved mark the disk refused: a quit with nothing recording
// writes it all the same, so the next launch finds the recording saved and never sends it again.
TEST(AppDelegate, AQuitWithNothingRecordingWritesTheSavedMarksTheDiskRefused) {
    DelegateRig rig;
    rig.signIn();
    AppDelegate &d = rig.make();
    d.start({QStringLiteral("kalto-recorder")});
    ModelHarness::settle();
    const QString id = QStringLiteral("R1");
    rig.h.storeRecording(id, Recording::Status::failed, rig.h.clock->now().seconds() - 600, std::nullopt,
                         QStringLiteral("A"));
    RecordingStore &store = rig.h.model().store();
    const QString video = store.videoURL(id).toLocalFile();
    {
        QFile file(video);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(5000, 'v')), 5000);
    }
    // Larger than a file's write buffer, so the refusal comes at the write itself.
    ASSERT_EQ(store.update(id, [](Recording &r) { r.title = QString(40000, u'T'); }),
              RecordingStore::Outcome::written);
    rig.h.uploads->hold = true;
    rig.h.model().retry(id);
    {
        const test::WritesRefused refused;
        rig.h.uploads->release();
        ModelHarness::settle();
    }
    ASSERT_EQ(rig.h.journal.with(QStringLiteral("api: ready ")), QStringList{QStringLiteral("A M1")});
    ASSERT_NE(store.get(id)->status, Recording::Status::saved);
    ASSERT_FALSE(rig.h.model().capturing());

    EXPECT_EQ(rig.quit.request(QStringLiteral("SIGTERM")), QuitGate::Answer::now);
    const std::optional<Recording> after = store.get(id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, Recording::Status::saved);
    EXPECT_EQ(after->begun->meetingId, QStringLiteral("M1"));
    EXPECT_FALSE(QFile::exists(video));
}

TEST(AppDelegate, TheRelaunchQuitsThroughTheGateAfterTheRecording) {
    DelegateRig rig;
    AppDelegate &d = rig.make();
    d.start({QStringLiteral("kalto-recorder")});
    rig.h.startRecording(Model::noCall(), rig.h.clock->now());
    rig.h.journal.clear();
    rig.h.model().relaunch();
    EXPECT_EQ(rig.h.journal.with(QStringLiteral("permissions: ")), QStringList{QStringLiteral("relaunch")});
    // The gate was asked: the recording is finished before the process ends.
    EXPECT_TRUE(rig.quit.pending());
    EXPECT_EQ(rig.quit.request(QStringLiteral("menu")), QuitGate::Answer::ignored);
}

TEST(AppDelegate, DesktopNoticesReachTheModel) {
    DelegateRig rig;
    AppDelegate &d = rig.make();
    d.start({QStringLiteral("kalto-recorder")});
    EXPECT_TRUE(rig.h.model().screenAllowed());
    rig.h.permissions->screen = false;
    d.becameActive();
    EXPECT_FALSE(rig.h.model().screenAllowed());
}

TEST(ModelMenu, ReadsThePhaseAndFollowsTheModel) {
    testkit::guiApp();
    ModelHarness h;
    h.launch();
    EXPECT_EQ(menuState(h.model()).phase, MenuState::Phase::idle);
    const Date since = h.clock->now();
    h.startRecording(Model::noCall(), since);
    const MenuState state = menuState(h.model());
    EXPECT_EQ(state.phase, MenuState::Phase::recording);
    EXPECT_EQ(state.since, since);
    EXPECT_EQ(menuPhase(Phase::saving(0.2)), MenuState::Phase::saving);
    EXPECT_EQ(menuPhase(Phase::saved(QStringLiteral("m"), 3)), MenuState::Phase::saved);
    EXPECT_EQ(menuPhase(Phase::failed(QStringLiteral("r"), SaveError::failed)), MenuState::Phase::failed);

    TrayMenu tray;
    QObject context;
    const QLocale locale(QStringLiteral("en_CA"));
    followModel(h.model(), tray, context, locale, h.zone);
    const QString first = tray.icon().toolTip();
    EXPECT_FALSE(first.isEmpty());
    ASSERT_FALSE(tray.menu().actions().isEmpty());
    // The icon shows the recording; the clock is its tooltip, not a line of the menu.
    EXPECT_TRUE(tray.showsRecording());
    for (const QAction *action : tray.menu().actions())
        EXPECT_FALSE(action->text().contains(first)) << action->text().toStdString();
    const int rebuilds = tray.rebuilds();
    h.tick(5); // the recording clock moves: same menu, new texts
    EXPECT_NE(tray.icon().toolTip(), first);
    EXPECT_EQ(tray.rebuilds(), rebuilds);
}

// ---- the app put together, on the engine's fakes

namespace {

// The harness's fakes as the Model's deps (the harness makes no Model of its own here).
ModelDeps harnessDeps(ModelHarness &h) {
    ModelDeps deps;
    deps.clock = h.clock;
    deps.settings = &h.settings;
    deps.makeSignIn = [&h](const QUrl &base) -> std::shared_ptr<ISignIn> {
        h.signIn->setApiBase(base);
        return h.signIn;
    };
    deps.api = h.service->factory();
    deps.watcher = h.watcher;
    deps.browserTabs = h.tabs;
    deps.captures = h.captures;
    deps.targeting = h.targeting;
    deps.screenAccess = h.screen;
    deps.permissions = h.permissions;
    deps.urls = h.urls;
    deps.media = h.media;
    deps.upload = h.uploads->put();
    deps.recordingsFolder = h.recordingsFolder();
    deps.zone = h.zone;
    deps.defaultApiBase = QUrl(QStringLiteral("https://kalto.app"));
    return deps;
}

struct PartsRig {
    ModelHarness h;
    QTemporaryDir widgetDir;
    std::unique_ptr<AppParts> app;

    PartsRig() { testkit::guiApp(); }

    AppParts &make(QStringList arguments = {QStringLiteral("kalto-recorder")}) {
        WidgetSync::Options widget;
        widget.clock = h.clock;
        widget.folder = widgetDir.filePath(QStringLiteral("group"));
        widget.bus = QDBusConnection(QStringLiteral("kalto-no-bus")); // not connected
        widget.zone = h.zone;
        app = std::make_unique<AppParts>(
            AppParts::Options{.arguments = std::move(arguments),
                              .makeDeps = [this](std::shared_ptr<IMenuBarProbe>) { return harnessDeps(h); },
                              .widget = widget});
        return *app;
    }
    void signIn() {
        h.settings.setScreenChecked(true);
        h.settings.setLoginItemSet(true);
        h.signIn->add(QStringLiteral("A"), ModelHarness::profile(QStringLiteral("A")));
        h.service->profiles[QStringLiteral("A")] = ModelHarness::profile(QStringLiteral("A"));
    }
    // Signed in, started, and recording through the menu's record-now.
    AppParts &recording() {
        signIn();
        AppParts &parts = make();
        parts.start();
        ModelHarness::settle();
        parts.tray().onCommand(MenuCommand{MenuCommand::Op::recordNow, {}});
        ModelHarness::settle();
        EXPECT_TRUE(parts.model().capturing()) << h.journal.entries().join('\n').toStdString();
        return parts;
    }
};

} // namespace

TEST(AppParts, StartsTheShellAroundTheModelInOrder) {
    PartsRig rig;
    AppParts &app = rig.make();
    EXPECT_EQ(app.updater(), nullptr);
    EXPECT_EQ(app.widget(), nullptr);
    app.start();
    ModelHarness::settle();
    const QStringList logs = rig.h.journal.with(QStringLiteral("log: "));
    ASSERT_FALSE(logs.isEmpty());
    EXPECT_EQ(logs.first(), QStringLiteral("launched"));
    // Launched, then the update hook and the widget bridge, which wrote its first snapshot at once.
    EXPECT_EQ(rig.h.journal.with(QStringLiteral("watcher: start")).size(), 1);
    ASSERT_NE(app.updater(), nullptr);
    ASSERT_NE(app.widget(), nullptr);
    const std::optional<WidgetSnapshot> snapshot = WidgetSnapshot::read(app.widget()->folder());
    ASSERT_TRUE(snapshot);
    EXPECT_FALSE(snapshot->ready);
    // Nobody signed in: the model's own welcome notice reaches the shell, which makes the welcome
    // window.
    EXPECT_NE(app.windows().window(ShellWindowKind::welcome), nullptr);
    // The tray follows the model: with no label yet, the tooltip is the app's name.
    ASSERT_FALSE(app.tray().menu().actions().isEmpty());
    EXPECT_EQ(app.tray().icon().toolTip(), QStringLiteral("Kalto Recorder"));
}

TEST(AppParts, MenuCommandsAndLaterLaunchesReachTheModelAndTheWindows) {
    using Op = MenuCommand::Op;
    struct Case {
        const char *name;
        std::function<void(AppParts &)> act;
        std::function<bool(PartsRig &)> done;
    };
    auto journalHas = [](const QString &prefix) {
        return [prefix](PartsRig &rig) { return !rig.h.journal.with(prefix).isEmpty(); };
    };
    auto command = [](Op op, QString argument = {}) {
        return [op, argument](AppParts &app) { app.tray().onCommand(MenuCommand{op, argument}); };
    };
    const std::vector<Case> cases = {
        {"record now", command(Op::recordNow), journalHas(QStringLiteral("capture: begin"))},
        {"meetings page", command(Op::openMeetings),
         journalHas(QStringLiteral("open: https://kalto.app/meetings/A"))},
        {"a meeting", command(Op::open, QStringLiteral("m1")),
         journalHas(QStringLiteral("open: https://kalto.app/"))},
        {"settings", command(Op::showSettings),
         [](PartsRig &rig) { return rig.app->windows().window(ShellWindowKind::settings) != nullptr; }},
        {"home", command(Op::showHome),
         [](PartsRig &rig) { return rig.app->windows().window(ShellWindowKind::home) != nullptr; }},
        {"launcher's record-or-stop",
         [](AppParts &app) { app.handle(LaunchRequest{.urls = {}, .action = DockAction::recordOrStop}); },
         journalHas(QStringLiteral("capture: begin"))},
        {"launcher's settings",
         [](AppParts &app) { app.handle(LaunchRequest{.urls = {}, .action = DockAction::settings}); },
         [](PartsRig &rig) { return rig.app->windows().window(ShellWindowKind::settings) != nullptr; }},
        {"the widget's record",
         [](AppParts &app) { app.widget()->receive(WidgetSnapshot::recordNotification()); },
         journalHas(QStringLiteral("capture: begin"))},
    };
    for (const Case &c : cases) {
        PartsRig rig;
        rig.signIn();
        AppParts &app = rig.make();
        app.start();
        ModelHarness::settle();
        ASSERT_TRUE(app.model().ready()) << c.name;
        c.act(app);
        ModelHarness::settle();
        EXPECT_TRUE(c.done(rig)) << c.name << "\n" << rig.h.journal.entries().join('\n').toStdString();
    }
}

// The keys the tray menu shows beside its items work in each window of the app.
TEST(AppParts, TheMenusShortcutsWorkInEveryWindow) {
    PartsRig rig;
    rig.signIn();
    AppParts &app = rig.make();
    app.start();
    ModelHarness::settle();
    ASSERT_TRUE(app.model().ready());
    QQuickWindow *home = app.windows().make(ShellWindowKind::home);
    ASSERT_TRUE(home);
    EXPECT_FALSE(app.windows().window(ShellWindowKind::settings));
    QTest::keyClick(home, Qt::Key_Comma, Qt::ControlModifier);
    ModelHarness::settle();
    QQuickWindow *settings = app.windows().window(ShellWindowKind::settings);
    ASSERT_TRUE(settings) << "Ctrl+, in the home window opens the settings";
    EXPECT_TRUE(settings->isVisible());

    home->hide();
    QTest::keyClick(settings, Qt::Key_O, Qt::ControlModifier);
    ModelHarness::settle();
    EXPECT_TRUE(home->isVisible()) << "Ctrl+O in the settings window opens the app";

    // Keys the menu does not show go to the window as usual.
    QTest::keyClick(home, Qt::Key_W, Qt::ControlModifier);
    ModelHarness::settle();
    EXPECT_FALSE(app.quit().pending());

    // Quit from a window while recording: the same orderly quit as the menu's.
    app.tray().onCommand(MenuCommand{MenuCommand::Op::recordNow, {}});
    ModelHarness::settle();
    ASSERT_TRUE(app.model().capturing());
    QTest::keyClick(home, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(app.quit().pending());
}

// Not signed in, the menu shows neither "openApp" nor "settings": their keys do nothing; Quit's do.
TEST(AppParts, OnlyTheShortcutsShownWork) {
    PartsRig rig;
    AppParts &app = rig.make();
    app.start();
    ModelHarness::settle();
    ASSERT_FALSE(app.model().ready());
    EXPECT_FALSE(app.tray().runShortcut(QKeySequence(QStringLiteral("Ctrl+,"))));
    EXPECT_FALSE(app.tray().runShortcut(QKeySequence(QStringLiteral("Ctrl+O"))));
    EXPECT_FALSE(app.windows().window(ShellWindowKind::settings));
    EXPECT_FALSE(app.windows().window(ShellWindowKind::home));
    EXPECT_TRUE(app.tray().runShortcut(QKeySequence(QStringLiteral("Ctrl+Q"))));
}

// Under a window manager's title bar, the windows keep no room for a title bar of their own: their
// content starts at the look's padding less that room (home 44, settings 48, welcome 58, each - 28).
TEST(AppParts, TheWindowsContentStartsRightBelowTheTitleBar) {
    PartsRig rig;
    rig.signIn();
    AppParts &app = rig.make();
    app.start();
    ModelHarness::settle();
    struct Case {
        ShellWindowKind kind;
        const char *content;
        double top, bottom;
    };
    for (const Case &c :
         {Case{ShellWindowKind::home, "tree", 16, 20}, Case{ShellWindowKind::settings, "content", 20, 28},
          Case{ShellWindowKind::welcome, "content", 30, 28}}) {
        QQuickWindow *window = app.windows().make(c.kind);
        ASSERT_TRUE(window) << shellWindowName(c.kind).toStdString();
        QQuickItem *content = testkit::findItem(window->contentItem(), QString::fromLatin1(c.content));
        ASSERT_TRUE(content) << shellWindowName(c.kind).toStdString();
        EXPECT_EQ(content->y(), c.top) << shellWindowName(c.kind).toStdString();
        EXPECT_EQ(window->height(), qCeil(c.top + content->implicitHeight() + c.bottom))
            << shellWindowName(c.kind).toStdString();
    }
}

TEST(AppParts, AWindowShownOrTheMenuOpeningReadsThePermissionsAgain) {
    PartsRig rig;
    rig.signIn();
    AppParts &app = rig.make();
    app.start();
    ModelHarness::settle();
    ASSERT_TRUE(app.model().screenAllowed());
    rig.h.permissions->screen = false;
    app.tray().onAboutToShow();
    EXPECT_FALSE(app.model().screenAllowed());
    rig.h.permissions->screen = true;
    app.delegate().showSettings();
    EXPECT_TRUE(app.model().screenAllowed());
}

TEST(AppParts, TheBarFollowsThePhaseAndItsButtonsRunOnTheModel) {
    PartsRig rig;
    rig.signIn();
    AppParts &app = rig.make();
    app.start();
    ModelHarness::settle();
    EXPECT_EQ(app.bar(), nullptr);
    // A stop while nothing records is only logged.
    app.widget()->receive(WidgetSnapshot::stopNotification());
    EXPECT_TRUE(rig.h.journal.with(QStringLiteral("log: stop: ")).isEmpty());
    app.widget()->receive(WidgetSnapshot::recordNotification());
    ModelHarness::settle();
    ASSERT_TRUE(app.model().capturing()) << rig.h.journal.entries().join('\n').toStdString();
    ASSERT_NE(app.bar(), nullptr);
    EXPECT_EQ(app.bar()->phase().kind(), QStringLiteral("recording"));
    ASSERT_NE(app.bar()->window(), nullptr);
    EXPECT_TRUE(app.bar()->window()->isVisible());
    // The bar's first button while recording is the stop.
    app.bar()->press(0);
    ModelHarness::settle();
    EXPECT_EQ(rig.h.journal.with(QStringLiteral("log: stop: ")).size(), 1)
        << rig.h.journal.entries().join('\n').toStdString();
    EXPECT_FALSE(app.model().capturing());
}

// "--preview-bar NAME" shows the bar in one of its looks and changes nothing that anything else
// reads: the widget's snapshot, the recordings and the settings stay as they were, also after a quit.
TEST(AppParts, APreviewChangesNothingButTheBar) {
    const auto settingWrites = [](const MemorySettings &settings) {
        int writes = 0;
        for (const QString &key :
             {QString::fromLatin1(Settings::autoRecordKey), QString::fromLatin1(Settings::recordScreenKey),
              QString::fromLatin1(Settings::languageKey), QString::fromLatin1(Settings::apiBaseKey),
              QString::fromLatin1(Settings::skippedMeetingsKey),
              QString::fromLatin1(Settings::loginItemSetKey), Settings::screenCheckedKey()})
            writes += settings.writes(key);
        return writes;
    };
    const auto contents = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    for (const char *name : {"asking", "recording", "saving", "saved", "failed"}) {
        SCOPED_TRACE(name);
        PartsRig rig;
        rig.signIn();
        AppParts &app = rig.make(
            {QStringLiteral("kalto-recorder"), QStringLiteral("--preview-bar"), QString::fromLatin1(name)});
        app.start();
        ModelHarness::settle();
        ASSERT_TRUE(app.model().ready());
        const QString snapshotFile = QDir(*app.widget()->folder()).filePath(WidgetSnapshot::fileName);
        const QString snapshot = contents(snapshotFile);
        ASSERT_FALSE(snapshot.isEmpty());
        const QStringList records = QDir(rig.h.recordingsFolder()).entryList(QDir::Files);
        const int writes = settingWrites(rig.h.settings);

        // The switch waits its three seconds on the app's own timer.
        ASSERT_TRUE(testkit::waitFor(
            [&] { return app.bar() && app.bar()->window() && app.bar()->window()->isVisible(); }));
        EXPECT_EQ(app.bar()->phase().kind(), QString::fromLatin1(name));
        EXPECT_TRUE(app.model().phase().is<Phase::Idle>()) << app.model().phase().text().toStdString();
        // Past the widget bridge's pause between writes, on the Model's clock.
        for (int i = 0; i < 2 * static_cast<int>(WidgetSync::interval); ++i) {
            rig.h.clock->advance(1.0);
            app.model().tickClock();
            ModelHarness::settle();
        }
        EXPECT_EQ(contents(snapshotFile), snapshot);
        if (QString::fromLatin1(name) == QLatin1String("recording")) { // the bar's clock runs on
            EXPECT_EQ(app.bar()->content().value(QStringLiteral("text")).toString(), QStringLiteral("12:09"));
        }

        EXPECT_EQ(app.quit().request(QStringLiteral("SIGTERM")), QuitGate::Answer::now);
        ModelHarness::settle();
        EXPECT_EQ(contents(snapshotFile), snapshot);
        EXPECT_EQ(QDir(rig.h.recordingsFolder()).entryList(QDir::Files), records);
        EXPECT_EQ(settingWrites(rig.h.settings), writes);
        EXPECT_TRUE(rig.h.journal.with(QStringLiteral("capture: ")).isEmpty());
    }
}

TEST(AppParts, TheWidgetsStopEndsTheRecording) {
    PartsRig rig;
    AppParts &app = rig.recording();
    ASSERT_TRUE(app.model().capturing());
    app.widget()->receive(WidgetSnapshot::stopNotification());
    ModelHarness::settle();
    EXPECT_EQ(rig.h.journal.with(QStringLiteral("log: stop: the widget's Stop and save")).size(), 1);
    EXPECT_FALSE(app.model().capturing());
}

TEST(AppParts, QuitWhileRecordingWaitsForTheModelToFinish) {
    PartsRig rig;
    AppParts &app = rig.recording();
    ASSERT_TRUE(app.model().capturing());
    EXPECT_EQ(app.quit().request(QStringLiteral("SIGTERM")), QuitGate::Answer::later);
    EXPECT_TRUE(app.quit().pending());
    // A second request while the model finishes must not cut the recording short.
    EXPECT_EQ(app.quit().request(QStringLiteral("menu")), QuitGate::Answer::ignored);
    ModelHarness::settle();
    EXPECT_EQ(rig.h.journal.with(QStringLiteral("capture: end")).size(), 1);
    EXPECT_FALSE(app.model().capturing());
}

TEST(AppParts, RetryFromTheMenuOrTheBarSavesTheStoredRecordingAgain) {
    PartsRig rig;
    rig.signIn();
    AppParts &app = rig.make();
    app.start();
    ModelHarness::settle();
    // Stored after the start-up's pass over leftovers, as a failed save leaves it.
    rig.h.storeRecording(QStringLiteral("R1"), Recording::Status::failed, -600, std::nullopt,
                         QStringLiteral("A"), QStringLiteral("Standup"));
    // An unknown id does nothing.
    app.tray().onCommand(MenuCommand{MenuCommand::Op::retry, QStringLiteral("NO-SUCH-ID")});
    performBarAction(BarAction::retry, QStringLiteral("NO-SUCH-ID"), app.model());
    ModelHarness::settle();
    EXPECT_TRUE(app.model().phase().is<Phase::Idle>()) << app.model().phase().text().toStdString();
    EXPECT_EQ(app.bar(), nullptr);
    // The stored one is saved again: the save's phases reach the bar.
    QStringList phases;
    QObject::connect(&app.model(), &Model::phaseChanged, &app,
                     [&] { phases.append(app.model().phase().text()); });
    performBarAction(BarAction::retry, QStringLiteral("R1"), app.model());
    ModelHarness::settle();
    ASSERT_NE(app.bar(), nullptr);
    ASSERT_FALSE(phases.isEmpty());
    EXPECT_TRUE(phases.first().startsWith(QStringLiteral("saving"))) << phases.join(' ').toStdString();
}

TEST(AppParts, QuitWaitsForAStopStillEndingItsCapture) {
    PartsRig rig;
    rig.signIn();
    AppParts &app = rig.make();
    app.start();
    ModelHarness::settle();
    rig.h.captures->holdEnd = true;
    app.tray().onCommand(MenuCommand{MenuCommand::Op::recordNow, {}});
    ModelHarness::settle();
    ASSERT_TRUE(app.model().capturing());
    app.tray().onCommand(MenuCommand{MenuCommand::Op::stopAndSave, {}});
    ModelHarness::settle();
    // The capture is let go, its file still being finished.
    ASSERT_FALSE(app.model().capturing());
    ASSERT_TRUE(app.model().ending());
    EXPECT_EQ(app.quit().request(QStringLiteral("menu")), QuitGate::Answer::later);
    EXPECT_EQ(app.quit().request(QStringLiteral("SIGINT")), QuitGate::Answer::ignored);
    rig.h.captures->releaseAll();
    ModelHarness::settle();
    EXPECT_FALSE(app.model().ending());
}

TEST(AppParts, TheClosedMenuFollowsTheClockByTheMinuteAndEverythingElseAtOnce) {
    PartsRig rig;
    rig.signIn();
    AppParts &app = rig.make();
    app.start();
    ModelHarness::settle();
    // Start just after a whole minute.
    const double second = std::fmod(rig.h.clock->now().seconds(), 60.0);
    rig.h.clock->advance(60.0 - second + 0.5);
    app.model().tickClock();
    auto tick = [&](int seconds) {
        for (int i = 0; i < seconds; ++i) {
            rig.h.clock->advance(1.0);
            app.model().tickClock();
        }
    };
    int before = app.trayRefreshes();
    tick(30); // idle, the menu closed: the seconds alone make nothing
    EXPECT_EQ(app.trayRefreshes(), before);
    tick(30); // a new minute
    EXPECT_EQ(app.trayRefreshes(), before + 1);

    before = app.trayRefreshes();
    app.model().setLanguage(QStringLiteral("fr")); // anything else: at once
    EXPECT_EQ(app.trayRefreshes(), before + 1);
    QStringList texts;
    for (const QAction *action : app.tray().menu().actions())
        texts.append(action->text());
    EXPECT_TRUE(texts.contains(Language::text(QStringLiteral("openApp")))) << texts.join('|').toStdString();

    before = app.trayRefreshes();
    app.tray().onAboutToShow(); // opening: at once
    EXPECT_EQ(app.trayRefreshes(), before + 1);

    // While recording, the menu's "recordingFor" line runs with the clock: every second.
    app.tray().onCommand(MenuCommand{MenuCommand::Op::recordNow, {}});
    ModelHarness::settle();
    ASSERT_TRUE(app.model().capturing());
    before = app.trayRefreshes();
    tick(3);
    EXPECT_GE(app.trayRefreshes(), before + 3);
    const QString clock =
        clockText(app.model().now().secondsSince(app.model().phase().as<Phase::Recording>()->since));
    EXPECT_EQ(app.tray().icon().toolTip(), clock);
    EXPECT_TRUE(app.tray().showsRecording());
    QStringList lines;
    for (const QAction *action : app.tray().menu().actions())
        lines.append(action->text());
    EXPECT_EQ(lines.filter(clock).size(), 1) << lines.join('|').toStdString();
    EXPECT_TRUE(lines.contains(Language::format(QStringLiteral("recordingFor %@"), {clock})));
}
