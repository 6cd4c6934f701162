// The widget's view models: states, the now block, the rows, the sections, the week row, the
// colours, the mark and the host's switches.
#include "support/QtPrint.h"
#include "support/WidgetSamples.h"
#include "widget/model/HostOptions.h"
#include "widget/model/Layouts.h"
#include "widget/model/WidgetColors.h"

#include <gtest/gtest.h>

using namespace kalto;
using namespace kalto::widget;
using testkit::parisTime;
using testkit::sampleNow;
using testkit::samplePlace;

namespace {

const QString en = u"en"_qs;

// Overwrites all four optional fields, so that nothing from the sample meeting leaks into a case.
// The start is 600 seconds after the sample time, which the block shows as "10 min".
WidgetSnapshot::Meeting meetingWith(std::optional<QUrl> join, std::optional<QString> service,
                                    std::optional<QUrl> page, std::optional<QString> guests) {
    auto m = testkit::sampleMeeting("Plan", sampleNow().addingSeconds(600));
    m.joinURL = std::move(join);
    m.service = std::move(service);
    m.openURL = std::move(page);
    m.guests = std::move(guests);
    return m;
}

// One meeting an hour, the first an hour from now. The sample time is 10:07, so even five of them
// end up on the same day.
std::vector<WidgetSnapshot::Meeting> meetings(int n) {
    std::vector<WidgetSnapshot::Meeting> list;
    for (int i = 0; i < n; ++i)
        list.push_back(testkit::sampleMeeting("M", sampleNow().addingSeconds(3600.0 * (i + 1))));
    return list;
}

// Titles are R0, R1 and so on; without next steps or ready notes these rows carry no badge.
std::vector<WidgetSnapshot::Recent> recents(int n) {
    std::vector<WidgetSnapshot::Recent> list;
    for (int i = 0; i < n; ++i)
        list.push_back(
            WidgetSnapshot::Recent{u"R"_qs + QString::number(i), std::nullopt, false, std::nullopt});
    return list;
}

} // namespace

// The order of the checks matters: a missing or unready snapshot beats everything, then a
// recording beats a next meeting, and the idle state is what remains.
TEST(WidgetLayouts, States) {
    // Still holds a next meeting, which must not show before the setup is done.
    WidgetSnapshot notReady = testkit::nextSnapshot();
    notReady.ready = false;
    WidgetSnapshot recordingWithoutNext = testkit::recordingSnapshot();
    recordingWithoutNext.next.reset();
    struct Case {
        std::optional<WidgetSnapshot> snapshot;
        State state;
    };
    const std::vector<Case> cases{
        {std::nullopt, State::setUp},
        {notReady, State::setUp},
        {testkit::readySnapshot(), State::nothingNext},
        {testkit::nextSnapshot(), State::next},
        {testkit::recordingSnapshot(), State::recording}, // the next meeting is not shown while recording
        {recordingWithoutNext, State::recording},
    };
    for (const auto &c : cases) {
        const Entry entry{sampleNow(), c.snapshot};
        EXPECT_EQ(stateOf(entry), c.state);
        for (Family family : {Family::small, Family::medium, Family::large}) {
            const auto view = widgetView(entry, family, Rendering::fullColor, samplePlace());
            EXPECT_EQ(view.state, c.state);
            // In the set-up state just the state of the view is compared, not that of the now
            // block.
            if (c.state != State::setUp) {
                EXPECT_EQ(view.now.state, c.state);
            }
        }
    }
}

// Without a snapshot there is no language to go by, and the text is English. A snapshot that is
// not ready still gives its language.
TEST(WidgetLayouts, SetUpTexts) {
    const auto none =
        widgetView(Entry{sampleNow(), std::nullopt}, Family::small, Rendering::fullColor, samplePlace());
    EXPECT_EQ(none.setUp.title, u"Set up Kalto"_qs);
    WidgetSnapshot notReady = testkit::readySnapshot("fr");
    notReady.ready = false;
    const auto french =
        widgetView(Entry{sampleNow(), notReady}, Family::large, Rendering::fullColor, samplePlace());
    EXPECT_EQ(french.state, State::setUp);
    EXPECT_EQ(french.setUp.title, u"Configurer Kalto"_qs);
    EXPECT_EQ(french.language, u"fr"_qs);
}

TEST(WidgetLayouts, RecordingBlock) {
    // The recording block is the same in both layouts, unlike the block for a next meeting.
    for (bool compact : {true, false}) {
        const auto b = nowBlock(testkit::recordingSnapshot(), sampleNow(), compact, samplePlace());
        EXPECT_EQ(b.state, State::recording);
        EXPECT_EQ(b.header, (HeaderModel{u"Recording"_qs, true}));
        // The block holds the moment the recording began, 12 min 3 s ago, and not a length that
        // would grow old.
        EXPECT_EQ(b.recordingSince, sampleNow().addingSeconds(-723));
        EXPECT_EQ(b.title, u"Call with Marion Lefebvre"_qs);
        EXPECT_EQ(b.action, (PillModel{u"Stop and save"_qs, u"stop.fill"_qs, false, std::nullopt,
                                       Intent::stopRecording}));
        EXPECT_FALSE(b.guests);
    }
    WidgetSnapshot untitled = testkit::recordingSnapshot();
    untitled.recordingTitle.reset();
    EXPECT_EQ(nowBlock(untitled, sampleNow(), true, samplePlace()).title, QString());
}

// The action falls back in steps: the join link, then the meeting's page, then no button. A link
// that is not a web address is passed over as if it were missing.
TEST(WidgetLayouts, NextMeetingBlock) {
    const QUrl join(u"https://zoom.us/j/1"_qs);
    const QUrl page(u"https://app.kalto.example/app/scheduling/day/2026-03-11"_qs);
    struct Case {
        const char *name;
        WidgetSnapshot::Meeting meeting;
        bool compact;
        std::optional<PillModel> action;
        std::optional<QString> guests;
    };
    // Compact shortens the join label to "Join" and drops the guests line, but leaves the label
    // for the page as it is. The service is added behind the guests and never stands alone: with
    // Zoom but no guests the line is missing.
    const std::vector<Case> cases{
        {"join with service, compact", meetingWith(join, u"Zoom"_qs, page, u"Ann + 2"_qs), true,
         PillModel{u"Join"_qs, u"video.fill"_qs, false, join, std::nullopt}, std::nullopt},
        {"join with service", meetingWith(join, u"Zoom"_qs, page, u"Ann + 2"_qs), false,
         PillModel{u"Join on Zoom"_qs, u"video.fill"_qs, false, join, std::nullopt}, u"Ann + 2 · Zoom"_qs},
        {"join without service", meetingWith(join, std::nullopt, std::nullopt, u"Ann"_qs), false,
         PillModel{u"Join meeting"_qs, u"video.fill"_qs, false, join, std::nullopt}, u"Ann"_qs},
        {"page only", meetingWith(std::nullopt, std::nullopt, page, std::nullopt), false,
         PillModel{u"Open in Kalto"_qs, u"arrow.up.right"_qs, true, page, std::nullopt}, std::nullopt},
        {"page only, compact", meetingWith(std::nullopt, u"Zoom"_qs, page, u"Ann"_qs), true,
         PillModel{u"Open in Kalto"_qs, u"arrow.up.right"_qs, true, page, std::nullopt}, std::nullopt},
        {"neither", meetingWith(std::nullopt, u"Zoom"_qs, std::nullopt, u"Ann"_qs), false, std::nullopt,
         u"Ann · Zoom"_qs},
        // Only web addresses are links: anything else counts as no link.
        {"join not on the web", meetingWith(QUrl(u"file:///etc/passwd"_qs), u"Zoom"_qs, page, std::nullopt),
         false, PillModel{u"Open in Kalto"_qs, u"arrow.up.right"_qs, true, page, std::nullopt}, std::nullopt},
        {"no web address at all",
         meetingWith(QUrl(u"zoommtg://zoom.us/join"_qs), u"Zoom"_qs, QUrl(u"javascript:alert(1)"_qs),
                     std::nullopt),
         false, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        // Adds the name of the case to each failure below, as the checks themselves look the same
        // for all cases.
        SCOPED_TRACE(c.name);
        WidgetSnapshot s = testkit::readySnapshot();
        s.next = c.meeting;
        const auto b = nowBlock(s, sampleNow(), c.compact, samplePlace());
        EXPECT_EQ(b.state, State::next);
        EXPECT_EQ(b.header.recording, false);
        // The start time is left out when compact. Otherwise it is the sample time of 10:07 plus
        // ten minutes.
        EXPECT_EQ(b.header.trailing, c.compact ? std::nullopt : std::optional(u"10:17 a.m."_qs));
        EXPECT_EQ(b.big, u"10 min"_qs);
        EXPECT_EQ(b.title, u"Plan"_qs);
        EXPECT_EQ(b.guests, c.guests);
        EXPECT_EQ(b.action, c.action);
    }
}

TEST(WidgetLayouts, NothingNextBlock) {
    const auto b = nowBlock(testkit::readySnapshot("fr"), sampleNow(), false, samplePlace());
    EXPECT_EQ(b.state, State::nothingNext);
    // Neither a time nor a recording sign: there is no meeting to give a time for.
    EXPECT_EQ(b.header, (HeaderModel{std::nullopt, false}));
    EXPECT_EQ(b.title, u"Aucun appel prévu"_qs);
    EXPECT_EQ(b.body, u"Kalto enregistre vos appels dès qu'ils commencent."_qs);
    // This button starts something in the app, so it carries an intent and no link; the join and
    // page buttons do the reverse.
    EXPECT_EQ(b.action,
              (PillModel{u"Enregistrer"_qs, u"record.circle"_qs, true, std::nullopt, Intent::recordNow}));
}

TEST(WidgetLayouts, DayColumnListsAtMostItsLimit) {
    // None, fewer than the limit, exactly the limit and more than it: five meetings still give
    // three rows.
    for (int n : {0, 1, 3, 5}) {
        WidgetSnapshot s = testkit::readySnapshot();
        s.upcoming = meetings(n);
        const auto column = dayColumn(s, sampleNow(), mediumComingUp, samplePlace());
        EXPECT_EQ(column.caption, u"COMING UP"_qs);
        EXPECT_EQ(column.rows.size(), std::size_t(std::min(n, 3))) << n;
        // The text stands in for the rows, so it appears only when there are none.
        EXPECT_EQ(column.nothingElse, n == 0 ? std::optional(u"Nothing else today."_qs) : std::nullopt);
        for (const auto &row : column.rows)
            EXPECT_FALSE(row.day); // the medium column never names the day
    }
    WidgetSnapshot french = testkit::readySnapshot("fr");
    EXPECT_EQ(dayColumn(french, sampleNow(), 3, samplePlace()).caption, u"À VENIR"_qs);
}

// The two sections share the room. When both have something, two meetings and one recent call are
// shown; when no meeting is coming, up to three recent calls take the space.
TEST(WidgetLayouts, LargeSections) {
    struct Case {
        int upcoming, recent;
        std::size_t rows, recentRows;
        bool comingUpShown, recentShown;
    };
    // The order is upcoming, recent, their rows, and whether each caption shows. With {5, 3} three
    // meetings and two calls are left out; with {0, 5} the calls stop at three.
    const std::vector<Case> cases{
        {2, 3, 2, 1, true, true},  {5, 3, 2, 1, true, true},  {0, 3, 0, 3, false, true},
        {0, 5, 0, 3, false, true}, {1, 0, 1, 0, true, false}, {0, 0, 0, 0, false, false},
    };
    for (const auto &c : cases) {
        WidgetSnapshot s = testkit::readySnapshot();
        s.upcoming = meetings(c.upcoming);
        s.recent = recents(c.recent);
        const auto sections = largeSections(s, sampleNow(), samplePlace());
        EXPECT_EQ(sections.comingUp.size(), c.rows) << c.upcoming << "/" << c.recent;
        EXPECT_EQ(sections.recent.size(), c.recentRows) << c.upcoming << "/" << c.recent;
        // A section without rows loses its caption too, so no heading stands above an empty space.
        EXPECT_EQ(sections.comingUpCaption.has_value(), c.comingUpShown);
        EXPECT_EQ(sections.recentCaption.has_value(), c.recentShown);
        if (c.recentShown) {
            EXPECT_EQ(sections.recentCaption, u"RECENT"_qs);
        }
    }
}

// The label goes by calendar days in the place's time zone, not by hours: 23:30 today has none,
// while 00:15, just 45 minutes later, is "Tomorrow". Later days use the short weekday name.
TEST(WidgetLayouts, MeetingRowDayLabel) {
    const Date now = sampleNow();
    struct Case {
        Date start;
        bool showDay;
        const char *language;
        std::optional<QString> day;
    };
    const std::vector<Case> cases{
        {parisTime(2026, 3, 11, 23, 30), true, "en", std::nullopt}, // today
        {parisTime(2026, 3, 12, 0, 15), true, "en", u"Tomorrow"_qs},
        {parisTime(2026, 3, 12, 9, 0), true, "fr", u"Demain"_qs},
        {parisTime(2026, 3, 14, 11, 0), true, "en", u"Sat"_qs},
        {parisTime(2026, 3, 14, 11, 0), true, "fr", u"sam."_qs},
        {parisTime(2026, 3, 14, 11, 0), false, "en", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto row = meetingRow(testkit::sampleMeeting("M", c.start), QString::fromLatin1(c.language),
                                    c.showDay, now, samplePlace());
        EXPECT_EQ(row.day, c.day) << row.time.toStdString();
    }
    auto m = testkit::sampleMeeting("Plan", parisTime(2026, 3, 11, 14, 0));
    // The same start reads "2:00 p.m." in English and "14:00" in French with the French region.
    EXPECT_EQ(meetingRow(m, en, true, now, samplePlace()).time, u"2:00 p.m."_qs);
    EXPECT_EQ(meetingRow(m, u"fr"_qs, true, now, samplePlace(u"FR"_qs)).time, u"14:00"_qs);
    // The sample meeting has no page, so the row starts without a link; below, a web address is
    // taken over and a file share is not.
    EXPECT_FALSE(meetingRow(m, en, true, now, samplePlace()).link);
    m.openURL = QUrl(u"https://app.kalto.example/x"_qs);
    EXPECT_EQ(meetingRow(m, en, true, now, samplePlace()).link, m.openURL);
    m.openURL = QUrl(u"smb://server/share"_qs);
    EXPECT_FALSE(meetingRow(m, en, true, now, samplePlace()).link);
}

// Next steps decide first: one or more give their number, whether or not the notes are ready. At
// zero the badge is "Notes ready", and with no number there is no badge even when the notes are
// ready.
TEST(WidgetLayouts, RecentBadge) {
    struct Case {
        std::optional<int> nextSteps;
        bool notesReady;
        const char *language;
        std::optional<QString> badge;
    };
    const std::vector<Case> cases{
        {0, true, "en", u"Notes ready"_qs},       {1, true, "en", u"1 next step"_qs},
        {4, true, "en", u"4 next steps"_qs},      {4, false, "fr", u"4 actions"_qs},
        {std::nullopt, true, "en", std::nullopt}, {std::nullopt, false, "en", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto row = recentRow(WidgetSnapshot::Recent{u"T"_qs, c.nextSteps, c.notesReady, std::nullopt},
                                   QString::fromLatin1(c.language));
        // An absent number is printed as -1, which no case uses.
        EXPECT_EQ(row.badge, c.badge) << c.nextSteps.value_or(-1);
        EXPECT_EQ(row.title, u"T"_qs);
    }
}

// The week starts on Monday, so a Wednesday has index 2. The total is 3 + 1 + 2 = 6.
TEST(WidgetLayouts, WeekRowOnAWednesday) {
    const auto row = weekRow({3, 1, 2, 0, 0, 0, 0}, sampleNow(), en, Rendering::fullColor, samplePlace());
    EXPECT_EQ(row.today, 2);
    EXPECT_EQ(row.total, 6);
    EXPECT_EQ(row.caption, u"6 CALLS THIS WEEK"_qs);
    const std::array<int, 7> counts{3, 1, 2, 0, 0, 0, 0};
    // Days after today are dimmed to half.
    const std::array<double, 7> opacity{1, 1, 1, 0.5, 0.5, 0.5, 0.5};
    const std::array<const char *, 7> names{"M", "T", "W", "T", "F", "S", "S"};
    for (int i = 0; i < 7; ++i) {
        const auto &cell = row.cells[std::size_t(i)];
        EXPECT_EQ(cell.count, counts[std::size_t(i)]);
        // The fill and the number follow the calls of a day, while the opacity follows its place
        // before or after today. In this week both change at the same index; the empty week below
        // tells them apart.
        EXPECT_EQ(cell.filled, i < 3) << i;
        EXPECT_EQ(cell.opacity, opacity[std::size_t(i)]) << i;
        EXPECT_EQ(cell.today, i == 2);
        EXPECT_EQ(cell.dayName, QString::fromLatin1(names[std::size_t(i)]));
        EXPECT_EQ(cell.countText,
                  i < 3 ? std::optional(QString::number(counts[std::size_t(i)])) : std::nullopt);
    }
    // An empty week: the days up to today are never dimmed.
    const auto empty = weekRow({0, 0, 0, 0, 0, 0, 0}, sampleNow(), en, Rendering::fullColor, samplePlace());
    EXPECT_EQ(empty.caption, u"0 CALLS THIS WEEK"_qs);
    for (int i = 0; i < 7; ++i) {
        EXPECT_FALSE(empty.cells[std::size_t(i)].filled);
        EXPECT_EQ(empty.cells[std::size_t(i)].opacity, i <= 2 ? 1.0 : 0.5) << i;
    }
}

// In the accented rendering the ring carries the difference: thicker and opaque for the first
// three days, thin and faint for the rest.
TEST(WidgetLayouts, WeekRowAccented) {
    const auto row = weekRow({3, 1, 2, 0, 0, 0, 0}, sampleNow(), en, Rendering::accented, samplePlace());
    EXPECT_EQ(row.rendering, Rendering::accented);
    for (int i = 0; i < 7; ++i) {
        const auto &cell = row.cells[std::size_t(i)];
        EXPECT_EQ(cell.ringWidth, i < 3 ? 1.5 : 1.0) << i;
        EXPECT_EQ(cell.ringOpacity, i < 3 ? 1.0 : 0.3) << i;
    }
}

// The list of counts may be shorter or longer than a week. Missing days count as zero, and the row
// has seven cells in any case.
TEST(WidgetLayouts, WeekRowReadsAnyLengthAndAnyDay) {
    struct Case {
        std::vector<int> week;
        Date now;
        int today;
        long long total;
        const char *caption;
        std::array<int, 7> counts;
    };
    // One call takes the singular caption, while zero takes the plural in English. The dates test
    // the edges of the week: the last minute of a Sunday is still index 6, and midnight on a
    // Monday is already 0. In the long list 7 + 5 + 4 = 16.
    const std::vector<Case> cases{
        {{1}, sampleNow(), 2, 1, "1 CALL THIS WEEK", {1, 0, 0, 0, 0, 0, 0}},
        {{0, 2, 0}, parisTime(2026, 3, 15, 23, 59), 6, 2, "2 CALLS THIS WEEK", {0, 2, 0, 0, 0, 0, 0}},
        // Days beyond the seventh count in the total but get no dot.
        {{1, 1, 1, 1, 1, 1, 1, 5, 4},
         parisTime(2026, 3, 9, 0, 0),
         0,
         16,
         "16 CALLS THIS WEEK",
         {1, 1, 1, 1, 1, 1, 1}},
        {{}, parisTime(2026, 3, 13, 8, 0), 4, 0, "0 CALLS THIS WEEK", {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        const auto row = weekRow(c.week, c.now, en, Rendering::fullColor, samplePlace());
        EXPECT_EQ(row.today, c.today);
        EXPECT_EQ(row.total, c.total);
        EXPECT_EQ(row.caption, QString::fromLatin1(c.caption));
        for (std::size_t i = 0; i < 7; ++i)
            EXPECT_EQ(row.cells[i].count, c.counts[i]) << i;
    }
    // Monday in Tokyo while it is still Sunday in Paris.
    const Date sundayEvening = parisTime(2026, 3, 15, 20, 0);
    EXPECT_EQ(weekRow({}, sundayEvening, en, Rendering::fullColor, samplePlace()).today, 6);
    EXPECT_EQ(
        weekRow({}, sundayEvening, en, Rendering::fullColor, widget::Place{QTimeZone("Asia/Tokyo"), u"JP"_qs})
            .today,
        0);
    // French day names.
    const auto french = weekRow({}, sundayEvening, u"fr"_qs, Rendering::fullColor, samplePlace());
    EXPECT_EQ(french.cells[0].dayName, u"L"_qs);
    EXPECT_EQ(french.cells[6].dayName, u"D"_qs);
    EXPECT_EQ(french.caption, u"0 APPELS CETTE SEMAINE"_qs);
}

// Each family fills its own parts of the view from the same entry: small takes the compact now
// block, medium adds the day column, and large has the sections and the week row.
TEST(WidgetLayouts, FamiliesGetTheirParts) {
    const Entry entry{sampleNow(), testkit::nextSnapshot()};
    const auto small = widgetView(entry, Family::small, Rendering::fullColor, samplePlace());
    EXPECT_EQ(small.now.action->text, u"Join"_qs); // compact
    EXPECT_FALSE(small.now.guests);
    const auto medium = widgetView(entry, Family::medium, Rendering::fullColor, samplePlace());
    EXPECT_EQ(medium.now.action->text, u"Join on Zoom"_qs);
    EXPECT_EQ(medium.dayColumn.rows.size(), 3u);
    const auto large = widgetView(entry, Family::large, Rendering::accented, samplePlace());
    EXPECT_EQ(large.now.guests, u"Marion Lefebvre + 3 · Zoom"_qs);
    // The limits for two filled sections apply here: two meetings and one recent call.
    EXPECT_EQ(large.sections.comingUp.size(), 2u);
    EXPECT_EQ(large.sections.recent.size(), 1u);
    EXPECT_EQ(large.week.rendering, Rendering::accented);
    // The countdown moves with the entry's date.
    const auto later = widgetView(Entry{sampleNow().addingSeconds(600), testkit::nextSnapshot()},
                                  Family::small, Rendering::fullColor, samplePlace());
    EXPECT_EQ(small.now.big, u"20 min"_qs);
    EXPECT_EQ(later.now.big, u"10 min"_qs);
}

TEST(WidgetLayouts, Openable) {
    EXPECT_EQ(openable(QUrl(u"https://meet.google.com/abc"_qs)), QUrl(u"https://meet.google.com/abc"_qs));
    EXPECT_EQ(openable(QUrl(u"http://example.com"_qs)), QUrl(u"http://example.com"_qs));
    for (const char *bad : {"file:///home/me/.ssh/id_rsa", "kalto-recorder://home", "javascript:alert(1)",
                            "ftp://example.com/x", "https:///nohost", "mailto:a@b.c"})
        EXPECT_FALSE(openable(QUrl(QString::fromLatin1(bad)))) << bad;
    // An absent link goes in and comes out as absent, so callers need not check first.
    EXPECT_FALSE(openable(std::nullopt));
}

TEST(WidgetColours, LightAndDark) {
    const auto &light = WidgetColors::of(Appearance::light);
    const auto &dark = WidgetColors::of(Appearance::dark);
    EXPECT_EQ(light.ink, QColor(Qt::black));
    EXPECT_EQ(light.inkOnButton, QColor(Qt::white));
    EXPECT_EQ(dark.inkOnButton, QColor(Qt::black));
    // One step of 16 bits is about 0.000015, well inside the tolerance of 0.0001.
    EXPECT_NEAR(light.background.redF(), 0.992, 1e-4); // Qt keeps 16 bits a component
    EXPECT_NEAR(dark.background.blueF(), 0.125, 1e-4);
    EXPECT_NEAR(dark.green.greenF(), 0.77, 1e-4);
    // In the dark, tray and off are translucent whites; red does not change.
    EXPECT_EQ(dark.tray, QColor::fromRgbF(1, 1, 1, 0.07f));
    EXPECT_EQ(dark.off, QColor::fromRgbF(1, 1, 1, 0.12f));
    EXPECT_NEAR(dark.greenSoft.alphaF(), 0.25, 1e-4);
    EXPECT_EQ(light.red, dark.red);
    EXPECT_EQ(light.tray.alphaF(), 1.0f);
}

// A mark of size 12 has a unit of 0.5, so the shape lies on a grid of 24 units and the other
// values are multiples or fractions of it. A square, for example, has a side of 9 units, or 4.5.
TEST(WidgetColours, MarkGeometry) {
    const auto g = MarkGeometry::of(12);
    EXPECT_DOUBLE_EQ(g.unit, 0.5);
    // The squares take the top left, bottom left and bottom right, with a gap of 1 between them;
    // the star fills the free corner at the top right.
    EXPECT_EQ(g.squares[0], QRectF(0.5, 1, 4.5, 4.5));
    EXPECT_EQ(g.squares[1], QRectF(0.5, 6.5, 4.5, 4.5));
    EXPECT_EQ(g.squares[2], QRectF(6, 6.5, 4.5, 4.5));
    EXPECT_DOUBLE_EQ(g.cornerRadius, 1.5);
    EXPECT_EQ(g.starCentre, QPointF(8.5, 3));
    EXPECT_DOUBLE_EQ(g.starReach, 2.25);
    // The centre plus and minus the reach: 8.5 - 2.25 = 6.25 and 3 - 2.25 = 0.75, with a side of
    // twice 2.25.
    EXPECT_EQ(g.star.boundingRect(), QRectF(6.25, 0.75, 4.5, 4.5));
    // Concave sides: the centre is inside, a point halfway to a corner of the star's box is not.
    EXPECT_TRUE(g.star.contains(QPointF(8.5, 3)));
    // This point is 1.1 from the centre both ways. The sum of 2.2 is below the reach of 2.25, so a
    // diamond with straight sides would contain it; only sides that curve inwards leave it out.
    EXPECT_FALSE(g.star.contains(QPointF(9.6, 1.9)));
    EXPECT_EQ(markBlue(), QColor::fromRgbF(0.145f, 0.388f, 0.922f));
}

TEST(WidgetHostOptions, Switches) {
    using Args = QStringList;
    // parseArguments() gives either the options or an error text. std::get throws if it holds the
    // text, so a refused argument list fails the test.
    auto ok = [](const Args &args) { return std::get<HostOptions>(parseArguments(args)); };
    EXPECT_EQ(ok({}), HostOptions{});
    EXPECT_EQ(ok({}).appearance, std::nullopt); // the desktop's
    EXPECT_EQ(ok({u"--family"_qs, u"large"_qs, u"--appearance"_qs, u"dark"_qs, u"--rendering"_qs,
                  u"accented"_qs, u"--gallery"_qs}),
              (HostOptions{Family::large, Appearance::dark, Rendering::accented, true}));
    EXPECT_EQ(ok({u"--family"_qs, u"medium"_qs}).family, Family::medium);
    // In turn: a switch without its value, an unknown value for each of the three switches, an
    // unknown switch, and a word without a switch. None of them falls back to a default.
    for (const Args &bad :
         {Args{u"--family"_qs}, Args{u"--family"_qs, u"huge"_qs}, Args{u"--appearance"_qs, u"blue"_qs},
          Args{u"--rendering"_qs, u"tinted"_qs}, Args{u"--size"_qs, u"small"_qs}, Args{u"small"_qs}})
        EXPECT_TRUE(std::holds_alternative<QString>(parseArguments(bad))) << bad.join(u' ').toStdString();
    // Medium is as high as small, and large is as wide as medium.
    EXPECT_EQ(familySize(Family::small), QSize(170, 170));
    EXPECT_EQ(familySize(Family::medium), QSize(364, 170));
    EXPECT_EQ(familySize(Family::large), QSize(364, 382));
}
