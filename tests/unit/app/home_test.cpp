// The home window's texts and looks, worked out from the Model's values: tables of cases, each in
// an explicit time zone and region so that nothing depends on the host's TZ or LANG.
#include "app/home/HomeLooks.h"
#include "app/home/HomeTexts.h"
#include "app/style/Palette.h"
#include "app/tray/MenuEntries.h"
#include "app/widget/MeetingFacts.h"
#include "core/base/TimeText.h"
#include "engine/system/Settings.h"

#include <QCoreApplication>
#include <QCryptographicHash>

#include <gtest/gtest.h>

using namespace kalto;
using namespace kalto::home;

namespace {

// Both zones are named, never the host's. Paris is six hours ahead of Toronto in winter and five
// from 8 March 2026, when Toronto moves to summer time first; the cases dated 9 to 15 March rely
// on the five.
const QTimeZone toronto(QByteArrayLiteral("America/Toronto"));
const QTimeZone paris(QByteArrayLiteral("Europe/Paris"));

// Turns a wall-clock time in the given zone into an instant, which Date holds as milliseconds
// since the epoch. The same digits in two zones are therefore two instants: 10:00 on 11 March 2026
// is 09:00 UTC in Paris and 14:00 UTC in Toronto.
Date at(const QTimeZone &zone, int y, int mo, int d, int h, int mi, int s = 0) {
    return Date{double(QDateTime(QDate(y, mo, d), QTime(h, mi, s), zone).toMSecsSinceEpoch())};
}

// The in-app language for one test, on settings of its own.
class Texts : public ::testing::Test {
  protected:
    // The texts read their language from the app-wide settings, so these must be in place before
    // the first text is built. The language is set explicitly because the expected strings are
    // English unless a test switches.
    void SetUp() override {
        Settings::setApp(&settings);
        settings.setLanguage(QStringLiteral("en"));
    }
    // The app-wide pointer refers to a member of this fixture, which is destroyed right after
    // TearDown. Clearing it here keeps later tests from reaching a dead object.
    void TearDown() override { Settings::setApp(nullptr); }
    // The switch holds for every later call in the same test, so a test that goes to French and
    // then expects English again has to switch back itself.
    void language(const char *code) { settings.setLanguage(QString::fromLatin1(code)); }
    MemorySettings settings;
};

// The end is always start plus length, so a meeting in progress is made with a start in the past.
// A start 3600 s ago with the default length ends exactly now, the boundary several tests need.
NextMeeting meetingAt(Date start, double length = 3600, const QString &title = QStringLiteral("Review")) {
    NextMeeting m;
    m.title = title;
    m.start = start;
    m.end = start.addingSeconds(length);
    return m;
}

} // namespace

// Failed, saving and recording decide the pill on their own. Idle, asking and saved share one
// look, and there only autoRecord chooses between "Ready to record" and "Asks before recording".
TEST_F(Texts, StatusPillByPhaseAndAutoRecord) {
    struct Case {
        const char *name;
        Phase phase;
        bool autoRecord;
        PillLook look;
    };
    // Only a payload that Phase::asking needs; the expected pill is the same as for the idle
    // phase, so nothing of the call shows in it.
    const Call call{CallApp::zoom, std::nullopt, true, AudioOwner::ofApp(CallApp::zoom)};
    // The percentage is cut, not rounded: 0.456 gives 45 and 0.999 gives 99, so "100%" appears
    // only once the progress really reaches 1.
    const std::vector<Case> cases{
        {"failed",
         Phase::failed("r1", SaveError::offline),
         true,
         {"Not saved", Palette::warning(), Palette::warningSoft()}},
        {"saving 0.456 truncates",
         Phase::saving(0.456),
         true,
         {"Saving… 45%", Palette::inkSoft(), Palette::plate()}},
        {"saving 1", Phase::saving(1.0), false, {"Saving… 100%", Palette::inkSoft(), Palette::plate()}},
        {"saving 0.999", Phase::saving(0.999), true, {"Saving… 99%", Palette::inkSoft(), Palette::plate()}},
        {"recording",
         Phase::recording(Date{0}),
         false,
         {"Recording", Palette::danger(), Palette::dangerSoft()}},
        {"idle, auto", Phase::idle(), true, {"Ready to record", Palette::success(), Palette::successSoft()}},
        {"asking, auto",
         Phase::asking(call),
         true,
         {"Ready to record", Palette::success(), Palette::successSoft()}},
        {"saved, auto",
         Phase::saved("m", 12),
         true,
         {"Ready to record", Palette::success(), Palette::successSoft()}},
        {"idle, asks", Phase::idle(), false, {"Asks before recording", Palette::inkSoft(), Palette::plate()}},
        {"asking, asks",
         Phase::asking(call),
         false,
         {"Asks before recording", Palette::inkSoft(), Palette::plate()}},
        {"saved, asks",
         Phase::saved("m", 12),
         false,
         {"Asks before recording", Palette::inkSoft(), Palette::plate()}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pillLook(c.phase, c.autoRecord), c.look) << c.name;
    language("fr");
    // French puts a space before the percent sign, here the narrow no-break space U+202F, which
    // looks like an ordinary space but does not compare equal to one.
    EXPECT_EQ(pillLook(Phase::saving(0.5), true).text, QStringLiteral("Sauvegarde… 50\u202F%"));
}

TEST_F(Texts, FooterShowsTheVersionOrNothing) {
    EXPECT_EQ(footerText(QStringLiteral("1.4.2")), QStringLiteral("Version 1.4.2"));
    // With no version the label remains, including its trailing space; the expected string is not
    // a trimmed one.
    EXPECT_EQ(footerText(QString()), QStringLiteral("Version "));
}

// Recording always takes the card. In the other phases the meeting decides, and it counts as long
// as its end lies after now, whether or not it has begun.
TEST_F(Texts, WhatTheTopCardHolds) {
    const Date now = at(paris, 2026, 3, 11, 10, 0);
    const NextMeeting later = meetingAt(now.addingSeconds(300));
    // Began two minutes ago and runs for an hour, so 58 minutes are left and it still counts as
    // the next meeting.
    const NextMeeting started = meetingAt(now.addingSeconds(-120));
    const NextMeeting over = meetingAt(now.addingSeconds(-3600), 3600); // ends exactly now
    struct Case {
        const char *name;
        Phase phase;
        std::optional<NextMeeting> next;
        NowKind kind;
    };
    // The end is exclusive: a meeting whose end equals now is already over and leaves the card
    // empty. Moving that comparison by one step would change the "end is now" row only.
    const std::vector<Case> cases{
        {"recording wins over a meeting", Phase::recording(now), later, NowKind::live},
        {"recording without a meeting", Phase::recording(now), std::nullopt, NowKind::live},
        {"a coming meeting", Phase::idle(), later, NowKind::next},
        {"a meeting that started and has not ended", Phase::idle(), started, NowKind::next},
        {"a meeting whose end is now", Phase::idle(), over, NowKind::none},
        {"saving shows the meeting", Phase::saving(0.3), later, NowKind::next},
        {"saved shows the meeting", Phase::saved("m", 3), later, NowKind::next},
        {"failed without a meeting", Phase::failed("r", SaveError::failed), std::nullopt, NowKind::none},
    };
    for (const Case &c : cases)
        EXPECT_EQ(nowKind(c.phase, c.next, now), c.kind) << c.name;
}

// The label is chosen from the link alone. A known service is recognised on a subdomain too, as
// with us02web, and a host that is not known falls back to the general "Join meeting".
TEST_F(Texts, JoinLabelsAndTheOpenButtonsKind) {
    struct Case {
        const char *link;
        const char *label;
    };
    const Case cases[] = {
        {"https://meet.google.com/abc-defg-hij", "Join on Google Meet"},
        {"https://us02web.zoom.us/j/1", "Join on Zoom"},
        // The "/meet/" path comes first, whatever the host.
        {"https://teams.live.com/meet/9", "Join the call"},
        {"https://kalto.app/meet/xyz", "Join the call"},
        {"https://nowhere.example/room", "Join meeting"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(joinLabel(QUrl(QString::fromLatin1(c.link))), QString::fromUtf8(c.label)) << c.link;
    EXPECT_EQ(openInKaltoKind(true), QStringLiteral("plain"));
    EXPECT_EQ(openInKaltoKind(false), QStringLiteral("secondary"));
    language("fr");
    EXPECT_EQ(joinLabel(QUrl(QStringLiteral("https://zoom.us/j/1"))), QStringLiteral("Rejoindre sur Zoom"));
}

// The four rows are all combinations of the two flags. Once a meeting is skipped, autoRecord no
// longer matters, which is why the first two looks are identical; otherwise it picks the icon and
// the sentence while the button stays "Don’t record".
TEST_F(Texts, SkipRowStates) {
    struct Case {
        bool skipped;
        bool autoRecord;
        SkipLook look;
    };
    const Case cases[] = {
        {true, true, {"pause.circle", Palette::warning(), "This meeting won’t be recorded.", "Record it"}},
        {true, false, {"pause.circle", Palette::warning(), "This meeting won’t be recorded.", "Record it"}},
        {false,
         true,
         {"checkmark.circle", Palette::success(), "Recording starts by itself when the call begins.",
          "Don’t record"}},
        {false,
         false,
         {"questionmark.circle", Palette::inkSoft(), "You’ll be asked before recording starts.",
          "Don’t record"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(skipLook(c.skipped, c.autoRecord), c.look) << c.skipped << c.autoRecord;
}

// The line names at most two guests and counts the others, so three guests read as two names "and
// 1 more".
TEST_F(Texts, GuestLines) {
    NextMeeting m;
    m.guests = {QStringLiteral("ann@acme.com"), QStringLiteral("Bo Lind"), QStringLiteral("cy")};
    EXPECT_EQ(nextGuestLine(m), QStringLiteral("ann@acme.com, Bo Lind and 1 more"));
    // With exactly two guests left nobody remains to be counted, and the tail disappears instead
    // of reading "and 0 more".
    m.guests.pop_back();
    EXPECT_EQ(nextGuestLine(m), QStringLiteral("ann@acme.com, Bo Lind"));
    m.guests = {QStringLiteral("Solo")};
    EXPECT_EQ(nextGuestLine(m), QStringLiteral("Solo"));

    // Five people and seven guests count seven: five more after the first two names.
    NextMeeting big;
    for (int i = 0; i < 7; ++i)
        big.guests.push_back(QStringLiteral("g%1@x.org").arg(i));
    // Only the first person has a name, so the line must show "Pia" for that one and fall back to
    // the address for the second.
    for (int i = 0; i < 5; ++i)
        big.people.push_back(Person{QStringLiteral("p%1@x.org").arg(i),
                                    i == 0 ? std::optional<QString>(QStringLiteral("Pia")) : std::nullopt,
                                    std::nullopt});
    // The names come from the people, the total from the guests: 7 - 2 = 5 more. Counting the
    // people would give 3.
    EXPECT_EQ(nextGuestLine(big), QStringLiteral("Pia, p1@x.org and 5 more"));
    // The row of faces stops at three, although five people are known here.
    EXPECT_EQ(faces(peopleOf(big)).size(), 3u);

    EXPECT_EQ(guestLine({}, 0), QString());
    // The tail carries its own leading space and is added even when there are no names, hence the
    // space at the start of the result. The second argument is the number left over, not the
    // total.
    EXPECT_EQ(guestLine({}, 2), QStringLiteral(" and 2 more"));
    language("fr");
    EXPECT_EQ(guestLine({QStringLiteral("A"), QStringLiteral("B")}, 4), QStringLiteral("A, B et 2 de plus"));
}

// Initials are the upper-cased first letters of the first two words. Runs of spaces separate words
// without making empty ones, and a dot or an @ does not split, so an address yields a single
// letter.
TEST(HomeFaces, Initials) {
    const struct {
        const char *name;
        const char *initials;
    } cases[] = {
        {"ann", "A"},
        {"Ann Lee", "AL"},
        {"ann lee park", "AL"},
        {"  ann   lee ", "AL"},
        {"   ", ""},
        {"", ""},
        {"bo.lind@acme.com", "B"},
        {"élodie durand", "ÉD"},
        {"\xF0\x9D\x92\x9C x", "\xF0\x9D\x92\x9CX"}, // a letter outside the basic plane stays whole
    };
    // The names go through fromUtf8 because some hold non-ASCII letters. The last one starts with
    // a character that takes two UTF-16 units in a QString, so taking just the first QChar would
    // cut it in half.
    for (const auto &c : cases)
        EXPECT_EQ(initials(QString::fromUtf8(c.name)), QString::fromUtf8(c.initials)) << c.name;
}

TEST_F(Texts, AvatarAddressesSendOnlyTheDigest) {
    const QString base = QStringLiteral("https://avatars.example/avatar/");
    const QString expected =
        base + QStringLiteral("973dfe463ec85785f5f95af5ba3906eedb2d931c24e69824a89ea65dba4e813b"
                              "?s=96&d=404");
    // Three spellings of one address must give one URL, so surrounding blanks are removed and
    // letters lower-cased before the digest is made. Without that, the same person could have a
    // different picture for each spelling.
    for (const char *email : {"test@example.com", " \tTest@Example.COM \t", "TEST@EXAMPLE.COM"})
        EXPECT_EQ(gravatarURL(QString::fromLatin1(email), base), QUrl(expected)) << email;
    // No URL is built when the text is not an address, when it is null, or when the base does not
    // parse as a URL. Callers get nullopt and must test it before dereferencing.
    EXPECT_EQ(gravatarURL(QStringLiteral("not an address"), base), std::nullopt);
    EXPECT_EQ(gravatarURL(QString(), base), std::nullopt);
    EXPECT_EQ(gravatarURL(QStringLiteral("a@b.c"), QStringLiteral("::: not an address")), std::nullopt);
    // The readable address must not appear in the URL, since whoever serves the picture sees all
    // of it.
    EXPECT_FALSE(gravatarURL(QStringLiteral("a@b.c"), base)->toString().contains(QStringLiteral("a@b")));

    // The base address is a setting with a default.
    EXPECT_EQ(avatarBase(), QString::fromLatin1(defaultAvatarBase));
    // The default has to be checked before this line, because the stored value replaces it from
    // here on. The one-argument gravatarURL then reads the base from the settings and must agree
    // with the call that was given it directly.
    settings.store(QString::fromLatin1(avatarBaseKey), base);
    EXPECT_EQ(gravatarURL(QStringLiteral("test@example.com")), QUrl(expected));
}

// Each face carries its pictures in the order they are to be tried, with initials as the last
// resort.
TEST_F(Texts, FacesTryThePhotoThenTheAvatarThenShowInitials) {
    // The expectations below call gravatarURL themselves and so use this same base. They check
    // which pictures a face has and in what order, not how the URL is formed.
    settings.store(QString::fromLatin1(avatarBaseKey), QStringLiteral("https://avatars.example/"));
    const QUrl photo(QStringLiteral("https://cdn.example/ann.png"));
    // The four entries differ in what is known: photo and address, address only, name only, and
    // one more than the row can hold, which must be dropped.
    const std::vector<Person> people{
        Person{QStringLiteral("ann@acme.com"), QStringLiteral("Ann Lee"), photo},
        Person{QStringLiteral("bo@acme.com"), std::nullopt, std::nullopt},
        Person{QString(), QStringLiteral("Cy Park"), std::nullopt},
        Person{QStringLiteral("dee@acme.com"), QStringLiteral("Dee"), std::nullopt},
    };
    const std::vector<FaceLook> shown = faces(people);
    ASSERT_EQ(shown.size(), 3u);
    // The person's own photo comes before the avatar made from the address. Swapping the two would
    // show the avatar even where a photo is known.
    EXPECT_EQ(shown[0].pictures, (std::vector<QUrl>{photo, *gravatarURL(QStringLiteral("ann@acme.com"))}));
    EXPECT_EQ(shown[0].initials, QStringLiteral("AL"));
    EXPECT_EQ(shown[1].pictures, (std::vector<QUrl>{*gravatarURL(QStringLiteral("bo@acme.com"))}));
    EXPECT_EQ(shown[1].initials, QStringLiteral("B"));
    EXPECT_TRUE(shown[2].pictures.empty()); // no address: initials at once
    EXPECT_EQ(shown[2].initials, QStringLiteral("CP"));
    // Tints go by position in the row, not by person, so the same guest may get another tint when
    // the order changes.
    const auto tints = faceTints();
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i].tint, tints[i]);
    EXPECT_EQ(tints[0], QColor::fromRgbF(0.54f, 0.43f, 0.35f));
    EXPECT_EQ(tints[2], QColor::fromRgbF(0.36f, 0.38f, 0.52f));
}

// A step count of 0 reads "Notes ready" rather than "0 next steps", and 1 takes the singular.
// Without notes there is no chip at all, which is nullopt and not an empty text.
TEST_F(Texts, NotesChips) {
    struct Case {
        MeetingNotes notes;
        std::optional<ChipText> chip;
    };
    const std::vector<Case> cases{
        {MeetingNotes::ready(0), ChipText{"Notes ready", "ok"}},
        {MeetingNotes::ready(1), ChipText{"1 next step", "ok"}},
        {MeetingNotes::ready(4), ChipText{"4 next steps", "ok"}},
        {MeetingNotes::writing(), ChipText{"Writing notes…", "wait"}},
        {MeetingNotes::none(), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(notesChip(c.notes), c.chip) << int(c.notes.kind) << c.notes.nextSteps;
}

// A start at or before now reads "Now", and one up to and including 8 hours ahead shows the time
// left. Beyond that a day is named: "Tomorrow" for the next calendar day, otherwise the weekday,
// even when it is still today.
TEST_F(Texts, WhenTheNextMeetingStarts) {
    const Place place{toronto, QStringLiteral("CA")};
    const Date now = at(toronto, 2026, 3, 11, 10, 0); // a Wednesday
    struct Case {
        const char *name;
        Date start;
        Date now;
        const char *text;
    };
    // 28800 s is exactly 8 hours and still a countdown; 28801 s is not. The countdown uses elapsed
    // time and the day name uses calendar dates: 00:30 on 9 March is 27.5 hours after 20:00 on 7
    // March, but two dates on, so it reads "Monday" and not "Tomorrow".
    const std::vector<Case> cases{
        {"in 5 minutes", now.addingSeconds(300), now, "5 min"},
        {"exactly 8 hours ahead", now.addingSeconds(28800), now, "8 h 00"},
        {"one second more, still today", now.addingSeconds(28801), now, "Wednesday"},
        {"9 hours ahead, still today", at(toronto, 2026, 3, 11, 19, 0), now, "Wednesday"},
        {"started 2 minutes ago", now.addingSeconds(-120), now, "Now"},
        {"starts right now", now, now, "Now"},
        {"in two days", at(toronto, 2026, 3, 13, 9, 0), now, "Friday"},
        // Across the change to summer time (8 March): 8 h 59 on the wall clock is 7 h 59 of real time.
        {"7 h 59 across the clock change", at(toronto, 2026, 3, 8, 8, 29), at(toronto, 2026, 3, 7, 23, 30),
         "7 h 59"},
        {"8 h 30 across the clock change is tomorrow", at(toronto, 2026, 3, 8, 9, 0),
         at(toronto, 2026, 3, 7, 23, 30), "Tomorrow"},
        {"the day after the change", at(toronto, 2026, 3, 9, 0, 30), at(toronto, 2026, 3, 7, 20, 0),
         "Monday"},
    };
    // 9 hours ahead on the next day: from 16:00, a meeting at 01:00 is tomorrow.
    const Date evening = at(toronto, 2026, 3, 11, 16, 0);
    for (const Case &c : cases)
        EXPECT_EQ(whenText(c.start, c.now, place), QString::fromUtf8(c.text)) << c.name;
    // The same distance of 9 hours gave "Wednesday" above. Here it crosses midnight, so the date
    // and not the number of hours makes it "Tomorrow".
    EXPECT_EQ(whenText(at(toronto, 2026, 3, 12, 1, 0), evening, place), QStringLiteral("Tomorrow"));
    language("fr");
    EXPECT_EQ(whenText(at(toronto, 2026, 3, 13, 9, 0), now, place), QStringLiteral("vendredi"));
    EXPECT_EQ(whenText(now, now, place), QStringLiteral("Maintenant"));
}

// The locale is joined from two sources, the language from the app's settings and the region from
// the Place. Without a region it falls back to Canada in both languages.
TEST_F(Texts, TimesInTheAppsLocale) {
    const Date morning = at(paris, 2026, 3, 11, 9, 5);
    const Date evening = at(paris, 2026, 3, 11, 21, 40);
    struct Case {
        const char *language;
        std::optional<QString> region;
        const char *locale;
    };
    const std::vector<Case> cases{
        {"en", QStringLiteral("US"), "en_US"}, {"en", std::nullopt, "en_CA"},
        {"en", QStringLiteral("GB"), "en_GB"}, {"fr", QStringLiteral("FR"), "fr_FR"},
        {"fr", std::nullopt, "fr_CA"},
    };
    for (const Case &c : cases) {
        language(c.language);
        const Place place{paris, c.region};
        EXPECT_EQ(appLocale(place).name(), QString::fromLatin1(c.locale));
        const QLocale locale(QString::fromLatin1(c.locale));
        // Asks Qt whether the locale's short format has an AM/PM marker, written with an "a" in
        // either case. The checks then follow the locale data of the installed Qt instead of
        // fixing each region's exact text.
        const bool twelveHour = locale.timeFormat(QLocale::ShortFormat).contains(u'a', Qt::CaseInsensitive);
        const QString early = timeText(morning, place);
        const QString late = timeText(evening, place);
        EXPECT_TRUE(early.contains(QStringLiteral("05"))) << c.locale << " " << early.toStdString();
        // Both moments have zero seconds, so a format that included them would show up as ":00".
        EXPECT_FALSE(early.contains(QStringLiteral(":00"))) << "no seconds: " << early.toStdString();
        if (twelveHour) {
            EXPECT_TRUE(late.startsWith(QStringLiteral("9"))) << c.locale << " " << late.toStdString();
            // 21:40 must be written as 9:40 plus something. A length equal to "9:40" would mean
            // the day period was lost and evening could not be told from morning.
            EXPECT_NE(late.size(), QStringLiteral("9:40").size()) << "a day period: " << late.toStdString();
        } else {
            EXPECT_TRUE(late.startsWith(QStringLiteral("21"))) << c.locale << " " << late.toStdString();
        }
    }
    language("en");
    EXPECT_EQ(timeText(evening, Place{paris, QStringLiteral("GB")}), QStringLiteral("21:40"));
    // The same instant as the line above, read five hours earlier in Toronto: the zone of the
    // Place moves the clock, while its region only chooses the format.
    EXPECT_EQ(timeText(evening, Place{toronto, QStringLiteral("GB")}), QStringLiteral("16:40"));
    language("fr");
    EXPECT_EQ(timeText(morning, Place{paris, QStringLiteral("FR")}), QStringLiteral("09:05"));
    // The day period as the locale writes it, as in the widget: "a.m." in Canada, not "A.M.".
    language("en");
    const QString canada = timeText(morning, Place{paris, std::nullopt});
    EXPECT_TRUE(canada.endsWith(QLocale("en_CA").amText())) << canada.toStdString();
    // Ties the home window to the widget's function, so the two cannot come to write the same time
    // differently without this failing.
    EXPECT_EQ(canada, shortTimeText(QTime(9, 5), QLocale("en_CA")));
    EXPECT_EQ(timeText(evening, Place{paris, std::nullopt}), shortTimeText(QTime(21, 40), QLocale("en_CA")));
}

// Two ways to name a day. dayText knows today, with the time, and yesterday, and dates everything
// else; meetingDay knows today and tomorrow, and gives everything else the bare weekday.
TEST_F(Texts, RecordingDaysAndMeetingDays) {
    const Place place{paris, QStringLiteral("GB")};
    const Date now = at(paris, 2026, 3, 11, 10, 0); // Wednesday
    struct Case {
        Date date;
        const char *dayEn;
        const char *dayFr;
        const char *meetingEn;
    };
    // The rows at 00:00 and 23:59 sit on either side of midnight: ten hours before now is still
    // "Today", one minute earlier is "Yesterday". The last row shows the difference between the
    // functions, as dayText does not say "Tomorrow".
    const std::vector<Case> cases{
        {at(paris, 2026, 3, 11, 8, 30), "Today at 08:30", "Aujourd’hui à 08:30", "Today"},
        {at(paris, 2026, 3, 11, 0, 0), "Today at 00:00", "Aujourd’hui à 00:00", "Today"},
        {at(paris, 2026, 3, 10, 23, 59), "Yesterday", "Hier", "Tue"},
        {at(paris, 2026, 3, 9, 12, 0), "Mon, 9 Mar", "lun. 9 mars", "Mon"},
        {at(paris, 2026, 3, 12, 9, 0), "Thu, 12 Mar", "jeu. 12 mars", "Tomorrow"},
    };
    for (const Case &c : cases) {
        language("en");
        EXPECT_EQ(dayText(c.date, now, place), QString::fromUtf8(c.dayEn));
        EXPECT_EQ(meetingDay(c.date, now, place), QString::fromUtf8(c.meetingEn));
        language("fr");
        EXPECT_EQ(dayText(c.date, now, Place{paris, QStringLiteral("FR")}), QString::fromUtf8(c.dayFr));
    }
    language("en");
    Recording r;
    r.at = at(paris, 2026, 3, 10, 15, 0);
    // 1500 s / 60 = 25 minutes, joined to the day by a middle dot.
    r.durationSec = 1500;
    EXPECT_EQ(recordingDetail(r, now, place), QStringLiteral("Yesterday · 25 min"));
    // The day of the user's zone decides, not the host's: 00:30 in Paris is still the day before in Toronto.
    EXPECT_EQ(dayText(at(paris, 2026, 3, 11, 0, 30), now, Place{toronto, QStringLiteral("GB")}),
              QStringLiteral("Yesterday"));
}

// An older recording's day is written in the order of the user's region, as the menu writes its
// dates: the day first where the locale puts it first, in either language.
TEST_F(Texts, RecordingDaysFollowTheRegionsOrderAsTheMenuDoes) {
    const Date now = at(paris, 2026, 3, 11, 10, 0); // Wednesday
    const Date monday = at(paris, 2026, 3, 9, 15, 0);
    struct Case {
        const char *language;
        const char *region;
        const char *day;
        bool dayFirst;
    };
    // The text is pinned for each region because punctuation differs as well as order: French in
    // Switzerland has a comma after the weekday, the other French rows do not. English in Canada
    // puts the month first, French in Canada the day.
    const std::vector<Case> cases{
        {"en", "US", "Mon, Mar 9", false},  {"en", "CA", "Mon, Mar 9", false},
        {"en", "GB", "Mon, 9 Mar", true},   {"en", "AU", "Mon, 9 Mar", true},
        {"en", "IN", "Mon, 9 Mar", true},   {"fr", "FR", "lun. 9 mars", true},
        {"fr", "BE", "lun. 9 mars", true},  {"fr", "CA", "lun. 9 mars", true},
        {"fr", "CH", "lun., 9 mars", true},
    };
    for (const Case &c : cases) {
        const std::string name = std::string(c.language) + "_" + c.region;
        language(c.language);
        const Place place{paris, QString::fromLatin1(c.region)};
        const QString day = dayText(monday, now, place);
        EXPECT_EQ(day.toStdString(), c.day) << name;

        // The menu's date of the same moment, in the same locale, puts day and month in the same order.
        const QLocale locale = appLocale(place);
        const QString menu = abbreviatedDateTime(monday, locale, paris);
        const QString month = locale.monthName(3, QLocale::ShortFormat);
        // Finds the order by where the "9" and the month name stand. This works because neither
        // 15:00 nor 2026 contains a 9; another date or time in this test could match the wrong
        // digit. The two checks inside matter because indexOf returns -1 for a missing part, which
        // would otherwise pass as coming first.
        const auto dayBeforeMonth = [&](const QString &text) {
            const qsizetype d = text.indexOf(QStringLiteral("9"));
            const qsizetype m = text.indexOf(month);
            EXPECT_GE(d, 0) << name << ": " << text.toStdString();
            EXPECT_GE(m, 0) << name << ": " << text.toStdString();
            return d < m;
        };
        // The menu and the home window are each compared with the written-down order, not just
        // with each other, so both turning the wrong way together is caught too.
        EXPECT_EQ(dayBeforeMonth(menu), c.dayFirst) << name << ": " << menu.toStdString();
        EXPECT_EQ(dayBeforeMonth(day), c.dayFirst) << name << ": " << day.toStdString();
        // Both name the month alike; the day adds the weekday and leaves out the year.
        EXPECT_TRUE(day.startsWith(locale.dayName(1, QLocale::ShortFormat)))
            << name << ": " << day.toStdString();
        EXPECT_FALSE(day.contains(QStringLiteral("2026"))) << name;
    }
}

TEST_F(Texts, ComingRowsLeaveOutTheNextMeetingAndTheEndedOnes) {
    const Date now = at(paris, 2026, 3, 11, 10, 0);
    std::vector<UpcomingMeeting> six;
    // Starts run from 10 to 60 minutes ahead in steps of ten, so none has ended and only the limit
    // on rows or the match with the next meeting can remove one.
    for (int i = 0; i < 6; ++i)
        six.push_back(UpcomingMeeting{
            meetingAt(now.addingSeconds(600.0 * (i + 1)), 1800, QStringLiteral("M%1").arg(i)), 0});
    const auto titles = [](const std::vector<UpcomingMeeting> &rows) {
        QStringList list;
        for (const auto &row : rows)
            list.append(row.meeting.title);
        return list;
    };
    // The next meeting is taken out before the rows are limited to four, so M4 moves up. Limiting
    // first would leave only three rows.
    EXPECT_EQ(titles(comingRows(six, six[0].meeting, now)), (QStringList{"M1", "M2", "M3", "M4"}));
    EXPECT_EQ(titles(comingRows(six, std::nullopt, now)), (QStringList{"M0", "M1", "M2", "M3"}));
    // A list that is absent and a list that is empty both give no rows.
    EXPECT_TRUE(comingRows(std::nullopt, std::nullopt, now).empty());
    EXPECT_TRUE(comingRows(std::vector<UpcomingMeeting>{}, std::nullopt, now).empty());

    // Same start, other title stays; same title, other start stays; the one ending now goes.
    NextMeeting next = meetingAt(now.addingSeconds(300), 1800, QStringLiteral("Next"));
    NextMeeting otherTitle = next;
    otherTitle.title = QStringLiteral("Other");
    NextMeeting otherStart = next;
    otherStart.start = next.start.addingSeconds(60);
    NextMeeting endsNow = meetingAt(now.addingSeconds(-1800), 1800, QStringLiteral("Done"));
    // Only the first entry equals the next meeting in both title and start. The second shares the
    // start and the fourth the title, so matching on either one alone would drop a row that
    // belongs here.
    const std::vector<UpcomingMeeting> mixed{{next, 0}, {otherTitle, 0}, {endsNow, 0}, {otherStart, 0}};
    // The "Next" in the result is the copy that starts a minute later, not the next meeting
    // itself.
    EXPECT_EQ(titles(comingRows(mixed, next, now)), (QStringList{"Other", "Next"}));
}

// The detail joins the service name and the number of people, leaving out whichever is missing.
// "In Kalto" stands in only when both are missing, so a link to a host that is not known counts as
// no service.
TEST_F(Texts, MeetingDetails) {
    struct Case {
        const char *link;
        int guests;
        const char *detail;
    };
    const Case cases[] = {
        {nullptr, 0, "In Kalto"},
        {"https://zoom.us/j/1", 3, "Zoom · 3 people"},
        {"https://zoom.us/j/1", 1, "Zoom · 1 person"},
        {"https://zoom.us/j/1", 0, "Zoom"},
        {nullptr, 1, "1 person"},
        {"https://nowhere.example/room", 2, "2 people"},
        {"https://nowhere.example/room", 0, "In Kalto"},
        // The service name alone decides here: a "/meet/" path on a known host names the host.
        {"https://teams.live.com/meet/9", 0, "Teams"},
        {"https://kalto.app/meet/xyz", 0, "Kalto"},
    };
    for (const Case &c : cases) {
        // The meeting inside the row has no guests of its own; the number given beside it is the
        // one that must be shown.
        UpcomingMeeting row{NextMeeting{}, c.guests};
        if (c.link)
            row.meeting.link = QUrl(QString::fromLatin1(c.link));
        EXPECT_EQ(meetingDetail(row), QString::fromUtf8(c.detail))
            << (c.link ? c.link : "no link") << c.guests;
    }
    language("fr");
    EXPECT_EQ(guestCountText(1), QStringLiteral("1 personne"));
    EXPECT_EQ(guestCountText(0), QStringLiteral("0 personnes"));
}

// The week's counts start on Monday, and the index of a day is its weekday whatever today is. Only
// the today and later marks move with the date.
TEST_F(Texts, WeekCellsOnEachKindOfDay) {
    WeekCount week;
    week.days = {3, 1, 2, 0, 0, 0, 0};
    // Draws the marks of the seven days as two groups of letters. "..T.... ...LLLL" means that
    // today is the third day and the four after it are still to come.
    const auto cells = [&](Date now, const QTimeZone &zone) {
        QString today;
        QString later;
        for (const DayDot &dot : dayDots(week, now, zone)) {
            today += dot.isToday ? u'T' : u'.';
            later += dot.isLater ? u'L' : u'.';
        }
        return today + u' ' + later;
    };
    // Monday: index 0 is today, every other day is later.
    EXPECT_EQ(cells(at(paris, 2026, 3, 9, 0, 0), paris), QStringLiteral("T...... .LLLLLL"));
    EXPECT_EQ(cells(at(paris, 2026, 3, 11, 12, 0), paris), QStringLiteral("..T.... ...LLLL"));
    // Sunday: the last index is today and no day is later.
    EXPECT_EQ(cells(at(paris, 2026, 3, 15, 23, 59), paris), QStringLiteral("......T ......."));
    // The user's zone decides the day: Monday 03:00 in Paris is still Sunday in Toronto.
    EXPECT_EQ(cells(at(paris, 2026, 3, 9, 3, 0), toronto), QStringLiteral("......T ......."));

    const auto dots = dayDots(week, at(paris, 2026, 3, 11, 12, 0), paris);
    QStringList letters;
    for (const DayDot &dot : dots)
        letters.append(dot.letter);
    EXPECT_EQ(letters, (QStringList{"M", "T", "W", "T", "F", "S", "S"}));
    EXPECT_EQ(dots[0].count, 3);
    EXPECT_EQ(dots[2].count, 2);
    // The dot's name for assistive technology is what it shows: a count, the dash, or the letter alone.
    QStringList names;
    // The spoken name is built from the look, so it cannot differ from what is drawn. Thursday to
    // Sunday are later days without a count and get the letter alone.
    for (const DayDot &dot : dots)
        names.append(dotAccessibleName(dot, dotLook(dot)));
    EXPECT_EQ(names, (QStringList{"M 3", "T 1", "W 2", "T", "F", "S", "S"}));
    // With no calls at all, Monday, already past, and Wednesday, today, both show the dash, while
    // a later day would show nothing.
    week.days = {0, 0, 0, 0, 0, 0, 0};
    const auto empty = dayDots(week, at(paris, 2026, 3, 11, 12, 0), paris);
    EXPECT_EQ(dotAccessibleName(empty[0], dotLook(empty[0])), QStringLiteral("M \u2013"));
    EXPECT_EQ(dotAccessibleName(empty[2], dotLook(empty[2])), QStringLiteral("W \u2013"));
    week.days = {3, 1, 2, 0, 0, 0, 0};
    language("fr");
    // The letter depends on the index and the language only, so any date will do: index 3 is
    // Thursday, "jeudi".
    EXPECT_EQ(dayDots(week, Date{0}, paris)[3].letter, QStringLiteral("J"));
}

// A count decides first: any day with calls gets the filled disc with its number. Without calls, a
// past day and today show a dash, and a later day shows no text, since it cannot have had calls
// yet. The ring marks today only while its disc is empty.
TEST(HomeWeek, DayDiscs) {
    struct Case {
        const char *name;
        DayDot dot;
        DotLook look;
    };
    const QColor white(Qt::white);
    const std::vector<Case> cases{
        {"a past day without calls",
         {"M", 0, false, false},
         {Palette::eggshell(), 1, 0, QStringLiteral("\u2013"), Palette::faint(), false}},
        {"today without calls",
         {"W", 0, true, false},
         {Palette::eggshell(), 1, 1.5, QStringLiteral("\u2013"), Palette::faint(), true}},
        {"a later day", {"F", 0, false, true}, {Palette::plate(), 0.5, 0, QString(), QColor(), false}},
        {"a day with 2 calls", {"T", 2, false, false}, {Palette::ink(), 1, 0, "2", white, false}},
        {"today with calls: no ring", {"W", 1, true, false}, {Palette::ink(), 1, 0, "1", white, true}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dotLook(c.dot), c.look) << c.name;
}

// A week without calls has a sentence of its own, and 1 takes the singular. The expected duration
// comes from hoursText itself, so this test pins the sentence around it and leaves the duration's
// format open.
TEST_F(Texts, WeekSummaries) {
    WeekCount none;
    EXPECT_EQ(weekSummary(none), QStringLiteral("No calls recorded this week yet."));
    WeekCount one{1, 1800, {}};
    EXPECT_EQ(weekSummary(one), QStringLiteral("1 call recorded this week, %1 in all.").arg(hoursText(1800)));
    WeekCount three{3, 7260, {}};
    EXPECT_EQ(weekSummary(three),
              QStringLiteral("3 calls recorded this week, %1 in all.").arg(hoursText(7260)));
    language("fr");
    EXPECT_EQ(weekSummary(three),
              QStringLiteral("3 appels enregistrés cette semaine, %1 au total.").arg(hoursText(7260)));
}

// LC_ALL goes before LANG, but an empty LC_ALL counts as not set, as the first row shows. "C"
// names no region, and the part after the dot is an encoding, not a region, so "C.UTF-8" gives
// nullopt as well.
TEST(HomePlace, RegionFromTheEnvironment) {
    const struct {
        const char *lcAll;
        const char *lang;
        std::optional<QString> region;
    } cases[] = {
        {"", "fr_FR.UTF-8", QStringLiteral("FR")},
        {"en_GB.UTF-8", "fr_FR.UTF-8", QStringLiteral("GB")},
        {"", "C", std::nullopt},
        {"", "C.UTF-8", std::nullopt},
        {"", "", std::nullopt},
    };
    // The environment belongs to the whole process, so the host's values are kept here and put
    // back after the loop.
    const QByteArray savedAll = qgetenv("LC_ALL"), savedTime = qgetenv("LC_TIME"),
                     savedLang = qgetenv("LANG");
    // Removed so that a value from the host cannot decide the region in place of the two variables
    // the table sets.
    qunsetenv("LC_TIME");
    for (const auto &c : cases) {
        qputenv("LC_ALL", c.lcAll);
        qputenv("LANG", c.lang);
        // A failed EXPECT lets the loop go on, so the restoring lines below are still reached. An
        // ASSERT here would return at once and leave this row's values to the tests that follow.
        EXPECT_EQ(Place::currentRegion(), c.region) << c.lcAll << " " << c.lang;
    }
    qputenv("LC_ALL", savedAll);
    qputenv("LC_TIME", savedTime);
    qputenv("LANG", savedLang);
}
