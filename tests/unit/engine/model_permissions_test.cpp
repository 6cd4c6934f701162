// The Model's permission requests, the settings panes and the relaunch, on the fake harness.
#include "fakes/engine/ModelHarness.h"

#include <gtest/gtest.h>

namespace kalto {
namespace {

using Mic = IPermissions::Microphone;

// A launched model whose start-up is over and whose journal is empty. The screen is refused at
// launch so that start-up runs no screen check.
Model &launched(ModelHarness &h, Mic mic) {
    h.settings.setLoginItemSet(true);
    h.signIn->add(QStringLiteral("A"), ModelHarness::profile(QStringLiteral("A")));
    h.service->profiles[QStringLiteral("A")] = ModelHarness::profile(QStringLiteral("A"));
    h.permissions->mic = mic;
    h.permissions->screen = false;
    Model &m = h.launch();
    ModelHarness::settle();
    h.journal.clear();
    h.welcomes = 0;
    return m;
}

TEST(ModelPermissions, AllowMicrophoneAsksOnlyWhileUndecided) {
    struct Case {
        const char *name;
        Mic status;
        bool answer;
        QStringList journal;
        bool allowed;
    };
    const std::vector<Case> cases{
        // Already decided: the pane, even when the microphone is allowed; nothing is asked.
        {"allowed", Mic::authorized, true, {"permissions: pane Privacy_Microphone"}, true},
        {"refused", Mic::refused, true, {"permissions: pane Privacy_Microphone"}, false},
        // Undecided: the request, then the welcome window with the state after the answer.
        {"undecided, granted",
         Mic::notDetermined,
         true,
         {"permissions: request microphone", "welcome"},
         true},
        {"undecided, refused",
         Mic::notDetermined,
         false,
         {"permissions: request microphone", "welcome"},
         false},
    };
    for (const Case &c : cases) {
        ModelHarness h;
        Model &m = launched(h, c.status);
        h.permissions->micAnswer = c.answer;
        m.allowMicrophone();
        ModelHarness::settle();
        EXPECT_EQ(h.journal.entries(), c.journal) << c.name;
        EXPECT_EQ(m.micAllowed(), c.allowed) << c.name;
        EXPECT_FALSE(m.screenAsked()) << c.name;
    }
}

TEST(ModelPermissions, AllowScreenWhileRefusedAsksThenOpensThePane) {
    struct Case {
        const char *name;
        bool answer;
        QStringList journal;
    };
    const std::vector<Case> cases{
        {"refused again", false, {"permissions: request screen", "permissions: pane Privacy_ScreenCapture"}},
        // A yes that the preflight does not confirm yet (it takes a new process on some systems).
        {"granted", true, {"permissions: request screen"}},
    };
    for (const Case &c : cases) {
        ModelHarness h;
        Model &m = launched(h, Mic::authorized);
        h.permissions->screenAnswer = c.answer;
        int askedNotices = 0;
        QObject::connect(&m, &Model::screenAskedChanged, [&] { ++askedNotices; });
        m.allowScreen();
        ModelHarness::settle();
        EXPECT_EQ(h.journal.entries(), c.journal) << c.name;
        EXPECT_TRUE(m.screenAsked()) << c.name;
        EXPECT_EQ(askedNotices, 1) << c.name;
        EXPECT_FALSE(m.screenAllowed()) << c.name;
        EXPECT_FALSE(m.checkingScreen()) << c.name;
        EXPECT_TRUE(h.captures->made.empty()) << c.name;

        // Asked once, it stays asked, also when the screen is granted later.
        h.permissions->screen = true;
        m.refreshPermissions();
        EXPECT_TRUE(m.screenAsked()) << c.name;
    }
}

TEST(ModelPermissions, AllowScreenReopensTheGateAndChecksAgain) {
    ModelHarness h;
    Model &m = launched(h, Mic::authorized);
    // The screen refused a capture: the gate is closed and this version is unproven.
    h.screen->block();
    ASSERT_TRUE(h.screen->blocked());
    EXPECT_FALSE(m.screenChecked());
    h.journal.clear();
    h.welcomes = 0;

    h.permissions->screen = true;
    m.allowScreen();
    ModelHarness::settle();
    EXPECT_FALSE(h.screen->blocked());
    EXPECT_TRUE(m.screenAllowed());
    EXPECT_FALSE(m.screenAsked());
    EXPECT_TRUE(m.checkingScreen());
    ASSERT_EQ(h.captures->made.size(), 1u);
    EXPECT_FALSE(h.captures->made.front()->withVideo());
    EXPECT_EQ(h.welcomes, 0);

    // Half a second of filming, then the check passes.
    h.clock->advance(0.5);
    ModelHarness::settle();
    EXPECT_TRUE(m.screenChecked());
    EXPECT_TRUE(h.settings.screenChecked());
    EXPECT_FALSE(m.checkingScreen());
    EXPECT_EQ(h.welcomes, 1);
    EXPECT_TRUE(m.ready());
    EXPECT_FALSE(h.journal.entries().contains(QStringLiteral("permissions: request screen")));

    // Pressed again once proven: the check does not run a second time.
    m.allowScreen();
    ModelHarness::settle();
    EXPECT_EQ(h.captures->made.size(), 1u);
    EXPECT_FALSE(m.checkingScreen());
}

TEST(ModelPermissions, OpenSettingsOpensTheNamedPane) {
    ModelHarness h;
    Model &m = launched(h, Mic::authorized);
    m.openSettings(QStringLiteral("Privacy_ScreenCapture"));
    m.openSettings(QStringLiteral("Privacy_Microphone"));
    EXPECT_EQ(h.journal.entries(), (QStringList{"permissions: pane Privacy_ScreenCapture",
                                                "permissions: pane Privacy_Microphone"}));
}

TEST(ModelPermissions, RelaunchLogsStartsTheNewInstanceThenQuits) {
    ModelHarness h;
    Model &m = launched(h, Mic::authorized);
    m.onQuit = [&h] { h.journal.add(QStringLiteral("quit")); };
    m.relaunch();
    EXPECT_EQ(h.journal.entries(),
              (QStringList{"log: reopening for the screen permission", "permissions: relaunch", "quit"}));

    // Without a quit path bound, the new instance is still started (it waits for this one).
    h.journal.clear();
    m.onQuit = nullptr;
    m.relaunch();
    EXPECT_EQ(h.journal.entries(),
              (QStringList{"log: reopening for the screen permission", "permissions: relaunch"}));
}

} // namespace
} // namespace kalto
