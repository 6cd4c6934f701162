/*
 * Checks what a list of menu entries becomes as Qt actions, and which commands come back when
 * those actions run. Most tests start from one nine-entry recording menu, so the action indexes
 * they use are positions in that list. The fixture collects the commands handed over, and tests
 * compare the whole list, so the order counts and an extra command fails. The rest renders menus
 * from an app state in two languages, turns key events into key sequences, and compares menu
 * shapes without showing anything.
 */
#include "app/tray/TrayMenu.h"
#include "engine/system/Settings.h"
#include "unit/app/AppTestSupport.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace kalto;

namespace {

using Kind = MenuEntry::Kind;
using Op = MenuCommand::Op;

// The defaults suit texts, separators and submenus: such entries carry Op::none and no argument,
// so only entries that act have to name a command.
MenuEntry entry(Kind kind, QString title, Op op = Op::none, QString argument = {}, bool checked = false) {
    MenuEntry e;
    e.kind = kind;
    e.title = std::move(title);
    e.command = {op, std::move(argument)};
    e.checked = checked;
    return e;
}

// The tests rely on these positions: 0 clock, 1 separator, 2 Open, 3 submenu, 4 and 5 the
// accounts, 6 recording text, 7 stop, 8 quit. The arguments change just the texts at 0 and 6 and
// the marks at 4 and 5, so two calls always give menus of the same shape.
std::vector<MenuEntry> recordingMenu(const QString &clock, const QString &active) {
    MenuEntry next = entry(Kind::submenu, "Sync · in 5 min");
    next.children = {entry(Kind::action, "Join", Op::join), entry(Kind::separator, {}),
                     entry(Kind::text, "Bea")};
    MenuEntry open = entry(Kind::action, "Open", Op::showHome);
    open.shortcut = "Ctrl+O";
    return {entry(Kind::text, clock),
            entry(Kind::separator, {}),
            open,
            next,
            entry(Kind::check, "Saves to A", Op::switchTo, "A", active == "A"),
            entry(Kind::check, "Saves to B", Op::switchTo, "B", active == "B"),
            entry(Kind::text, "Recording for " + clock),
            entry(Kind::action, "Stop and save", Op::stopAndSave),
            entry(Kind::action, "Quit", Op::quit)};
}

// Gives each test its own TrayMenu and an empty command list, so the rebuild count also starts
// afresh.
class TrayMenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Qt needs its application object before a menu or tray icon is made, so this has to come
        // first.
        testkit::guiApp();
        trayMenu = std::make_unique<TrayMenu>();
        trayMenu->onCommand = [this](const MenuCommand &command) { commands.push_back(command); };
    }
    std::unique_ptr<TrayMenu> trayMenu;
    std::vector<MenuCommand> commands;
};

// Account A is the active one, so the mark belongs at index 4 and not at 5.
TEST_F(TrayMenuTest, BuildsItemsOfEveryKind) {
    trayMenu->show(recordingMenu("00:12:03", "A"), QStringLiteral("00:12:03"), true);
    const QList<QAction *> actions = trayMenu->menu().actions();
    ASSERT_EQ(actions.size(), 9);
    EXPECT_FALSE(actions[0]->isEnabled()); // a text line
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->shortcut(), QKeySequence("Ctrl+O"));
    // An assertion, because the next line dereferences the submenu.
    ASSERT_TRUE(actions[3]->menu());
    EXPECT_EQ(actions[3]->menu()->actions().size(), 3);
    EXPECT_TRUE(actions[4]->isCheckable() && actions[4]->isChecked());
    EXPECT_FALSE(actions[5]->isChecked());
    EXPECT_EQ(trayMenu->icon().toolTip(), "00:12:03");
    EXPECT_FALSE(trayMenu->icon().icon().isNull());
}

// A running clock shows the menu again and again. Entries of the same shape must reuse the
// existing QAction objects, so the test compares pointers as well as texts.
TEST_F(TrayMenuTest, TicksUpdateTextsInPlace) {
    trayMenu->show(recordingMenu("00:12:03", "A"), QStringLiteral("00:12:03"), true);
    const QList<QAction *> before = trayMenu->menu().actions();
    // Taken from inside the submenu, to prove that the children are reused too and not just the
    // top level.
    QAction *join = before[3]->menu()->actions()[0];
    trayMenu->show(recordingMenu("00:12:04", "B"), QStringLiteral("00:12:04"), true);
    const QList<QAction *> after = trayMenu->menu().actions();
    EXPECT_EQ(after, before); // the same items: an open menu stays open
    EXPECT_EQ(after[3]->menu()->actions()[0], join);
    EXPECT_EQ(after[0]->text(), "00:12:04");
    EXPECT_EQ(after[6]->text(), "Recording for 00:12:04");
    EXPECT_TRUE(after[5]->isChecked());
    EXPECT_FALSE(after[4]->isChecked());
    EXPECT_EQ(trayMenu->icon().toolTip(), "00:12:04");
    // The one rebuild is the first show; the second changed texts and marks only.
    EXPECT_EQ(trayMenu->rebuilds(), 1);

    // A change of shape (the recording ended): built again.
    std::vector<MenuEntry> idle = recordingMenu("", "B");
    // Dropping the clock and separator leaves seven entries: Open, submenu, A, B, recording text,
    // stop, quit. Index 4 (the recording text) then becomes "Record now" and index 5 (stop) goes,
    // which leaves the six expected below.
    idle.erase(idle.begin(), idle.begin() + 2);
    idle[4] = entry(Kind::action, "Record now", Op::recordNow);
    idle.erase(idle.begin() + 5);
    // The key identifies an icon's contents, so it is read before the next show and compared after
    // it.
    const qint64 recordingIcon = trayMenu->icon().icon().cacheKey();
    EXPECT_TRUE(trayMenu->showsRecording());
    trayMenu->show(idle, std::nullopt, false);
    // The icon says whether a recording runs: the tray has no room for the clock beside it.
    EXPECT_FALSE(trayMenu->showsRecording());
    EXPECT_NE(trayMenu->icon().icon().cacheKey(), recordingIcon);
    EXPECT_EQ(trayMenu->rebuilds(), 2);
    EXPECT_EQ(trayMenu->menu().actions().size(), 6);
    // No label was passed this time, so the tooltip falls back to the fixed name.
    EXPECT_EQ(trayMenu->icon().toolTip(), "Kalto Recorder");
}

TEST_F(TrayMenuTest, ChoosingItemsHandsOverTheirCommands) {
    trayMenu->show(recordingMenu("00:00:01", "A"), std::nullopt, true);
    QList<QAction *> actions = trayMenu->menu().actions();
    actions[7]->trigger();
    actions[5]->trigger(); // the other account
    actions[4]->trigger(); // the account already marked: nothing
    actions[0]->trigger(); // a text line: disabled, nothing
    actions[3]->menu()->actions()[0]->trigger();
    // Five triggers give three commands, in the order of the clicks.
    EXPECT_EQ(commands,
              (std::vector<MenuCommand>{{Op::stopAndSave, {}}, {Op::switchTo, "B"}, {Op::join, {}}}));
    // The mark follows the model, not the click: still on A until the model says otherwise.
    trayMenu->show(recordingMenu("00:00:02", "A"), std::nullopt, true);
    // Qt toggles a checkable action when it is triggered, so the clicks above may have moved the
    // marks. Showing the entries again must put them back from their checked values.
    EXPECT_TRUE(trayMenu->menu().actions()[4]->isChecked());
    EXPECT_FALSE(trayMenu->menu().actions()[5]->isChecked());
}

TEST_F(TrayMenuTest, TheKeysShownRunTheirItemsAlsoWhileTheMenuIsOpen) {
    std::vector<MenuEntry> menu = recordingMenu("00:00:01", "A");
    // The last entry is Quit. With Open's own keys the menu now has two shortcuts.
    menu.back().shortcut = "Ctrl+Q";
    trayMenu->show(menu, std::nullopt, true);
    EXPECT_TRUE(trayMenu->runShortcut(QKeySequence("Ctrl+O")));
    EXPECT_FALSE(trayMenu->runShortcut(QKeySequence("Ctrl+,"))) << "not shown in this menu";
    // Entries without keys hold an empty shortcut, and an empty sequence must not match one of
    // them.
    EXPECT_FALSE(trayMenu->runShortcut(QKeySequence()));
    // The open menu has the keyboard: a key press on it, or on its submenu.
    QTest::keyClick(&trayMenu->menu(), Qt::Key_Q, Qt::ControlModifier);
    // The submenu has no item with these keys: Open sits in the parent menu, so the search has to
    // cover more than the menu that got the key press.
    QTest::keyClick(trayMenu->menu().actions()[3]->menu(), Qt::Key_O, Qt::ControlModifier);
    // The first command comes from runShortcut, the other two from the key presses. The two
    // refused calls add nothing.
    EXPECT_EQ(commands, (std::vector<MenuCommand>{{Op::showHome, {}}, {Op::quit, {}}, {Op::showHome, {}}}));
    // The shortcut is shown beside its item.
    EXPECT_EQ(trayMenu->menu().actions().back()->shortcut(), QKeySequence("Ctrl+Q"));
}

// KALTO_SCREENSHOT_DIR names a folder (scripts/screenshots): the menu as the app fills it, idle and
// recording, in English and French, with the keys of its items beside them.
TEST_F(TrayMenuTest, RendersTheMenuForReview) {
    // Empty when the variable is unset: the menus are still rendered and checked, but no picture
    // is written.
    const QString folder = qEnvironmentVariable("KALTO_SCREENSHOT_DIR");
    MemorySettings settings;
    Settings::setApp(&settings);
    MenuState state;
    state.now = Date::fromSeconds(1'773'223'662); // Wednesday 11 March 2026, 10:07:42 UTC
    state.ready = true;
    Me ada;
    ada.you = QStringLiteral("Ada Lovelace");
    ada.app = QStringLiteral("Acme");
    ada.meetingsUrl = QUrl(QStringLiteral("https://kalto.app/meetings"));
    Me bea;
    bea.email = QStringLiteral("bea@studio.test");
    bea.app = QStringLiteral("Studio");
    ISignIn::Connection a, b;
    a.id = QStringLiteral("A");
    a.me = ada;
    b.id = QStringLiteral("B");
    b.me = bea;
    state.accounts = {a, b};
    state.activeId = QStringLiteral("A");
    state.me = ada;
    NextMeeting next;
    next.title = QStringLiteral("Design review");
    // Starts in 300 s (5 minutes) and ends after 2100 s (35 minutes), so the meeting lasts half an
    // hour.
    next.start = state.now.addingSeconds(300);
    next.end = state.now.addingSeconds(2100);
    next.link = QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij"));
    next.guests = {QStringLiteral("bea@studio.test"), QStringLiteral("Cy Young")};
    state.next = next;
    Recording saved =
        Recording::make("S1", "Pricing follow-up", CallApp::zoom, state.now.addingSeconds(-5400), {});
    saved.durationSec = 1830;
    saved.begun = Begun{"M-42", "https://up.test/x", saved.at};
    state.recent = {saved};
    const QTimeZone paris("Europe/Paris");
    for (const char *language : {"en", "fr"}) {
        settings.setLanguage(QString::fromLatin1(language));
        for (bool recording : {false, true}) {
            state.phase = recording ? MenuState::Phase::recording : MenuState::Phase::idle;
            // 723 seconds is 12 minutes 3 seconds of recording. The idle pass sets it as well.
            state.since = state.now.addingSeconds(-723);
            // Dates and times follow this locale, en_CA or fr_FR, while the texts follow the
            // language set in the settings above.
            const QLocale locale(QString::fromLatin1(language) + (language[0] == 'e' ? "_CA" : "_FR"));
            trayMenu->show(menuEntries(state, locale, paris), menuLabel(state), recording);
            QMenu &menu = trayMenu->menu();
            // The menu is never popped up here, so it has to be given its size before it is
            // grabbed.
            menu.adjustSize();
            const QImage picture = menu.grab().toImage();
            ASSERT_FALSE(picture.isNull());
            EXPECT_EQ(menu.actions().first()->shortcut(), QKeySequence("Ctrl+O"));
            EXPECT_EQ(menu.actions().last()->shortcut(), QKeySequence("Ctrl+Q"));
            if (!folder.isEmpty()) {
                EXPECT_TRUE(picture.save(QStringLiteral("%1/menu-%2-%3.png")
                                             .arg(folder, recording ? "recording" : "idle", language)));
            }
        }
    }
    // The settings object is a local, so the global pointer to it is cleared before it goes.
    Settings::setApp(nullptr);
}

TEST(KeysOf, NamesAKeyPressAsAShortcutDoes) {
    const QKeyEvent comma(QEvent::KeyPress, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(keysOf(comma), QKeySequence("Ctrl+,"));
    // The keypad flag must be dropped, or Ctrl+O would not equal the sequence an item shows.
    const QKeyEvent keypad(QEvent::KeyPress, Qt::Key_O, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_EQ(keysOf(keypad), QKeySequence("Ctrl+O"));
    // A modifier pressed alone names no shortcut yet, so the result is empty, which runShortcut
    // refuses.
    const QKeyEvent control(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_TRUE(keysOf(control).isEmpty());
}

TEST(MenuShape, ComparesKindsCommandsAndSubmenus) {
    const auto a = recordingMenu("1", "A");
    // Clock texts and account marks differ here, and neither counts as shape.
    EXPECT_TRUE(sameShape(a, recordingMenu("2", "B")));
    // Each case below starts again from a, so it differs in one respect only: a command, then a
    // submenu's length, then the menu's length.
    auto b = a;
    b[7].command.op = Op::discard;
    EXPECT_FALSE(sameShape(a, b));
    b = a;
    b[3].children.pop_back();
    EXPECT_FALSE(sameShape(a, b));
    b = a;
    b.pop_back();
    EXPECT_FALSE(sameShape(a, b));
}

} // namespace
