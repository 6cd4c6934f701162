/*
 * Checks the settings screen from its row-building helper up to the rendered window. The plain
 * tests feed account maps to accountRows; the view-model tests launch a Model on a ModelHarness,
 * attach it to a SettingsViewModel and compare both sides after an action; the window tests load
 * the QML view and work it through named items. Work that finishes later needs a
 * ModelHarness::settle() before its result is read. Translated texts depend on the current
 * language, so tests that compare them choose the language or rely on the one they start with.
 */
#include "AppTestSupport.h"
#include "app/settings/SettingsViewModel.h"
#include "app/windows/ShellWindows.h"
#include "fakes/engine/ModelHarness.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kalto;

namespace {

// Both optionals are passed on as given, so a caller can tell "no value" (nullopt) from "an empty
// value" (QString()); the row tests need the two apart.
Me profileWith(const QString &app, std::optional<QString> you, std::optional<QString> email) {
    Me me;
    me.app = app;
    me.you = std::move(you);
    me.email = std::move(email);
    return me;
}

// Builds the map form that accountRows takes. Without a profile "me" holds an invalid QVariant,
// which stands for an account still connecting; a profile lacking a name or e-mail keeps the key
// with an invalid value.
QVariantMap accountEntry(const QString &id, const std::optional<Me> &me) {
    QVariant meValue;
    if (me)
        meValue = QVariantMap{{"app", me->app},
                              {"you", me->you ? QVariant(*me->you) : QVariant()},
                              {"email", me->email ? QVariant(*me->email) : QVariant()}};
    return QVariantMap{{"id", id}, {"me", meValue}};
}

// A model with the given accounts, launched on fakes, the login item already handled.
Model &launchWith(ModelHarness &h, const std::vector<std::pair<QString, std::optional<Me>>> &accounts) {
    // The application object has to exist before the model and any Qt Quick item are made.
    testkit::guiApp();
    h.settings.setScreenChecked(true);
    h.settings.setLoginItemSet(true);
    // Accounts and their profiles are put into the fakes before launch(), so the model finds them
    // when it starts. An account given nullopt gets no profile and so stays in the connecting
    // state.
    for (const auto &[id, me] : accounts) {
        h.signIn->add(id, me);
        if (me)
            h.service->profiles[id] = *me;
    }
    Model &m = h.launch();
    ModelHarness::settle();
    // Drops what the launch itself wrote, so a test that reads the journal sees just the entries
    // its own steps caused.
    h.journal.clear();
    return m;
}

} // namespace

// Covers the choice of the second text in a row: the display name if it is not empty, else the
// e-mail, else nothing. With no profile at all the first text becomes the translated "connecting"
// text.
TEST(SettingsRows, AccountRowsInEachCase) {
    testkit::guiApp();
    MemorySettings settings;
    // Registered before the first accountRows call, because the connecting text is looked up in
    // the language of these settings.
    Settings::setApp(&settings);
    settings.setLanguage(QStringLiteral("en"));
    struct Case {
        const char *name;
        QVariantList accounts;
        std::vector<AccountRow> rows;
    };
    const std::vector<Case> cases{
        {"no account", {}, {}},
        {"one account with a display name",
         {accountEntry("A", profileWith("Acme", QStringLiteral("Ann"), QStringLiteral("ann@acme.com")))},
         {{"A", "Acme", QStringLiteral("Ann")}}},
        {"two accounts: e-mail only, then neither",
         {accountEntry("A", profileWith("Acme", std::nullopt, QStringLiteral("ann@acme.com"))),
          accountEntry("B", profileWith("Bolt", std::nullopt, std::nullopt))},
         {{"A", "Acme", QStringLiteral("ann@acme.com")}, {"B", "Bolt", std::nullopt}}},
        {"an account still connecting",
         {accountEntry("C", std::nullopt)},
         {{"C", "Connecting…", std::nullopt}}},
        {"an empty display name falls back to the e-mail",
         {accountEntry("A", profileWith("Acme", QString(), QStringLiteral("ann@acme.com")))},
         {{"A", "Acme", QStringLiteral("ann@acme.com")}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(accountRows(c.accounts), c.rows) << c.name;

    // The same input gives another name after the switch, so the text is looked up during the call
    // and not kept from earlier ones.
    settings.setLanguage(QStringLiteral("fr"));
    EXPECT_EQ(accountRows({accountEntry("C", std::nullopt)}).front().name,
              QStringLiteral("Connexion en cours…"));
    // The helper returns the key of the text, not the translated text, so the language set above
    // has no effect here.
    EXPECT_EQ(addAccountKey(true), QStringLiteral("addAccountWaiting"));
    EXPECT_EQ(addAccountKey(false), QStringLiteral("addAccount"));
    // The settings object is local to this test; the global pointer must be cleared before it goes
    // out of scope.
    Settings::setApp(nullptr);
}

TEST(SettingsViewModelTest, RowsFollowTheModelsAccounts) {
    // Zero covers the empty list. A new harness for each count keeps accounts from one round out
    // of the next.
    for (int count : {0, 1, 2}) {
        ModelHarness h;
        std::vector<std::pair<QString, std::optional<Me>>> accounts;
        for (int i = 0; i < count; ++i) {
            // Index 0 gives "A" and index 1 gives "B"; the same formula below rebuilds the ids for
            // the comparison.
            const QString id = QString(QChar('A' + i));
            accounts.emplace_back(id, ModelHarness::profile(id));
        }
        Model &m = launchWith(h, accounts);
        SettingsViewModel vm;
        vm.setModelObject(&m);
        const auto rows = vm.accounts();
        // Stops the test on a wrong count, since the loop below indexes rows up to count.
        ASSERT_EQ(static_cast<int>(rows.size()), count);
        for (int i = 0; i < count; ++i) {
            const QString id = QString(QChar('A' + i));
            EXPECT_EQ(rows[i], (AccountRow{id, "app-" + id, id.toLower() + "@example.com"}));
        }
    }
}

TEST(SettingsViewModelTest, SwitchesWriteTheModel) {
    ModelHarness h;
    Model &m = launchWith(h, {{"A", ModelHarness::profile("A")}});
    SettingsViewModel vm;
    vm.setModelObject(&m);
    QSignalSpy changes(&vm, &SettingsViewModel::changed);

    // One switch seen from three places: set writes through the view model, shown reads it back
    // there, and inModel looks at what lies behind it, so a value held in the view model alone
    // would fail.
    struct Case {
        const char *name;
        std::function<void(bool)> set;
        std::function<bool()> shown;
        std::function<bool()> inModel;
    };
    const std::vector<Case> cases{
        {"auto record", [&](bool on) { vm.setAutoRecord(on); }, [&] { return vm.autoRecord(); },
         [&] { return m.autoRecord() && h.settings.autoRecord(); }},
        {"record screen", [&](bool on) { vm.setRecordScreen(on); }, [&] { return vm.recordScreen(); },
         [&] { return m.recordScreen() && h.settings.recordScreen(); }},
        {"open at login", [&](bool on) { vm.setOpenAtLogin(on); }, [&] { return vm.openAtLogin(); },
         [&] { return h.permissions->loginItem; }},
    };
    for (const Case &c : cases) {
        // Goes off, on and off again, so both directions are tried; the first step has to signal a
        // change as well.
        for (bool on : {false, true, false}) {
            // Taken anew before each step, so a signal from an earlier switch can't satisfy the
            // check for this one.
            const auto before = changes.count();
            c.set(on);
            EXPECT_EQ(c.shown(), on) << c.name;
            EXPECT_EQ(c.inModel(), on) << c.name;
            EXPECT_GT(changes.count(), before) << c.name;
        }
    }
    // One entry per step of the third case, in order. The other two switches must not add entries
    // with this prefix.
    EXPECT_EQ(h.journal.with("permissions: "),
              (QStringList{"login item off", "login item on", "login item off"}));
    // A login item that is not ours or not enabled reads off.
    h.permissions->loginItem = false;
    EXPECT_FALSE(vm.openAtLogin());
}

TEST(SettingsViewModelTest, AddAccountWaitsThenPressingAgainStartsANewSignIn) {
    ModelHarness h;
    Model &m = launchWith(h, {{"A", ModelHarness::profile("A")}});
    // The profile is in place before the sign-in ends, so that the new account "C" can be shown
    // with its name and e-mail.
    h.service->profiles["C"] = ModelHarness::profile("C");
    SettingsViewModel vm;
    vm.setModelObject(&m);
    EXPECT_EQ(vm.addAccountText(), QStringLiteral("Add an account"));
    vm.addAccount();
    EXPECT_TRUE(m.connecting());
    EXPECT_EQ(vm.addAccountText(), QStringLiteral("Waiting for the browser…"));
    vm.addAccount(); // still available: a new sign-in replaces the waiting one
    // The second press counts as run 2, while the first request is still open in the fake; hence
    // two connects are waiting.
    EXPECT_EQ(m.connectRun(), 2);
    EXPECT_EQ(h.signIn->connectsWaiting(), 2);
    // Called twice, once for each waiting connect, so that neither the replaced request nor the
    // current one is left open.
    h.signIn->finishConnect("C");
    h.signIn->finishConnect("C");
    ModelHarness::settle();
    EXPECT_FALSE(m.connecting());
    EXPECT_EQ(vm.addAccountText(), QStringLiteral("Add an account"));
    const auto rows = vm.accounts();
    ASSERT_EQ(rows.size(), m.accounts().size());
    // Guards back() below and makes sure that "A" is still listed beside the new account.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows.back(), (AccountRow{"C", "app-C", QStringLiteral("c@example.com")}));

    vm.disconnect("A");
    ModelHarness::settle();
    ASSERT_EQ(vm.accounts().size(), rows.size() - 1);
    EXPECT_EQ(vm.accounts().front().id, QStringLiteral("C"));
}

// The account has no profile, so its row shows a translated text and can prove that rows follow
// the language too.
TEST(SettingsViewModelTest, LanguageSwitchRetitles) {
    ModelHarness h;
    Model &m = launchWith(h, {{"A", std::nullopt}});
    SettingsViewModel vm;
    vm.setModelObject(&m);
    m.setLanguage("en");
    EXPECT_EQ(vm.title(), QStringLiteral("Settings"));
    EXPECT_EQ(vm.accounts().front().name, QStringLiteral("Connecting…"));
    // Created after the first setLanguage, so it counts signals from the switch to French alone.
    QSignalSpy changes(&vm, &SettingsViewModel::changed);
    vm.setLanguage("fr");
    EXPECT_EQ(m.language(), QStringLiteral("fr"));
    EXPECT_GT(changes.count(), 0);
    EXPECT_EQ(vm.title(), QStringLiteral("Réglages"));
    EXPECT_EQ(vm.addAccountText(), QStringLiteral("Ajouter un compte"));
    EXPECT_EQ(vm.accounts().front().name, QStringLiteral("Connexion en cours…"));
}

namespace {
// The item named `name` under `root`, searched through the items drawn (Repeater rows included).
QQuickItem *child(QQuickItem *root, const QString &name) {
    return testkit::findItem(root, name);
}
// A null item gives an empty string, so a failed lookup shows up as a failed comparison rather
// than a crash.
QString textOf(QObject *item) {
    return item ? item->property("text").toString() : QString();
}
} // namespace

TEST(SettingsWindow, LoadsOffscreenAndFollowsTheModel) {
    ModelHarness h;
    Model &m = launchWith(h, {{"A", ModelHarness::profile("A")}, {"B", std::nullopt}});
    m.setLanguage("en");
    // Declared before the windows and after the harness: locals are destroyed in reverse order, so
    // the windows go first, then the engine, then the model they use.
    QQmlEngine engine;
    prepareEngine(engine);
    // The cast makes the variant hold a plain QObject pointer, the type under which the model is
    // passed to the view.
    ShellWindows windows(engine, QVariantMap{{"model", QVariant::fromValue(static_cast<QObject *>(&m))}});
    QQuickWindow *window = windows.make(ShellWindowKind::settings);
    ASSERT_TRUE(window);
    // The view is taken to be the last child of the content item; another item added after it
    // would break the lookups below.
    QQuickItem *view = window->contentItem()->childItems().last();
    EXPECT_EQ(window->width(), 440);
    EXPECT_EQ(window->title(), QStringLiteral("Settings"));
    EXPECT_EQ(textOf(child(view, "title")), QStringLiteral("Settings"));

    QQuickItem *rowA = child(view, "account:A");
    QQuickItem *rowB = child(view, "account:B");
    ASSERT_TRUE(rowA && rowB);
    EXPECT_EQ(textOf(child(rowA, "name")), QStringLiteral("app-A"));
    EXPECT_EQ(textOf(child(rowA, "detail")), QStringLiteral("a@example.com"));
    EXPECT_TRUE(child(rowA, "detail")->isVisible() || !window->isVisible());
    EXPECT_EQ(textOf(child(rowB, "name")), QStringLiteral("Connecting…"));
    // Account "B" has neither name nor e-mail to show, so its second line is hidden.
    EXPECT_FALSE(child(rowB, "detail")->property("visible").toBool());

    // The row is found first, then the switch within it, so the search can't end at the switch of
    // another row.
    QObject *autoRecordSwitch = child(child(view, "autoRecordRow"), "switch");
    ASSERT_TRUE(autoRecordSwitch);
    EXPECT_EQ(autoRecordSwitch->property("checked").toBool(), m.autoRecord());
    // First direction: a write to the model must reach the switch without any call on the view.
    m.setAutoRecord(false);
    EXPECT_FALSE(autoRecordSwitch->property("checked").toBool());
    // Second direction. In Qt Quick Controls toggle() changes the checked state but does not emit
    // toggled, which is kept for user input, so the signal is sent by hand to run the handler.
    QMetaObject::invokeMethod(autoRecordSwitch, "toggle");
    QMetaObject::invokeMethod(autoRecordSwitch, "toggled");
    EXPECT_TRUE(m.autoRecord());

    QObject *add = child(view, "addAccount");
    EXPECT_EQ(textOf(add), QStringLiteral("Add an account"));
    // Invoking a signal by name emits it, so the handler runs without a shown window or a mouse
    // event.
    QMetaObject::invokeMethod(add, "clicked");
    EXPECT_TRUE(m.connecting());
    EXPECT_EQ(textOf(add), QStringLiteral("Waiting for the browser…"));

    QMetaObject::invokeMethod(child(view, "languageSwitch"), "chose", Q_ARG(QString, "fr"));
    EXPECT_EQ(m.language(), QStringLiteral("fr"));
    // The window's title was looked up once, when the window was made; the view's texts follow.
    EXPECT_EQ(window->title(), QStringLiteral("Settings"));
    EXPECT_EQ(textOf(child(view, "title")), QStringLiteral("Réglages"));
    EXPECT_EQ(textOf(add), QStringLiteral("En attente du navigateur…"));
    // Looked up anew instead of through rowB, because a Repeater may rebuild its rows when its
    // model changes.
    EXPECT_EQ(textOf(child(child(view, "account:B"), "name")), QStringLiteral("Connexion en cours…"));

    QMetaObject::invokeMethod(child(child(view, "account:A"), "disconnect"), "clicked");
    ModelHarness::settle();
    EXPECT_FALSE(child(view, "account:A"));
    EXPECT_TRUE(child(view, "account:B"));
    // The sign-in started by the click above is still waiting; it is ended and settled before the
    // harness is destroyed.
    h.signIn->failAll();
    ModelHarness::settle();
}

// Renders the window with 0, 1 and 2 accounts in each language; the pictures are written when
// KALTO_SCREENSHOT_DIR names a folder (scripts/screenshots).
TEST(SettingsWindow, RendersInBothLanguagesWithEachAccountCount) {
    // An unset variable gives an empty string; then the window is still drawn and measured but no
    // picture is saved.
    const QString folder = qEnvironmentVariable("KALTO_SCREENSHOT_DIR");
    for (const char *language : {"en", "fr"}) {
        for (int count : {0, 1, 2}) {
            ModelHarness h;
            std::vector<std::pair<QString, std::optional<Me>>> accounts;
            // The first account has a display name and the second just an e-mail, so with two
            // accounts both kinds of second line are drawn.
            if (count >= 1)
                accounts.emplace_back("A", profileWith("Acme Sales", QStringLiteral("Ann Lee"),
                                                       QStringLiteral("ann@acme.com")));
            if (count >= 2)
                accounts.emplace_back("B",
                                      profileWith("Bolt Studio", std::nullopt, QStringLiteral("bo@bolt.io")));
            Model &m = launchWith(h, accounts);
            m.setLanguage(QString::fromLatin1(language));
            QQmlEngine engine;
            prepareEngine(engine);
            ShellWindows windows(engine,
                                 QVariantMap{{"model", QVariant::fromValue(static_cast<QObject *>(&m))}});
            QQuickWindow *window = windows.make(ShellWindowKind::settings);
            ASSERT_TRUE(window);
            // The window is shown and pending work settled before the grab, so the picture holds
            // the finished layout.
            window->show();
            ModelHarness::settle();
            const QImage image = window->grabWindow();
            ASSERT_FALSE(image.isNull());
            // grabWindow gives an image in device pixels, so this holds for a device pixel ratio
            // of 1.
            EXPECT_EQ(image.width(), 440);
            if (!folder.isEmpty()) {
                // English with two accounts gives "settings-en-2.png" in the folder.
                const QString file =
                    QStringLiteral("%1/settings-%2-%3.png").arg(folder).arg(language).arg(count);
                // QImage::save does not create folders, so the named one has to exist.
                EXPECT_TRUE(image.save(file));
            }
            window->hide();
        }
    }
}
