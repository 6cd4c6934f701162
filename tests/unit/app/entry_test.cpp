#include "app/entry/CommandLine.h"
#include "app/entry/DockRule.h"

#include <gtest/gtest.h>

using namespace kalto;

TEST(ShellSwitches, ReadsWholeArguments) {
    struct Case {
        QStringList arguments;
        ShellSwitches expected;
    };
    const QString program = QStringLiteral("/usr/bin/kalto-recorder");
    auto sw = [](std::optional<QString> preview, bool settings, bool welcome, bool home) {
        ShellSwitches s;
        s.previewBar = std::move(preview);
        s.settings = settings;
        s.welcome = welcome;
        s.home = home;
        return s;
    };
    const auto none = std::nullopt;
    const std::vector<Case> cases = {
        {{program}, sw(none, false, false, false)},
        {{program, "--preview-bar", "recording"}, sw("recording", false, false, false)},
        {{program, "--preview-bar"}, sw(none, false, false, false)}, // last argument: nothing scheduled
        {{program, "--preview-bar", "asking", "--preview-bar", "saved"}, sw("asking", false, false, false)},
        {{program, "--preview-bar", "unknown-name"}, sw("unknown-name", false, false, false)},
        {{program, "--settings", "--welcome"}, sw(none, true, true, false)},
        {{program, "--home"}, sw(none, false, false, true)},
        {{program, "--homes", "-home", "--Home", "settings"}, sw(none, false, false, false)}, // exactly
        {{program, "--preview-bar", "--home"}, sw("--home", false, false, true)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shellSwitches(c.arguments), c.expected) << c.arguments.join(' ').toStdString();
}

TEST(LaunchRequest, AddressesAndActions) {
    struct Case {
        QStringList arguments;
        QStringList urls;
        std::optional<DockAction> action;
    };
    const std::vector<Case> cases = {
        {{}, {}, {}},
        {{"kalto-recorder://home"}, {"kalto-recorder://home"}, {}},
        {{"kalto-recorder://home", "https://x.test/a"}, {"kalto-recorder://home", "https://x.test/a"}, {}},
        {{"--action", "record-or-stop"}, {}, DockAction::recordOrStop},
        {{"--action", "open-app"}, {}, DockAction::openApp},
        {{"--action", "settings"}, {}, DockAction::settings},
        {{"--action", "format-disk"}, {}, {}},
        {{"--action"}, {}, {}},
        {{"--preview-bar", "x:y", "--home"}, {}, {}}, // a switch's value is never an address
        {{"/tmp/a:b", "relative", "--home", "1:2"}, {}, {}},
        // A later launch with "--settings" opens the settings in the running app.
        {{"--settings"}, {}, DockAction::settings},
        {{"kalto-recorder://home", "--settings"}, {"kalto-recorder://home"}, DockAction::settings},
        {{"--action", "record-or-stop", "--settings"}, {}, DockAction::recordOrStop},
        {{"--settings", "--action", "record-or-stop"}, {}, DockAction::settings},
    };
    for (const Case &c : cases) {
        const LaunchRequest request = launchRequest(c.arguments);
        EXPECT_EQ(request.urls, c.urls) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(request.action, c.action) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(request.plainLaunch(), c.urls.isEmpty() && !c.action);
        EXPECT_EQ(launchRequest(launchArguments(request)), request);
    }
}

TEST(AppUrl, SchemeIsComparedExactly) {
    EXPECT_TRUE(isAppUrl("kalto-recorder://home"));
    EXPECT_TRUE(isAppUrl("kalto-recorder:anything?x=1"));
    // As written: Qt would lower-case the scheme, the comparison does not.
    EXPECT_FALSE(isAppUrl("KALTO-RECORDER://home"));
    EXPECT_FALSE(isAppUrl("kalto-recorders://home"));
    EXPECT_FALSE(isAppUrl("https://kalto-recorder/home"));
    EXPECT_EQ(firstAppUrl({"https://a", "kalto-recorder://home", "kalto-recorder://x"}), 1);
    EXPECT_EQ(firstAppUrl({"https://a"}), -1);
    EXPECT_EQ(firstAppUrl({}), -1);
}

TEST(DockRule, PolicyAfterWindowsCloseAndIconChanges) {
    using P = ActivationPolicy;
    const ShellWindow none{}, shown{true, false, true}, closing{true, true, true}, hidden{true, false, false};
    struct Case {
        std::vector<ShellWindow> windows;
        bool iconHidden;
        P current;
        std::optional<P> expected;
    };
    const std::vector<Case> cases = {
        // Closing home while settings shows: nothing changes.
        {{none, shown, closing}, false, P::regular, {}},
        // Closing the last window: tray-only again.
        {{none, hidden, closing}, false, P::regular, P::accessory},
        // ... unless the tray icon cannot be seen: the taskbar entry stays.
        {{none, hidden, closing}, true, P::regular, {}},
        // The icon comes back with no window shown: the entry goes.
        {{hidden, hidden, hidden}, false, P::regular, P::accessory},
        // The icon goes while no window shows: the app becomes regular.
        {{none, none, none}, true, P::accessory, P::regular},
        // Already what it should be: not set again.
        {{none, none, none}, false, P::accessory, {}},
        // A window that does not exist never counts, even if marked visible.
        {{{false, false, true}, none, none}, false, P::regular, P::accessory},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(dockRule(cases[i].windows, cases[i].iconHidden, cases[i].current), cases[i].expected) << i;
}

TEST(DockMenu, TitleAtBuildChoiceAtClick) {
    const auto idle = dockMenu(false);
    ASSERT_EQ(idle.size(), 3u);
    EXPECT_EQ(idle[0], (DockMenuItem{"openApp", DockAction::openApp}));
    EXPECT_EQ(idle[1], (DockMenuItem{"recordNow", DockAction::recordOrStop}));
    EXPECT_EQ(idle[2], (DockMenuItem{"settings", DockAction::settings}));
    EXPECT_EQ(dockMenu(true)[1].key, "stopAndSave");
    // Built while idle, a recording started before the click: the click stops and saves.
    EXPECT_EQ(dockChoice(idle[1].action, true), DockChoice::stopAndSave);
    EXPECT_EQ(dockChoice(DockAction::recordOrStop, false), DockChoice::recordNow);
    EXPECT_EQ(dockChoice(DockAction::openApp, true), DockChoice::showHome);
    EXPECT_EQ(dockChoice(DockAction::settings, false), DockChoice::showSettings);
    for (DockAction a : {DockAction::openApp, DockAction::recordOrStop, DockAction::settings})
        EXPECT_EQ(dockActionOf(dockActionName(a)), a);
}
