/*
 * Tests what is made of the calendar replies: JSON bytes go through the of() and list() readers
 * into meetings, people, titles and notes, and the results then answer questions about a call.
 * Those questions are whether a meeting belongs to a link or a time, which day page it opens, and
 * how the week's recordings count. Instants are held as milliseconds in Date::ms, while offsets
 * given to addingSeconds are seconds. The readers tell required members, whose faults refuse the
 * reply or entry, from optional ones, which are dropped. Day tests name their zone, so they do not
 * hang on the machine's own.
 */
#include "core/meetings/Meetings.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTimeZone>

using namespace kalto;

namespace {

// Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
// function with a result. A zone missing from the system's time zone data shows up here by its
// name.
QTimeZone zone(const char *id) {
    const QTimeZone z{QByteArray(id)};
    EXPECT_TRUE(z.isValid()) << id;
    return z;
}

// A wall-clock time in a zone as a Date.
Date local(const char *zoneId, int y, int mo, int d, int h, int mi) {
    const QDateTime t(QDate(y, mo, d), QTime(h, mi), zone(zoneId));
    EXPECT_TRUE(t.isValid());
    // QDateTime gives whole milliseconds; a test that needs a fraction subtracts it from ms
    // afterwards.
    return Date{static_cast<double>(t.toMSecsSinceEpoch())};
}

// Wraps a meeting in the {"meeting": ...} envelope that NextMeeting::of reads.
QByteArray body(const QJsonObject &meeting) {
    return QJsonDocument(QJsonObject{{"meeting", meeting}}).toJson();
}

// Holds just the required members, and reads as it stands. Tests change one member at a time, so a
// different outcome comes from that member. The end is 1800000 ms, half an hour, after the start.
QJsonObject baseMeeting() {
    return QJsonObject{{"title", "Planning"}, {"start", 1710000000000.0}, {"end", 1710001800000.0}};
}

NextMeeting meetingWithLink(const char *link) {
    NextMeeting m;
    m.title = QStringLiteral("Sync");
    m.start = Date{1710000000000.0};
    m.end = m.start.addingSeconds(1800);
    // With a null link the optional stays empty. Assigning a QUrl made from nothing would leave a
    // link that is present but empty, which is another case.
    if (link)
        m.link = QUrl(QString::fromUtf8(link));
    return m;
}

// make() takes no length or status, so both are set afterwards. Each call draws its own id, which
// keeps two recordings of the same moment apart.
Recording saved(Date at, double seconds, Recording::Status status = Recording::Status::saved) {
    Recording r = Recording::make(Recording::newId(), QStringLiteral("x"), CallApp::zoom, at, std::nullopt);
    r.durationSec = seconds;
    r.status = status;
    return r;
}

} // namespace

TEST(NextMeeting, ReadsAFullReply) {
    const QByteArray reply = R"({"meeting": {
        "title": "Planning", "start": 1710000000000.5, "end": 1710001800000,
        "link": "https://meet.google.com/abc-defg-hij", "kaltoEventId": "ev_1",
        "guests": ["a@x.com", "b@y.org"],
        "people": [{"email": "Ann@X.com", "name": "Ann", "photo": "https://img.example/a.png"},
                   {"email": "no-at-sign", "name": "Skipped"},
                   {"email": "bob@y.org", "name": "  \t ", "photo": "http://img.example/b.png"}],
        "extra": true}})";
    const auto m = NextMeeting::of(reply);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->title, u"Planning");
    EXPECT_EQ(m->start.ms, 1710000000000.5);
    EXPECT_EQ(m->end.ms, 1710001800000.0);
    EXPECT_EQ(m->link, QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij")));
    EXPECT_EQ(m->joinURL(), m->link);
    EXPECT_EQ(m->kaltoEventId, u"ev_1");
    EXPECT_EQ(m->guests, (std::vector<QString>{"a@x.com", "b@y.org"}));
    // Three people go in and two come out. ASSERT is used because the next lines index the vector.
    ASSERT_EQ(m->people.size(), 2u);
    EXPECT_EQ(m->people[0], (Person{"ann@x.com", QStringLiteral("Ann"), QUrl("https://img.example/a.png")}));
    EXPECT_EQ(m->people[1], (Person{"bob@y.org", std::nullopt, std::nullopt}));
    EXPECT_EQ(m->people[0].shown(), u"Ann");
    // Without a name, shown() falls back to the address.
    EXPECT_EQ(m->people[1].shown(), u"bob@y.org");
}

TEST(NextMeeting, MeetingsThatDoNotRead) {
    // Each row spoils one required member of baseMeeting(). The end has to lie strictly after the
    // start, so equality is refused as well as an end 1 ms earlier. 8.64e15 is below 2^53, so
    // subtracting 1 gives a distinct double just outside the range.
    struct Case {
        const char *what;
        const char *key;
        QJsonValue value;
    } cases[] = {
        {"end equals start", "end", 1710000000000.0},
        {"end before start", "end", 1709999999999.0},
        {"start as text", "start", "1710000000000"},
        {"no title", "title", QJsonValue::Undefined},
        {"title as number", "title", 3},
        {"start out of range", "start", -8.64e15 - 1},
        {"end out of range", "end", 1e300},
    };
    for (const auto &c : cases) {
        QJsonObject o = baseMeeting();
        // Undefined marks a member to be taken out, which tells a missing title from one of the
        // wrong kind.
        if (c.value.isUndefined())
            o.remove(QString::fromUtf8(c.key));
        else
            o.insert(QString::fromUtf8(c.key), c.value);
        EXPECT_FALSE(NextMeeting::of(body(o))) << c.what;
    }
    for (const char *reply : {R"({"meeting": null})", R"({})", R"({"meeting": []})", "[]", "nope"})
        EXPECT_FALSE(NextMeeting::of(reply)) << reply;
    // The control: the unspoiled meeting reads, so the refusals above come from the changes.
    EXPECT_TRUE(NextMeeting::of(body(baseMeeting())));
}

TEST(NextMeeting, OptionalMembersOfTheWrongKindAreDropped) {
    struct Case {
        const char *key;
        QJsonValue value;
    } cases[] = {
        {"link", "zoommtg://zoom.us/join?confno=1"},
        {"link", "HTTPS://zoom.us/j/1"},
        {"link", 42},
        {"link", "not a url"},
        {"link", "http://exa mple.com"},
        {"kaltoEventId", 7},
        {"guests", QJsonArray{"a@x.com", 3}},
        {"guests", "a@x.com"},
        {"people", QJsonArray{1}},
        {"people", QJsonObject{}},
    };
    for (const auto &c : cases) {
        QJsonObject o = baseMeeting();
        o.insert(QString::fromUtf8(c.key), c.value);
        const auto m = NextMeeting::of(body(o));
        ASSERT_TRUE(m) << c.key;
        EXPECT_FALSE(m->link) << c.key;
        EXPECT_FALSE(m->kaltoEventId) << c.key;
        EXPECT_TRUE(m->guests.empty()) << c.key;
        EXPECT_TRUE(m->people.empty()) << c.key;
    }
    // For links plain http is accepted, unlike for a person's photo.
    QJsonObject o = baseMeeting();
    o.insert("link", "http://example.com/x");
    EXPECT_EQ(NextMeeting::of(body(o))->link, QUrl("http://example.com/x"));
}

// The address is lower-cased but not trimmed: " a@b " keeps its blanks. A name is kept as written,
// blanks included, unless it is empty. The photo needs a lower-case https scheme. Only the address
// can refuse the person; the other two just become absent.
TEST(Person, ReadingRules) {
    struct Case {
        QJsonObject object;
        std::optional<Person> expected;
    } cases[] = {
        {{{"email", "ANN@X.COM"}}, Person{"ann@x.com", std::nullopt, std::nullopt}},
        {{{"email", " a@b "}}, Person{" a@b ", std::nullopt, std::nullopt}},
        {{{"email", "a@b"}, {"name", " Ann "}}, Person{"a@b", QStringLiteral(" Ann "), std::nullopt}},
        {{{"email", "a@b"}, {"name", ""}}, Person{"a@b", std::nullopt, std::nullopt}},
        {{{"email", "a@b"}, {"name", 4}}, Person{"a@b", std::nullopt, std::nullopt}},
        {{{"email", "a@b"}, {"photo", "http://p/x"}}, Person{"a@b", std::nullopt, std::nullopt}},
        {{{"email", "a@b"}, {"photo", "HTTPS://p/x"}}, Person{"a@b", std::nullopt, std::nullopt}},
        {{{"email", "a@b"}, {"photo", "https://p/x"}}, Person{"a@b", std::nullopt, QUrl("https://p/x")}},
        {{{"email", "nobody"}}, std::nullopt},
        {{{"email", 3}}, std::nullopt},
        {{{"name", "Ann"}}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Person::of(c.object), c.expected) << QJsonDocument(c.object).toJson().constData();
    // Both addresses lower to "a@b", so equality and the hash must agree and the set keeps one
    // entry.
    QSet<Person> set{*Person::of({{"email", "A@b"}}), *Person::of({{"email", "a@B"}})};
    EXPECT_EQ(set.size(), 1);
}

// Of four entries the one whose end equals its start is left out, and the others keep their order.
// The count follows the larger of the stated number and the guests listed: 2 with five listed
// gives 5, 12 with three listed gives 12. A count given as text is not read, so with no guests it
// gives 0.
TEST(UpcomingMeeting, ListAndGuestCounts) {
    const QByteArray reply = R"({"meetings": [
        {"title": "A", "start": 1710000000000, "end": 1710003600000, "guestCount": 2,
         "guests": ["1@x", "2@x", "3@x", "4@x", "5@x"]},
        {"title": "broken", "start": 5, "end": 5},
        {"title": "B", "start": 1710000000500, "end": 1710003600000, "guestCount": 12, "guests": ["1@x", "2@x", "3@x"]},
        {"title": "C", "start": 1710000001000, "end": 1710003600000, "guestCount": "7"}
    ]})";
    const auto list = UpcomingMeeting::list(reply);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].meeting.title, u"A");
    EXPECT_EQ((*list)[0].guestCount, 5);
    EXPECT_EQ((*list)[1].guestCount, 12);
    EXPECT_EQ((*list)[2].guestCount, 0);
    EXPECT_EQ((*list)[0].id(), QStringLiteral("1710000000.0\nA"));
    EXPECT_EQ((*list)[1].id(), QStringLiteral("1710000000.5\nB"));
    EXPECT_TRUE(UpcomingMeeting::list(R"({"meetings": []})")->empty());
    // An element that is not an object refuses the whole list, whereas an object that is no valid
    // meeting is merely skipped.
    for (const char *bad : {R"({})", R"({"meetings": {}})", R"({"meetings": [1]})", "[]"})
        EXPECT_FALSE(UpcomingMeeting::list(bad)) << bad;
}

TEST(UpcomingMeeting, IdIsTheShortestSecondsText) {
    // The id is the start in seconds, a line break and the title. Whole seconds keep ".0", the
    // fraction has no more digits than it needs (1710000000123 ms gives "1710000000.123"), and
    // very small values turn to an exponent, as 0.001 ms does with "1e-06". Changing this text
    // changes the ids of existing meetings.
    struct Case {
        double ms;
        const char *text;
    } cases[] = {
        {1710000000000.0, "1710000000.0"},
        {1710000000123.0, "1710000000.123"},
        {0.0, "0.0"},
        {-1500.0, "-1.5"},
        {100.0, "0.1"},
        {0.001, "1e-06"},
    };
    for (const auto &c : cases) {
        UpcomingMeeting u;
        u.meeting.title = QStringLiteral("T");
        u.meeting.start = Date{c.ms};
        EXPECT_EQ(u.id(), QString::fromUtf8(c.text) + QStringLiteral("\nT")) << c.ms;
    }
}

// For a repeated meetingId the later entry wins, in titles and notes alike: m1 ends as "Renamed"
// and m3 as none. An empty title is dropped but a single blank is kept. "ready" without nextSteps
// means 0 steps, and the "failed" status and the numeric one leave no entry.
TEST(RecentInfo, TitlesAndNotes) {
    const QByteArray reply = R"({
        "titles": [{"meetingId": "m1", "title": "First"}, {"meetingId": "m2", "title": ""},
                   {"meetingId": 3, "title": "x"}, {"meetingId": "m1", "title": "Renamed"},
                   {"meetingId": "m4", "title": " "}],
        "notes": [{"meetingId": "m1", "status": "ready", "nextSteps": 3},
                  {"meetingId": "m2", "status": "ready"},
                  {"meetingId": "m3", "status": "writing"},
                  {"meetingId": "m4", "status": "none"},
                  {"meetingId": "m5", "status": "failed"},
                  {"meetingId": "m6", "status": 1},
                  {"meetingId": "m3", "status": "none"}]})";
    const auto info = RecentInfo::of(reply);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->titles, (std::map<QString, QString>{{"m1", "Renamed"}, {"m4", " "}}));
    EXPECT_EQ(info->notes, (std::map<QString, MeetingNotes>{{"m1", MeetingNotes::ready(3)},
                                                            {"m2", MeetingNotes::ready(0)},
                                                            {"m3", MeetingNotes::none()},
                                                            {"m4", MeetingNotes::none()}}));
    // Notes may be missing or of the wrong kind and simply come out empty. Titles are required,
    // and one element that is not an object refuses the reply.
    const auto noNotes = RecentInfo::of(R"({"titles": []})");
    ASSERT_TRUE(noNotes);
    EXPECT_TRUE(noNotes->notes.empty());
    EXPECT_TRUE(RecentInfo::of(R"({"titles": [], "notes": {"m1": "ready"}})")->notes.empty());
    for (const char *bad : {R"({})", R"({"titles": {}})", R"({"titles": ["x"]})", "[]"})
        EXPECT_FALSE(RecentInfo::of(bad)) << bad;
}

// Two independent ways to match. By time the window opens 600 s before the start, that moment
// included, and closes at the end, that moment excluded. By link the host and path must be equal,
// letter case of the path included, while the query and fragment are ignored; the time then plays
// no part.
TEST(NextMeeting, MatchesByLinkOrByTime) {
    const NextMeeting m = meetingWithLink("https://zoom.us/j/123");
    const Date start = m.start;
    // The rows with a link that must not match lie 36000 s early, far outside the window, so a
    // match there could come only from the link.
    struct Case {
        const char *what;
        double offsetSec;
        const char *joinUrl;
        bool expected;
    } cases[] = {
        {"9 minutes early, no link", -540, nullptr, true},
        {"exactly 10 minutes early", -600, nullptr, true},
        {"11 minutes early, no link", -660, nullptr, false},
        {"during the meeting", 900, nullptr, true},
        {"at the end", 1800, nullptr, false},
        {"exact link, hours early", -36000, "https://zoom.us/j/123", true},
        {"exact link, after the end", 7200, "https://zoom.us/j/123?pwd=abc#x", true},
        {"other path", -36000, "https://zoom.us/j/124", false},
        {"path differs in letter case", -36000, "https://zoom.us/J/123", false},
        {"other host", -36000, "https://us02web.zoom.us/j/123", false},
    };
    for (const auto &c : cases) {
        std::optional<QUrl> url;
        // A null joinUrl leaves the optional empty, meaning a call whose link is unknown.
        if (c.joinUrl)
            url = QUrl(QString::fromUtf8(c.joinUrl));
        EXPECT_EQ(m.matches(start.addingSeconds(c.offsetSec), url), c.expected) << c.what;
    }
    // Without its own link the meeting matches only by time.
    EXPECT_FALSE(
        meetingWithLink(nullptr).matches(start.addingSeconds(-36000), QUrl("https://zoom.us/j/123")));
}

// Gives the start when the link is this meeting's and the start is still strictly ahead. Unlike
// matches(), it ignores letter case in the path too, so "/J/abc" finds "/j/ABC". A URL without a
// host, no URL, or a meeting without a link gives nothing.
TEST(NextMeeting, StartsLaterIgnoresLetterCase) {
    const NextMeeting m = meetingWithLink("https://zoom.us/j/ABC");
    const Date before = m.start.addingSeconds(-120);
    EXPECT_EQ(m.startsLater(QUrl("https://ZOOM.us/J/abc"), before), m.start);
    EXPECT_EQ(m.startsLater(QUrl("https://zoom.us/j/ABC?pwd=1"), before), m.start);
    EXPECT_FALSE(m.startsLater(QUrl("https://zoom.us/j/ABC"), m.start));                  // not after now
    EXPECT_FALSE(m.startsLater(QUrl("https://zoom.us/j/ABC"), m.start.addingSeconds(1))); // passed
    EXPECT_FALSE(m.startsLater(QUrl("https://zoom.us/j/other"), before));
    EXPECT_FALSE(m.startsLater(QUrl("file:///j/ABC"), before)); // one host absent
    EXPECT_FALSE(m.startsLater(std::nullopt, before));
    EXPECT_FALSE(meetingWithLink(nullptr).startsLater(QUrl("https://zoom.us/j/ABC"), before));
}

// Both moments are inclusive: 0.001 s before the limit, which is 1 ms, the answer is still no, and
// at the limit it is yes. At m.end the meeting is therefore over and, by matches(), no longer
// matched by time.
TEST(NextMeeting, OverAndStarted) {
    const NextMeeting m = meetingWithLink(nullptr);
    EXPECT_FALSE(m.started(m.start.addingSeconds(-0.001)));
    EXPECT_TRUE(m.started(m.start));
    EXPECT_FALSE(m.over(m.end.addingSeconds(-0.001)));
    EXPECT_TRUE(m.over(m.end));
}

// The fraction is cut off, not rounded: 1710000000999.9 ms gives 1710000000. Before 1970 the cut
// goes toward zero, so -1.5 s gives -1 and not -2. UpcomingMeeting::id() keeps the fraction, so
// the two texts are not interchangeable.
TEST(NextMeeting, SkipKeyTruncatesTheStart) {
    NextMeeting m = meetingWithLink(nullptr);
    m.title = QStringLiteral("Board");
    m.start = Date{1710000000999.9};
    EXPECT_EQ(skipKey(m), QStringLiteral("1710000000\nBoard"));
    m.start = Date{-1500.0};
    EXPECT_EQ(skipKey(m), QStringLiteral("-1\nBoard"));
}

TEST(NextMeeting, ScheduleUrlUsesTheDayInTheGivenZone) {
    // 2024-03-10 03:30 UTC: the 10th in Tokyo, still the 9th in New York.
    NextMeeting m = meetingWithLink(nullptr);
    m.start =
        Date{static_cast<double>(QDateTime(QDate(2024, 3, 10), QTime(3, 30), Qt::UTC).toMSecsSinceEpoch())};
    // Scheme, host and port are carried over to the result; the path, query and fragment are
    // replaced.
    const QUrl meetings("https://crm.example.com:8443/meetings/list?tab=1#top");
    // The last row holds an id with '/', '?' and '#'. They must be percent-encoded, or the id
    // would split into further path segments, a query and a fragment.
    struct Case {
        const char *zone;
        std::optional<QString> eventId;
        const char *expected;
    } cases[] = {
        {"Asia/Tokyo", std::nullopt, "https://crm.example.com:8443/app/scheduling/day/2024-03-10"},
        {"America/New_York", std::nullopt, "https://crm.example.com:8443/app/scheduling/day/2024-03-09"},
        {"Asia/Tokyo", QStringLiteral("ev_42"),
         "https://crm.example.com:8443/app/scheduling/day/2024-03-10/event/ev_42"},
        {"UTC", QStringLiteral("a/b?c#d"),
         "https://crm.example.com:8443/app/scheduling/day/2024-03-10/event/a%2Fb%3Fc%23d"},
    };
    for (const auto &c : cases) {
        // Set for each row, also to nullopt, because m is shared and an id from an earlier row
        // would otherwise stay.
        m.kaltoEventId = c.eventId;
        const auto url = m.scheduleURL(meetings, zone(c.zone));
        ASSERT_TRUE(url) << c.zone;
        // FullyEncoded keeps %2F and its like visible; a decoded form would hide whether the id
        // was escaped.
        EXPECT_EQ(url->toString(QUrl::FullyEncoded), QString::fromUtf8(c.expected)) << c.zone;
    }
    // Across a daylight-saving change in Paris: 2024-03-31 00:30 local is still the 31st.
    m.kaltoEventId.reset();
    // 00:30 in Paris is still UTC+1 here, as the clocks change later that night. That is 23:30 UTC
    // on the 30th, so New York sees the 30th.
    m.start = local("Europe/Paris", 2024, 3, 31, 0, 30);
    EXPECT_EQ(m.scheduleURL(meetings, zone("Europe/Paris"))->path(), u"/app/scheduling/day/2024-03-31");
    EXPECT_EQ(m.scheduleURL(meetings, zone("America/New_York"))->path(), u"/app/scheduling/day/2024-03-30");
    // Half a millisecond before midnight is the day before.
    m.start = Date{local("Asia/Tokyo", 2024, 1, 1, 0, 0).ms - 0.5};
    EXPECT_EQ(m.scheduleURL(meetings, zone("Asia/Tokyo"))->path(), u"/app/scheduling/day/2023-12-31");
    // An empty or an invalid base address gives no URL.
    EXPECT_FALSE(m.scheduleURL(QUrl(), zone("UTC")));
    EXPECT_FALSE(m.scheduleURL(QUrl("http://exa mple.com"), zone("UTC")));
}

// The week starts on Monday at 00:00 in the given zone and runs to now, both ends included. Only
// the status saved counts. In the Tokyo case four recordings count: 600 + 60 + 30 + 5 = 695 s, two
// on day 0 and two on day 6. The one a minute after now is left out.
TEST(WeekCount, CountsSavedRecordingsOfThisWeekByDay) {
    struct Case {
        const char *zone;
        Date now;
        std::vector<std::pair<Recording, int>> recordings; // expected day, or -1 when not counted
    };
    // The zones are picked so that the local day differs from the UTC day, or a day is not 24
    // hours long. Dividing the time since Monday by 24 hours would then put some of these
    // recordings on the wrong day.
    const Case cases[] = {
        // Sunday evening east of UTC: the Sunday is day 6, Monday 00:30 local (Sunday in UTC) is day 0.
        {"Asia/Tokyo",
         local("Asia/Tokyo", 2024, 3, 10, 21, 0),
         {{saved(local("Asia/Tokyo", 2024, 3, 10, 9, 0), 600), 6},
          {saved(local("Asia/Tokyo", 2024, 3, 4, 0, 30), 60), 0},
          {saved(local("Asia/Tokyo", 2024, 3, 4, 0, 0), 30), 0},
          {saved(local("Asia/Tokyo", 2024, 3, 3, 23, 59), 60), -1},
          {saved(local("Asia/Tokyo", 2024, 3, 10, 21, 0), 5), 6},
          {saved(local("Asia/Tokyo", 2024, 3, 10, 21, 1), 60), -1},
          {saved(local("Asia/Tokyo", 2024, 3, 8, 10, 0), 60, Recording::Status::failed), -1},
          {saved(local("Asia/Tokyo", 2024, 3, 8, 10, 0), 60, Recording::Status::recording), -1}}},
        // West of UTC, across the spring change on Sunday 10 March: Sunday 23:30 local is Monday in UTC.
        {"America/New_York",
         local("America/New_York", 2024, 3, 10, 23, 45),
         {{saved(local("America/New_York", 2024, 3, 10, 23, 30), 60), 6},
          {saved(local("America/New_York", 2024, 3, 10, 3, 30), 60), 6},
          {saved(local("America/New_York", 2024, 3, 9, 23, 30), 60), 5},
          {saved(local("America/New_York", 2024, 3, 4, 0, 0), 60), 0},
          {saved(local("America/New_York", 2024, 3, 3, 23, 59), 60), -1}}},
        // Paris, the week of the autumn change (Sunday 27 October has 25 hours).
        {"Europe/Paris",
         local("Europe/Paris", 2024, 10, 27, 23, 59),
         {{saved(local("Europe/Paris", 2024, 10, 27, 23, 30), 60), 6},
          {saved(local("Europe/Paris", 2024, 10, 27, 0, 10), 60), 6},
          {saved(local("Europe/Paris", 2024, 10, 21, 0, 0), 60), 0},
          {saved(local("Europe/Paris", 2024, 10, 20, 23, 59), 60), -1}}},
        // Cairo moved its clocks at midnight into Friday 28 April 2023: Saturday 00:30 is day 5,
        // although less than five whole days of 24 hours have passed since Monday.
        {"Africa/Cairo",
         local("Africa/Cairo", 2023, 4, 29, 12, 0),
         {{saved(local("Africa/Cairo", 2023, 4, 29, 0, 30), 60), 5},
          {saved(local("Africa/Cairo", 2023, 4, 28, 1, 30), 60), 4},
          {saved(local("Africa/Cairo", 2023, 4, 24, 0, 0), 60), 0}}},
    };
    for (const auto &c : cases) {
        std::vector<Recording> list;
        WeekCount expected;
        // The expected totals are built from the same list, so a recording and its day stand
        // together in one row. A day of -1 adds nothing to any of the three totals.
        for (const auto &[r, day] : c.recordings) {
            list.push_back(r);
            if (day >= 0) {
                expected.calls += 1;
                expected.seconds += r.durationSec;
                expected.days[static_cast<size_t>(day)] += 1;
            }
        }
        // Compares calls, seconds and the seven days in one go. The lengths are whole numbers, so
        // the sum of seconds is exact.
        EXPECT_EQ(WeekCount::of(list, c.now, zone(c.zone)), expected) << c.zone;
    }
    EXPECT_EQ(WeekCount::of({}, Date::now(), zone("UTC")), WeekCount{});
}
