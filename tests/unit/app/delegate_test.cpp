#include "AppTestSupport.h"

#include "app/entry/AppDelegate.h"
#include "app/tray/ModelMenu.h"
#include "app/tray/TrayMenu.h"
#include "engine/text/Log.h"
#include "fakes/engine/ModelHarness.h"

#include <QCoroSignal>

#include <gtest/gtest.h>

using namespace kalto;

namespace {

QString kindName(ShellWindowKind kind) {
    switch (kind) {
    case ShellWindowKind::welcome:
        return QStringLiteral("welcome");
    case ShellWindowKind::settings:
        return QStringLiteral("settings");
    case ShellWindowKind::home:
        return QStringLiteral("home");
    }
    return {};
}

// A delegate on the model harness, with a shell that writes what it is asked into the journal and
// keeps the delayed runs for the test to let through.
struct DelegateRig {
    ModelHarness h;
    QuitGate quit{{.capturing = {}, .finishForQuit = {}, .terminate = {}}};
    std::vector<std::pair<int, std::function<void()>>> delayed;
    std::unique_ptr<AppDelegate> delegate;

    DelegateRig() { testkit::guiApp(); }

    AppDelegate &make() {
        h.build();
        delegate = std::make_unique<AppDelegate>(
            h.model(), quit,
            AppDelegate::Shell{
                .showWindow =
                    [this](ShellWindowKind kind) {
                        h.journal.add(QStringLiteral("window: ") + kindName(kind));
                        return true;
                    },
                .dockRule = [this] { h.journal.add(QStringLiteral("dock rule")); },
                .showBar = [this](const Phase &p) { h.journal.add(QStringLiteral("bar: ") + p.kind()); },
                .later = [this](int ms,
                                std::function<void()> run) { delayed.emplace_back(ms, std::move(run)); },
                .recordNow = [this] { h.journal.add(QStringLiteral("shell: record now")); }});
        return *delegate;
    }
};

} // namespace

TEST(AppDelegate, DISABLED_StartsInOrderAndBindsTheCallbacks) {
    DelegateRig rig;
    AppDelegate &d = rig.make();
    d.start({QStringLiteral("kalto-recorder")});
    const QStringList logs = rig.h.journal.with(QStringLiteral("log: "));
    ASSERT_FALSE(logs.isEmpty());
    EXPECT_EQ(logs.first(), QStringLiteral("log: launched"));
    // The callbacks are the delegate's: the model's welcome shows the welcome window.
    rig.h.model().onShowWelcome();
    rig.h.model().onShowSettings();
    rig.h.model().onIconHidden(true);
    rig.h.model().onPhase(Phase::saving(0.5));
    EXPECT_EQ(rig.h.journal.with(QStringLiteral("window: ")) + rig.h.journal.with(QStringLiteral("dock")) +
                  rig.h.journal.with(QStringLiteral("bar: ")),
              (QStringList{"welcome", "settings", " rule", "saving"}));
}

TEST(AppDelegate, DISABLED_SwitchesRunAtOnceOrThreeSecondsLater) {
    struct Case {
        QStringList args;
        QStringList atOnce;
        QStringList later;
    };
    const std::vector<Case> cases = {
        {{"--settings"}, {"settings"}, {}},
        {{"--welcome"}, {"welcome"}, {}},
        // Not ready (nobody signed in): home gives way to welcome.
        {{"--home"}, {}, {"welcome"}},
        {{"--settings", "--welcome"}, {"settings", "welcome"}, {}},
        {{"--preview-bar"}, {}, {}},
    };
    for (const Case &c : cases) {
        DelegateRig rig;
        AppDelegate &d = rig.make();
        d.start(QStringList{QStringLiteral("kalto-recorder")} + c.args);
        EXPECT_EQ(rig.h.journal.with(QStringLiteral("window: ")), c.atOnce) << c.args.join(' ').toStdString();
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

TEST(AppDelegate, DISABLED_LaterLaunchesAreRouted) {
    struct Case {
        LaunchRequest request;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {{}, {"welcome"}},
        {{.urls = {"https://x", "kalto-recorder://home", "kalto-recorder://a"}, .action = {}},
         {"welcome"}},
        {{.urls = {"https://x"}, .action = {}}, {}},
        {{.urls = {}, .action = DockAction::settings}, {"settings"}},
        {{.urls = {}, .action = DockAction::openApp}, {"welcome"}},
        {{.urls = {}, .action = DockAction::recordOrStop}, {"record now"}},
    };
    for (const Case &c : cases) {
        DelegateRig rig;
        AppDelegate &d = rig.make();
        d.start({QStringLiteral("kalto-recorder")});
        d.handle(c.request);
        EXPECT_EQ(rig.h.journal.with(QStringLiteral("window: ")) +
                      rig.h.journal.with(QStringLiteral("shell: ")),
                  c.expected)
            << launchArguments(c.request).join(' ').toStdString();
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
    EXPECT_EQ(tray.menu().actions().first()->text(), first);
    const int rebuilds = tray.rebuilds();
    h.tick(5); // the recording clock moves: same menu, new texts
    EXPECT_NE(tray.icon().toolTip(), first);
    EXPECT_EQ(tray.menu().actions().first()->text(), tray.icon().toolTip());
    EXPECT_EQ(tray.rebuilds(), rebuilds);
}
