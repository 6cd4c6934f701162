/*
 * Checks the welcome guide from its rules up to its window. The first tests fill a WelcomeState by
 * hand and compare the three steps, the headings and the hidden-icon notice computed from it. The
 * later ones bring a Model over fakes to a named stage, build the real QML window on it, and read
 * the items by object name, press their buttons or grab a picture. The last tests cover the
 * view-model without a window and the wordmark's choice between picture and text.
 */
#include "app/welcome/WelcomeSteps.h"
#include "engine/system/Settings.h"
#include "engine/text/Language.h"

#include <gtest/gtest.h>

using namespace kalto;

namespace {

// The settings are reached through a global pointer, so the fixture installs its own and clears it
// afterwards, before the member is destroyed.
class WelcomeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Settings::setApp(&settings);
        settings.setLanguage("en");
    }
    void TearDown() override { Settings::setApp(nullptr); }
    MemorySettings settings;
};

// Looks a key up in the current language, so expectations made with it follow setLanguage just as
// the code under test does.
QString t(const char *key) {
    return Language::text(QString::fromUtf8(key));
}

TEST_F(WelcomeTest, FreshInstallLeadsWithSigningIn) {
    const auto steps = welcomeSteps(WelcomeState{});
    // The values are, in order: number, done, next, title, detail, button key, button kind, button
    // enabled, opacity and action.
    EXPECT_EQ(steps[0], (WelcomeStep{1, false, true, t("stepConnect"), t("stepConnectBody"), "connectShort",
                                     "primary", true, 1.0, WelcomeAction::connect}));
    // A step whose turn has not come is dimmed to 0.55 and its button is secondary and disabled,
    // though it already knows its action.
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
    // Resets everything, so connecting does not linger into the signed-in cases.
    state = {};
    state.signedIn = true; // signed in before the profile came
    auto step = welcomeSteps(state)[0];
    EXPECT_TRUE(step.done);
    EXPECT_EQ(step.title, t("stepConnected"));
    // Without a profile there is no name or app to show, so the connect text stays under the new
    // title.
    EXPECT_EQ(step.detail, t("stepConnectBody"));
    Me me;
    me.app = "Acme";
    me.email = "ann@acme.test";
    state.me = me;
    // The account is named by its email here because the profile has no name yet; the name takes
    // over once it is set below.
    EXPECT_EQ(welcomeSteps(state)[0].detail, Language::format("savesTo %@ %@", {"ann@acme.test", "Acme"}));
    me.you = "Ann";
    state.me = me;
    EXPECT_EQ(welcomeSteps(state)[0].detail, Language::format("savesTo %@ %@", {"Ann", "Acme"}));
    me.you.reset();
    me.email.reset();
    state.me = me;
    // With neither name nor email the first place is left empty, and the app is still shown.
    EXPECT_EQ(welcomeSteps(state)[0].detail, Language::format("savesTo %@ %@", {"", "Acme"}));
    // The microphone is next once signed in.
    step = welcomeSteps(state)[1];
    EXPECT_TRUE(step.next);
    EXPECT_EQ(step.buttonKind, "primary");
    EXPECT_TRUE(step.buttonEnabled);
    EXPECT_EQ(step.opacity, 1.0);
}

// One row of the table below. The four flags come first, in the order allowed, checked, asked,
// checking.
struct ScreenCase {
    bool allowed, checked, asked, checking;
    const char *detail; // null: none
    QString button;
    WelcomeAction action;
    bool done;
};

// The step is done only when the screen is both allowed and checked. The last row shows that an
// old check does not count once the permission is gone. While a check runs only the button's text
// changes: compare the second and third rows.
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
        // Signing in and the microphone are settled in all rows, which makes the screen step the
        // next one.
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
        // Holds for the finished row too: next is not cleared when this last step is done.
        EXPECT_TRUE(step.next);
    }
}

TEST_F(WelcomeTest, ReadyShowsAllSetAndTheHiddenIconNotice) {
    WelcomeState state;
    state.ready = true;
    EXPECT_EQ(welcomeTitle(true), t("allSetTitle"));
    EXPECT_EQ(welcomeBody(true), t("allSet"));
    EXPECT_FALSE(showHiddenNotice(state));
    // The notice needs both flags: a hidden icon alone says nothing while the guide is unfinished,
    // as the last check shows.
    state.iconHidden = true;
    EXPECT_TRUE(showHiddenNotice(state));
    state.ready = false;
    EXPECT_FALSE(showHiddenNotice(state));
}

TEST_F(WelcomeTest, TextsFollowTheLanguage) {
    settings.setLanguage("fr");
    const auto steps = welcomeSteps(WelcomeState{});
    EXPECT_EQ(steps[0].title, Language::text("stepConnect", "fr"));
    // Guards against a lookup that gives the English text for both languages, which would let the
    // line above pass.
    EXPECT_NE(steps[0].title, Language::text("stepConnect", "en"));
    EXPECT_EQ(welcomeTitle(false), Language::text("welcomeTitle", "fr"));
}

} // namespace

// ---- The window's view-model and view, on the Model over fakes.

#include "app/style/WordmarkPicture.h"
#include "app/welcome/WelcomeViewModel.h"
#include "app/windows/ShellWindows.h"
#include "fakes/engine/ModelHarness.h"
#include "unit/app/AppTestSupport.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The states of the guide that a user meets, each made on the Model over fakes.
enum class Stage {
    // The order carries meaning: modelAt compares stages with >=, so those from micAllowed on have
    // the microphone and those from ready on have the screen checked. A new stage has to be placed
    // with that in mind.
    fresh,
    connecting,
    signedInNoProfile,
    signedIn,
    micAllowed,
    screenAsked,
    checking,
    ready,
    readyIconHidden
};

// These names label failures and become part of the picture files' names.
const char *stageName(Stage stage) {
    switch (stage) {
    case Stage::fresh:
        return "fresh";
    case Stage::connecting:
        return "connecting";
    case Stage::signedInNoProfile:
        return "signed-in-no-profile";
    case Stage::signedIn:
        return "signed-in";
    case Stage::micAllowed:
        return "mic-allowed";
    case Stage::screenAsked:
        return "screen-asked";
    case Stage::checking:
        return "checking";
    case Stage::ready:
        return "ready";
    case Stage::readyIconHidden:
        return "ready-icon-hidden";
    }
    return "";
}

// Brings a model to the stage in two parts: settings and permissions are set before launch, so
// that the model starts with them, and what a user does or what changes later is played after it.
// The model belongs to the harness, which must outlive its use.
Model &modelAt(ModelHarness &h, Stage stage) {
    testkit::guiApp();
    h.settings.setLoginItemSet(true);
    h.settings.setLanguage(QStringLiteral("en"));
    const bool signedIn = stage != Stage::fresh && stage != Stage::connecting;
    if (signedIn) {
        // An account can be signed in before its profile is known. That stage gets no profile
        // here, and none is put in the service either, so the launch cannot fetch one.
        h.signIn->add("A", stage == Stage::signedInNoProfile ? std::nullopt
                                                             : std::optional<Me>(ModelHarness::profile("A")));
        if (stage != Stage::signedInNoProfile)
            h.service->profiles["A"] = ModelHarness::profile("A");
    }
    const bool mic = stage >= Stage::micAllowed;
    h.permissions->mic = mic ? IPermissions::Microphone::authorized : IPermissions::Microphone::refused;
    // Checking and the ready stages have the permission. They differ in the next setting but one:
    // checking has not passed its check yet.
    h.permissions->screen = stage == Stage::checking || stage >= Stage::ready;
    // The request is refused, so the screenAsked stage ends with the screen asked for but still
    // not allowed.
    h.permissions->screenAnswer = false;
    h.settings.setScreenChecked(stage >= Stage::ready);
    Model &m = h.launch();
    ModelHarness::settle();
    // Connecting and asking for the screen are things done to a running model, so they can only
    // follow the launch.
    if (stage == Stage::connecting)
        m.connect();
    if (stage == Stage::screenAsked)
        m.allowScreen();
    if (stage == Stage::readyIconHidden) {
        // The input is changed after the launch, and the tick then lets time pass so that the
        // model can notice.
        h.menuBar->input.trayAvailable = false;
        h.tick(2);
    }
    ModelHarness::settle();
    // Drops what the setup itself caused, so a test that reads the journal sees its own effects.
    h.journal.clear();
    return m;
}

// The English text (the windows below are shown in English unless a test switches).
QString tx(const char *key) {
    // Fixed to English, unlike the lookup above that follows the settings.
    return Language::text(QString::fromUtf8(key), QStringLiteral("en"));
}

// Builds the real window for a model and finds items in it by name. It also listens to Qt's
// messages for the length of the test, so a QML warning fails a test whose own checks all pass.
class WelcomeWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testkit::guiApp();
        warnings().clear();
        // The handler replaced is kept, since Qt has one for the whole process and it must be put
        // back.
        previous = qInstallMessageHandler(collect);
    }
    void TearDown() override {
        qInstallMessageHandler(previous);
        EXPECT_TRUE(warnings().isEmpty()) << warnings().join("\n").toStdString();
    }
    static QStringList &warnings() {
        // Static because Qt takes a plain function as handler, which cannot reach the fixture
        // object. SetUp empties it so that warnings do not pass from test to test.
        static QStringList list;
        return list;
    }
    // Every warning counts but the offscreen platform's notes on what it cannot do for a window.
    static void collect(QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg && type != QtInfoMsg && !message.startsWith("This plugin does not support"))
            warnings().append(message);
    }
    // The welcome window as the shell makes it, for the model.
    QQuickWindow *windowFor(Model &m) {
        // The windows are built on the engine, so closeWindow has to run before this is called
        // again: otherwise the old engine would be destroyed under windows that still use it.
        engine = std::make_unique<QQmlEngine>();
        prepareEngine(*engine);
        windows = std::make_unique<ShellWindows>(
            *engine, QVariantMap{{"model", QVariant::fromValue(static_cast<QObject *>(&m))}});
        QQuickWindow *window = windows->make(ShellWindowKind::welcome);
        // The view is taken as the last child of the content item, and it is where searches start
        // by default.
        view = window ? window->contentItem()->childItems().last() : nullptr;
        return window;
    }
    void closeWindow() {
        // Windows before engine, since they use it. After this the view pointer is no longer valid
        // until the next windowFor.
        windows.reset();
        engine.reset();
    }
    QQuickItem *item(const QString &name, QQuickItem *under = nullptr) const {
        // Names such as stepButton occur once per row, so callers pass the row to search under;
        // without one the whole view is searched.
        return testkit::findItem(under ? under : view, name);
    }
    QString text(const QString &name, QQuickItem *under = nullptr) const {
        QQuickItem *found = item(name, under);
        // A missing item gives a text no label has, so it cannot be mistaken for one that is
        // empty.
        return found ? found->property("text").toString() : QStringLiteral("<none>");
    }
    bool shown(const QString &name, QQuickItem *under = nullptr) const {
        QQuickItem *found = item(name, under);
        // A missing item counts as not shown. Qt also reports an item as not visible when one of
        // its parents is hidden.
        return found && found->property("visible").toBool();
    }

    QtMessageHandler previous = nullptr;
    // Declared before the windows, so that it is destroyed after them when a test ends early.
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<ShellWindows> windows;
    QQuickItem *view = nullptr;
};

// What one step row shows.
struct RowShown {
    QString title;
    QString detail; // empty: no detail line
    QString button; // empty: no button
    QString kind;
    bool enabled;
    double opacity;
    bool operator==(const RowShown &) const = default;
};
// Lets a failed comparison print the row in words.
std::ostream &operator<<(std::ostream &out, const RowShown &r) {
    return out << r.title.toStdString() << " | " << r.detail.toStdString() << " | " << r.button.toStdString()
               << " " << r.kind.toStdString() << (r.enabled ? " on " : " off ") << r.opacity;
}

} // namespace

// Walks through all nine stages and compares the three rows as a user sees them, then the heading
// and the foot. Rows that several stages share are named once above the table.
TEST_F(WelcomeWindowTest, EachStateShowsItsStepsHeadAndFoot) {
    const QString savesTo = Language::format("savesTo %@ %@", {"a@example.com", "app-A"}, "en");
    struct Case {
        Stage stage;
        std::array<RowShown, 3> rows;
        bool ready;
        bool notice;
    };
    const RowShown micLater{tx("stepMic"), tx("stepMicBody"), tx("allow"), "secondary", false, 0.55};
    const RowShown micNext{tx("stepMic"), tx("stepMicBody"), tx("allow"), "primary", true, 1};
    // A finished step has neither detail nor button. Its enabled value is false because a button
    // that is not shown is read as not enabled.
    const RowShown micDone{tx("stepMicDone"), "", "", "", false, 1};
    const RowShown screenLater{tx("stepScreen"), tx("stepScreenBody"), tx("allow"), "secondary", false, 0.55};
    const RowShown screenDone{tx("stepScreenDone"), "", "", "", false, 1};
    const RowShown connected{tx("stepConnected"), savesTo, "", "", false, 1};
    const std::vector<Case> cases{
        {Stage::fresh,
         {RowShown{tx("stepConnect"), tx("stepConnectBody"), tx("connectShort"), "primary", true, 1},
          micLater, screenLater},
         false,
         false},
        {Stage::connecting,
         {RowShown{tx("stepConnect"), tx("stepConnectBody"), tx("connecting"), "primary", true, 1}, micLater,
          screenLater},
         false,
         false},
        {Stage::signedInNoProfile,
         {RowShown{tx("stepConnected"), tx("stepConnectBody"), "", "", false, 1}, micNext, screenLater},
         false,
         false},
        {Stage::signedIn, {connected, micNext, screenLater}, false, false},
        {Stage::micAllowed,
         {connected, micDone,
          RowShown{tx("stepScreen"), tx("stepScreenBody"), tx("allow"), "primary", true, 1}},
         false,
         false},
        {Stage::screenAsked,
         {connected, micDone,
          RowShown{tx("stepScreen"), tx("stepScreenReopenBody"), tx("reopen"), "primary", true, 1}},
         false,
         false},
        {Stage::checking,
         {connected, micDone,
          RowShown{tx("stepScreen"), tx("stepScreenCheckBody"), tx("checking"), "primary", true, 1}},
         false,
         false},
        {Stage::ready, {connected, micDone, screenDone}, true, false},
        {Stage::readyIconHidden, {connected, micDone, screenDone}, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(stageName(c.stage));
        ModelHarness h;
        Model &m = modelAt(h, c.stage);
        m.setLanguage("en");
        QQuickWindow *window = windowFor(m);
        ASSERT_TRUE(window);
        EXPECT_EQ(window->width(), 440);
        EXPECT_EQ(window->title(), QStringLiteral("Kalto"));
        for (int n = 1; n <= 3; ++n) {
            QQuickItem *row = item(QStringLiteral("step%1").arg(n));
            ASSERT_TRUE(row);
            // A label may keep its old text while hidden, so detail and button are read only when
            // shown, and are otherwise taken as empty.
            RowShown shownRow{text("stepTitle", row),
                              shown("stepDetail", row) ? text("stepDetail", row) : QString(),
                              shown("stepButton", row) ? text("stepButton", row) : QString(),
                              shown("stepButton", row) ? item("stepButton", row)->property("kind").toString()
                                                       : QString(),
                              shown("stepButton", row) && item("stepButton", row)->isEnabled(),
                              row->opacity()};
            EXPECT_EQ(shownRow, c.rows[size_t(n - 1)]) << "step " << n;
            QQuickItem *mark = item("mark", row);
            ASSERT_TRUE(mark);
            // The table has no column for the tick: a row is done exactly when it expects no
            // button.
            EXPECT_EQ(mark->property("done").toBool(), !c.rows[size_t(n - 1)].button.size());
        }
        EXPECT_EQ(text("title"), c.ready ? tx("allSetTitle") : tx("welcomeTitle"));
        EXPECT_EQ(text("body"), c.ready ? tx("allSet") : tx("welcomeBody"));
        EXPECT_EQ(shown("hiddenNotice"), c.notice);
        EXPECT_EQ(shown("done"), c.ready);
        // The foot holds either the done button or the private note, never both.
        EXPECT_EQ(shown("privateNote"), !c.ready);
        // The wordmark is our logo drawn through Qt Svg, not the fallback text.
        ASSERT_TRUE(item("wordmark"));
        EXPECT_TRUE(item("wordmark")->property("hasImage").toBool());
        EXPECT_EQ(item("wordmark")->height(), 28);
        closeWindow();
        // The connecting stage leaves a sign-in open, so it is ended and settled while the harness
        // still exists.
        h.signIn->failAll();
        ModelHarness::settle();
    }
}

// Presses the button of the step that is next at each stage and compares what reached the fakes,
// in order.
TEST_F(WelcomeWindowTest, ButtonsCallTheModelsOperations) {
    struct Case {
        Stage stage;
        int step;
        QStringList journal; // the journal's entries that start with one of the prefixes below
    };
    // The fake microphone is refused, not unasked, so its button opens the settings pane. For the
    // screen the request comes first and the pane follows. Reopening must ask for the relaunch
    // before it quits.
    const std::vector<Case> cases{
        {Stage::signedIn, 2, {"permissions: pane Privacy_Microphone"}},
        {Stage::micAllowed, 3, {"permissions: request screen", "permissions: pane Privacy_ScreenCapture"}},
        {Stage::screenAsked,
         3,
         {"log: reopening for the screen permission", "permissions: relaunch", "quit"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(stageName(c.stage));
        ModelHarness h;
        Model &m = modelAt(h, c.stage);
        // Quitting is written to the same journal, so its place after the relaunch can be checked.
        m.onQuit = [&h] { h.journal.add("quit"); };
        ASSERT_TRUE(windowFor(m));
        QQuickItem *button = item("stepButton", item(QStringLiteral("step%1").arg(c.step)));
        ASSERT_TRUE(button);
        // Emits the button's signal directly, so the window needs to be neither shown nor active.
        QMetaObject::invokeMethod(button, "clicked");
        ModelHarness::settle();
        QStringList seen;
        // Other journal entries are left out, since they are not what the button is tested for.
        for (const QString &entry : h.journal.entries())
            if (entry.startsWith("permissions: ") || entry.startsWith("log: reopening") || entry == "quit")
                seen.append(entry);
        EXPECT_EQ(seen, c.journal);
        closeWindow();
    }
    // Step 1 signs in.
    ModelHarness h;
    Model &m = modelAt(h, Stage::fresh);
    ASSERT_TRUE(windowFor(m));
    QMetaObject::invokeMethod(item("stepButton", item("step1")), "clicked");
    EXPECT_TRUE(m.connecting());
    // The same view as before the click: its text changed through the model, without a new window.
    EXPECT_EQ(text("stepButton", item("step1")), tx("connecting"));
    // A later step's button is disabled: the view does not act on it.
    EXPECT_FALSE(item("stepButton", item("step2"))->isEnabled());
    closeWindow();
    // The sign-in started above is still open, so it is ended before the harness goes.
    h.signIn->failAll();
    ModelHarness::settle();
}

// One window stays open throughout, to show that the rows follow the model in both directions.
TEST_F(WelcomeWindowTest, StepsTickThemselvesOffAsTheModelChanges) {
    ModelHarness h;
    Model &m = modelAt(h, Stage::checking);
    ASSERT_TRUE(windowFor(m));
    EXPECT_TRUE(m.checkingScreen());
    EXPECT_EQ(text("stepButton", item("step3")), tx("checking"));
    EXPECT_FALSE(shown("done"));
    // The half-second check passes: the step is done and the window is all set.
    h.clock->advance(0.5);
    ModelHarness::settle();
    EXPECT_TRUE(m.ready());
    EXPECT_FALSE(shown("stepButton", item("step3")));
    EXPECT_EQ(text("stepTitle", item("step3")), tx("stepScreenDone"));
    EXPECT_EQ(text("title"), tx("allSetTitle"));
    EXPECT_TRUE(shown("done"));
    // The screen is refused later: the step turns back.
    h.screen->block();
    ModelHarness::settle();
    EXPECT_FALSE(m.ready());
    // The text asks for the check and not for the permission, which was never taken away: only the
    // proof that it works is lost.
    EXPECT_EQ(text("stepDetail", item("step3")), tx("stepScreenCheckBody"));
    EXPECT_EQ(text("title"), tx("welcomeTitle"));
    closeWindow();
}

TEST_F(WelcomeWindowTest, FrenchCapsuleTurnsEveryTextAtOnce) {
    ModelHarness h;
    Model &m = modelAt(h, Stage::signedIn);
    m.setLanguage("en");
    ASSERT_TRUE(windowFor(m));
    EXPECT_EQ(text("title"), Language::text("welcomeTitle", "en"));
    // The switch's signal is sent as if French had been chosen, so the path from the view to the
    // model is tested as well.
    QMetaObject::invokeMethod(item("languageSwitch"), "chose", Q_ARG(QString, "fr"));
    EXPECT_EQ(m.language(), QStringLiteral("fr"));
    // The texts are read after the switch from the window that was built in English, so a label
    // that took its text once, when made, would fail here. Step 1 is done and has no button to
    // compare.
    const std::vector<std::pair<QString, QString>> expected{
        {text("title"), Language::text("welcomeTitle", "fr")},
        {text("body"), Language::text("welcomeBody", "fr")},
        {text("privateNote"), Language::text("privateNote", "fr")},
        {text("stepTitle", item("step1")), Language::text("stepConnected", "fr")},
        {text("stepDetail", item("step1")),
         Language::format("savesTo %@ %@", {"a@example.com", "app-A"}, "fr")},
        {text("stepTitle", item("step2")), Language::text("stepMic", "fr")},
        {text("stepDetail", item("step2")), Language::text("stepMicBody", "fr")},
        {text("stepButton", item("step2")), Language::text("allow", "fr")},
        {text("stepTitle", item("step3")), Language::text("stepScreen", "fr")},
    };
    for (const auto &[shownText, wanted] : expected) {
        EXPECT_EQ(shownText, wanted);
        // A translation that is empty would match an empty label, so that is ruled out separately.
        EXPECT_NE(shownText, QString());
    }
    EXPECT_NE(text("title"), Language::text("welcomeTitle", "en"));
    // The switch itself must show the choice too.
    EXPECT_EQ(item("languageSwitch")->property("language").toString(), QStringLiteral("fr"));
    closeWindow();
    m.setLanguage("en");
}

// "done" at its own size, centred; a step's texts keep 12 + 8 + 12 from its button (the row's
// spacing on both sides of the flexible space).
TEST_F(WelcomeWindowTest, DoneIsCentredAtItsOwnSizeAndStepButtonsKeepTheirSpace) {
    {
        // In its own block so that this harness is gone before the second one is made.
        ModelHarness h;
        Model &m = modelAt(h, Stage::ready);
        QQuickWindow *window = windowFor(m);
        ASSERT_TRUE(window);
        // The window is shown and settled first, because the positions below are those that the
        // layout gives.
        window->show();
        ModelHarness::settle();
        QQuickItem *done = item("done");
        ASSERT_TRUE(done && done->isVisible());
        EXPECT_NEAR(done->width(), done->implicitWidth(), 1); // the layout rounds to whole pixels
        // 440 wide less a margin of 28 on both sides leaves 384; a button stretched over the row
        // would be that wide.
        EXPECT_LT(done->width(), 440 - 56);
        const double left = done->mapToScene(QPointF(0, 0)).x();
        // Compares the space on the left with that on the right, inside the margins. A button 100
        // wide should start at 170: 170 - 28 = 142, and 412 - 270 = 142.
        EXPECT_NEAR(left - 28, 440 - 28 - (left + done->width()), 1);
        closeWindow();
    }
    ModelHarness h;
    Model &m = modelAt(h, Stage::fresh);
    QQuickWindow *window = windowFor(m);
    ASSERT_TRUE(window);
    window->show();
    ModelHarness::settle();
    int rows = 0;
    // A std::function, because the visit calls itself. It walks the whole tree, since the three
    // rows use the same object names and a search by name alone would not tell them apart.
    std::function<void(QQuickItem *)> visit = [&](QQuickItem *under) {
        for (QQuickItem *c : under->childItems()) {
            QQuickItem *texts = c->objectName() == "stepTexts" ? c : nullptr;
            if (texts) {
                // Searched from the parent of the texts, so the button found is the one in the
                // same row.
                QQuickItem *button = testkit::findItem(texts->parentItem(), "stepButton");
                ASSERT_TRUE(button && button->isVisible());
                ++rows;
                // From the right edge of the texts to the left edge of the button, in scene
                // coordinates because the two may have different parents.
                EXPECT_DOUBLE_EQ(button->mapToScene(QPointF(0, 0)).x() -
                                     (texts->mapToScene(QPointF(0, 0)).x() + texts->width()),
                                 32);
            }
            visit(c);
        }
    };
    visit(view);
    // Without this count the test would pass when no row was found at all.
    EXPECT_EQ(rows, 3);
}

// Tries one stage before the guide is finished and one after it, with the same key.
TEST_F(WelcomeWindowTest, ReturnClosesOnlyWhenReady) {
    for (Stage stage : {Stage::micAllowed, Stage::ready}) {
        SCOPED_TRACE(stageName(stage));
        ModelHarness h;
        Model &m = modelAt(h, stage);
        ASSERT_TRUE(windowFor(m));
        // Set up before the window is shown, so that no early signal is missed.
        QSignalSpy home(windows.get(), &ShellWindows::homeWanted);
        ASSERT_TRUE(windows->show(ShellWindowKind::welcome));
        QQuickWindow *window = windows->window(ShellWindowKind::welcome);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isVisible(); }, testkit::patienceMs));
        window->requestActivate();
        // A key press needs an active window. Without the wait the unfinished stage could pass
        // just because the key never arrived.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, testkit::patienceMs));
        QTest::keyClick(window, Qt::Key_Return);
        // Return when ready both closes the guide and asks for the home window, once; before that
        // it does neither.
        EXPECT_EQ(home.count(), stage == Stage::ready ? 1 : 0);
        EXPECT_EQ(window->isVisible(), stage != Stage::ready);
        closeWindow();
    }
}

// Renders the window in each state in both languages; the pictures are written when
// KALTO_SCREENSHOT_DIR names a folder (scripts/screenshots).
TEST_F(WelcomeWindowTest, RendersEachStateInBothLanguages) {
    const QString folder = qEnvironmentVariable("KALTO_SCREENSHOT_DIR");
    for (const char *language : {"en", "fr"}) {
        // Seven of the nine stages: connecting and signed in without a profile are left out here,
        // and are covered by the row checks above.
        for (Stage stage : {Stage::fresh, Stage::signedIn, Stage::micAllowed, Stage::screenAsked,
                            Stage::checking, Stage::ready, Stage::readyIconHidden}) {
            SCOPED_TRACE(std::string(language) + " " + stageName(stage));
            ModelHarness h;
            Model &m = modelAt(h, stage);
            m.setLanguage(QString::fromLatin1(language));
            QQuickWindow *window = windowFor(m);
            ASSERT_TRUE(window);
            window->show();
            ModelHarness::settle();
            // The grab takes the window as drawn, so it comes after the show and the settling.
            const QImage image = window->grabWindow();
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.width(), 440);
            // The content fits the window: the foot is inside it.
            QQuickItem *foot = item(m.ready() ? "done" : "privateNote");
            ASSERT_TRUE(foot);
            // The foot's lower edge must keep the margin of 28 from the bottom; the half pixel
            // allows for rounding. In a window 600 high it may reach 572.5.
            EXPECT_LE(foot->mapToScene(QPointF(0, foot->height())).y(), image.height() - 28 + 0.5);
            if (!folder.isEmpty()) {
                const QString file =
                    QStringLiteral("%1/welcome-%2-%3.png").arg(folder, language, stageName(stage));
                EXPECT_TRUE(image.save(file));
            }
            window->hide();
            closeWindow();
            // Puts the language back before the next stage is set up.
            m.setLanguage("en");
        }
    }
}

// Uses the view-model directly, first without a model and then with one.
TEST(WelcomeViewModelTest, FollowsTheModelAndRunsOnlyKnownActions) {
    ModelHarness h;
    WelcomeViewModel vm;
    // Without a model: the fresh install's guide, and the buttons do nothing.
    EXPECT_FALSE(vm.ready());
    EXPECT_EQ(vm.steps(), welcomeStepsList(WelcomeState{}));
    // Even a known action has to be harmless while there is no model to run it on.
    vm.act("connect");

    Model &m = modelAt(h, Stage::signedIn);
    QSignalSpy changes(&vm, &WelcomeViewModel::changed);
    vm.setModelObject(&m);
    // Setting the model announces one change, so that a view already bound to the guide reads it
    // again.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(vm.steps(), welcomeStepsList(welcomeState(m)));
    // Steps reach QML as maps with the action as a name, and that name is what act takes back.
    EXPECT_EQ(vm.steps()[1].toMap().value("action").toString(), QStringLiteral("allowMicrophone"));

    // A permission that arrives is announced and shown.
    h.permissions->mic = IPermissions::Microphone::authorized;
    // Changing the fake announces nothing; the refresh is what makes the model read it.
    m.refreshPermissions();
    // More than one, not an exact number, since a refresh may announce several changes.
    EXPECT_GT(changes.count(), 1);
    EXPECT_TRUE(vm.steps()[1].toMap().value("done").toBool());

    h.journal.clear();
    // An unknown or empty name must do nothing at all, and the empty journal shows it.
    vm.act("deleteEverything");
    vm.act("");
    EXPECT_TRUE(h.journal.entries().isEmpty());
    // The microphone is already allowed by now, yet the pane still opens: act looks at the
    // action's name and not at whether its step is done.
    vm.act("allowMicrophone");
    EXPECT_EQ(h.journal.entries(), QStringList{"permissions: pane Privacy_Microphone"});

    // The language goes to the model.
    vm.setLanguage("fr");
    EXPECT_EQ(m.language(), QStringLiteral("fr"));
    EXPECT_EQ(vm.title(), Language::text("welcomeTitle", "fr"));
    // Back to English, so the French chosen here does not outlast the test.
    m.setLanguage("en");
}

// The wordmark must fall back to its text both when the source is missing and when it cannot be
// read as a picture.
TEST(WordmarkTest, OurLogoThroughQtSvgElseTheText) {
    testkit::guiApp();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile junk(dir.filePath("junk.svg"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("<svg this is not");
    // Closed so that the bytes are on disk before the picture is loaded.
    junk.close();
    struct Case {
        QString source;
        bool picture;
    };
    // A good resource, a resource that does not exist, and a file that exists but holds broken
    // SVG.
    const std::vector<Case> cases{
        {"qrc:/KaltoLogo.svg", true},
        {"qrc:/missing.svg", false},
        {QUrl::fromLocalFile(junk.fileName()).toString(), false},
    };
    QQmlEngine engine;
    // Prepared in the same way as for the windows, so that the import in the QML text below can be
    // resolved.
    prepareEngine(engine);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        auto wordmark = testkit::makeQml(
            engine, QStringLiteral("import Kalto.Style\nKaltoWordmark { source: \"%1\"; height: 28 }")
                        .arg(c.source)
                        .toUtf8());
        ASSERT_TRUE(wordmark);
        EXPECT_EQ(wordmark->property("hasImage").toBool(), c.picture);
        // The expected proportions are read from the picture's own view box, so a new logo needs
        // no change here. A view box of 100 by 25 would make the wordmark 28 * 100 / 25 = 112
        // wide. Without a picture the size stays empty.
        const QSizeF picture = WordmarkPicture::picture(QUrl(c.source))
                                   ? QSvgRenderer(*WordmarkPicture::picture(QUrl(c.source))).viewBoxF().size()
                                   : QSizeF();
        EXPECT_EQ(picture.isEmpty(), !c.picture);
        if (c.picture) // as wide as the picture's proportions give at the height asked
            EXPECT_DOUBLE_EQ(wordmark->property("implicitWidth").toDouble(),
                             28 * picture.width() / picture.height());
        else // the bold "kalto"
            EXPECT_GT(wordmark->property("implicitWidth").toDouble(), 20);
    }
}
