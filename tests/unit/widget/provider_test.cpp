// The widget's timeline provider: placeholder, gallery entry, the one-minute timeline and its
// reload date, and the sample snapshot.
#include "support/QtPrint.h"
#include "support/TestFiles.h"
#include "support/WidgetSamples.h"
#include "widget/model/Provider.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTemporaryDir>

using namespace kalto;
using namespace kalto::widget;

namespace {

// The calendar part is resolved in the zone to a whole minute and the seconds are added afterwards
// as a double, which keeps fractions: 42.75 adds 42750 ms.
Date at(const char *zone, int year, int month, int day, int hour, int minute, double second) {
    const QDateTime t(QDate(year, month, day), QTime(hour, minute), QTimeZone(zone));
    return Date{double(t.toMSecsSinceEpoch()) + second * 1000.0};
}

// A reader that counts its calls.
struct CountingReader {
    // An empty value plays the part of a group folder with nothing stored.
    std::optional<WidgetSnapshot> snapshot;
    // The count is shared, because the provider holds its own copy of the function: every copy
    // adds to the number the test looks at.
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    Provider::Reader reader() const {
        // Both members are captured by value, so the function stays valid after this object is
        // gone. The const method can still count, since it changes what the pointer points to and
        // not the pointer.
        return [s = snapshot, c = calls] {
            ++*c;
            return s;
        };
    }
};

} // namespace

TEST(WidgetProvider, TimelineOfNinetyMinutes) {
    struct Case {
        const char *zone;
        Date now;
        // The first whole minute strictly after now, as the clock in that zone shows it.
        Date firstMinute; // entry 1
    };
    // The minute has to be found on the zone's own clock. In Monrovia 12:00:10 is 12:44:40 UTC;
    // rounding up in UTC would give 12:45:00, which is 12:00:30 there, while the right answer,
    // 12:01:00, is 12:45:30 UTC. In Paris 01:59:30 is followed by 03:00:00 only thirty seconds
    // later, as the clocks skip an hour.
    const std::vector<Case> cases{
        {"Europe/Paris", at("Europe/Paris", 2026, 3, 11, 10, 7, 42),
         at("Europe/Paris", 2026, 3, 11, 10, 8, 0)},
        {"UTC", at("UTC", 2026, 3, 11, 10, 7, 42.75), at("UTC", 2026, 3, 11, 10, 8, 0)},
        {"Asia/Kathmandu", at("Asia/Kathmandu", 2026, 3, 11, 10, 7, 42),
         at("Asia/Kathmandu", 2026, 3, 11, 10, 8, 0)},
        // On a whole minute the first entry is `now` and the next one a minute later.
        {"America/New_York", at("America/New_York", 2026, 3, 11, 23, 59, 0),
         at("America/New_York", 2026, 3, 12, 0, 0, 0)},
        // Across the spring change of the clocks: minutes are minutes.
        {"Europe/Paris", at("Europe/Paris", 2026, 3, 29, 1, 59, 30),
         at("Europe/Paris", 2026, 3, 29, 3, 0, 0)},
        // A zone whose offset was not a whole number of minutes (Monrovia until 1972: -00:44:30).
        {"Africa/Monrovia", at("Africa/Monrovia", 1970, 6, 1, 12, 0, 10),
         at("Africa/Monrovia", 1970, 6, 1, 12, 1, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        const CountingReader stored{testkit::readySnapshot()};
        const Timeline t = Provider(stored.reader()).timeline(c.now, QTimeZone(c.zone));
        // One read serves the whole timeline, so its entries cannot disagree with each other when
        // the file changes meanwhile.
        EXPECT_EQ(*stored.calls, 1);
        ASSERT_EQ(t.entries.size(), 90u);
        EXPECT_EQ(t.entries[0].date, c.now);
        // Entry 0 is now itself, so the whole minutes start at index 1 and entry i lies i - 1
        // minutes after the first of them.
        for (int i = 1; i < 90; ++i)
            EXPECT_EQ(t.entries[std::size_t(i)].date, c.firstMinute.addingSeconds((i - 1) * 60.0)) << i;
        // The last entry, number 89, is 88 minutes after the first whole minute. The reload comes
        // one minute later, just when a further entry would be due, so no minute is left
        // uncovered.
        EXPECT_EQ(t.reloadAfter, c.firstMinute.addingSeconds(89 * 60.0));
        for (const auto &e : t.entries)
            EXPECT_EQ(e.snapshot, stored.snapshot);
    }
}

// The same rule with readable times: 10:07:42 is shown at once, then 10:08:00 and each minute up
// to 11:36:00, which is 1 + 89 entries.
TEST(WidgetProvider, TheExampleOfTenSevenFortyTwo) {
    const QTimeZone zone("Europe/Paris");
    const Date now = at("Europe/Paris", 2026, 3, 11, 10, 7, 42);
    const Timeline t = Provider([] { return std::optional<WidgetSnapshot>(); }).timeline(now, zone);
    // Formats in the zone the timeline was asked for, so the result does not depend on the zone of
    // the machine.
    auto clock = [&](const Date &d) {
        return QDateTime::fromMSecsSinceEpoch(qint64(d.ms), zone).toString(u"HH:mm:ss"_qs);
    };
    ASSERT_EQ(t.entries.size(), 90u);
    EXPECT_EQ(clock(t.entries.front().date), u"10:07:42"_qs);
    EXPECT_EQ(clock(t.entries[1].date), u"10:08:00"_qs);
    EXPECT_EQ(clock(t.entries[2].date), u"10:09:00"_qs);
    EXPECT_EQ(clock(t.entries.back().date), u"11:36:00"_qs);
    EXPECT_EQ(clock(t.reloadAfter), u"11:37:00"_qs);
    // Nothing stored: every entry is without a snapshot (the set-up state), not the sample.
    for (const auto &e : t.entries)
        EXPECT_FALSE(e.snapshot);
}

TEST(WidgetProvider, PlaceholderNeverReads) {
    // A snapshot is stored on purpose: the placeholder has to show the sample even when real data
    // could be had.
    const CountingReader stored{testkit::readySnapshot()};
    const Provider provider(stored.reader());
    const Date now = testkit::sampleNow();
    const Entry e = provider.placeholder(now);
    EXPECT_EQ(*stored.calls, 0);
    EXPECT_EQ(e.date, now);
    EXPECT_EQ(e.snapshot, sampleSnapshot(now));
}

// Unlike the timeline, which leaves its entries without a snapshot when nothing is stored, the
// gallery falls back on the sample, so it has content in both cases.
TEST(WidgetProvider, GalleryEntryIsTheStoredSnapshotElseTheSample) {
    const Date now = testkit::sampleNow();
    const CountingReader stored{testkit::nextSnapshot()};
    EXPECT_EQ(Provider(stored.reader()).snapshotEntry(now), (Entry{now, testkit::nextSnapshot()}));
    const CountingReader nothing{std::nullopt};
    EXPECT_EQ(Provider(nothing.reader()).snapshotEntry(now), (Entry{now, sampleSnapshot(now)}));
}

TEST(WidgetProvider, ReadsWidgetJsonInTheGroupFolder) {
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    // Set before the provider is made, so that its own reader looks in the temporary folder and
    // not in the data of the user who runs the test.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    const Date now = testkit::sampleNow();
    const Provider provider; // the real reader

    // No file: 90 entries without snapshot, a gallery entry with the sample.
    const Timeline empty = provider.timeline(now, testkit::paris());
    EXPECT_EQ(empty.entries.size(), 90u);
    EXPECT_FALSE(empty.entries.front().snapshot);
    EXPECT_EQ(provider.snapshotEntry(now).snapshot, sampleSnapshot(now));

    // A written snapshot is read by every request.
    const WidgetSnapshot written = testkit::nextSnapshot("fr");
    // The folder is looked up again through the changed variable, so writer and reader agree on
    // the place.
    ASSERT_TRUE(written.write(WidgetSnapshot::groupFolder()));
    // The provider is the one that found no file above, so it must read again at each request and
    // not keep its first answer.
    EXPECT_EQ(provider.timeline(now, testkit::paris()).entries.back().snapshot, written);
    EXPECT_EQ(provider.snapshotEntry(now).snapshot, written);
    // The description follows the language in the stored snapshot, here French.
    EXPECT_EQ(provider.description(),
              u"Votre prochain appel, l'enregistrement en un clic et les appels de la semaine."_qs);

    // A damaged file reads as nothing.
    testkit::writeFile(*WidgetSnapshot::groupFolder() + u"/widget.json"_qs, "{\"language\":");
    // JSON cut off in the middle leads to the same result as no file: the timeline still has
    // entries, but without a snapshot.
    EXPECT_FALSE(provider.timeline(now, testkit::paris()).entries.front().snapshot);

    qputenv("XDG_DATA_HOME", oldData);
}

TEST(WidgetProvider, SampleSnapshot) {
    const Date now = testkit::sampleNow();
    const WidgetSnapshot s = sampleSnapshot(now);
    EXPECT_TRUE(s.ready);
    EXPECT_FALSE(s.recordingSince);
    EXPECT_FALSE(s.recordingTitle);
    ASSERT_TRUE(s.next);
    EXPECT_EQ(s.next->title, u"Spring maintenance plan"_qs);
    // The sample's times are offsets from now, so it looks current whenever it is shown: this
    // meeting starts in 12 minutes and ends in 42, a length of half an hour.
    EXPECT_EQ(s.next->start, now.addingSeconds(720));
    EXPECT_EQ(s.next->end, now.addingSeconds(2520));
    EXPECT_EQ(s.next->joinURL, QUrl(u"https://meet.google.com"_qs));
    EXPECT_EQ(s.next->service, u"Google Meet"_qs);
    EXPECT_FALSE(s.next->openURL);
    ASSERT_TRUE(s.next->guests);
    // Only the count at the end is pinned, and the names before it are free to change.
    EXPECT_TRUE(s.next->guests->endsWith(u" + 3"_qs));
    // The later meeting alone is listed here, three to four hours from now; the next one is not
    // repeated.
    ASSERT_EQ(s.upcoming.size(), 1u);
    EXPECT_EQ(s.upcoming[0],
              (WidgetSnapshot::Meeting{u"Heat pump quote walkthrough"_qs, now.addingSeconds(10800),
                                       now.addingSeconds(14400), std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt}));
    ASSERT_EQ(s.recent.size(), 1u);
    EXPECT_EQ(s.recent[0], (WidgetSnapshot::Recent{u"Roof-top unit site visit"_qs, 4, true, std::nullopt}));
    // Seven values are expected, zeros included, and not a list that stops at the last day with a
    // call.
    EXPECT_EQ(s.week, (std::vector<int>{3, 1, 2, 0, 0, 0, 0}));
    EXPECT_EQ(s.updatedAt, now);

    const QByteArray old = qgetenv("LANGUAGE");
    // LANGUAGE is a list separated by colons. The first entry that has a table decides, cut to its
    // language: fr_BE gives fr, and in the second list de is passed over and en_US gives en.
    qputenv("LANGUAGE", "fr_BE:en");
    EXPECT_EQ(sampleSnapshot(now).language, u"fr"_qs);
    qputenv("LANGUAGE", "de:en_US");
    EXPECT_EQ(sampleSnapshot(now).language, u"en"_qs);
    qputenv("LANGUAGE", old);
}
