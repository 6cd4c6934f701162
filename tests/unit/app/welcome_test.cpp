#include "app/welcome/WelcomeSteps.h"
#include "engine/system/Settings.h"
#include "engine/text/Language.h"

#include <gtest/gtest.h>

using namespace kalto;

namespace {

class WelcomeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Settings::setApp(&settings);
        settings.setLanguage("en");
    }
    void TearDown() override { Settings::setApp(nullptr); }
    MemorySettings settings;
};

QString t(const char *key) {
    return Language::text(QString::fromUtf8(key));
}

TEST_F(WelcomeTest, FreshInstallLeadsWithSigningIn) {
    const auto steps = welcomeSteps(WelcomeState{});
    EXPECT_EQ(steps[0], (WelcomeStep{1, false, true, t("stepConnect"), t("stepConnectBody"), "connectShort",
                                     "primary", true, 1.0, WelcomeAction::connect}));
    EXPECT_EQ(steps[1], (WelcomeStep{2, false, false, t("stepMic"), t("stepMicBody"), "allow", "secondary",
                                     false, 0.55, WelcomeAction::allowMicrophone}));
    EXPECT_EQ(steps[2], (WelcomeStep{3, false, false, t("stepScreen"), t("stepScreenBody"), "allow",
                                     "secondary", false, 0.55, WelcomeAction::allowScreen}));
    EXPECT_EQ(welcomeTitle(false), t("welcomeTitle"));
    EXPECT_EQ(welcomeBody(false), t("welcomeBody"));
    EXPECT_FALSE(showHiddenNotice(WelcomeState{}));
}

TEST_F(WelcomeTest, AccountStepFollowsConnectingAndTheProfile) {
    WelcomeState state;
    state.connecting = true;
    EXPECT_EQ(welcomeSteps(state)[0].buttonKey, "connecting");
    state = {};
    state.signedIn = true; // signed in before the profile came
    auto step = welcomeSteps(state)[0];
    EXPECT_TRUE(step.done);
    EXPECT_EQ(step.title, t("stepConnected"));
    EXPECT_EQ(step.detail, t("stepConnectBody"));
    Me me;
    me.app = "Acme";
    me.email = "ann@acme.test";
    state.me = me;
    EXPECT_EQ(welcomeSteps(state)[0].detail, Language::format("savesTo %@ %@", {"ann@acme.test", "Acme"}));
    me.you = "Ann";
    state.me = me;
    EXPECT_EQ(welcomeSteps(state)[0].detail, Language::format("savesTo %@ %@", {"Ann", "Acme"}));
    me.you.reset();
    me.email.reset();
    state.me = me;
    EXPECT_EQ(welcomeSteps(state)[0].detail, Language::format("savesTo %@ %@", {"", "Acme"}));
    // The microphone is next once signed in.
    step = welcomeSteps(state)[1];
    EXPECT_TRUE(step.next);
    EXPECT_EQ(step.buttonKind, "primary");
    EXPECT_TRUE(step.buttonEnabled);
    EXPECT_EQ(step.opacity, 1.0);
}

struct ScreenCase {
    bool allowed, checked, asked, checking;
    const char *detail; // null: none
    QString button;
    WelcomeAction action;
    bool done;
};

TEST_F(WelcomeTest, ScreenStepByPermissionCheckAndAsking) {
    const std::vector<ScreenCase> cases = {
        {false, false, false, false, "stepScreenBody", "allow", WelcomeAction::allowScreen, false},
        {false, false, true, false, "stepScreenReopenBody", "reopen", WelcomeAction::relaunch, false},
        {false, false, true, true, "stepScreenReopenBody", "checking", WelcomeAction::relaunch, false},
        {true, false, false, false, "stepScreenCheckBody", "allow", WelcomeAction::allowScreen, false},
        {true, false, true, true, "stepScreenCheckBody", "checking", WelcomeAction::allowScreen, false},
        {true, true, true, false, nullptr, "allow", WelcomeAction::allowScreen, true},
        {false, true, false, false, "stepScreenBody", "allow", WelcomeAction::allowScreen, false},
    };
    for (const ScreenCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.allowed << c.checked << c.asked << c.checking);
        WelcomeState state;
        state.signedIn = true;
        state.micAllowed = true;
        state.screenAllowed = c.allowed;
        state.screenChecked = c.checked;
        state.screenAsked = c.asked;
        state.checkingScreen = c.checking;
        const WelcomeStep step = welcomeSteps(state)[2];
        EXPECT_EQ(step.detail, c.detail ? t(c.detail) : QString());
        EXPECT_EQ(step.buttonKey, c.button);
        EXPECT_EQ(step.action, c.action);
        EXPECT_EQ(step.done, c.done);
        EXPECT_EQ(step.title, c.done ? t("stepScreenDone") : t("stepScreen"));
        EXPECT_TRUE(step.next);
    }
}

TEST_F(WelcomeTest, ReadyShowsAllSetAndTheHiddenIconNotice) {
    WelcomeState state;
    state.ready = true;
    EXPECT_EQ(welcomeTitle(true), t("allSetTitle"));
    EXPECT_EQ(welcomeBody(true), t("allSet"));
    EXPECT_FALSE(showHiddenNotice(state));
    state.iconHidden = true;
    EXPECT_TRUE(showHiddenNotice(state));
    state.ready = false;
    EXPECT_FALSE(showHiddenNotice(state));
}

TEST_F(WelcomeTest, TextsFollowTheLanguage) {
    settings.setLanguage("fr");
    const auto steps = welcomeSteps(WelcomeState{});
    EXPECT_EQ(steps[0].title, Language::text("stepConnect", "fr"));
    EXPECT_NE(steps[0].title, Language::text("stepConnect", "en"));
    EXPECT_EQ(welcomeTitle(false), Language::text("welcomeTitle", "fr"));
}

} // namespace
