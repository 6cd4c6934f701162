/*
 * Checks the content of the tray menu as plain data, without showing a menu. A test fills a
 * MenuState, menuEntries() turns it with a locale and a time zone into a list of entries, and
 * lines() shortens that list to values which can be compared with an expected list. The fixture
 * supplies in-memory settings and a fixed current time, so times and clocks come out the same on
 * any machine. Many expectations go by position, so a new entry near the top of the menu shifts
 * the indices used further down. The last tests cover the date and time text that the recording
 * rows show, for several locales and zones.
 */
#include "app/tray/MenuEntries.h"
#include "core/base/TimeText.h"
#include "engine/system/Settings.h"
#include "engine/text/Language.h"
#include "engine/text/NextMeetingLabel.h"
#include "support/QtPrint.h"

#include <algorithm>

#include <gtest/gtest.h>

using namespace kalto;

namespace {

using Kind = MenuEntry::Kind;
using Op = MenuCommand::Op;

// A line of the menu in short: kind, title, operation and argument, check mark.
struct Line {
    // The order of the fields matters: the helpers below and the expected lists fill them by
    // position.
    Kind kind;
    QString title;
    // The defaults describe an entry that does nothing, so a text line or separator that carries a
    // command by mistake compares unequal.
    Op op = Op::none;
    QString argument = {};
    bool checked = false;
    bool operator==(const Line &) const = default;
};
// GoogleTest prints a Line through this operator when a comparison fails; kind and op appear as
// their enum numbers.
std::ostream &operator<<(std::ostream &out, const Line &line) {
    return out << int(line.kind) << " '" << line.title.toStdString() << "' op " << int(line.op) << " "
               << line.argument.toStdString() << (line.checked ? " checked" : "");
}

// Takes the top level alone. Shortcuts and the children of a submenu are dropped, so tests that
// need them read the MenuEntry itself or pass the children in separately.
std::vector<Line> lines(const std::vector<MenuEntry> &menu) {
    std::vector<Line> out;
    for (const MenuEntry &entry : menu)
        out.push_back({entry.kind, entry.title, entry.command.op, entry.command.argument, entry.checked});
    return out;
}

Line sep() {
    return {Kind::separator, {}};
}
Line textLine(const QString &title) {
    return {Kind::text, title};
}
Line act(const QString &title, Op op, const QString &argument = {}) {
    return {Kind::action, title, op, argument};
}
// Expected titles are looked up by the same keys as the texts they stand for, so a reworded text
// does not break these tests, while a wrong key does.
QString t(const char *key) {
    return Language::text(key);
}
// The short time of en_US, whatever blank this Qt puts before "AM".
QString shortTime(int hour, int minute) {
    return QLocale("en_US").toString(QTime(hour, minute), QLocale::ShortFormat);
}

// GoogleTest builds a new fixture for each test, so changes to the state in one test do not reach
// the next.
class MenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The application-wide settings point at a member of this fixture. TearDown resets them to
        // null before that member is destroyed, so no later test meets a dangling pointer.
        Settings::setApp(&settings);
        settings.setLanguage("en");
        state.now = Date::fromSeconds(1'800'000'000); // 2027-01-15 08:00:00 UTC
    }
    void TearDown() override { Settings::setApp(nullptr); }
    // Builds the menu anew from the current state, so a test can change the state and call it
    // again. Locale and zone are passed explicitly to keep the machine's own out of the result.
    std::vector<Line> menu() { return lines(menuEntries(state, QLocale("en_US"), QTimeZone::utc())); }

    // An empty profile stands for an account whose profile has not arrived yet.
    static ISignIn::Connection account(const QString &id, std::optional<Me> me) {
        ISignIn::Connection connection;
        connection.id = id;
        connection.me = std::move(me);
        return connection;
    }
    static Me profile(std::optional<QString> you, std::optional<QString> email, QString app) {
        Me me;
        me.you = std::move(you);
        me.email = std::move(email);
        me.app = std::move(app);
        return me;
    }
    // The base for most tests. It gives this order: 0 openApp, 1 separator, 2 account line, 3
    // separator, 4 recordNow, 5 separator, 6 settings, 7 separator, 8 quit. The profile is set
    // both as the current one and in the account list, and the active id matches that account.
    void readyWithOneAccount() {
        state.ready = true;
        state.me = profile(QStringLiteral("Ada"), QStringLiteral("ada@x.test"), QStringLiteral("Acme"));
        state.accounts = {account("A", state.me)};
        state.activeId = QStringLiteral("A");
    }

    MemorySettings settings;
    MenuState state;
};

TEST_F(MenuTest, NotReadyHoldsOnlyFinishSetUpAndQuit) {
    const std::vector<MenuEntry> entries = menuEntries(state, QLocale("en_US"), QTimeZone::utc());
    EXPECT_EQ(lines(entries),
              (std::vector<Line>{act(t("finishSetUp"), Op::showWelcome), sep(), act(t("quit"), Op::quit)}));
    // Line has no shortcut, so this is checked on the entry itself.
    EXPECT_EQ(entries.back().shortcut, "Ctrl+Q");
}

// Not being ready outweighs the phase: the menu stays the same three entries although a recording
// runs.
TEST_F(MenuTest, NotReadyWhileRecordingHasNoStopItem) {
    state.phase = MenuState::Phase::recording;
    // 723 seconds back from the fixed time is a recording of 12 minutes and 3 seconds.
    state.since = state.now.addingSeconds(-723);
    // The clock is the icon's tooltip (and the icon shows the recording); the menu has no block for it.
    EXPECT_EQ(menuLabel(state), clockText(723));
    EXPECT_EQ(menu(),
              (std::vector<Line>{act(t("finishSetUp"), Op::showWelcome), sep(), act(t("quit"), Op::quit)}));
}

TEST_F(MenuTest, ReadyAndIdleWithOneAccount) {
    readyWithOneAccount();
    const std::vector<MenuEntry> entries = menuEntries(state, QLocale("en_US"), QTimeZone::utc());
    EXPECT_EQ(lines(entries),
              (std::vector<Line>{act(t("openApp"), Op::showHome), sep(),
                                 textLine(Language::format("savesTo %@ %@", {"Ada", "Acme"})), sep(),
                                 act(t("recordNow"), Op::recordNow), sep(),
                                 act(t("settings"), Op::showSettings), sep(), act(t("quit"), Op::quit)}));
    EXPECT_EQ(entries[0].shortcut, "Ctrl+O");
    EXPECT_EQ(entries[6].shortcut, "Ctrl+,");
    // With a meetings page, "goToMeetings" comes before "settings".
    state.me->meetingsUrl = QUrl("https://kalto.test/meetings");
    // The added entry takes index 6 and pushes settings from 6 to 7.
    const std::vector<Line> withPage = menu();
    EXPECT_EQ(withPage[6], act(t("goToMeetings"), Op::openMeetings));
    EXPECT_EQ(withPage[7], act(t("settings"), Op::showSettings));
}

TEST_F(MenuTest, NextMeetingSubmenu) {
    readyWithOneAccount();
    NextMeeting meeting;
    meeting.title = QStringLiteral("Weekly sync");
    meeting.start = state.now.addingSeconds(3600); // 09:00 UTC
    meeting.end = state.now.addingSeconds(5400);   // 09:30 UTC
    meeting.link = QUrl("https://meet.google.com/abc-defg-hij");
    meeting.guests = {QStringLiteral("Bea"), QStringLiteral("Cy")};
    state.next = meeting;
    std::vector<MenuEntry> entries = menuEntries(state, QLocale("en_US"), QTimeZone::utc());
    // The submenu and its separator go in at 2 and 3, ahead of the account line that otherwise
    // stands at 2.
    ASSERT_EQ(entries[2].kind, Kind::submenu);
    EXPECT_EQ(entries[2].title,
              Language::pattern("%@ · %@", {"Weekly sync", NextMeetingLabel::when(meeting, state.now)}));
    EXPECT_EQ(entries[3].kind, Kind::separator);
    EXPECT_EQ(lines(entries[2].children),
              (std::vector<Line>{act(t("joinMeeting"), Op::join), act(t("openInKalto"), Op::openInKalto),
                                 sep(), textLine(shortTime(9, 0) + " – " + shortTime(9, 30)), textLine("Bea"),
                                 textLine("Cy")}))
        << "times: " << entries[2].children[3].title.toStdString();

    // Without a link: no join item, "openInKalto" stays.
    state.next->link.reset();
    // The list is a snapshot of the state, so it has to be built again after each change.
    entries = menuEntries(state, QLocale("en_US"), QTimeZone::utc());
    EXPECT_EQ(entries[2].children[0].command.op, Op::openInKalto);

    // A meeting that ends now or earlier: no submenu and no separator for it.
    state.next->end = state.now;
    entries = menuEntries(state, QLocale("en_US"), QTimeZone::utc());
    EXPECT_EQ(entries[2].kind, Kind::text); // the account line follows the first separator
}

TEST_F(MenuTest, AccountSection) {
    readyWithOneAccount();
    // One account whose profile has not arrived: the list with one "connectingAccount", marked.
    state.me.reset();
    // The active id is still "A" from the setup, which is why the placeholder row is marked.
    state.accounts = {account("A", std::nullopt)};
    std::vector<Line> all = menu();
    EXPECT_EQ(all[2], textLine(t("recordInto")));
    EXPECT_EQ(all[3], (Line{Kind::check, t("connectingAccount"), Op::switchTo, "A", true}));

    // Two accounts: each with its own profile; the active one marked.
    state.accounts = {account("A", profile(std::nullopt, QStringLiteral("a@x.test"), "Acme")),
                      account("B", profile(std::nullopt, std::nullopt, "Beta"))};
    // The current profile is A's while the active id is B. The mark must follow the id, so A's row
    // is unmarked and B's is marked.
    state.me = state.accounts[0].me;
    state.activeId = QStringLiteral("B");
    all = menu();
    // Without a name the address takes its place in the row.
    EXPECT_EQ(all[3], (Line{Kind::check, Language::format("savesTo %@ %@", {"a@x.test", "Acme"}),
                            Op::switchTo, "A", false}));
    // Neither name nor address: the first value is the empty text.
    EXPECT_EQ(all[4],
              (Line{Kind::check, Language::format("savesTo %@ %@", {"", "Beta"}), Op::switchTo, "B", true}));
}

TEST_F(MenuTest, PhaseBlocks) {
    readyWithOneAccount();
    // The fraction matters for the saving phase; the other cases leave it at 0.
    struct Case {
        MenuState::Phase phase;
        double fraction;
        std::vector<Line> block;
    };
    // The percentage is cut off, not rounded: 0.456 gives 45 and 0.999 gives 99, so 100 appears
    // only once the fraction reaches 1.0.
    const std::vector<Case> cases = {
        {MenuState::Phase::asking, 0, {act(t("recordThisCall"), Op::recordNow)}},
        {MenuState::Phase::saving, 0.456, {textLine(Language::format("savingPercent %d", {45}))}},
        {MenuState::Phase::saving, 0.999, {textLine(Language::format("savingPercent %d", {99}))}},
        {MenuState::Phase::saving, 1.0, {textLine(Language::format("savingPercent %d", {100}))}},
        {MenuState::Phase::saved, 0, {act(t("recordNow"), Op::recordNow)}},
        {MenuState::Phase::failed, 0, {act(t("recordNow"), Op::recordNow)}},
        {MenuState::Phase::idle, 0, {act(t("recordNow"), Op::recordNow)}},
    };
    for (const Case &c : cases) {
        state.phase = c.phase;
        state.fraction = c.fraction;
        const std::vector<Line> all = menu();
        // The phase block starts at index 4, after openApp, a separator, the account line and
        // another separator. The slice is as long as the expected block, so entries after it are
        // not compared.
        const std::vector<Line> block(all.begin() + 4, all.begin() + 4 + c.block.size());
        EXPECT_EQ(block, c.block) << int(c.phase) << " " << c.fraction;
    }
}

TEST_F(MenuTest, RecordingShowsTheClockOnceInTheMenuAndAsTheLabel) {
    readyWithOneAccount();
    state.phase = MenuState::Phase::recording;
    state.since = state.now.addingSeconds(-723);
    state.barLabel = QStringLiteral("Sync in 5 min"); // the clock wins
    EXPECT_EQ(menuLabel(state), clockText(723));
    const std::vector<Line> all = menu();
    EXPECT_EQ(all[0], act(t("openApp"), Op::showHome));
    EXPECT_EQ(all[4], textLine(Language::format("recordingFor %@", {clockText(723)})));
    EXPECT_EQ(all[5], act(t("stopAndSave"), Op::stopAndSave));
    EXPECT_EQ(all[6], act(t("discard"), Op::discard));
    // Counts the titles that contain the clock text, which catches a second clock anywhere in the
    // top level of the menu.
    const auto withClock = std::count_if(
        all.begin(), all.end(), [](const Line &line) { return line.title.contains(clockText(723)); });
    EXPECT_EQ(withClock, 1);
    // The next meeting's short text is the label too, never a line of its own.
    state.phase = MenuState::Phase::idle;
    for (const Line &line : menu())
        EXPECT_NE(line.title, QStringLiteral("Sync in 5 min"));
    // Not recording: the next meeting's short text; neither: no label.
    state.phase = MenuState::Phase::idle;
    EXPECT_EQ(menuLabel(state), QStringLiteral("Sync in 5 min"));
    state.barLabel.reset();
    // With neither a recording nor a meeting text the label is absent, which differs from an empty
    // text.
    EXPECT_EQ(menuLabel(state), std::nullopt);
}

TEST_F(MenuTest, UnsavedAndRecentRows) {
    readyWithOneAccount();
    // The start times are offsets from 08:00 UTC: 3600 seconds back is 07:00, 7200 is 06:00 and
    // 9000 is 05:30, the times expected in the rows below.
    Recording unsaved =
        Recording::make("U1", "Call with Bea", CallApp::zoom, state.now.addingSeconds(-3600), {});
    Recording saved =
        Recording::make("S1", "Design review", CallApp::meet, state.now.addingSeconds(-7200), {});
    saved.durationSec = 1830;
    // The row for this recording opens "M-42", the id stored here, and not the recording's own id
    // "S1". An unsaved row, by contrast, retries with the recording's own id.
    saved.begun = Begun{"M-42", "https://up.test/x", saved.at};
    Recording neverRegistered =
        Recording::make("S2", "Quick call", CallApp::other, state.now.addingSeconds(-9000), {});
    // This one has no begun value and no duration set, so its row shows a duration of zero and
    // carries no command.
    state.unsaved = {unsaved};
    state.recent = {saved, neverRegistered};
    const std::vector<Line> all = menu();
    // Skips the five entries up to and including recordNow, which other tests cover.
    const std::vector<Line> tail(all.begin() + 5, all.end());
    EXPECT_EQ(tail,
              (std::vector<Line>{
                  sep(), textLine(t("notSavedYet")),
                  act(Language::format("saveRow %@ %@", {"Call with Bea", "Jan 15, 2027 " + shortTime(7, 0)}),
                      Op::retry, "U1"),
                  sep(), textLine(t("recent")),
                  act(Language::pattern("%@ · %@ (%@)", {"Design review", "Jan 15, 2027 " + shortTime(6, 0),
                                                         durationText(1830)}),
                      Op::open, "M-42"),
                  act(Language::pattern("%@ · %@ (%@)",
                                        {"Quick call", "Jan 15, 2027 " + shortTime(5, 30), durationText(0)}),
                      Op::none),
                  sep(), act(t("settings"), Op::showSettings), sep(), act(t("quit"), Op::quit)}));
}

TEST(AbbreviatedDateTime, FollowsTheLocale) {
    const Date at = Date::fromSeconds(1'800'000'000);
    // Paris is one hour ahead of UTC in January, so 08:00 UTC reads 09:00.
    const QTimeZone paris("Europe/Paris");
    EXPECT_EQ(abbreviatedDateTime(at, QLocale("fr_FR"), paris), "15 janv. 2027 09:00");
    EXPECT_EQ(abbreviatedDateTime(at, QLocale("en_GB"), QTimeZone::utc()), "15 Jan 2027 08:00");
    // One form for a time across the app: the locale's own day period, no seconds.
    const QString canada = abbreviatedDateTime(at.addingSeconds(26), QLocale("en_CA"), QTimeZone::utc());
    EXPECT_EQ(canada, "Jan 15, 2027 " + shortTimeText(QTime(8, 0), QLocale("en_CA")));
    EXPECT_TRUE(canada.endsWith(QLocale("en_CA").amText())) << canada.toStdString();
    // The moment is 08:00:26, so seconds leaking into the text would show up as ":26"; the C
    // locale is held to the same rule.
    EXPECT_FALSE(abbreviatedDateTime(at.addingSeconds(26), QLocale::c(), QTimeZone::utc()).contains(":26"));
}

// Each locale writes the date in its own order and form, never one pattern filled with its names.
TEST(AbbreviatedDateTime, TakesTheLocalesOwnOrder) {
    // The table pairs a locale with its expected Qt date format. Order, dots and commas all
    // differ, and Japanese uses a month number in place of a name.
    const struct {
        const char *locale;
        const char *format;
    } cases[] = {
        {"fr_CA", "d MMM yyyy"},   {"fr_FR", "d MMM yyyy"},   {"en_CA", "MMM d, yyyy"},
        {"en_US", "MMM d, yyyy"},  {"en_GB", "d MMM yyyy"},   {"de_DE", "d. MMM yyyy"},
        {"ja_JP", "yyyy年M月d日"}, {"hu_HU", "yyyy. MMM d."}, {"fi_FI", "d. MMM yyyy"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(abbreviatedDateFormat(QLocale(QString::fromLatin1(c.locale))), QString::fromUtf8(c.format))
            << c.locale;
}

TEST(AbbreviatedDateTime, TheFrenchMenuWritesDayMonthYear) {
    // As the app shows it without a region (Canadian French), and in German.
    const Date at = Date::fromSeconds(1'797'584'520); // 2026-12-18 04:02 in Montreal
    // Montreal is five hours behind UTC in December, so this moment is 09:02 UTC and 04:02 there.
    const QTimeZone montreal("America/Montreal");
    EXPECT_EQ(abbreviatedDateTime(at, QLocale("fr_CA"), montreal),
              QString::fromUtf8("18 déc. 2026 ") + shortTimeText(QTime(4, 2), QLocale("fr_CA")));
    // The dot after the day comes from the date format, while the one after "Dez" belongs to the
    // locale's short month name.
    EXPECT_EQ(abbreviatedDateTime(at, QLocale("de_DE"), montreal), QString::fromUtf8("18. Dez. 2026 04:02"));
}

} // namespace
