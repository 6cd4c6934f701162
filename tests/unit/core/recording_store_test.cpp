/*
 * Checks a recording's value type and the store that keeps it on disk. The plain tests turn
 * records into JSON and back, including input that must be refused. The fixture tests run a real
 * store over a temporary folder, where an identifier names a pair of files, the record and its
 * video, and compare what the store answers with what lies on disk. Most follow one path: put a
 * record, perhaps change or save it, then read it back. The last ones add threads and a disk
 * without free space.
 */
#include "core/base/Json.h"
#include "core/base/JsonFile.h"
#include "core/recordings/RecordingStore.h"

#include <gtest/gtest.h>

#include "support/InChild.h"
#include "support/SmallDisk.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kalto;
using testkit::readAll;
using testkit::writeFile;

namespace {

// The fraction is deliberate: records are compared with exact equality after a trip through the
// file, so a time cut to whole milliseconds would show up as a difference.
constexpr double baseMs = 1734400000123.456;

// The default status is failed, which pruning leaves alone, so a test can store many samples
// without losing any of them. Tests about the limit of twenty pass saved explicitly or go through
// markSaved().
Recording sample(const QString &id, double atMs, Recording::Status status = Recording::Status::failed) {
    Recording r = Recording::make(id, QStringLiteral("Weekly sync"), CallApp::meet, Date{atMs},
                                  QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij")));
    // 61.25 has an exact binary form, and the two turns meet at 1.5, so there is no gap or overlap
    // between them.
    r.durationSec = 61.25;
    r.turns = {Turn{0.0, 1.5, Side::host}, Turn{1.5, 4.2, Side::guests}};
    r.status = status;
    return r;
}

// Gives a test its own empty directory and the paths inside it. The store's folder lies two levels
// down and is not made here: the store's constructor creates it. The levels above leave a place
// for files that are outside the store but still inside the temporary directory.
class StoreTest : public ::testing::Test {
  protected:
    // Google Test builds a new fixture object for each test, so no files carry over, and the
    // directory is deleted when the fixture is destroyed.
    QTemporaryDir dir;
    QString folder() const { return dir.path() + QStringLiteral("/Kalto Recorder/Recordings"); }
    // The two paths are put together here instead of being asked from the store, so a check of the
    // disk does not depend on the code it checks. The identifier is used as given, without the
    // store's test for plain file names.
    QString json(const QString &id) const { return folder() + u'/' + id + QStringLiteral(".json"); }
    QString mp4(const QString &id) const { return folder() + u'/' + id + QStringLiteral(".mp4"); }
    // The content is just a repeated letter. The tests look at whether the file exists and how
    // long it is.
    void video(const QString &id, int bytes = 100) { writeFile(mp4(id), QByteArray(bytes, 'v')); }
    // The folder's files, hidden ones too, but for the store's reserve of room.
    QStringList files() const {
        // Qt leaves hidden entries out unless asked. Listing them lets a count of files also catch
        // a leftover temporary file whose name starts with a dot.
        QStringList names = QDir(folder()).entryList(QDir::Files | QDir::Hidden);
        // The reserve is present or absent depending on free room, so counting it would make the
        // expected numbers depend on the disk.
        names.removeAll(RecordingStore::reserveName);
        return names;
    }
};

// A complete record file as the app writes it.
const char *fullRecord = R"({
  "id": "R1", "title": "Demo", "app": "zoom", "at": 1734400000123.5,
  "joinUrl": "https://zoom.us/j/123", "durationSec": 12.5,
  "turns": [{"from": 0, "to": 1.5, "who": "host"}, {"from": 1.5, "to": 3, "who": "guests"}],
  "status": "saving",
  "begun": {"meetingId": "m1", "uploadUrl": "https://up.example/x", "at": 1734400001000.25},
  "customer": "ACME", "connectionId": "c1", "updatedAt": 1734400002000, "extra": [1, {"x": null}]
})";

} // namespace

TEST(Recording, NewRecordDefaults) {
    const Date at{baseMs};
    const Recording r =
        Recording::make(QStringLiteral("A"), QStringLiteral("T"), CallApp::zoom, at, std::nullopt);
    EXPECT_EQ(r.durationSec, 0.0);
    EXPECT_TRUE(r.turns.empty());
    EXPECT_EQ(r.status, Recording::Status::recording);
    EXPECT_FALSE(r.begun);
    EXPECT_FALSE(r.customer);
    EXPECT_FALSE(r.connectionId);
    // A new record takes its own time as the time of its last update. The store replaces that in
    // the copy it writes.
    EXPECT_EQ(r.updatedAt, at);
}

TEST(Recording, NewIdsAreUpperCaseUuids) {
    const QString id = Recording::newId();
    // 32 hexadecimal digits and 4 hyphens make 36, so the braces that QUuid adds by default must
    // have been left out.
    EXPECT_EQ(id.size(), 36);
    // Digits and hyphens are unchanged by toUpper(), so equality means that no lower case letter
    // is present.
    EXPECT_EQ(id, id.toUpper());
    EXPECT_FALSE(QUuid::fromString(id).isNull());
    EXPECT_NE(id, Recording::newId());
    // The identifier becomes a file name, so what newId() produces has to pass the store's own
    // test.
    EXPECT_TRUE(RecordingStore::usableId(id));
}

TEST(Recording, StatusTexts) {
    // Goes to text and back for the four statuses. This alone would pass if two texts were
    // exchanged consistently, so one literal text is pinned below.
    for (auto s : {Recording::Status::recording, Recording::Status::saving, Recording::Status::failed,
                   Recording::Status::saved})
        EXPECT_EQ(statusOf(statusText(s)), s);
    EXPECT_EQ(statusText(Recording::Status::saved), u"saved");
    // Matching is by exact text: a different case is as unknown as a different word, and gives an
    // empty result instead of some default status.
    EXPECT_FALSE(statusOf(u"Saved"));
    EXPECT_FALSE(statusOf(u"uploading"));
}

TEST(Recording, ResumableWithinFiftyMinutes) {
    const Date now{baseMs};
    struct Case {
        // The window is 50 x 60 = 3000 seconds with the end left out: 2999.999 still gives the
        // registration, 3000 does not. The age of -500 is a registration dated after now, as after
        // a clock change, and it still counts.
        double ageSec;
        bool gives;
    } cases[] = {{0, true}, {2999, true}, {2999.999, true}, {3000, false}, {3001, false}, {-500, true}};
    for (const auto &c : cases) {
        Recording r = sample(QStringLiteral("A"), baseMs);
        // The age is subtracted from now, so an age of -500 puts the registration 500 seconds
        // ahead.
        r.begun = Begun{QStringLiteral("m"), QStringLiteral("u"), now.addingSeconds(-c.ageSec)};
        EXPECT_EQ(r.resumable(now).has_value(), c.gives) << c.ageSec;
        if (c.gives) {
            // What comes back is the registration itself, unchanged, so the caller can go on with
            // its address.
            EXPECT_EQ(r.resumable(now), r.begun);
        }
    }
    // A record that never had a registration has nothing to resume, whatever the time.
    EXPECT_FALSE(sample(QStringLiteral("A"), baseMs).resumable(now));
}

TEST(Recording, ReadsTheFileFormat) {
    const auto r = Recording::of(QByteArray(fullRecord));
    // The text also holds an "extra" member that no field matches. Reading has to pass over it
    // instead of failing.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, u"R1");
    EXPECT_EQ(r->title, u"Demo");
    EXPECT_EQ(r->app, CallApp::zoom);
    // The fraction .5 is exact in binary, so this equality fails if the time is rounded on the way
    // in.
    EXPECT_EQ(r->at.ms, 1734400000123.5);
    EXPECT_EQ(r->joinUrl, QUrl(QStringLiteral("https://zoom.us/j/123")));
    EXPECT_EQ(r->durationSec, 12.5);
    // Some bounds are written as whole numbers in the text, such as 0 and 3, and must read as the
    // same doubles.
    EXPECT_EQ(r->turns, (std::vector<Turn>{{0, 1.5, Side::host}, {1.5, 3, Side::guests}}));
    EXPECT_EQ(r->status, Recording::Status::saving);
    EXPECT_EQ(r->begun,
              (Begun{QStringLiteral("m1"), QStringLiteral("https://up.example/x"), Date{1734400001000.25}}));
    EXPECT_EQ(r->customer, u"ACME");
    EXPECT_EQ(r->connectionId, u"c1");
    EXPECT_EQ(r->updatedAt.ms, 1734400002000.0);
    // Reading through a QJsonObject gives the same record.
    EXPECT_EQ(Recording::of(*json::parseObject(fullRecord)), r);
}

TEST(Recording, WritesAbsentOptionalsAsMissingKeys) {
    Recording r = sample(QStringLiteral("A"), baseMs);
    // sample() sets a join address, so it is taken away here to leave the record without any
    // optional member.
    r.joinUrl.reset();
    const auto bytes = r.encoded();
    ASSERT_TRUE(bytes);
    const QJsonObject o = *json::parseObject(*bytes);
    const QStringList keys = o.keys();
    // QJsonObject returns its keys sorted, hence the alphabetical list. Comparing the whole list
    // shows that an absent optional leaves no key at all, not even one holding null.
    EXPECT_EQ(keys, (QStringList{"app", "at", "durationSec", "id", "status", "title", "turns", "updatedAt"}));
    // Equality and not nearness is wanted: the number is written with enough digits to give back
    // the same double.
    EXPECT_EQ(o.value(u"at").toDouble(), baseMs);
    EXPECT_EQ(o.value(u"status").toString(), u"failed");
    EXPECT_EQ(o.value(u"app").toString(), u"meet");
    EXPECT_EQ(Recording::of(*bytes), r);
}

// The account a recording was made for is an added member: written only when known, read back,
// and a member that cannot be read is left out without losing the record.
TEST(Recording, TheAccountsAppAndEmailAreAnAddedMember) {
    Recording r = sample(QStringLiteral("A"), baseMs);
    r.account = AccountRef{QStringLiteral("acme"), QStringLiteral("ann@example.com")};
    const auto bytes = r.encoded();
    ASSERT_TRUE(bytes);
    const QJsonObject o = *json::parseObject(*bytes);
    EXPECT_EQ(o.value(u"account").toObject(),
              (QJsonObject{{QStringLiteral("app"), QStringLiteral("acme")},
                           {QStringLiteral("email"), QStringLiteral("ann@example.com")}}));
    // Reading back what was written must give an equal record, the account included.
    EXPECT_EQ(Recording::of(*bytes), r);
    // The three forms fail in different ways: a number in place of an object, an object without
    // its email, and an app of the wrong type. A half readable account is dropped whole, not kept
    // in part.
    for (const char *member : {"\"account\": 3", "\"account\": {\"app\": \"acme\"}",
                               "\"account\": {\"app\": 1, \"email\": \"e\"}"}) {
        SCOPED_TRACE(member);
        QByteArray damaged = *sample(QStringLiteral("A"), baseMs).encoded();
        // Position 1 is just behind the opening brace, so the member and its comma come before the
        // first real key: {"account": 3,"app": and so on. The rest of the text stays valid JSON.
        damaged.insert(1, QByteArray(member) + ',');
        const auto read = Recording::of(damaged);
        ASSERT_TRUE(read);
        // This is gentler than for the other optional members: a customer of the wrong type makes
        // the entire record unreadable, as the table in the next test shows.
        EXPECT_EQ(read->account, std::nullopt);
        EXPECT_EQ(read->id, u"A");
    }
}

TEST(Recording, UnreadableFiles) {
    // The cases start from a record known to be readable and change one key, so a refusal can be
    // put down to that key.
    const QJsonObject full = *json::parseObject(fullRecord);
    struct Case {
        const char *what;
        const char *key;
        // Removing a key and setting it to null are different cases here, since a required member
        // has to fail for both.
        QJsonValue value; // Undefined removes the key
    } cases[] = {
        {"no id", "id", QJsonValue::Undefined},
        {"no title", "title", QJsonValue::Undefined},
        {"no app", "app", QJsonValue::Undefined},
        {"unknown app", "app", "skype"},
        {"app in capitals", "app", "Zoom"},
        {"no at", "at", QJsonValue::Undefined},
        {"at as text", "at", "1734400000123"},
        {"at out of range", "at", 8.64e15 + 1},
        {"no durationSec", "durationSec", QJsonValue::Undefined},
        {"no turns", "turns", QJsonValue::Undefined},
        {"turns null", "turns", QJsonValue::Null},
        {"turns as object", "turns", QJsonObject{}},
        {"a turn without who", "turns", QJsonArray{QJsonObject{{"from", 0}, {"to", 1}}}},
        {"a turn of someone else", "turns", QJsonArray{QJsonObject{{"from", 0}, {"to", 1}, {"who", "bot"}}}},
        {"a turn that is a number", "turns", QJsonArray{1}},
        {"no status", "status", QJsonValue::Undefined},
        {"unknown status", "status", "uploading"},
        {"no updatedAt", "updatedAt", QJsonValue::Undefined},
        {"updatedAt null", "updatedAt", QJsonValue::Null},
        {"begun without at", "begun", QJsonObject{{"meetingId", "m"}, {"uploadUrl", "u"}}},
        {"begun as text", "begun", "m"},
        {"customer as number", "customer", 3},
        {"joinUrl as number", "joinUrl", 3},
        {"joinUrl not an address", "joinUrl", "http://exa mple.com"},
        {"title as number", "title", 1},
    };
    // The time case uses 8.64e15 + 1, which a double still holds exactly because it is below 2^53,
    // about 9.007e15. The value is therefore really one past the limit and not rounded back onto
    // it.
    for (const auto &c : cases) {
        QJsonObject o = full;
        if (c.value.isUndefined())
            o.remove(QString::fromUtf8(c.key));
        else
            o.insert(QString::fromUtf8(c.key), c.value);
        const QByteArray bytes = QJsonDocument(o).toJson();
        // Both ways in are checked, from bytes and from a parsed object, so that neither is more
        // lenient than the other.
        EXPECT_FALSE(Recording::of(bytes)) << c.what;
        EXPECT_FALSE(Recording::of(o)) << c.what;
    }
    // Optional members that are null read as absent.
    QJsonObject o = full;
    // Null is accepted for these two because they may be absent. The same null in turns or
    // updatedAt is refused above.
    o.insert(QStringLiteral("customer"), QJsonValue::Null);
    o.insert(QStringLiteral("begun"), QJsonValue::Null);
    const auto r = Recording::of(QJsonDocument(o).toJson());
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->customer);
    EXPECT_FALSE(r->begun);
    // Input that is no record at all: nothing, plain words, an array at the top, a text cut short,
    // words after a closed object, and a byte that is not valid UTF-8. They give an empty result,
    // not an exception or a default record.
    for (const char *bad : {"", "not json", "[]", "{\"id\":", "{} trailing", "\xff"})
        EXPECT_FALSE(Recording::of(QByteArray(bad))) << bad;
}

TEST(Recording, NothingUnreadableIsEverEncoded) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // Each function ruins one value of an otherwise good record. NaN and infinity have no form in
    // JSON, and a time of 9e15 is finite but lies beyond the range that reading accepts. encoded()
    // must refuse both kinds, or the store would write a file it could not read again.
    std::vector<std::function<void(Recording &)>> spoil = {
        [&](Recording &r) { r.durationSec = nan; },
        [&](Recording &r) { r.durationSec = inf; },
        [&](Recording &r) {
            // The new turn comes after two good ones, so looking at the first turn alone would not
            // find it.
            r.turns.push_back(Turn{nan, 1, Side::host});
        },
        [&](Recording &r) { r.at = Date{inf}; },
        [&](Recording &r) { r.at = Date{9e15}; },
        [&](Recording &r) {
            // A time inside an optional member is held to the same range, here on the negative
            // side.
            r.begun = Begun{QStringLiteral("m"), QStringLiteral("u"), Date{-9e15}};
        },
    };
    for (size_t i = 0; i < spoil.size(); ++i) {
        // A new sample per round keeps the damage of one function from hiding a miss in the next.
        Recording r = sample(QStringLiteral("A"), baseMs);
        spoil[i](r);
        EXPECT_FALSE(r.encoded()) << i;
    }
}

TEST_F(StoreTest, CreatesItsFolderAndStartsEmpty) {
    RecordingStore store(folder());
    EXPECT_TRUE(QFileInfo(folder()).isDir());
    EXPECT_TRUE(store.all().empty());
    EXPECT_FALSE(store.get(QStringLiteral("A")));
    // A video that is not there counts as zero bytes, so the caller needs no separate check for
    // existence.
    EXPECT_EQ(store.videoBytes(QStringLiteral("A")), 0);
    // The address is worked out from the identifier alone. It is given before any video exists,
    // and asking for it creates no file.
    EXPECT_EQ(store.videoURL(QStringLiteral("A")), QUrl::fromLocalFile(mp4(QStringLiteral("A"))));
    EXPECT_FALSE(QFileInfo::exists(mp4(QStringLiteral("A"))));
    // The part before this ending depends on the user's home and platform, so it is left
    // unchecked.
    EXPECT_TRUE(RecordingStore::defaultFolder().endsWith(QStringLiteral("/Kalto Recorder/Recordings")));
}

TEST_F(StoreTest, TheFolderAndItsRecordsAreTheOwnersAlone) {
    // With this mask a plainly created folder gets 0755 and a file 0644. The narrower modes
    // checked below must therefore come from the store and not from the environment. The mask
    // belongs to the whole process, which is why the old one is put back at the end.
    const mode_t usual = ::umask(022);
    // Returns the nine permission bits. When stat() fails it returns 01000, which lies outside
    // those bits, so a missing file cannot match an expected mode.
    auto mode = [](const QString &path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 01000u;
    };
    {
        // The block ends this store, so the one below meets a folder that already exists and has
        // been widened.
        RecordingStore store(folder());
        EXPECT_EQ(mode(folder()), 0700u);
        ASSERT_EQ(store.put(sample(QStringLiteral("A"), baseMs)), RecordingStore::Outcome::written);
        EXPECT_EQ(mode(json(QStringLiteral("A"))), 0600u);
    }
    // A folder and a record an older version left readable by everyone: the folder is narrowed at
    // once, the record when it is next written.
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(json(QStringLiteral("A"))).constData(), 0644), 0);
    RecordingStore store(folder());
    EXPECT_EQ(mode(folder()), 0700u);
    // A record is written as a new file that replaces the old one, so the wide mode of the old
    // file does not carry over.
    ASSERT_EQ(store.update(QStringLiteral("A"), [](Recording &r) { r.durationSec = 70; }),
              RecordingStore::Outcome::written);
    EXPECT_EQ(mode(json(QStringLiteral("A"))), 0600u);
    ::umask(usual);
}

TEST_F(StoreTest, PutStampsOnlyTheStoredCopy) {
    RecordingStore store(folder());
    Recording r = sample(QStringLiteral("A"), baseMs);
    r.begun = Begun{QStringLiteral("m"), QStringLiteral("https://up/x"), Date{baseMs + 0.125}};
    r.customer = QStringLiteral("Cust");
    r.connectionId = QStringLiteral("conn");
    // Kept to show that put() works on its own copy: the time stamp goes into the file, not into
    // the caller's record.
    const Recording before = r;
    // The two readings of the clock enclose the write, so the stamp can be checked without knowing
    // its exact value.
    const Date t0 = Date::now();
    store.put(r);
    const Date t1 = Date::now();
    EXPECT_EQ(r, before);
    const auto back = store.get(QStringLiteral("A"));
    ASSERT_TRUE(back);
    EXPECT_GE(back->updatedAt, t0);
    EXPECT_LE(back->updatedAt, t1);
    // The stamp is the one field that may differ. Taking it over from the stored record allows one
    // comparison for the rest, and a field added to the type later is covered if its equality
    // includes it.
    Recording expected = r;
    expected.updatedAt = back->updatedAt;
    EXPECT_EQ(*back, expected);
    EXPECT_EQ(back->at.ms, baseMs); // fractions of a millisecond survive
}

TEST_F(StoreTest, ListsOnlyReadableRecordsNewestFirst) {
    RecordingStore store(folder());
    // The order of writing is old, new, middle, and the order by name would be MID, NEW, OLD. The
    // expected order can thus come only from the records' times.
    store.put(sample(QStringLiteral("OLD"), baseMs - 1000));
    store.put(sample(QStringLiteral("NEW"), baseMs + 1000));
    store.put(sample(QStringLiteral("MID"), baseMs));
    QJsonObject broken = *json::parseObject(*sample(QStringLiteral("BROKEN"), baseMs).encoded());
    // The rest of the record is good, so the unknown status is what makes it unreadable.
    broken.insert(QStringLiteral("status"), QStringLiteral("lost"));
    writeFile(json(QStringLiteral("BROKEN")), QJsonDocument(broken).toJson());
    QJsonObject stale = *json::parseObject(*sample(QStringLiteral("STALE"), baseMs).encoded());
    stale.remove(QStringLiteral("updatedAt"));
    writeFile(json(QStringLiteral("STALE")), QJsonDocument(stale).toJson());
    // Only exactly ".json" is a record.
    writeFile(folder() + QStringLiteral("/CAPS.JSON"), *sample(QStringLiteral("CAPS"), baseMs).encoded());
    // The content is a valid record on purpose: nothing but the case of the ending keeps it out of
    // the list.
    writeFile(folder() + QStringLiteral("/odd.Json"), *sample(QStringLiteral("odd"), baseMs).encoded());
    writeFile(folder() + QStringLiteral("/note.txt"), "x");
    // A folder with a record's ending is neither listed as a record nor named among the unreadable
    // ones below.
    QDir(folder()).mkdir(QStringLiteral("sub.json"));
    std::vector<QString> ids;
    for (const auto &r : store.all())
        ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<QString>{"NEW", "MID", "OLD"}));
    // The record files that could not be read are named when asked, and stay.
    std::vector<QString> unreadable;
    // Asking for the unreadable ones does not change the result: the same three records come back,
    // and the vector receives identifiers, without the ending.
    EXPECT_EQ(store.all(&unreadable).size(), 3u);
    // Sorted first, because the order in which unreadable files are named is not something this
    // test wants to fix.
    std::sort(unreadable.begin(), unreadable.end());
    EXPECT_EQ(unreadable, (std::vector<QString>{"BROKEN", "STALE"}));
    EXPECT_FALSE(store.get(QStringLiteral("BROKEN")));
    EXPECT_TRUE(QFileInfo::exists(json(QStringLiteral("BROKEN")))); // kept until deleted
}

// Entries of the folder that are named like records but are no record files: a FIFO (opening it
// waits for a writer), a link to /dev/zero (it never ends), and a record larger than any the app
// writes. Each is left out like an unreadable record, and the records beside them are listed. A link
// to a record file is read. The listing runs in a child process, so that a wait or a read without
// end fails the test instead of stopping it.
TEST_F(StoreTest, HostileEntriesAreUnreadableAndTheirNeighboursListed) {
    RecordingStore store(folder());
    ASSERT_EQ(store.put(sample(QStringLiteral("GOOD"), baseMs)), RecordingStore::Outcome::written);
    // Opening a FIFO for reading blocks until somebody opens it for writing, and nobody here does.
    // The store has to find out what kind of entry it is without such a wait.
    ASSERT_EQ(::mkfifo(QFile::encodeName(json(QStringLiteral("HANG"))).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), json(QStringLiteral("ZERO"))));
    QJsonObject big = *json::parseObject(*sample(QStringLiteral("BIG"), baseMs + 1).encoded());
    // The added text alone is as long as the largest file allowed, so the whole file is over the
    // limit. It is still valid JSON, which leaves its size as the reason to refuse it. Its time
    // makes it the newest, so it would head the list if it were read.
    big.insert(QStringLiteral("extra"), QString(json::maxFileBytes, u'x'));
    writeFile(json(QStringLiteral("BIG")), QJsonDocument(big).toJson(QJsonDocument::Compact));
    const QString elsewhere = dir.path() + QStringLiteral("/LINKED.json");
    // One millisecond older than GOOD, which fixes its place behind it in the expected list.
    writeFile(elsewhere, *sample(QStringLiteral("LINKED"), baseMs - 1).encoded());
    ASSERT_TRUE(QFile::link(elsewhere, json(QStringLiteral("LINKED"))));

    // A child process cannot change the variables of its parent, so the findings come back as one
    // line of text and are compared here.
    const testkit::ChildRun run = testkit::inChild([&] {
        QStringList listed, unreadable, got;
        std::vector<QString> skipped;
        for (const Recording &r : store.all(&skipped))
            listed << r.id;
        for (const QString &id : skipped)
            unreadable << id;
        unreadable.sort();
        // get() is tried on the same five names, because reading a single record must not hang or
        // run on where the listing does not.
        for (const char *id : {"GOOD", "HANG", "ZERO", "BIG", "LINKED"})
            if (store.get(QString::fromLatin1(id)))
                got << QString::fromLatin1(id);
        // Three groups divided by semicolons: listed, unreadable, and found by get(). The first
        // keeps the store's own order, newest first, and the second was sorted above.
        return (listed.join(u',') + u';' + unreadable.join(u',') + u';' + got.join(u',')).toUtf8();
    });
    ASSERT_TRUE(run.ended) << "the listing did not end (it waits on the FIFO or reads /dev/zero)";
    ASSERT_TRUE(run.ok) << "the listing failed (out of memory?)";
    EXPECT_EQ(run.output.toStdString(), "GOOD,LINKED;BIG,HANG,ZERO;GOOD,LINKED");
    // Nothing was removed or changed.
    EXPECT_TRUE(QFileInfo(json(QStringLiteral("HANG"))).exists());
    // isSymLink() looks at the link itself, so this does not touch the endless device behind it.
    EXPECT_TRUE(QFileInfo(json(QStringLiteral("ZERO"))).isSymLink());
    EXPECT_GT(QFileInfo(json(QStringLiteral("BIG"))).size(), json::maxFileBytes);
}

TEST_F(StoreTest, FailedWritesLeaveThePreviousFile) {
    RecordingStore store(folder());
    Recording r = sample(QStringLiteral("A"), baseMs);
    store.put(r);
    const QByteArray before = readAll(json(QStringLiteral("A")));
    // Infinity cannot be encoded, so the failure comes before any byte reaches the disk, and the
    // earlier file has to stay as it was, byte for byte.
    r.durationSec = std::numeric_limits<double>::infinity();
    store.put(r);
    EXPECT_EQ(readAll(json(QStringLiteral("A"))), before);
    // One file means that the failed attempt left no temporary file either.
    EXPECT_EQ(files().size(), 1);
    // put() does not create a missing folder.
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    store.put(sample(QStringLiteral("B"), baseMs));
    // The constructor makes the folder, later writes do not. A folder removed while the program
    // runs stays removed.
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(StoreTest, DeleteRemovesBothFilesIndependently) {
    RecordingStore store(folder());
    store.put(sample(QStringLiteral("A"), baseMs));
    video(QStringLiteral("A"), 1234);
    EXPECT_EQ(store.videoBytes(QStringLiteral("A")), 1234);
    store.put(sample(QStringLiteral("B"), baseMs));
    store.remove(QStringLiteral("A"));
    EXPECT_FALSE(QFileInfo::exists(json(QStringLiteral("A"))));
    EXPECT_FALSE(QFileInfo::exists(mp4(QStringLiteral("A"))));
    EXPECT_EQ(store.videoBytes(QStringLiteral("A")), 0);
    // A missing video must not stop the removal of the record, and further down a missing record
    // must not stop the removal of the video.
    store.remove(QStringLiteral("B")); // its video was never there
    EXPECT_FALSE(QFileInfo::exists(json(QStringLiteral("B"))));
    store.remove(QStringLiteral("C")); // nothing at all
    video(QStringLiteral("D"));
    store.remove(QStringLiteral("D")); // a video without record
    EXPECT_FALSE(QFileInfo::exists(mp4(QStringLiteral("D"))));
}

TEST_F(StoreTest, RemovingTheRecordLeavesTheVideo) {
    RecordingStore store(folder());
    store.put(sample(QStringLiteral("A"), baseMs));
    video(QStringLiteral("A"), 1234);
    store.removeRecord(QStringLiteral("A"));
    EXPECT_FALSE(store.get(QStringLiteral("A")));
    // Unlike remove(), removeRecord() takes away the record alone, and the full length shows that
    // the video was not touched.
    EXPECT_EQ(store.videoBytes(QStringLiteral("A")), 1234);
    store.removeRecord(QStringLiteral("../A")); // not a plain file name: nothing
    // With its record gone the video can still be removed, since remove() needs just the
    // identifier.
    store.remove(QStringLiteral("A"));
    EXPECT_FALSE(QFileInfo::exists(mp4(QStringLiteral("A"))));
}

TEST_F(StoreTest, MarkSavedWritesRemovesTheVideoAndWritesAgainWhenDeleted) {
    RecordingStore store(folder());
    const Recording r = sample(QStringLiteral("A"), baseMs);
    store.put(r);
    video(QStringLiteral("A"));
    store.remove(QStringLiteral("A")); // deleted meanwhile
    // The deletion took the video too, so it is put back to see that markSaved() removes it.
    video(QStringLiteral("A"));
    // There is no stored record to change at this point, so the caller's copy is written in its
    // place, with the status saved.
    store.markSaved(r);
    const auto back = store.get(QStringLiteral("A"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, Recording::Status::saved);
    EXPECT_EQ(back->title, r.title);
    EXPECT_EQ(back->turns, r.turns);
    EXPECT_FALSE(QFileInfo::exists(mp4(QStringLiteral("A"))));
    // markSaved() changes the stored record. The caller's own one keeps the status it had.
    EXPECT_EQ(r.status, Recording::Status::failed);
}

TEST_F(StoreTest, MarkSavedKeepsEverythingWhenTheRecordCannotBeWritten) {
    RecordingStore store(folder());
    // Fills the store to the limit exactly, with times later than those of the two records below.
    // One more record counted as saved would be enough to start pruning.
    for (int i = 0; i < 20; ++i)
        store.put(sample(QStringLiteral("S%1").arg(i), baseMs + 1000.0 * (i + 1), Recording::Status::saved));
    // A non-finite length cannot be written (the store holds no record of it: the caller's copy is
    // the one written).
    Recording bad = sample(QStringLiteral("BAD"), baseMs);
    // NaN makes the encoding fail, while the folder in place of the file further down makes the
    // writing fail. Both have to end the same way.
    bad.durationSec = std::nan("");
    video(QStringLiteral("BAD"));
    store.markSaved(bad);
    EXPECT_FALSE(QFileInfo::exists(json(QStringLiteral("BAD"))));
    // The video may go only after the saved mark is on disk. Otherwise a failed write would leave
    // neither a record of the save nor the video to try again with.
    EXPECT_TRUE(QFileInfo::exists(mp4(QStringLiteral("BAD"))));
    // The file system refuses the write (a folder stands where the record goes).
    QDir(folder()).mkdir(QStringLiteral("BLOCKED.json"));
    video(QStringLiteral("BLOCKED"));
    store.markSaved(sample(QStringLiteral("BLOCKED"), baseMs - 5000));
    EXPECT_TRUE(QFileInfo::exists(mp4(QStringLiteral("BLOCKED"))));
    // Pruning belongs to a save that succeeded. Had it run regardless, one of the twenty might
    // have gone for a record that was never written.
    EXPECT_EQ(store.all().size(), 20u); // nothing pruned
}

// A save read its copy, another writer changed the stored record meanwhile, then the save marks its
// copy saved: the change stays, and the save gives only its registration.
TEST_F(StoreTest, MarkSavedKeepsWhatChangedSinceTheCopyWasRead) {
    // The two registrations differ in all three members, so the check below can tell which one was
    // kept.
    const Begun confirmed{QStringLiteral("m2"), QStringLiteral("https://up/2"), Date{baseMs + 9000}};
    const Begun registered{QStringLiteral("m1"), QStringLiteral("https://up/1"), Date{baseMs + 5000}};
    struct Case {
        const char *what;
        std::optional<Begun> inCopy; // the registration the caller gives
        std::optional<Begun> stored; // the one the store held
        std::optional<Begun> after;
    } cases[] = {
        {"the caller's registration wins", confirmed, registered, confirmed},
        {"a caller without one keeps the stored one", std::nullopt, registered, registered},
    };
    // The store of each case sits directly in a directory of its own, so the video's path is built
    // from that directory and not with the fixture's mp4().
    for (const auto &c : cases) {
        QTemporaryDir tmp;
        RecordingStore store(tmp.path());
        const QString id = QStringLiteral("A");
        Recording r = sample(id, baseMs, Recording::Status::saving);
        r.begun = c.stored;
        store.put(r);
        writeFile(tmp.path() + QStringLiteral("/A.mp4"), "v");
        // This is what a save holds while it works: the record as it was before the change that
        // follows.
        Recording copy = *store.get(id);
        copy.begun = c.inCopy;

        ASSERT_EQ(store.update(id,
                               [](Recording &x) {
                                   x.title = QStringLiteral("Renamed");
                                   x.connectionId = QStringLiteral("moved");
                               }),
                  RecordingStore::Outcome::written)
            << c.what;
        // The stored record is the base. The status becomes saved, and the copy's registration
        // replaces the stored one if it has any: with m2 in the copy and m1 in the store, m2
        // remains, and with none in the copy, m1 does. The copy's old title must not come back.
        store.markSaved(copy);

        const auto back = store.get(id);
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(back->status, Recording::Status::saved) << c.what;
        EXPECT_EQ(back->title, u"Renamed") << c.what;
        EXPECT_EQ(back->connectionId, u"moved") << c.what;
        EXPECT_EQ(back->begun, c.after) << c.what;
        EXPECT_EQ(back->turns, r.turns) << c.what;
        EXPECT_FALSE(QFileInfo::exists(tmp.path() + QStringLiteral("/A.mp4"))) << c.what;
    }
}

// The main thread reads a record to retitle it, a save finishes meanwhile, and the main thread's
// copy comes back: the save must stand (status saved, video gone, registration kept).
TEST_F(StoreTest, AStaleCopyWrittenAfterASaveCannotUndoIt) {
    RecordingStore store(folder());
    const QString id = QStringLiteral("A");
    store.put(sample(id, baseMs));
    video(id);
    // Taken before the save begins, so it holds the status failed and no registration.
    Recording copy = *store.get(id);

    Recording saving = copy;
    saving.status = Recording::Status::saving;
    saving.begun = Begun{QStringLiteral("m1"), QStringLiteral("https://up/x"), Date{baseMs + 5000}};
    store.put(saving);
    store.markSaved(saving);

    copy.title = QStringLiteral("Renamed");
    // The copy would turn saved back into failed, so the write is refused whole. The new title is
    // not picked out of it and merged.
    EXPECT_EQ(store.put(copy), RecordingStore::Outcome::refused);
    const auto back = store.get(id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, Recording::Status::saved);
    EXPECT_EQ(back->begun, saving.begun);
    EXPECT_EQ(back->title, saving.title);
    EXPECT_FALSE(QFileInfo::exists(mp4(id)));

    // The same change made through update() applies to the record as it is now.
    EXPECT_EQ(store.update(id, [](Recording &r) { r.title = QStringLiteral("Renamed"); }),
              RecordingStore::Outcome::written);
    // The change sets the title and leaves the status alone, so it goes through on a saved record.
    const auto renamed = store.get(id);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->title, u"Renamed");
    EXPECT_EQ(renamed->status, Recording::Status::saved);
    EXPECT_EQ(renamed->begun, saving.begun);
}

TEST_F(StoreTest, ASavedRecordIsNeverTurnedBack) {
    using Status = Recording::Status;
    using Outcome = RecordingStore::Outcome;
    // A case gives the status in the store, the status then written and the way it is written.
    // Leaving saved is refused by put() and by update() alike. Writing saved over saved is
    // allowed, which is what permits a saved record to be renamed, and the changes tried between
    // the other statuses are free.
    struct Case {
        const char *what;
        Status stored;
        Status written;
        bool byUpdate;
        Outcome outcome;
    } cases[] = {
        {"put failed over saved", Status::saved, Status::failed, false, Outcome::refused},
        {"put saving over saved", Status::saved, Status::saving, false, Outcome::refused},
        {"put recording over saved", Status::saved, Status::recording, false, Outcome::refused},
        {"update saved to failed", Status::saved, Status::failed, true, Outcome::refused},
        {"update saved to saving", Status::saved, Status::saving, true, Outcome::refused},
        {"put saved over saved", Status::saved, Status::saved, false, Outcome::written},
        {"update saved, still saved", Status::saved, Status::saved, true, Outcome::written},
        {"put failed over saving", Status::saving, Status::failed, false, Outcome::written},
        {"update recording to failed", Status::recording, Status::failed, true, Outcome::written},
        {"update failed to saving", Status::failed, Status::saving, true, Outcome::written},
    };
    for (const auto &c : cases) {
        QTemporaryDir tmp;
        RecordingStore store(tmp.path());
        Recording r = sample(QStringLiteral("A"), baseMs, c.stored);
        ASSERT_EQ(store.put(r), Outcome::written) << c.what;
        // Taken as raw bytes, so that a refused write which merely renewed the time stamp would be
        // noticed as well.
        const QByteArray before = readAll(tmp.path() + QStringLiteral("/A.json"));
        const QString title = QStringLiteral("Changed");
        Outcome outcome;
        if (c.byUpdate) {
            // The title is changed along with the status, to show that the two are accepted or
            // refused together.
            outcome = store.update(QStringLiteral("A"), [&](Recording &x) {
                x.status = c.written;
                x.title = title;
            });
        } else {
            r.status = c.written;
            r.title = title;
            outcome = store.put(r);
        }
        EXPECT_EQ(outcome, c.outcome) << c.what;
        const auto back = store.get(QStringLiteral("A"));
        ASSERT_TRUE(back) << c.what;
        if (c.outcome == Outcome::refused) {
            EXPECT_EQ(readAll(tmp.path() + QStringLiteral("/A.json")), before) << c.what;
        } else {
            // An accepted write is checked by reading it back, so the outcome alone is not
            // believed.
            EXPECT_EQ(back->status, c.written) << c.what;
            EXPECT_EQ(back->title, title) << c.what;
        }
    }
}

TEST_F(StoreTest, UpdateChangesTheStoredRecordOnly) {
    using Outcome = RecordingStore::Outcome;
    RecordingStore store(folder());
    Recording r = sample(QStringLiteral("A"), baseMs);
    // Set so that there is an optional value the change does not mention and that has to survive
    // it.
    r.customer = QStringLiteral("ACME");
    store.put(r);
    const Date t0 = Date::now();
    EXPECT_EQ(store.update(QStringLiteral("A"),
                           [](Recording &x) {
                               x.durationSec = 90;
                               x.begun = Begun{QStringLiteral("m"), QStringLiteral("u"), Date{baseMs}};
                           }),
              Outcome::written);
    const auto back = store.get(QStringLiteral("A"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->durationSec, 90);
    EXPECT_TRUE(back->begun);
    EXPECT_EQ(back->customer, r.customer); // what the change left alone stays
    EXPECT_EQ(back->turns, r.turns);
    EXPECT_GE(back->updatedAt, t0);

    // Holds the record after the first, accepted update. The comparison further down covers what
    // comes between: an update of another identifier, a refused one and a failed one.
    const QByteArray before = readAll(json(QStringLiteral("A")));
    // Counts how often a change is called, since the outcome alone does not tell whether it ran on
    // a record that does not exist.
    int calls = 0;
    // No record: nothing is written and the change is not asked.
    EXPECT_EQ(store.update(QStringLiteral("B"), [&](Recording &) { ++calls; }), Outcome::missing);
    EXPECT_FALSE(QFileInfo::exists(json(QStringLiteral("B"))));
    EXPECT_EQ(calls, 0);
    // An unreadable record is missing too, and stays as it was.
    writeFile(json(QStringLiteral("C")), "{\"id\":\"C\"}");
    EXPECT_EQ(store.update(QStringLiteral("C"), [&](Recording &) { ++calls; }), Outcome::missing);
    // Writing over an unreadable file would destroy what could perhaps still be recovered from it,
    // so it keeps its bytes.
    EXPECT_EQ(readAll(json(QStringLiteral("C"))), "{\"id\":\"C\"}");
    // The identifier names the files: a change cannot move the record.
    EXPECT_EQ(store.update(QStringLiteral("A"), [](Recording &x) { x.id = QStringLiteral("Z"); }),
              Outcome::refused);
    // Had the new identifier been accepted, the record would have been written under a second
    // name, with its video left under the first.
    EXPECT_FALSE(QFileInfo::exists(json(QStringLiteral("Z"))));
    // A value that cannot be written leaves the file.
    EXPECT_EQ(store.update(QStringLiteral("A"), [](Recording &x) { x.durationSec = std::nan(""); }),
              Outcome::failed);
    EXPECT_EQ(readAll(json(QStringLiteral("A"))), before);
    // An identifier that is no plain file name gives failed and not missing, and as with a missing
    // record the change is not called.
    EXPECT_EQ(store.update(QStringLiteral("../A"), [&](Recording &) { ++calls; }), Outcome::failed);
    EXPECT_EQ(calls, 0);
}

TEST_F(StoreTest, PrunesSavedRecordsBeyondTwenty) {
    struct Case {
        const char *what;
        // The twenty saved records lie at 0 to 19 seconds. At 100 the new one is the newest and S0
        // drops out, at -100 it is the oldest and drops out itself. Of 21 videos the new one's
        // goes with the save. In the first case S0's goes too and leaves 19, in the second 20 are
        // left.
        double newAtOffset; // seconds from the base of the new saved record
        const char *deleted;
        int videosLeft;
    } cases[] = {
        {"the oldest saved record goes", 100.0, "S0", 19},
        {"the new record itself is the oldest", -100.0, "NEW", 20},
    };
    for (const auto &c : cases) {
        QTemporaryDir tmp;
        const QString f = tmp.path();
        RecordingStore store(f);
        for (int i = 0; i < 20; ++i) {
            const QString id = QStringLiteral("S%1").arg(i);
            store.put(sample(id, baseMs + 1000.0 * i, Recording::Status::saved));
            // Saved records normally have no video left. These get one to show that pruning
            // removes both files of a record.
            writeFile(f + u'/' + id + QStringLiteral(".mp4"), "v");
        }
        // They lie at least 1000 seconds before the base, older than the new record in either
        // case. Pruning that looked at age and not at status would take them first.
        for (int i = 0; i < 25; ++i) // older unsaved records are never pruned
            store.put(sample(QStringLiteral("F%1").arg(i), baseMs - 1e6 - i, Recording::Status::failed));
        const Recording fresh = sample(QStringLiteral("NEW"), baseMs + c.newAtOffset * 1000.0);
        writeFile(f + QStringLiteral("/NEW.mp4"), "v");
        // This makes 21 saved records, and the surplus is removed within this same call.
        store.markSaved(fresh);
        const auto all = store.all();
        int saved = 0;
        int failed = 0;
        std::set<QString> ids;
        for (const auto &r : all) {
            ids.insert(r.id);
            (r.status == Recording::Status::saved ? saved : failed) += 1;
        }
        EXPECT_EQ(saved, 20) << c.what;
        EXPECT_EQ(failed, 25) << c.what;
        const QString gone = QString::fromUtf8(c.deleted);
        EXPECT_EQ(ids.count(gone), 0u) << c.what;
        EXPECT_FALSE(QFileInfo::exists(f + u'/' + gone + QStringLiteral(".json"))) << c.what;
        EXPECT_FALSE(QFileInfo::exists(f + u'/' + gone + QStringLiteral(".mp4"))) << c.what;
        EXPECT_EQ(QDir(f).entryList({QStringLiteral("*.mp4")}, QDir::Files).size(), c.videosLeft) << c.what;
    }
}

TEST_F(StoreTest, IdentifiersThatAreNotPlainFileNamesTouchNothing) {
    RecordingStore store(folder());
    // A file beside the folder that a path made of a hostile identifier would reach.
    const QString outside = dir.path() + QStringLiteral("/Kalto Recorder/victim");
    writeFile(outside + QStringLiteral(".json"), "{}");
    writeFile(outside + QStringLiteral(".mp4"), "precious");
    const QString hostile[] = {QStringLiteral("../victim"), QStringLiteral("a/b"), QStringLiteral(""),
                               QStringLiteral("."),         QStringLiteral(".."),  QString(QChar(u'\0'))};
    // The whole set of calls is made for each identifier. Those that write or delete do nothing,
    // those that answer give an empty or zero result, and none of them throws.
    for (const QString &id : hostile) {
        EXPECT_FALSE(RecordingStore::usableId(id));
        Recording r = sample(id, baseMs);
        store.put(r);
        store.markSaved(r);
        store.remove(id);
        EXPECT_FALSE(store.get(id));
        EXPECT_EQ(store.videoBytes(id), 0);
        // An empty address, not one that points outside the folder, so a caller that opens it
        // reaches no file.
        EXPECT_TRUE(store.videoURL(id).isEmpty());
    }
    EXPECT_EQ(readAll(outside + QStringLiteral(".mp4")), "precious");
    EXPECT_EQ(readAll(outside + QStringLiteral(".json")), "{}");
    EXPECT_TRUE(files().isEmpty());

    // A record whose "id" is not its own file name is not a record: pruning cannot reach outside.
    Recording planted = sample(QStringLiteral("../victim"), baseMs - 1e9, Recording::Status::saved);
    writeFile(json(QStringLiteral("planted")), QJsonDocument(planted.json()).toJson());
    Recording other = sample(QStringLiteral("OTHER"), baseMs, Recording::Status::saved);
    // This identifier would be usable, but the file has another name. The rule is that the two
    // agree, not just that the identifier looks harmless.
    writeFile(json(QStringLiteral("renamed")), QJsonDocument(other.json()).toJson());
    EXPECT_TRUE(store.all().empty());
    EXPECT_FALSE(store.get(QStringLiteral("planted")));
    EXPECT_FALSE(store.get(QStringLiteral("renamed")));
    // One more than the limit, so pruning really runs with the planted file in the folder.
    for (int i = 0; i < 21; ++i)
        store.markSaved(sample(QStringLiteral("S%1").arg(i), baseMs + i));
    EXPECT_EQ(readAll(outside + QStringLiteral(".mp4")), "precious");
    // Dots and other characters are fine inside a name.
    store.put(sample(QStringLiteral("a.b c"), baseMs));
    EXPECT_TRUE(store.get(QStringLiteral("a.b c")));
}

TEST(RecordingStore, AnEmptyFolderNamesNoFiles) {
    QTemporaryDir dir;
    const QString cwd = QDir::currentPath();
    // A path made from an empty folder name would be relative to the working directory, so that is
    // moved to a place where such a file can be put and looked for. It belongs to the whole
    // process and is set back at the end.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    writeFile(QStringLiteral("HERE.json"), *sample(QStringLiteral("HERE"), baseMs).encoded());
    // The braces matter: with round ones this line would declare a function instead of making a
    // store.
    RecordingStore store{QString()};
    EXPECT_TRUE(store.all().empty());
    EXPECT_FALSE(store.get(QStringLiteral("HERE")));
    store.put(sample(QStringLiteral("NEW"), baseMs));
    store.remove(QStringLiteral("HERE"));
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("HERE.json")));
    // The two places an unguarded put() could have written to are checked: the working directory
    // here, and the root of the file system in the next line.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("NEW.json")));
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/NEW.json")));
    EXPECT_TRUE(store.videoURL(QStringLiteral("HERE")).isEmpty());
    QDir::setCurrent(cwd);
}

TEST_F(StoreTest, ConcurrentUseNeverShowsHalfARecordAndKeepsTwentySaved) {
    RecordingStore store(folder());
    // Records that nobody removes must be in every listing, whole.
    std::vector<Recording> fixed;
    for (int i = 0; i < 5; ++i) {
        Recording r = sample(QStringLiteral("FIXED%1").arg(i), baseMs - 1e7 + i);
        // 400 extra turns make the file long, so that a reader meeting a half-written one is
        // likely enough to be seen.
        for (int t = 0; t < 400; ++t)
            r.turns.push_back(Turn{t * 2.0, t * 2.0 + 1.0, t % 2 ? Side::host : Side::guests});
        store.put(r);
        fixed.push_back(r);
    }
    // The threads report through this one flag, and the main thread checks it after they have
    // ended.
    std::atomic<bool> bad{false};
    std::atomic<int> listings{0};
    std::atomic<int> saversLeft{3};
    auto saver = [&](int thread) {
        for (int i = 0; i < 12; ++i) {
            // Three threads with twelve records each make 36 in all, with different identifiers
            // and times. That is well over the limit, so pruning runs while the others read and
            // write.
            Recording r = sample(QStringLiteral("T%1-%2").arg(thread).arg(i), baseMs + thread * 100 + i);
            store.put(r);
            video(r.id);
            store.markSaved(r);
        }
        saversLeft--;
    };
    // Writes the same contents again and again. Apart from the time stamp, a reader should not be
    // able to tell that anything happens.
    auto rewriter = [&] {
        for (int i = 0; i < 40; ++i)
            for (const auto &r : fixed)
                store.put(r);
    };
    // Marks the savers' records "saving" and renames them while they are being saved: a record that is
    // saved meanwhile must stay saved.
    std::atomic<int> updated{0};
    auto updater = [&] {
        // Round after round while the savers run, and once more after them.
        for (int round = 0, last = 0; !last; ++round) {
            // Read before the round and not after it, so the last round starts when the savers
            // have finished and goes over their final records.
            last = saversLeft == 0;
            for (int thread = 0; thread < 3; ++thread)
                for (int i = 0; i < 12; ++i) {
                    // Missing is a normal answer here, since the record may not be written yet or
                    // may be pruned already. Only a failed write counts as an error.
                    const auto outcome =
                        store.update(QStringLiteral("T%1-%2").arg(thread).arg(i), [&](Recording &r) {
                            r.title = QStringLiteral("Renamed %1").arg(round);
                            // The check is made on the stored record inside update(), not on a
                            // copy read earlier. It therefore cannot be outdated by the time the
                            // change is written.
                            if (r.status != Recording::Status::saved)
                                r.status = Recording::Status::saving;
                        });
                    if (outcome == RecordingStore::Outcome::written)
                        updated++;
                    else if (outcome == RecordingStore::Outcome::failed)
                        bad = true;
                }
        }
    };
    auto reader = [&] {
        for (int i = 0; i < 40; ++i) {
            const auto all = store.all();
            int found = 0;
            for (const auto &r : all) {
                if (!r.id.startsWith(u"FIXED"))
                    continue;
                ++found;
                // "FIXED" has five letters, so the rest of the name is the index: FIXED3 gives 3.
                // The vector was filled before the threads began and is only read afterwards, so
                // it needs no lock.
                const auto &want = fixed[static_cast<size_t>(r.id.mid(5).toInt())];
                if (r.turns != want.turns || r.title != want.title)
                    bad = true;
            }
            // A record that is being replaced must not drop out of a listing even for a moment.
            if (found != 5)
                bad = true;
            listings++;
        }
    };
    // Another process reads the files without the store's lock: the atomic replacement alone keeps
    // it from half-written files.
    auto fileReader = [&] {
        // A file that cannot be read counts as a record without turns, which differs from the
        // expected ones, so it sets the flag just as wrong turns would.
        for (int i = 0; i < 200; ++i)
            for (const auto &r : fixed)
                if (Recording::of(readAll(json(r.id))).value_or(Recording{}).turns != r.turns)
                    bad = true;
    };
    std::vector<std::thread> threads;
    threads.emplace_back(fileReader);
    // The numbers 0 to 2 are part of the identifiers. The updater's loops and the starting value
    // of saversLeft rely on there being three of them.
    for (int t = 0; t < 3; ++t)
        threads.emplace_back(saver, t);
    threads.emplace_back(rewriter);
    threads.emplace_back(updater);
    threads.emplace_back(reader);
    threads.emplace_back(reader);
    // The threads use local variables by reference, so they have to end before the checks and
    // before those variables go away.
    for (auto &t : threads)
        t.join();
    EXPECT_FALSE(bad);
    // Two readers with 40 rounds each.
    EXPECT_EQ(listings, 80);
    int saved = 0;
    for (const auto &r : store.all()) {
        saved += r.status == Recording::Status::saved;
        if (r.id.startsWith(u'T')) {
            // The updater may have set a record to saving before its save, but not after. Whatever
            // pruning has left must therefore be saved.
            EXPECT_EQ(r.status, Recording::Status::saved) << r.id.toStdString();
        }
    }
    EXPECT_EQ(saved, 20);
    // The updater's last round alone finds the twenty saved records that remain, so at least one
    // change has been written.
    EXPECT_GT(updated, 0);
    EXPECT_EQ(QDir(folder()).entryList({QStringLiteral("*.mp4")}, QDir::Files).size(), 0);
    // No temporary file is left behind.
    EXPECT_EQ(files().size(), 25);
}

// Something fills the disk to its last byte while a recording waits to be saved: the store's reserve
// lets the record and its saved mark through, and comes back once the disk has room again.
TEST_F(StoreTest, ARecordAndItsSavedMarkGetThroughADiskFilledToTheLastByte) {
    // The small disk takes the place of the folder's parent, so it must be there before the store
    // is made, or the store would create its folder and reserve on the normal disk.
    const test::SmallDisk disk(dir.path() + QStringLiteral("/Kalto Recorder"), 6 * 1024 * 1024);
    if (!disk.problem.isEmpty())
        GTEST_SKIP() << "skipped: " << disk.problem.toStdString();
    RecordingStore store(folder());
    EXPECT_TRUE(store.holdsReserve());
    EXPECT_EQ(QFileInfo(folder() + u'/' + RecordingStore::reserveName).size(), RecordingStore::reserveBytes);
    const QString id = QStringLiteral("A");
    ASSERT_EQ(store.put(sample(id, baseMs, Recording::Status::recording)), RecordingStore::Outcome::written);
    video(id, 1024 * 1024);
    // Beside the store's folder but on the same disk: it uses up the room without appearing in
    // files().
    const QString filler = dir.path() + QStringLiteral("/Kalto Recorder/filler");
    ASSERT_GT(test::fillDisk(filler), 0);
    // Without this the test would prove nothing, since a few free bytes might be enough for a
    // small record.
    ASSERT_EQ(test::freeBytes(folder()), 0);

    // The capture's length, then the save's registration, then its saved mark.
    EXPECT_EQ(store.update(id,
                           [](Recording &r) {
                               r.status = Recording::Status::failed;
                               r.durationSec = 20.5;
                           }),
              RecordingStore::Outcome::written);
    // The first write had no other room, so it used up the reserve. What that set free has to last
    // for the two writes that follow.
    EXPECT_FALSE(store.holdsReserve());
    EXPECT_EQ(
        store.update(
            id,
            [](Recording &r) {
                r.status = Recording::Status::saving;
                r.begun = Begun{QStringLiteral("m1"), QStringLiteral("https://up/m1"), Date{baseMs + 1000}};
            }),
        RecordingStore::Outcome::written);
    // The mark needs its room before the video is removed, so it cannot count on the megabyte that
    // the video gives back.
    store.markSaved(*store.get(id));
    const auto saved = store.get(id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, Recording::Status::saved);
    EXPECT_EQ(saved->durationSec, 20.5);
    EXPECT_EQ(saved->begun->meetingId, QStringLiteral("m1"));
    EXPECT_FALSE(QFileInfo::exists(mp4(id)));
    EXPECT_EQ(files(), QStringList{id + QStringLiteral(".json")});

    // The reserve waits until the disk has room for it twice over, then the next write makes it.
    EXPECT_LT(test::freeBytes(folder()), 2 * RecordingStore::reserveBytes);
    // The write itself succeeds with the room there is, but the reserve is not made again yet, as
    // it would take too much of what little is free.
    ASSERT_EQ(store.put(sample(QStringLiteral("B"), baseMs)), RecordingStore::Outcome::written);
    EXPECT_FALSE(store.holdsReserve());
    ASSERT_TRUE(QFile::remove(filler));
    // Removing the filler does not bring the reserve back by itself. That happens during a write,
    // hence the third record.
    ASSERT_EQ(store.put(sample(QStringLiteral("C"), baseMs)), RecordingStore::Outcome::written);
    EXPECT_TRUE(store.holdsReserve());
    EXPECT_EQ(files().size(), 3);
}

// Without the reserve (used up by an earlier full disk, or removed), a disk with no byte free refuses
// every record write, and the store says so: the saved mark is not written and the video stays, and
// the reason reads as a full disk. With room again, the mark gets through.
TEST_F(StoreTest, WithoutTheReserveAFullDiskRefusesTheRecordAndItsSavedMark) {
    const test::SmallDisk disk(dir.path() + QStringLiteral("/Kalto Recorder"), 6 * 1024 * 1024);
    if (!disk.problem.isEmpty())
        GTEST_SKIP() << "skipped: " << disk.problem.toStdString();
    RecordingStore store(folder());
    const QString id = QStringLiteral("A");
    ASSERT_EQ(store.put(sample(id, baseMs, Recording::Status::recording)), RecordingStore::Outcome::written);
    video(id, 1024 * 1024);
    // With no full disk met so far, the reason is the general one. This makes the change to the
    // other text below meaningful.
    EXPECT_EQ(store.whyRefused(), QStringLiteral("the disk refused it"));
    // Deleted directly, without telling the store, just before the filler takes the room it
    // leaves.
    ASSERT_TRUE(QFile::remove(folder() + u'/' + RecordingStore::reserveName));
    const QString filler = dir.path() + QStringLiteral("/Kalto Recorder/filler");
    ASSERT_GT(test::fillDisk(filler), 0);
    ASSERT_EQ(test::freeBytes(folder()), 0);

    EXPECT_EQ(store.update(id, [](Recording &r) { r.status = Recording::Status::saving; }),
              RecordingStore::Outcome::failed);
    // Reading needs no free room, and the failed update has left the record with the status
    // recording.
    Recording saving = *store.get(id);
    saving.begun = Begun{QStringLiteral("m1"), QStringLiteral("https://up/m1"), Date{baseMs + 1000}};
    EXPECT_EQ(store.markSaved(saving), RecordingStore::Outcome::failed);
    EXPECT_EQ(store.whyRefused(), QStringLiteral("the disk is full"));
    EXPECT_EQ(store.get(id)->status, Recording::Status::recording);
    // Record and video are both as before, so the save can be marked again later.
    EXPECT_TRUE(QFileInfo::exists(mp4(id)));

    ASSERT_TRUE(QFile::remove(filler));
    // The same copy is passed a second time. A failed attempt leaves nothing behind that has to be
    // cleared first.
    EXPECT_EQ(store.markSaved(saving), RecordingStore::Outcome::written);
    EXPECT_EQ(store.get(id)->status, Recording::Status::saved);
    EXPECT_EQ(store.get(id)->begun->meetingId, QStringLiteral("m1"));
    EXPECT_FALSE(QFileInfo::exists(mp4(id)));
}
