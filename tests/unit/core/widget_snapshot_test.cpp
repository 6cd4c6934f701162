/*
 * Checks the snapshot that is stored as `widget.json`: its fixed names, its JSON form and the
 * rules for reading and writing it. One fully filled sample is encoded, parsed back and compared
 * for equality, then damaged or altered one field at a time. On disk, `write` compares with what
 * the folder already holds and returns true when it stored something, so false covers both
 * "nothing new" and "could not be written". Reading gives an empty optional for a missing or
 * invalid file.
 */
#include "core/base/Json.h"
#include "core/meetings/WidgetSnapshot.h"

#include "BuildSettings.h"

#include <gtest/gtest.h>

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <cmath>

using namespace kalto;
using testkit::readAll;
using testkit::writeFile;

namespace {

// A null `guests` leaves that member unset, which later shows up as a missing key in the JSON, not
// as an empty text.
WidgetSnapshot::Meeting meeting(const char *title, const char *guests) {
    WidgetSnapshot::Meeting m;
    m.title = QString::fromUtf8(title);
    // The quarter millisecond is exact in binary, so the equality checks after a round trip also
    // prove that fractions are kept.
    m.start = Date{1710000000000.25};
    m.end = Date{1710003600000.0};
    m.joinURL = QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij"));
    m.service = QStringLiteral("Google Meet");
    m.openURL = QUrl(QStringLiteral("https://crm.example.com/app/scheduling/day/2024-03-09"));
    if (guests)
        m.guests = QString::fromUtf8(guests);
    return m;
}

// The sample holds both sides of the optional members: the first upcoming meeting has no guests,
// and the second recent entry has neither next steps nor a link. Tests that expect specific keys
// or change entries by index rely on this layout.
WidgetSnapshot full() {
    WidgetSnapshot s;
    s.language = QStringLiteral("fr");
    s.ready = true;
    s.recordingSince = Date{1710000000123.5};
    s.recordingTitle = QStringLiteral("Appel impromptu");
    s.next = meeting("Planning", "Ann, Bob");
    s.upcoming = {meeting("Later", nullptr), meeting("Tomorrow", "Zoe")};
    s.recent = {WidgetSnapshot::Recent{QStringLiteral("Review"), 3, true,
                                       QUrl(QStringLiteral("https://crm.example.com/m/1"))},
                WidgetSnapshot::Recent{QStringLiteral("Older"), std::nullopt, false, std::nullopt}};
    s.week = {1, 0, 2, 0, 0, 0, 5};
    s.updatedAt = Date{1710000000999.75};
    return s;
}

} // namespace

// The names are built from the build settings, so the expectations are derived from the same
// values and hold for another bundle id.
TEST(WidgetSnapshot, Constants) {
    const QString bundle = QString::fromUtf8(build::bundleId);
    EXPECT_EQ(WidgetSnapshot::group(), QString::fromUtf8(build::teamId) + u'.' + bundle);
    EXPECT_EQ(WidgetSnapshot::fileName, u"widget.json");
    EXPECT_EQ(WidgetSnapshot::recordNotification(), bundle + QStringLiteral(".record"));
    EXPECT_EQ(WidgetSnapshot::stopNotification(), bundle + QStringLiteral(".stop"));
    EXPECT_EQ(WidgetSnapshot::dbusInterface(), bundle);
    EXPECT_EQ(WidgetSnapshot::recordMember, u"record");
    EXPECT_EQ(WidgetSnapshot::stopMember, u"stop");
    EXPECT_EQ(WidgetSnapshot::reloadMember, u"reload");
    // `replace` changes the string in place, so it works on a copy of `bundle`. An id such as
    // `a.b.c` gives `/a/b/c`.
    EXPECT_EQ(WidgetSnapshot::dbusPath(), u'/' + QString(bundle).replace(u'.', u'/'));
    EXPECT_EQ(WidgetSnapshot::homeURL(), u"kalto-recorder://home");
    const auto folder = WidgetSnapshot::groupFolder();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->endsWith(u'/' + WidgetSnapshot::group()));
}

TEST(WidgetSnapshot, FileFormat) {
    const auto bytes = full().encoded();
    ASSERT_TRUE(bytes);
    const QJsonObject o = *json::parseObject(*bytes);
    // `QJsonObject::keys()` returns sorted keys, so the expected lists are alphabetical whatever
    // order the encoder inserts in.
    EXPECT_EQ(o.keys(), (QStringList{"language", "next", "ready", "recent", "recordingSince",
                                     "recordingTitle", "upcoming", "updatedAt", "week"}));
    EXPECT_EQ(o.value(u"updatedAt").toDouble(), 1710000000999.75);
    EXPECT_EQ(o.value(u"week").toArray(), (QJsonArray{1, 0, 2, 0, 0, 0, 5}));
    const QJsonObject next = o.value(u"next").toObject();
    EXPECT_EQ(next.keys(), (QStringList{"end", "guests", "joinURL", "openURL", "service", "start", "title"}));
    EXPECT_EQ(next.value(u"joinURL").toString(), u"https://meet.google.com/abc-defg-hij");
    EXPECT_EQ(o.value(u"upcoming").toArray().at(0).toObject().keys(),
              (QStringList{"end", "joinURL", "openURL", "service", "start", "title"}));
    EXPECT_EQ(o.value(u"recent").toArray().at(0).toObject().keys(),
              (QStringList{"nextSteps", "notesReady", "openURL", "title"}));
    EXPECT_EQ(o.value(u"recent").toArray().at(1).toObject().keys(), (QStringList{"notesReady", "title"}));
    EXPECT_EQ(WidgetSnapshot::of(*bytes), full());

    // Without the optional members the keys are left out and the snapshot reads back equal.
    WidgetSnapshot bare = full();
    bare.next.reset();
    bare.recordingSince.reset();
    bare.recordingTitle.reset();
    const QJsonObject b = *json::parseObject(*bare.encoded());
    EXPECT_EQ(b.keys(), (QStringList{"language", "ready", "recent", "upcoming", "updatedAt", "week"}));
    EXPECT_EQ(WidgetSnapshot::of(*bare.encoded()), bare);
}

// Every case breaks one thing in an otherwise valid object, so a refusal can be put down to that
// one change. A single bad entry inside a list is enough to reject the whole snapshot.
TEST(WidgetSnapshot, UnreadableFiles) {
    const QJsonObject good = *json::parseObject(*full().encoded());
    struct Case {
        const char *what;
        std::function<void(QJsonObject &)> spoil;
    } cases[] = {
        {"no updatedAt", [](QJsonObject &o) { o.remove("updatedAt"); }},
        {"no language", [](QJsonObject &o) { o.remove("language"); }},
        {"ready as number", [](QJsonObject &o) { o.insert("ready", 1); }},
        {"no week", [](QJsonObject &o) { o.remove("week"); }},
        {"week of fractions", [](QJsonObject &o) { o.insert("week", QJsonArray{1.5}); }},
        {"week of texts", [](QJsonObject &o) { o.insert("week", QJsonArray{"1"}); }},
        {"no upcoming", [](QJsonObject &o) { o.remove("upcoming"); }},
        {"recent without notesReady",
         [](QJsonObject &o) {
             o.insert("recent", QJsonArray{QJsonObject{{"title", "x"}}});
         }},
        {"recent with fractional nextSteps",
         [](QJsonObject &o) {
             o.insert("recent",
                      QJsonArray{QJsonObject{{"title", "x"}, {"notesReady", true}, {"nextSteps", 0.5}}});
         }},
        {"meeting without end",
         [](QJsonObject &o) {
             o.insert("next", QJsonObject{{"title", "x"}, {"start", 1}});
         }},
        {"meeting with a numeric guests",
         [](QJsonObject &o) {
             o.insert("upcoming",
                      QJsonArray{QJsonObject{{"title", "x"}, {"start", 1}, {"end", 2}, {"guests", 2}}});
         }},
        {"next as text", [](QJsonObject &o) { o.insert("next", "x"); }},
        {"recordingSince out of range", [](QJsonObject &o) { o.insert("recordingSince", 1e16); }},
    };
    for (const auto &c : cases) {
        // The copy detaches when it is changed, so `good` stays intact for the next case.
        QJsonObject o = good;
        c.spoil(o);
        EXPECT_FALSE(WidgetSnapshot::of(QJsonDocument(o).toJson())) << c.what;
    }
    // Unknown keys are ignored and don't affect equality, so a file with additional members still
    // reads.
    QJsonObject extra = good;
    extra.insert("future", QJsonObject{{"x", 1}});
    EXPECT_EQ(WidgetSnapshot::of(QJsonDocument(extra).toJson()), full());
    EXPECT_FALSE(WidgetSnapshot::of("not json"));
}

TEST(WidgetSnapshot, WritesOnlyWhatChanged) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    const QString file = folder + QStringLiteral("/widget.json");
    const WidgetSnapshot first = full();
    EXPECT_TRUE(first.write(folder));
    EXPECT_EQ(WidgetSnapshot::read(folder), first);
    const QByteArray written = readAll(file);

    EXPECT_FALSE(first.write(folder)); // the same again
    EXPECT_EQ(readAll(file), written);

    // The comparison leaves out `updatedAt`. The stored stamp therefore tells when the content
    // last changed, not when `write` was last called.
    WidgetSnapshot later = first;
    later.updatedAt = Date{first.updatedAt.ms + 60000};
    EXPECT_FALSE(later.write(folder)); // only updatedAt differs
    EXPECT_EQ(WidgetSnapshot::read(folder)->updatedAt, first.updatedAt);

    struct Case {
        const char *what;
        std::function<void(WidgetSnapshot &)> change;
    } cases[] = {
        {"week", [](WidgetSnapshot &s) { s.week[3] = 1; }},
        {"next guests", [](WidgetSnapshot &s) { s.next->guests = QStringLiteral("Ann"); }},
        {"next guests gone", [](WidgetSnapshot &s) { s.next->guests.reset(); }},
        {"recording stopped", [](WidgetSnapshot &s) { s.recordingSince.reset(); }},
        {"a fraction of a millisecond", [](WidgetSnapshot &s) { s.upcoming[0].start.ms += 0.25; }},
        {"recent notes", [](WidgetSnapshot &s) { s.recent[1].notesReady = true; }},
    };
    // The changes pile up on one snapshot, so order matters: guests are first replaced and then
    // removed. It starts from `later`, whose newer `updatedAt` reaches the file with the first
    // real change.
    WidgetSnapshot current = later;
    for (const auto &c : cases) {
        c.change(current);
        // The second write of the same content must return false, which shows that the comparison
        // sees the new file and not an older state.
        EXPECT_TRUE(current.write(folder)) << c.what;
        EXPECT_EQ(WidgetSnapshot::read(folder), current) << c.what;
        EXPECT_FALSE(current.write(folder)) << c.what;
    }
    // Never leaves a temporary file beside it.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"widget.json"});
}

// A file that can't be read counts as different from any snapshot, so `write` replaces it. The
// second damaged sample is valid JSON that lacks required members.
TEST(WidgetSnapshot, DamagedMissingAndUnwritable) {
    QTemporaryDir dir;
    const QString folder = dir.path();
    const QString file = folder + QStringLiteral("/widget.json");
    for (const QByteArray &damage :
         {QByteArray("not json"), QByteArray(R"({"language":"en","ready":true})")}) {
        writeFile(file, damage);
        EXPECT_FALSE(WidgetSnapshot::read(folder));
        EXPECT_TRUE(full().write(folder));
        EXPECT_EQ(WidgetSnapshot::read(folder), full());
        ASSERT_TRUE(QFile::remove(file));
    }
    // A folder that does not exist yet is created.
    const QString nested = folder + QStringLiteral("/a/b/group");
    EXPECT_TRUE(full().write(nested));
    EXPECT_EQ(WidgetSnapshot::read(nested), full());
    // No folder at all.
    EXPECT_FALSE(WidgetSnapshot::read(std::nullopt));
    EXPECT_FALSE(full().write(std::nullopt));
    // An empty path is treated like no folder. Joined with the file name it would point at the
    // root directory, which the `exists` check below rules out.
    EXPECT_FALSE(full().write(QString()));
    EXPECT_FALSE(WidgetSnapshot::read(QString()));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/widget.json")));
    // Nothing unreadable is written: the stored file stays.
    const QByteArray before = readAll(nested + QStringLiteral("/widget.json"));
    // The changed week makes this snapshot differ from the stored one in an ordinary field as
    // well, so the refusals below can't come from the "nothing changed" rule.
    WidgetSnapshot bad = full();
    bad.week[0] = 9;
    // NaN has no JSON number. The 9e15 tried next is finite and could be encoded, but lies outside
    // the accepted date range, so `write` has to check ranges too.
    bad.next->start = Date{std::nan("")};
    EXPECT_FALSE(bad.write(nested));
    bad.next->start = Date{9e15};
    EXPECT_FALSE(bad.write(nested));
    EXPECT_EQ(readAll(nested + QStringLiteral("/widget.json")), before);
    // A folder that cannot be made (a file stands in the way).
    writeFile(folder + QStringLiteral("/plain"), "x");
    // `plain` is a regular file, so no directory can be created beneath it and `write` reports the
    // failure by returning false.
    EXPECT_FALSE(full().write(folder + QStringLiteral("/plain/sub")));
}
