// The saver and its upload against the stand-in service over loopback, with real files in a real
// store and a hand-set clock.
#include "engine/model/ServiceClients.h"
#include "engine/saving/Saver.h"
#include "engine/saving/Upload.h"
#include "engine/text/Log.h"

#include "service/Settle.h"
#include "service/StandInService.h"
#include "support/FileSizeLimit.h"
#include "support/QtPrint.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <string_view>
#include <unistd.h>
#include <utility>

using namespace kalto;
using standin::Reply;
using standin::settle;
using namespace std::chrono_literals;

namespace kalto {
// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in the namespace
// of Saver::Outcome. With it a failed comparison prints readable text: a saved outcome without a
// customer reads "saved(meeting-1, -)".
void PrintTo(const Saver::Outcome &o, std::ostream *os) {
    switch (o.kind) {
    case Saver::Outcome::Kind::saved:
        *os << "saved(" << o.meetingId.toStdString() << ", " << o.customer.value_or("-").toStdString() << ")";
        break;
    case Saver::Outcome::Kind::failed:
        *os << "failed(" << saveErrorText(o.error).toStdString() << ")";
        break;
    case Saver::Outcome::Kind::missing:
        *os << "missing";
        break;
    }
}
} // namespace kalto

namespace {

// The quarter of a millisecond is there on purpose: the registration is expected to carry
// 1734400000123.0, so a fraction that reached the wire would show.
const Date start{1734400000123.25};

// The test's time: set by hand; waits (the confirmation's schedule) are recorded and end at once.
class TestClock final : public IClock {
  public:
    Date now() const override { return at; }
    // Finishes without suspending, so waits of 2 and 4 seconds cost a test no real time. The
    // clock's own time does not move with a wait, and the cancel token is ignored.
    QCoro::Task<void> sleep(double seconds, CancelToken) override {
        waits.push_back(seconds);
        co_return;
    }
    // Drops the callback, so nothing that relies on repeated ticks runs under this clock.
    void repeat(double, QObject *, std::function<void()>) override {}

    // One hour after the recording's start. Tests build a registration's age by counting back from
    // this value, so ages are exact to the fraction of a second, whatever the machine's speed.
    Date at = start.addingSeconds(3600);
    std::vector<double> waits;
};

// The seed is fixed, so the random sequence is the same in each run. The division rounds down to
// whole 32-bit words, which keeps the fill inside the array: 4096 bytes take 1024 words, 17 bytes
// take 4.
QByteArray randomBytes(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    auto *words = reinterpret_cast<quint32 *>(bytes.data());
    QRandomGenerator(7).fillRange(words, static_cast<qsizetype>(size / 4));
    return bytes;
}

// GoogleTest builds a new fixture for each test, so the service starts without registrations and
// its first one is "meeting-1", an id many tests spell out. A test that saves several times shares
// one service, one store and one log list between its rounds and has to clear what it compares.
class SaverTest : public ::testing::Test {
  protected:
    // The Qt application has to exist before the service listens, because sockets need its event
    // handling. A failed assertion here keeps the test's body from running. The observer collects
    // each log line, which lets tests compare the whole log and not just search it.
    void SetUp() override {
        standin::testApp();
        ASSERT_TRUE(service.listen());
        ASSERT_TRUE(dir.isValid());
        Log::setFolder(QString());
        Log::setObserver([this](const QString &line) { lines.append(line); });
    }
    // The observer holds a pointer to this fixture. It has to go before the fixture does, or a
    // later log line would write into a destroyed list.
    void TearDown() override { Log::setObserver(nullptr); }

    // The engine's real service client on the stand-in service.
    std::shared_ptr<IRecorderAPI> api() {
        // Each call makes a new client, yet registrations live in the service, so one client can
        // confirm or cancel what another began. The connection id is the one put() writes into its
        // records.
        const QString token = standin::Service::defaultToken();
        return ServiceClients(clock).make(
            QStringLiteral("conn-1"), QUrl(service.base()),
            [token]() -> QCoro::Task<std::optional<QString>> { co_return token; });
    }

    // The saver and the service client read the same hand-set clock, so moving it moves both. The
    // lambda captures the shared pointer by value and so keeps the clock alive for as long as the
    // options do.
    Saver saver(Upload::Options upload = {}) {
        Saver::Options options;
        options.now = [c = clock] { return c->now(); };
        options.upload = upload;
        return Saver(api(), store, options);
    }

    // A finished recording in the store with a video of `bytes` bytes (no file when negative).
    Recording put(qint64 bytes, std::optional<Begun> begun = std::nullopt) {
        // Each call takes a new id, so recordings made in one test do not meet in the store. The
        // fixed values below are the ones the registration test expects to find on the wire.
        Recording r = Recording::make(Recording::newId(), QStringLiteral("Weekly planning"), CallApp::meet,
                                      start, QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij")));
        // Not a whole number, so that the rounding shows: the registration is expected to say
        // 1835.
        r.durationSec = 1834.6;
        r.turns = {Turn{0.0, 4.2, Side::host}, Turn{4.2, 9.9, Side::guests}};
        // The state of a recording whose last save did not succeed. A record that is saved and has
        // a registration would make the saver return at once, without any of the work under test.
        r.status = Recording::Status::failed;
        r.begun = begun;
        r.connectionId = QStringLiteral("conn-1");
        store.put(r);
        // Zero passes this check and writes an empty file, so "no file" (-1) and "an empty file"
        // (0) remain two different inputs.
        if (bytes >= 0)
            writeVideo(r.id, randomBytes(bytes));
        return r;
    }

    // ASSERT macros return from the enclosing function and need it to return void, hence a helper
    // of its own. A failure here ends only the helper, and the calling test goes on. The file is
    // flushed and closed when the local object goes out of scope.
    void writeVideo(const QString &id, const QByteArray &bytes) {
        QFile file(store.videoURL(id).toLocalFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Reads the file in the store and gives the hash as hex text, the form the service reports for
    // a body. It has to be called before a save that succeeds, since that save deletes the video.
    // An unreadable file gives an empty array.
    QByteArray videoSha(const QString &id) {
        QFile file(store.videoURL(id).toLocalFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        return hash.result().toHex();
    }

    bool hasVideo(const QString &id) const { return QFile::exists(store.videoURL(id).toLocalFile()); }

    // A registration made on the service, as a record would hold it.
    Begun registered(Date at) {
        // Goes through the real client, so the service knows the meeting and can later show it as
        // cancelled. The service does not see the time passed in: it only goes into the returned
        // value, which is how tests make a registration look old. The begin request stays in the
        // received list, so callers that compare calls clear that list afterwards.
        BeginRequest request{QStringLiteral("earlier"), start, std::nullopt, 10, 1.0, {}};
        const auto reply = settle(api()->begin(request));
        EXPECT_TRUE(reply.value);
        if (!reply.value)
            return {};
        return Begun{reply.value->meetingId, reply.value->uploadUrl.toString(QUrl::FullyEncoded), at};
    }

    // Runs the coroutine to its end and gathers progress in the fixture. The vector is not cleared
    // here, so a second save appends to the first one's values. A failed save has to come back as
    // an outcome: an exception leaving save() fails the test, and the fallback value only lets the
    // test go on.
    Saver::Outcome save(const Recording &r, Upload::Options upload = {}) {
        auto result = settle(saver(upload).save(r, [this](double f) { progress.push_back(f); }));
        EXPECT_FALSE(result.error);
        return result.value.value_or(Saver::Outcome::failed(SaveError::failed));
    }

    // The requests the service received, as "METHOD /path".
    QStringList calls() const {
        // Keeps the order of arrival, so comparing the whole list proves both the sequence (a
        // cancel before a new begin, for example) and that nothing else was sent.
        QStringList list;
        for (const auto &r : service.received())
            list.append(QString::fromLatin1(r.method) + u' ' + r.path);
        return list;
    }

    // Shares its name with the helper that stores a recording; the argument's type picks between
    // them. A QString gives the expected upload entry, a number of bytes stores a video.
    static QString put(const QString &meetingId) { return QStringLiteral("PUT /upload/") + meetingId; }

    standin::Service service;
    QTemporaryDir dir;
    // Members are initialised in the order they are declared, and this one reads the folder's
    // path, so it has to follow dir. Destruction runs the other way round: the store goes before
    // its folder is deleted.
    RecordingStore store{dir.path()};
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    // An alias into the clock, so assigning to it sets the time the saver sees. It must be
    // declared after clock, which it dereferences when it is initialised.
    Date &now = clock->at;
    std::vector<double> progress;
    QStringList lines;
};

// These three and put(meetingId) are written in the format calls() produces, so a test can state a
// save's whole traffic as one list.
const QString begin = QStringLiteral("POST /recorder/begin");
const QString ready = QStringLiteral("POST /recorder/ready");
const QString cancel = QStringLiteral("POST /recorder/cancel");

// ---- the main road

TEST_F(SaverTest, RegistersUploadsConfirmsAndMarksSaved) {
    // 3145745 bytes: the odd tail makes a length rounded to blocks, or a lost last piece, show in
    // the size checks below.
    const Recording r = put(3 * 1024 * 1024 + 17);
    // Taken now because the video no longer exists once the save has succeeded.
    const QByteArray sha = videoSha(r.id);

    EXPECT_EQ(save(r), Saver::Outcome::saved(QStringLiteral("meeting-1"), std::nullopt));
    EXPECT_EQ(calls(), (QStringList{begin, put(QStringLiteral("meeting-1")), ready}));

    // The registration describes the recording.
    const QJsonObject sent = service.received(QStringLiteral("/recorder/begin")).first().json();
    EXPECT_EQ(sent.value("title").toString(), u"Weekly planning");
    // The fraction of the start time is gone: whole milliseconds are sent.
    EXPECT_EQ(sent.value("at").toDouble(), 1734400000123.0);
    EXPECT_EQ(sent.value("joinUrl").toString(), u"https://meet.google.com/abc-defg-hij");
    EXPECT_EQ(sent.value("bytes").toDouble(), 3 * 1024 * 1024 + 17);
    EXPECT_EQ(sent.value("durationSec").toDouble(), 1835);
    EXPECT_EQ(sent.value("turns").toArray().size(), 2);

    // The upload: the file itself, as video/mp4, without the account's token.
    const auto upload = service.received(QStringLiteral("/upload/meeting-1")).first();
    EXPECT_EQ(upload.header("Content-Type"), QByteArray("video/mp4"));
    EXPECT_EQ(upload.header("Content-Length"), QByteArray::number(3 * 1024 * 1024 + 17));
    EXPECT_FALSE(upload.header("Authorization"));
    EXPECT_EQ(upload.bodySize, 3 * 1024 * 1024 + 17);
    EXPECT_EQ(upload.bodySha256, sha);
    EXPECT_EQ(
        service.received(QStringLiteral("/recorder/ready")).first().json().value("meetingId").toString(),
        u"meeting-1");
    // Asks the service for its own state, so the test does not rest on the saver's word that the
    // meeting was confirmed.
    const auto meeting = service.meeting(QStringLiteral("meeting-1"));
    ASSERT_TRUE(meeting);
    EXPECT_TRUE(meeting->ready);
    EXPECT_FALSE(meeting->cancelled);

    // Saved in the store, the video gone, the registration kept.
    const auto stored = store.get(r.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, Recording::Status::saved);
    ASSERT_TRUE(stored->begun);
    EXPECT_EQ(stored->begun->meetingId, u"meeting-1");
    EXPECT_EQ(stored->begun->uploadUrl, service.base() + QStringLiteral("/upload/meeting-1"));
    // The registration is stamped with the saver's clock. A later save measures its age from this
    // value to decide whether it can be used again.
    EXPECT_EQ(stored->begun->at, now);
    EXPECT_EQ(stored->title, u"Weekly planning");
    EXPECT_FALSE(hasVideo(r.id));

    // Progress runs up to 0.95 with the upload (the whole file always reported), then 1.0.
    ASSERT_GE(progress.size(), 2u);
    // The last value does not come from the upload: the saver adds 1.0 itself, once the
    // confirmation is through. The value before it is the upload's full fraction scaled down, 1.0
    // * 0.95.
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_EQ(progress[progress.size() - 2], 0.95);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_GT(progress.front(), 0.0);
}

// A recording cut back to the whole fragments its file holds (a full disk): the registration sends
// only the turns within that length, the last one ending there.
TEST_F(SaverTest, TheRegistrationSendsNoTurnBeyondTheLength) {
    // put() stores its usual length and turns, so the record is changed here and stored again
    // under the same id before the save.
    Recording r = put(1000);
    // For the turns the length counts as 11.5. The turn from 4.2 to 12.5 is cut to end there, the
    // one starting at 11.5 would be left with no length and is dropped, and the one starting at
    // 12.0 lies wholly beyond.
    r.durationSec = 11.54;
    r.turns = {Turn{0.0, 4.2, Side::host}, Turn{4.2, 12.5, Side::guests}, Turn{11.5, 13.0, Side::host},
               Turn{12.0, 19.9, Side::host}};
    store.put(r);
    EXPECT_EQ(save(r).kind, Saver::Outcome::Kind::saved);
    const QJsonObject sent = service.received(QStringLiteral("/recorder/begin")).first().json();
    EXPECT_EQ(sent.value("durationSec").toDouble(), 12); // whole seconds on the wire
    EXPECT_EQ(Turn::list(sent.value("turns").toArray()),
              (std::vector<Turn>{{0.0, 4.2, Side::host}, {4.2, 11.5, Side::guests}}));
}

TEST_F(SaverTest, StatusIsSavingWhileTheSaveRuns) {
    const Recording r = put(2000);
    std::optional<Recording::Status> during;
    // Looks into the store at the first progress report, which comes from the upload, and keeps
    // that first answer. Had no report come, the optional would stay empty and the comparison
    // would fail.
    auto result = settle(saver().save(r, [&](double) {
        if (!during)
            during = store.get(r.id)->status;
    }));
    ASSERT_TRUE(result.value);
    EXPECT_EQ(during, Recording::Status::saving);
}

// The reply to the registration can change the record. A title replaces the stored one unless it
// is only white space; the customer is taken over as it is, and its absence counts as "none".
TEST_F(SaverTest, TheBeginReplyRenamesAndNamesTheCustomer) {
    struct Case {
        QJsonObject extras;
        std::optional<QString> customerBefore;
        QString title;
        std::optional<QString> customer;
    };
    const Case cases[] = {
        {{{"title", "Planning with Acme"}, {"customer", "Acme"}}, std::nullopt, "Planning with Acme", "Acme"},
        {{{"title", " \n "}}, std::nullopt, "Weekly planning", std::nullopt},
        // A reply without customer clears the stored one.
        {{}, QStringLiteral("Old customer"), "Weekly planning", std::nullopt},
    };
    for (const Case &c : cases) {
        service.setBeginExtras(c.extras);
        Recording r = put(100);
        r.customer = c.customerBefore;
        store.put(r);
        // The customer has to be the same in the outcome and in the store, so both are compared
        // with the case's value.
        const Saver::Outcome outcome = save(r);
        EXPECT_EQ(outcome.kind, Saver::Outcome::Kind::saved);
        EXPECT_EQ(outcome.customer, c.customer);
        const auto stored = store.get(r.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->title, c.title);
        EXPECT_EQ(stored->customer, c.customer);
    }
}

TEST_F(SaverTest, ARecordTheStoreDoesNotHoldIsStoredAndSaved) {
    // The record is built by hand and not put into the store, only its video is. The save
    // therefore has to add the record itself before it can mark it.
    Recording r =
        Recording::make(Recording::newId(), QStringLiteral("Loose"), CallApp::zoom, start, std::nullopt);
    r.durationSec = 30;
    r.status = Recording::Status::failed;
    writeVideo(r.id, randomBytes(500));
    EXPECT_EQ(save(r).kind, Saver::Outcome::Kind::saved);
    // A recording without a join address leaves the key out of the request altogether; it is not
    // sent as null.
    EXPECT_FALSE(service.received(QStringLiteral("/recorder/begin")).first().json().contains("joinUrl"));
    const auto stored = store.get(r.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, Recording::Status::saved);
}

TEST_F(SaverTest, AnAlreadySavedRecordingCallsNothingAndWritesNothing) {
    // Both parts matter for the early return: the saved status and a registration. The outcome's
    // meeting id and customer then come from the record, with no request made.
    Recording r = put(100, Begun{QStringLiteral("m-9"), QStringLiteral("https://up.example/9"), start});
    r.status = Recording::Status::saved;
    r.customer = QStringLiteral("Acme");
    store.put(r);
    // Compares the record's file byte for byte, which would also catch a rewrite that changed the
    // text but not the meaning.
    const QByteArray before = [&] {
        QFile f(dir.filePath(r.id + QStringLiteral(".json")));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    EXPECT_EQ(save(r), Saver::Outcome::saved(QStringLiteral("m-9"), QStringLiteral("Acme")));
    EXPECT_TRUE(calls().isEmpty());
    QFile after(dir.filePath(r.id + QStringLiteral(".json")));
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
    // The early return reports no progress at all, not even the final 1.0.
    EXPECT_TRUE(progress.empty());
}

// ---- no video

TEST_F(SaverTest, NoVideoDeletesTheRecordAndCancelsItsRegistration) {
    // Runs all four combinations of with or without an earlier registration and with a missing or
    // an empty file. The registration is ten seconds old and could have been used again, yet it is
    // cancelled, since nothing is left to upload.
    for (const bool registeredBefore : {false, true}) {
        for (const qint64 bytes : {qint64(-1), qint64(0)}) {
            service.clearReceived();
            const std::optional<Begun> b =
                registeredBefore ? std::optional<Begun>(registered(now.addingSeconds(-10))) : std::nullopt;
            // registered() has just sent a begin request of its own; it must not count among the
            // calls of the save.
            service.clearReceived();
            const Recording r = put(bytes, b);
            lines.clear();
            EXPECT_EQ(save(r), Saver::Outcome::missing());
            // A deletion is never silent.
            EXPECT_EQ(lines, QStringList{QStringLiteral("save: ") + r.id +
                                         QStringLiteral(" deleted, its video is missing or empty")});
            EXPECT_FALSE(store.get(r.id));
            EXPECT_FALSE(hasVideo(r.id));
            if (registeredBefore) {
                // A single cancel and no begin: the video is looked at before anything new is
                // registered.
                EXPECT_EQ(calls(), QStringList{cancel});
                EXPECT_TRUE(service.meeting(b->meetingId)->cancelled);
            } else {
                EXPECT_TRUE(calls().isEmpty());
            }
        }
    }
}

TEST_F(SaverTest, AVideoWhoseSizeCannotBeReadKeepsEverything) {
    // A folder in the video's place, and a link that loops: neither is "no video".
    struct Case {
        // Puts something unreadable at the video's path. The recording is made with -1 bytes, so
        // that path is still free when this runs.
        std::function<void(const QString &)> spoil;
        const char *line;
    };
    const Case cases[] = {
        {[](const QString &path) { ASSERT_TRUE(QDir().mkdir(path)); },
         "save: the video cannot be read (EISDIR)"},
        {[](const QString &path) {
             // A link that points to itself: resolving it goes round until the system gives up
             // with ELOOP.
             const QByteArray name = QFile::encodeName(path);
             ASSERT_EQ(::symlink(name.constData(), name.constData()), 0);
         },
         "save: the video cannot be read (ELOOP)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const Begun b = registered(now.addingSeconds(-10));
        service.clearReceived();
        const Recording r = put(-1, b);
        c.spoil(store.videoURL(r.id).toLocalFile());
        lines.clear();
        EXPECT_EQ(save(r), Saver::Outcome::failed(SaveError::failed));
        // An unreadable video is treated unlike a missing one. The record, its status and its
        // registration stay as they were and nothing is sent, so a later save can still use them.
        EXPECT_TRUE(calls().isEmpty());
        const auto stored = store.get(r.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->status, Recording::Status::failed);
        EXPECT_EQ(stored->begun, b);
        EXPECT_EQ(lines, QStringList{QString::fromUtf8(c.line)});
    }
}

// ---- reuse of a registration

TEST_F(SaverTest, ARegistrationYoungerThan3000SecondsIsReused) {
    struct Case {
        double age;
        bool reused;
    };
    // The limit itself counts as too old: an age of 2999.999 seconds is still used, 3000 is not.
    for (const Case c : {Case{2999, true}, Case{2999.999, true}, Case{3000, false}, Case{3001, false}}) {
        const Begun old = registered(now.addingSeconds(-c.age));
        service.clearReceived();
        const Recording r = put(4096, old);
        const Saver::Outcome outcome = save(r);
        ASSERT_EQ(outcome.kind, Saver::Outcome::Kind::saved) << c.age;
        const auto stored = store.get(r.id);
        if (c.reused) {
            // Using the old registration saves a request: the upload goes to the stored address at
            // once and no begin is sent.
            EXPECT_EQ(calls(), (QStringList{put(old.meetingId), ready})) << c.age;
            EXPECT_EQ(outcome.meetingId, old.meetingId);
            EXPECT_EQ(stored->begun, old);
        } else {
            // Too old means given up and replaced: the old meeting is cancelled first, then a new
            // one is begun, uploaded and confirmed. The record ends up with the new registration,
            // stamped with the current time.
            ASSERT_EQ(calls().size(), 4) << c.age;
            EXPECT_EQ(calls()[0], cancel);
            EXPECT_EQ(service.received(QStringLiteral("/recorder/cancel")).first().json().value("meetingId"),
                      old.meetingId);
            EXPECT_EQ(calls()[1], begin);
            EXPECT_EQ(calls()[2], put(outcome.meetingId));
            EXPECT_EQ(calls()[3], ready);
            EXPECT_NE(outcome.meetingId, old.meetingId);
            EXPECT_TRUE(service.meeting(old.meetingId)->cancelled);
            EXPECT_EQ(stored->begun->at, now);
        }
    }
}

TEST_F(SaverTest, AReusedRegistrationKeepsTheStoredCustomer) {
    // Without a begin request there is no reply that could name a customer, so nothing may clear
    // the stored one. Compare the fresh registration, where a reply without a customer does clear
    // it.
    Recording r = put(100, registered(now.addingSeconds(-5)));
    r.customer = QStringLiteral("Acme");
    store.put(r);
    EXPECT_EQ(save(r).customer, QStringLiteral("Acme"));
    EXPECT_EQ(store.get(r.id)->customer, QStringLiteral("Acme"));
}

// ---- failures

struct FailureCase {
    const char *name;
    std::function<void(standin::Service &)> script;
    SaveError error;
    // Looked at only when the case got as far as a new registration. Where the begin request
    // itself fails there is no meeting, and the test requires the record to hold no registration
    // whatever this says.
    bool keepsRegistration;
    // An empty list means the calls are not compared, as for the case that stalls and the one that
    // is offline at begin.
    QStringList calls; // with "{id}" for the new meeting
    // The whole log of the save, its lines joined with '|'. Left at the default, it demands that
    // nothing was logged.
    const char *log = "";
};

TEST_F(SaverTest, EachFailureKeepsOrGivesUpTheRegistration) {
    // Short for the stall; the other uploads get a time-out that a loaded machine under the
    // sanitizers never reaches.
    const Upload::Options quick{2500ms, 250ms};
    const Upload::Options patient{30000ms, 250ms};
    // Builds a step that scripts one reply for one path. Both are captured by value, so the step
    // can be kept in the table and run later.
    auto script = [](const char *path, Reply reply) {
        return [path, reply](standin::Service &s) { s.script(QString::fromLatin1(path), {reply}); };
    };
    // The upload path contains the meeting's id, and ids go on counting from case to case, because
    // resetting the service does not start them again. Scripting the paths for 1 to 39 spares each
    // case from knowing which number it will get.
    auto allUploads = [](Reply reply) {
        return [reply](standin::Service &s) {
            for (int i = 1; i < 40; ++i)
                s.script(QStringLiteral("/upload/meeting-") + QString::number(i), {reply});
        };
    };
    // As many refusals as the confirmation makes attempts: the case below expects six ready
    // requests and then the cancel. With fewer refusals a later attempt would get the service's
    // normal answer.
    Reply sixNotUploaded = Reply::refusal(409, QStringLiteral("notUploaded"));
    sixNotUploaded.times = 6;
    Reply forbidden;
    forbidden.status = 403;
    // The cases show when a registration survives. A failed upload, an unusable upload address or
    // an unexplained failure of the confirmation cancels it and removes it from the record, while
    // a confirmation refused as tooBig keeps both.
    const FailureCase cases[] = {
        {"begin refused: signIn",
         script("/recorder/begin", Reply::refusal(401, "signIn")),
         SaveError::signIn,
         true,
         {begin}},
        {"begin refused: noCredits",
         script("/recorder/begin", Reply::refusal(402, "noCredits")),
         SaveError::noCredits,
         true,
         {begin}},
        {"begin refused: appNeedsUpdate",
         script("/recorder/begin", Reply::refusal(426, "appNeedsUpdate")),
         SaveError::appNeedsUpdate,
         true,
         {begin}},
        {"begin refused: tooLong",
         script("/recorder/begin", Reply::refusal(400, "tooLong")),
         SaveError::tooLong,
         true,
         {begin}},
        {"begin refused: tooBig",
         script("/recorder/begin", Reply::refusal(413, "tooBig")),
         SaveError::tooBig,
         true,
         {begin}},
        {"begin refused: notOnTeam",
         script("/recorder/begin", Reply::refusal(403, "notOnTeam")),
         SaveError::notOnTeam,
         true,
         {begin}},
        {"begin fails", script("/recorder/begin", Reply::json(500, {})), SaveError::failed, true, {begin}},
        {"begin offline", script("/recorder/begin", Reply::dropped()), SaveError::offline, true, {}},
        {"upload refused with 403",
         allUploads(forbidden),
         SaveError::notUploaded,
         false,
         {begin, "PUT {id}", cancel},
         "upload: refused with status 403"},
        {"upload refused with 500",
         allUploads(Reply::json(500, {})),
         SaveError::notUploaded,
         false,
         {begin, "PUT {id}", cancel},
         "upload: refused with status 500"},
        {"upload stalls",
         allUploads(Reply::stalled(64 * 1024)),
         SaveError::notUploaded,
         false,
         {},
         "upload: transfer failed (OperationCanceledError)"},
        {"ready fails",
         script("/recorder/ready", Reply::refusal(500, "failed")),
         SaveError::failed,
         false,
         {begin, "PUT {id}", ready, cancel}},
        {"ready refused: tooBig",
         script("/recorder/ready", Reply::refusal(413, "tooBig")),
         SaveError::tooBig,
         true,
         {begin, "PUT {id}", ready}},
        {"ready never finds the upload",
         script("/recorder/ready", sixNotUploaded),
         SaveError::notUploaded,
         false,
         {begin, "PUT {id}", ready, ready, ready, ready, ready, ready, cancel}},
        {"upload address not a web address",
         [](standin::Service &s) {
             s.setBeginExtras({{"uploadUrl", "file:///tmp/kalto-upload-target"}});
         },
         SaveError::failed,
         false,
         {begin, cancel},
         "save: the upload address cannot be used"},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        service.reset();
        c.script(service);
        const Recording r = put(8 * 1024 * 1024);
        // Recordings and meetings pile up over the cases. Comparing the count before and after the
        // save tells whether this case made a registration; if it did, that is the last one in the
        // list.
        const qint64 meetingsBefore = service.meetings().size();
        progress.clear();
        lines.clear();
        // The short idle time-out is picked by the case's name, so renaming that case means
        // changing this line too. Otherwise it would sit through the patient time-out of 30
        // seconds.
        const bool stalls = std::string_view(c.name) == "upload stalls";
        const Saver::Outcome outcome = save(r, stalls ? quick : patient);
        EXPECT_EQ(outcome, Saver::Outcome::failed(c.error));
        EXPECT_EQ(lines.join(u'|'), QString::fromUtf8(c.log));

        const auto stored = store.get(r.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->status, Recording::Status::failed);
        EXPECT_TRUE(hasVideo(r.id));
        const bool registeredNow = service.meetings().size() > meetingsBefore;
        const QString id = registeredNow ? service.meetings().last().id : QString();
        if (registeredNow) {
            // The record and the service have to agree: a registration kept in the record is not
            // cancelled, and one that is cancelled is gone from the record.
            EXPECT_EQ(stored->begun.has_value(), c.keepsRegistration);
            EXPECT_EQ(service.meeting(id)->cancelled, !c.keepsRegistration);
        } else {
            EXPECT_FALSE(stored->begun);
        }
        if (!c.calls.isEmpty()) {
            QStringList expected;
            // The placeholder entry is replaced as a whole by the upload entry of the meeting this
            // case really got; entries without it pass unchanged.
            for (QString call : c.calls)
                expected.append(call.replace(QStringLiteral("PUT {id}"), put(id)));
            EXPECT_EQ(calls(), expected);
        }
    }
    // Shows that the local file address was turned down before anything was written to it.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/kalto-upload-target")));
}

TEST_F(SaverTest, ACutOffUploadIsOfflineWhicheverCodeQtGivesAndKeepsTheRegistration) {
    // The service closes the connection while the body comes in (after Qt's own second tries).
    // Qt reports a reset seen while reading as a closed connection, one seen while writing as an
    // unknown network error; which one comes first depends on timing. Either way the connection was
    // lost: offline, and the registration stays for a retry. Uploads are made until Qt gave the
    // unknown network error once, or 40 times.
    int unknown = 0;
    int run = 0;
    // At least two uploads are made even if the first one already gives the write-side code. After
    // that the loop stops as soon as the code has been seen.
    for (; run < 40 && (run < 2 || unknown == 0); ++run) {
        lines.clear();
        // Each round saves a new recording and so makes exactly one registration, which is why the
        // id follows from the round: round 0 gets "meeting-1".
        const QString id = QStringLiteral("meeting-%1").arg(run + 1); // the service's next registration
        service.script(QStringLiteral("/upload/") + id, {Reply::dropped(Reply::Drop::afterHead, 100)});
        const Recording r = put(8 * 1024 * 1024);
        EXPECT_EQ(save(r), Saver::Outcome::failed(SaveError::offline)) << "run " << run;
        ASSERT_EQ(lines.size(), 1) << "run " << run;
        // The comparison counts as 1 or 0, so this adds up the rounds that ended with the
        // write-side code.
        unknown += lines[0] == u"upload: transfer failed (UnknownNetworkError)";
        EXPECT_TRUE(lines[0] == u"upload: transfer failed (RemoteHostClosedError)" ||
                    lines[0] == u"upload: transfer failed (UnknownNetworkError)")
            << lines[0].toStdString();
        const auto stored = store.get(r.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->status, Recording::Status::failed);
        EXPECT_TRUE(hasVideo(r.id));
        ASSERT_TRUE(stored->begun);
        EXPECT_EQ(stored->begun->meetingId, id);
        EXPECT_FALSE(service.meeting(id)->cancelled);
    }
    // Which code Qt gives depends on timing: each upload's outcome is the verdict, how often the
    // write-side code came is only noted.
    RecordProperty("unknown_network_errors", unknown);
    RecordProperty("uploads", run);
}

TEST_F(SaverTest, AVideoThatCannotBeReadOnTheWayIsNotUploadedAndTheRegistrationGoes) {
    // Qt ends a request whose body cannot be read with the code it gives a broken connection: the
    // file, cut short while it goes out, is what failed, not the network.
    service.script(QStringLiteral("/upload/meeting-1"), {Reply::paced(8 * 1024 * 1024)});
    const Recording r = put(32 * 1024 * 1024);
    bool cut = false;
    // The callback empties the file while the upload is reading it. Should the resize fail, the
    // flag stays false and the next report tries again; the assertion below makes sure it did
    // happen.
    const auto result = settle(saver().save(r, [&](double) {
        if (!cut)
            cut = QFile::resize(store.videoURL(r.id).toLocalFile(), 0);
    }));
    ASSERT_TRUE(cut);
    ASSERT_TRUE(result.value);
    // The log shows the same Qt code as a lost connection can give, yet the outcome differs:
    // notUploaded here, offline there. With notUploaded the registration is cancelled and dropped,
    // and not kept for a retry.
    EXPECT_EQ(*result.value, Saver::Outcome::failed(SaveError::notUploaded));
    EXPECT_EQ(lines, QStringList{QStringLiteral("upload: transfer failed (UnknownNetworkError)")});
    EXPECT_FALSE(store.get(r.id)->begun);
    EXPECT_TRUE(service.meeting(QStringLiteral("meeting-1"))->cancelled);
}

TEST_F(SaverTest, ABeginFailureCancelsAnOldRegistrationOnceAndDropsIt) {
    // 4000 seconds is past the age limit, so the save cancels this registration before it asks for
    // a new one.
    const Begun old = registered(now.addingSeconds(-4000));
    service.clearReceived();
    service.script(QStringLiteral("/recorder/begin"), {Reply::json(500, {})});
    const Recording r = put(100, old);
    EXPECT_EQ(save(r), Saver::Outcome::failed(SaveError::failed));
    // One cancel only: the failing begin does not lead to a second one for the same meeting. With
    // the old registration cancelled and no new one made, the record is left without any.
    EXPECT_EQ(calls(), (QStringList{cancel, begin}));
    EXPECT_FALSE(store.get(r.id)->begun);

    // A refusal the service names keeps the (old) registration in the record.
    const Begun older = registered(now.addingSeconds(-4000));
    service.clearReceived();
    service.script(QStringLiteral("/recorder/begin"), {Reply::refusal(402, QStringLiteral("noCredits"))});
    const Recording s = put(100, older);
    EXPECT_EQ(save(s), Saver::Outcome::failed(SaveError::noCredits));
    EXPECT_EQ(calls(), (QStringList{cancel, begin}));
    // The record keeps this registration although the service has already cancelled it. It cannot
    // be uploaded to later, since its age is beyond the limit and only grows.
    EXPECT_EQ(store.get(s.id)->begun, older);
}

TEST_F(SaverTest, AfterAnOfflineUploadARetryUploadsToTheSameAddress) {
    const Recording r = put(256 * 1024);
    // The connection closes once the body is in, before any answer: lost on the way.
    service.script(QStringLiteral("/upload/meeting-1"), {Reply::dropped(Reply::Drop::afterBody, 100)});
    EXPECT_EQ(save(r), Saver::Outcome::failed(SaveError::offline));
    ASSERT_TRUE(store.get(r.id)->begun);
    const Begun kept = *store.get(r.id)->begun;
    EXPECT_EQ(kept.meetingId, u"meeting-1");
    EXPECT_FALSE(service.meeting(QStringLiteral("meeting-1"))->cancelled);

    // Clears the scripted reply and the received calls, while the meetings stay: "meeting-1" is
    // still known below. Without it the list of calls would also hold those of the first save.
    service.reset();
    // Just under the limit of 3000 seconds, counted from the first save's registration.
    now = now.addingSeconds(2999);
    // The caller's copy was made before the first save and holds no registration. That the upload
    // goes straight to "meeting-1" shows the saver takes the registration from the store's record
    // and not from its argument.
    EXPECT_EQ(save(r), Saver::Outcome::saved(QStringLiteral("meeting-1"), std::nullopt));
    EXPECT_EQ(calls(), (QStringList{put(QStringLiteral("meeting-1")), ready}));
    // The hash is 64 hex digits once the service has taken in a body for this meeting.
    EXPECT_EQ(service.meeting(QStringLiteral("meeting-1"))->uploadedSha256.size(), 64);
    EXPECT_EQ(store.get(r.id)->status, Recording::Status::saved);
}

TEST_F(SaverTest, TheConfirmationFollowsItsSchedule) {
    // Two refusals are scripted, so the third ready request gets the service's normal answer,
    // which by then is a success because the file is there.
    service.script(QStringLiteral("/recorder/ready"), {Reply::refusal(409, QStringLiteral("notUploaded")),
                                                       Reply::refusal(409, QStringLiteral("notUploaded"))});
    const Recording r = put(100);
    EXPECT_EQ(save(r).kind, Saver::Outcome::Kind::saved);
    // One wait follows each refusal, 2 seconds and then 4, and none follows the success.
    EXPECT_EQ(clock->waits, (std::vector<double>{2, 4}));
}

// ---- the upload

TEST_F(SaverTest, ProgressComesInOrderAFewTimesASecond) {
    // 6 MB read at 12 MB/s: about half a second of upload.
    service.script(QStringLiteral("/upload/meeting-1"), {Reply::paced(12 * 1024 * 1024)});
    const Recording r = put(6 * 1024 * 1024);
    // A real timer that hides the fixture's hand-set clock in this test. The spacing of reports is
    // a matter of real time, so the count has to be held against real time too.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(save(r, Upload::Options{600s, 100ms}).kind, Saver::Outcome::Kind::saved);
    const qint64 took = clock.elapsed();
    ASSERT_GE(progress.size(), 3u);
    // Looks for a neighbouring pair in which the first value is not smaller than the second.
    // Finding none proves the values rise strictly, with no repeats.
    EXPECT_TRUE(std::adjacent_find(progress.begin(), progress.end(), std::greater_equal<double>()) ==
                progress.end());
    // One report per 100 ms, plus three that may come outside that rhythm: the first one, the
    // whole file and the saver's final 1.0. An upload of 500 ms may therefore give up to 8.
    EXPECT_LE(progress.size(), static_cast<size_t>(took / 100 + 3));
    EXPECT_EQ(progress.back(), 1.0);
    for (size_t i = 0; i + 1 < progress.size(); ++i)
        EXPECT_LE(progress[i], 0.95);
}

TEST_F(SaverTest, ASlowUploadThatKeepsMovingOutlastsTheIdleTimeOut) {
    // 16 MB at 2 MB/s takes eight seconds, well beyond what the connection's buffers hold, and
    // moves every 20 ms: the upload outlasts its idle time-out several times over. The time-out is
    // long beside the pace's steps, so that a busy machine's pauses in the sanitizer build do not
    // reach it.
    constexpr auto idle = 3000ms;
    service.script(QStringLiteral("/upload/meeting-1"), {Reply::paced(2 * 1024 * 1024)});
    const Recording r = put(16 * 1024 * 1024);
    QElapsedTimer clock;
    clock.start();
    // On failure the saver's log is printed, which tells an idle time-out from a slow machine's
    // other troubles.
    EXPECT_EQ(save(r, Upload::Options{idle, 250ms}).kind, Saver::Outcome::Kind::saved)
        << lines.join('|').toStdString();
    // Twice the time-out is 6000 ms, below the eight seconds expected. Were the time-out counted
    // from the start of the upload and not from its last movement, the save would have ended at
    // about three seconds.
    EXPECT_GE(clock.elapsed(), 2 * idle.count()) << "the upload did not outlast its idle time-out";
}

TEST_F(SaverTest, AStalledUploadEndsAfterTheIdleTimeOut) {
    service.script(QStringLiteral("/upload/meeting-1"), {Reply::stalled(256 * 1024)});
    const Recording r = put(32 * 1024 * 1024);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(save(r, Upload::Options{800ms, 250ms}), Saver::Outcome::failed(SaveError::notUploaded));
    // The lower bound is a little under the 800 ms time-out to allow for timer tolerance. The
    // upper one is wide, so that only an upload that really hangs fails and not one on a busy
    // machine.
    EXPECT_GE(clock.elapsed(), 700);
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_TRUE(service.meeting(QStringLiteral("meeting-1"))->cancelled);
    EXPECT_FALSE(store.get(r.id)->begun);
}

// A reply that never ends (its body keeps coming) is read and dropped as it comes, and cut off:
// once it is longer than its limit, or when it is not whole within its time after the file was
// sent. The save ends with notUploaded. The stand-in gives up after 30 s, far beyond either limit.
TEST_F(SaverTest, AReplyThatNeverEndsIsCutOff) {
    struct Case {
        const char *name;
        Reply reply;
        Upload::Options options;
        QString log;
    };
    // Each case tightens one limit and leaves the other at its default, so the log line tells
    // which of the two ended the upload.
    Upload::Options small{30000ms, 250ms};
    small.replyBytes = 256 * 1024;
    Upload::Options brief{30000ms, 250ms};
    brief.replyWait = 1500ms;
    const Case cases[] = {
        {"a body that keeps coming", Reply::endless(16 * 1024, 10, 30000), small,
         QStringLiteral("upload: the reply went on past 262144 bytes")},
        {"a body that trickles", Reply::endless(64, 100, 30000), brief,
         QStringLiteral("upload: no whole reply within 1.5 s of sending the file")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service.reset();
        const Recording r = put(2 * 1024 * 1024 + 5);
        // The reply has to be scripted before the save makes its registration, so the id is worked
        // out ahead: the meetings so far plus one.
        const QString id = QStringLiteral("meeting-") + QString::number(service.meetings().size() + 1);
        service.script(QStringLiteral("/upload/") + id, {c.reply});
        lines.clear();
        EXPECT_EQ(save(r, c.options), Saver::Outcome::failed(SaveError::notUploaded));
        EXPECT_EQ(lines, QStringList{c.log});
        // The whole file went out before the reply was given up.
        ASSERT_EQ(service.received(QStringLiteral("/upload/") + id).size(), 1);
        EXPECT_EQ(service.received(QStringLiteral("/upload/") + id).first().bodySize, 2 * 1024 * 1024 + 5);
        EXPECT_TRUE(service.meeting(id)->cancelled);
        EXPECT_EQ(store.get(r.id)->status, Recording::Status::failed);
        EXPECT_TRUE(hasVideo(r.id));
    }
}

TEST_F(SaverTest, ARedirectToAnotherOriginIsFollowedWithTheWholeFile) {
    // A second service on a port of its own, which makes it a different origin from the first one.
    standin::Service elsewhere;
    ASSERT_TRUE(elsewhere.listen());
    Reply moved;
    // With 307 the method and the body have to be kept, so the PUT is repeated at the new address
    // with the file from its beginning.
    moved.status = 307;
    moved.headers = {{"Location", (elsewhere.base() + QStringLiteral("/upload/moved")).toUtf8()}};
    service.script(QStringLiteral("/upload/meeting-1"), {moved});
    elsewhere.script(QStringLiteral("/upload/moved"), {Reply::json(200, {})});
    // The service only confirms what it received itself; here it trusts the other origin.
    service.script(QStringLiteral("/recorder/ready"), {Reply::json(200, {})});

    const Recording r = put(1024 * 1024 + 3);
    const QByteArray sha = videoSha(r.id);
    EXPECT_EQ(save(r).kind, Saver::Outcome::Kind::saved)
        << lines.join(u'|').toStdString() << calls().join(u'|').toStdString();
    const auto there = elsewhere.received(QStringLiteral("/upload/moved"));
    ASSERT_EQ(there.size(), 1);
    EXPECT_EQ(there.first().method, "PUT");
    EXPECT_EQ(there.first().bodySha256, sha);
    EXPECT_EQ(there.first().header("Content-Type"), QByteArray("video/mp4"));
    EXPECT_FALSE(there.first().header("Authorization"));
    // The second request counts its bytes from zero again, but the caller must not see progress
    // fall back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(SaverTest, ARedirectThatWouldDropTheBodyOrLeaveTheWebIsRefused) {
    struct Case {
        int status;
        QByteArray location;
    };
    // The first three are refused for their status, even though the address itself would be
    // reachable: such redirects may be followed without the PUT's body. The last two have a status
    // that keeps the body but lead away from http and https.
    const Case cases[] = {
        {302, "/upload/elsewhere"}, {303, "/upload/elsewhere"},
        {301, "/upload/elsewhere"}, {307, "file:///tmp/kalto-redirect-target"},
        {308, "ftp://127.0.0.1/x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        service.reset();
        const Recording r = put(4096);
        Reply moved;
        moved.status = c.status;
        moved.headers = {{"Location", c.location}};
        service.script(QStringLiteral("/upload/") + QStringLiteral("meeting-") +
                           QString::number(service.meetings().size() + 1),
                       {moved});
        lines.clear();
        EXPECT_EQ(save(r), Saver::Outcome::failed(SaveError::notUploaded));
        // The redirect has to be refused before any request goes to its target, not after a failed
        // attempt there.
        EXPECT_TRUE(service.received(QStringLiteral("/upload/elsewhere")).isEmpty());
        EXPECT_EQ(lines, QStringList{QStringLiteral("upload: redirect refused (status %1)").arg(c.status)});
    }
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/kalto-redirect-target")));
}

TEST_F(SaverTest, AQuittingApplicationCutsARunningUploadOff) {
    service.script(QStringLiteral("/upload/meeting-1"), {Reply::stalled(64 * 1024)});
    const Recording r = put(32 * 1024 * 1024);
    // Shared with the coroutine, which fills it in only when the save ends. That is after the
    // event loop below has returned.
    auto outcome = std::make_shared<std::optional<Saver::Outcome>>();
    // The quit is asked for once the upload runs; from then on it stalls (its idle time-out is ten
    // minutes) until the application quits.
    auto run = [](Saver saver, Recording recording,
                  std::shared_ptr<std::optional<Saver::Outcome>> out) -> QCoro::Task<void> {
        // A named argument: g++ 12 destroys some temporaries of a co_await expression twice.
        const Saver::Progress quitOnce = [asked = std::make_shared<bool>(false)](double) {
            // The flag is shared by copies of the callback, so only the first report asks for the
            // quit. The request goes through a timer because quitting has no effect before exec()
            // runs; this way it waits for the loop.
            if (!std::exchange(*asked, true))
                QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        };
        *out = co_await saver.save(recording, quitOnce);
    };
    // Connected before the upload connects its own handler, so it runs first.
    QElapsedTimer quitting;
    const auto onQuit = QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                                         [&] { quitting.start(); });
    // The coroutine starts running here and suspends during the save. Its task is kept, so that it
    // can be waited for once the application has quit.
    auto task = run(saver(), r, outcome);
    QCoreApplication::exec();
    QObject::disconnect(onQuit);
    // The quitting application waited for the upload's thread no longer than the grace it gives it.
    ASSERT_TRUE(quitting.isValid());
    // 2000 ms of grace plus 1000 ms of slack for a busy machine, counted from the moment the
    // application announced that it is about to quit.
    EXPECT_LT(quitting.elapsed(), 2000 + 1000);
    // What is left of the save ends once events flow again.
    QCoro::waitFor(std::move(task));
    EXPECT_EQ(*outcome, Saver::Outcome::failed(SaveError::notUploaded));
    EXPECT_EQ(lines, QStringList{QStringLiteral("upload: transfer failed (OperationCanceledError)")});
}

TEST_F(SaverTest, TheUploadAddressNeverReachesTheLog) {
    // Same path as the address the service would give, so the script below still applies; only the
    // query with the signature is added.
    service.setBeginExtras(
        {{"uploadUrl", service.base() + QStringLiteral("/upload/meeting-1?signature=SECRET")}});
    Reply forbidden;
    forbidden.status = 403;
    service.script(QStringLiteral("/upload/meeting-1"), {forbidden});
    const Recording r = put(100);
    EXPECT_EQ(save(r), Saver::Outcome::failed(SaveError::notUploaded));
    EXPECT_EQ(lines, QStringList{QStringLiteral("upload: refused with status 403")});
    for (const QString &line : lines)
        EXPECT_FALSE(line.contains(u"SECRET"));
}

TEST_F(SaverTest, UploadFractionsReachTheCallerScaledTo95Hundredths) {
    Saver::Options options;
    options.now = [c = clock] { return c->now(); };
    std::vector<std::pair<QUrl, QUrl>> uploads;
    // Stands in for the network upload. It notes the two addresses and reports two fractions,
    // which makes the scaling exact to check: 0.5 becomes 0.475, 1.0 becomes 0.95, and the saver
    // adds the final 1.0.
    options.put = [&uploads](QUrl file, QUrl to, Upload::Progress report) -> QCoro::Task<void> {
        uploads.emplace_back(file, to);
        report(0.5);
        report(1.0);
        co_return;
    };
    // The service received no file in this test and would not confirm the meeting by itself, so
    // its answer is scripted.
    service.script(QStringLiteral("/recorder/ready"), {Reply::json(200, {})});
    const Recording r = put(100);
    const auto result =
        settle(Saver(api(), store, options).save(r, [this](double f) { progress.push_back(f); }));
    ASSERT_TRUE(result.value);
    EXPECT_EQ(result.value->kind, Saver::Outcome::Kind::saved);
    EXPECT_EQ(progress, (std::vector<double>{0.475, 0.95, 1.0}));
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].first, store.videoURL(r.id));
    EXPECT_EQ(uploads[0].second, QUrl(service.base() + QStringLiteral("/upload/meeting-1")));
}

// What happens to the stored record while the upload runs, and what the save does after it.
TEST_F(SaverTest, ChangesMadeDuringTheUploadAreKept) {
    struct Case {
        const char *name;
        // Runs in place of the upload: the record already says "saving" and holds its
        // registration, and the save has yet to write its result. This is where a change by
        // someone else could be overwritten.
        std::function<void(RecordingStore &, const QString &)> meanwhile;
        bool uploadFails;
        // Gets the stored record after the save, or nothing if it was removed. A removed record
        // must not come back, whether the save succeeds or fails.
        std::function<void(const std::optional<Recording> &)> check;
        QStringList log;
    };
    const Case cases[] = {
        {"renamed meanwhile, then saved",
         [](RecordingStore &store, const QString &id) {
             store.update(id, [](Recording &r) { r.title = QStringLiteral("Renamed meanwhile"); });
         },
         false,
         [](const std::optional<Recording> &r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(r->title, u"Renamed meanwhile");
             EXPECT_EQ(r->status, Recording::Status::saved);
             EXPECT_TRUE(r->begun);
         },
         {}},
        {"renamed meanwhile, then failed",
         [](RecordingStore &store, const QString &id) {
             store.update(id, [](Recording &r) { r.title = QStringLiteral("Renamed meanwhile"); });
         },
         true,
         [](const std::optional<Recording> &r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(r->title, u"Renamed meanwhile");
             EXPECT_EQ(r->status, Recording::Status::failed);
             EXPECT_FALSE(r->begun);
         },
         {}},
        // Its registration is confirmed: never cancelled, and the outcome says saved.
        {"saved meanwhile by another save, then failed",
         [](RecordingStore &store, const QString &id) { store.markSaved(*store.get(id)); },
         true,
         [](const std::optional<Recording> &r) {
             ASSERT_TRUE(r);
             EXPECT_EQ(r->status, Recording::Status::saved);
             EXPECT_TRUE(r->begun);
         },
         {}},
        {"removed meanwhile, then saved",
         [](RecordingStore &store, const QString &id) { store.remove(id); },
         false,
         [](const std::optional<Recording> &r) { EXPECT_FALSE(r); },
         {}},
        {"removed meanwhile, then failed",
         [](RecordingStore &store, const QString &id) { store.remove(id); },
         true,
         [](const std::optional<Recording> &r) { EXPECT_FALSE(r); },
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service.reset();
        const Recording r = put(100);
        Saver::Options options;
        options.now = [cl = clock] { return cl->now(); };
        RecordingStore *s = &store;
        // Makes the change first and then fails or returns, so the saver meets a changed record on
        // both ways out. The exception is the one a real upload that did not get through ends
        // with.
        options.put = [s, id = r.id, &c](QUrl, QUrl, Upload::Progress) -> QCoro::Task<void> {
            c.meanwhile(*s, id);
            if (c.uploadFails)
                throw SaveFailure(SaveError::notUploaded);
            co_return;
        };
        service.script(QStringLiteral("/recorder/ready"), {Reply::json(200, {})});
        lines.clear();
        const auto result = settle(Saver(api(), store, options).save(r, {}));
        ASSERT_TRUE(result.value);
        // Read from the store after the save: the upload failed, yet the record says saved. Such a
        // save has to report saved and leave the meeting alone.
        const bool savedAnyway =
            c.uploadFails && store.get(r.id) && store.get(r.id)->status == Recording::Status::saved;
        EXPECT_EQ(result.value->kind,
                  c.uploadFails && !savedAnyway ? Saver::Outcome::Kind::failed : Saver::Outcome::Kind::saved);
        const QString meetingId = service.meetings().last().id;
        // Cancelled only if the upload failed and no other save finished the job. That includes
        // the record removed meanwhile: its registration is given up although no record is left to
        // note it.
        EXPECT_EQ(service.meeting(meetingId)->cancelled, c.uploadFails && !savedAnyway);
        c.check(store.get(r.id));
        EXPECT_EQ(lines, c.log);
    }
}

TEST_F(SaverTest, ARecordSavedBeforeTheSaveTakesItIsNotRegisteredAgain) {
    // A saved record without a registration is not "already saved"; the store still keeps it saved.
    Recording r = put(100);
    r.status = Recording::Status::saved;
    store.put(r);
    lines.clear();
    // The saver does not turn a saved record back to "saving". It stops before the first request,
    // so no second meeting appears for a recording that already counts as saved.
    EXPECT_EQ(save(r), Saver::Outcome::failed(SaveError::failed));
    EXPECT_TRUE(calls().isEmpty());
    EXPECT_EQ(store.get(r.id)->status, Recording::Status::saved);
    EXPECT_EQ(lines, QStringList{QStringLiteral("save: the store keeps the saved recording as it is")});
}

// ---- records the disk does not take

// The service client, refusing the store's writes (as a disk filled meanwhile would) from the moment
// the service answered the registration on.
class FullAfterBegin final : public IRecorderAPI {
  public:
    // Keeps a reference to the caller's optional and fills it later, so that optional has to
    // outlive this client and any begin still running.
    FullAfterBegin(std::shared_ptr<IRecorderAPI> inner, std::optional<test::WritesRefused> &refused)
        : inner_(std::move(inner)), refused_(refused) {}
    QCoro::Task<Me> me() override { return inner_->me(); }
    QCoro::Task<std::optional<NextMeeting>> next() override { return inner_->next(); }
    QCoro::Task<std::optional<std::vector<UpcomingMeeting>>> upcoming(Date until) override {
        return inner_->upcoming(until);
    }
    QCoro::Task<RecentInfo> recentInfo(QStringList ids) override {
        return inner_->recentInfo(std::move(ids));
    }
    QCoro::Task<BeginReply> begin(BeginRequest request) override {
        // Hands over copies and a pointer to a static coroutine, so what runs after the suspension
        // does not depend on this object.
        return beginThenFull(inner_, &refused_, std::move(request));
    }
    QCoro::Task<void> ready(QString meetingId, CancelToken cancel) override {
        return inner_->ready(std::move(meetingId), std::move(cancel));
    }
    QCoro::Task<void> cancel(QString meetingId) override { return inner_->cancel(std::move(meetingId)); }

  private:
    static QCoro::Task<BeginReply> beginThenFull(std::shared_ptr<IRecorderAPI> inner,
                                                 std::optional<test::WritesRefused> *refused,
                                                 BeginRequest request) {
        BeginReply reply = co_await inner->begin(std::move(request));
        // Only after the reply has come: the service then holds a registration, while the store's
        // next write, the one that would note it, is refused. Refusing earlier would already stop
        // the record from being marked as saving.
        refused->emplace();
        co_return reply;
    }
    std::shared_ptr<IRecorderAPI> inner_;
    std::optional<test::WritesRefused> &refused_;
};

// Nothing is registered before the record says "saving": while the disk takes no write the save
// fails, the log says why, and the record stays as it was for a later attempt.
TEST_F(SaverTest, NothingIsRegisteredWhileTheRecordCannotSaySaving) {
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "a record the store holds" : "a record the store does not hold");
        Recording r = put(1000);
        if (!held) {
            // Takes away the record but leaves the video, as the next line checks. With the video
            // gone as well, the save would end as missing and not reach the write under test.
            store.removeRecord(r.id);
            ASSERT_TRUE(hasVideo(r.id));
        }
        lines.clear();
        Saver::Outcome outcome;
        {
            // The refusal lasts as long as this object. The inner scope ends it before the checks,
            // so they look at the store with a disk that takes writes again.
            const test::WritesRefused refused;
            outcome = save(r);
        }
        EXPECT_EQ(outcome, Saver::Outcome::failed(SaveError::failed));
        EXPECT_TRUE(calls().isEmpty());
        EXPECT_EQ(lines, QStringList{QStringLiteral("save: the record of ") + r.id +
                                     QStringLiteral(" cannot be written: the disk refused it")});
        EXPECT_EQ(store.get(r.id).has_value(), held);
        if (held) {
            // The failed attempt to write "saving" must not show in the store's own copy either,
            // or the record would seem to be in the middle of a save.
            EXPECT_EQ(store.get(r.id)->status, Recording::Status::failed);
        }
        EXPECT_TRUE(hasVideo(r.id));
    }
}

// A registration the record cannot note is given up before anything is uploaded: it is cancelled,
// the save fails saying why, and the record holds no registration for a later attempt to use.
TEST_F(SaverTest, ARegistrationTheRecordCannotNoteIsCancelledBeforeTheUpload) {
    const Recording r = put(1000);
    lines.clear();
    // Empty for now, so the record can be marked as saving. The client fills it once the begin
    // reply is there.
    std::optional<test::WritesRefused> refused;
    Saver::Options options;
    options.now = [c = clock] { return c->now(); };
    const auto result =
        settle(Saver(std::make_shared<FullAfterBegin>(api(), refused), store, options).save(r, {}));
    refused.reset();
    ASSERT_TRUE(result.value);
    EXPECT_EQ(*result.value, Saver::Outcome::failed(SaveError::failed));
    // No upload between the two: a file sent under a registration that no record knows could not
    // be found again by a later save.
    EXPECT_EQ(calls(), (QStringList{begin, cancel}));
    EXPECT_TRUE(service.meeting(QStringLiteral("meeting-1"))->cancelled);
    EXPECT_EQ(lines, QStringList{QStringLiteral("save: the record of ") + r.id +
                                 QStringLiteral(" cannot be written: the disk refused it; its "
                                                "registration is cancelled")});
    const std::optional<Recording> after = store.get(r.id);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->begun);
    // Only "not saved" is required, because the disk may also have refused the write of the failed
    // status.
    EXPECT_NE(after->status, Recording::Status::saved);
    EXPECT_TRUE(hasVideo(r.id));

    // With room again, the next save registers it anew.
    EXPECT_EQ(save(r), Saver::Outcome::saved(QStringLiteral("meeting-2"), std::nullopt));
    EXPECT_EQ(calls(), (QStringList{begin, cancel, begin, put(QStringLiteral("meeting-2")), ready}));
}

// A saved mark the disk refuses: the save is still saved (the service holds it), the log says the
// mark could not be written, and the video stays until the mark is on disk.
TEST_F(SaverTest, ASavedMarkTheDiskRefusesIsLoggedAndTheVideoKept) {
    const Recording r = put(1000);
    lines.clear();
    std::optional<test::WritesRefused> refused;
    std::optional<Begun> told;
    Saver::Options options;
    options.now = [c = clock] { return c->now(); };
    // Called once the service has confirmed the upload and before the saved mark is written, so
    // the refusal hits just that last write. It also hands over the registration, which the test
    // compares below.
    options.confirmed = [&](const Begun &begun) {
        told = begun;
        refused.emplace();
    };
    const auto result = settle(Saver(api(), store, options).save(r, {}));
    refused.reset();
    ASSERT_TRUE(result.value);
    EXPECT_EQ(*result.value, Saver::Outcome::saved(QStringLiteral("meeting-1"), std::nullopt));
    EXPECT_EQ(calls(), (QStringList{begin, put(QStringLiteral("meeting-1")), ready}));
    ASSERT_TRUE(told);
    EXPECT_EQ(told->meetingId, QStringLiteral("meeting-1"));
    EXPECT_EQ(lines, QStringList{QStringLiteral("save: the saved mark of ") + r.id +
                                 QStringLiteral(" cannot be written: the disk refused it")});
    const std::optional<Recording> after = store.get(r.id);
    ASSERT_TRUE(after);
    // The last status that reached the disk. Together with the registration and the video that
    // stay with it, the record still has what another save needs.
    EXPECT_EQ(after->status, Recording::Status::saving);
    ASSERT_TRUE(after->begun);
    EXPECT_EQ(after->begun->meetingId, QStringLiteral("meeting-1"));
    EXPECT_TRUE(hasVideo(r.id));
}

// Uses no fixture because no service is involved; it has to set up the Qt application itself.
TEST(SaverWithoutClient, FailsWithoutTouchingTheStore) {
    standin::testApp();
    QTemporaryDir dir;
    RecordingStore store(dir.path());
    Recording r =
        Recording::make(Recording::newId(), QStringLiteral("x"), CallApp::zoom, start, std::nullopt);
    r.status = Recording::Status::failed;
    store.put(r);
    // Read back from the store and not taken from the local copy, so the comparison at the end is
    // between two values that went the same way.
    const auto before = store.get(r.id);
    const auto result = settle(Saver(nullptr, store).save(r, {}));
    ASSERT_TRUE(result.value);
    EXPECT_EQ(*result.value, Saver::Outcome::failed(SaveError::failed));
    EXPECT_EQ(store.get(r.id), before);
}

TEST(UploadProgress, ReportsTheFractionOnlyWhenTheTotalIsKnownAndNeverBackwards) {
    std::vector<double> seen;
    // An interval of zero lets each advance through, which leaves the two other filters to be
    // seen. A total of 0 or -1 gives no fraction and is skipped, and a fraction not above the last
    // one is dropped: the second 50 and the 20 that follows.
    Upload upload([&](double f) { seen.push_back(f); }, 0ms);
    upload.sent(10, 0);
    upload.sent(10, -1);
    upload.sent(50, 100);
    upload.sent(50, 100);
    upload.sent(20, 100); // a request sent again starts from 0
    upload.sent(75, 100);
    upload.sent(100, 100);
    EXPECT_EQ(seen, (std::vector<double>{0.5, 0.75, 1.0}));

    // Within the interval only the first report and the whole file come through.
    std::vector<double> few;
    // No test lasts an hour, so after the first report (1 of 1000, or 0.001) the interval blocks
    // all others. Only the complete file is let through regardless, so the caller does learn that
    // the upload is done.
    Upload slow([&](double f) { few.push_back(f); }, std::chrono::hours(1));
    for (int sent = 1; sent <= 1000; ++sent)
        slow.sent(sent, 1000);
    EXPECT_EQ(few, (std::vector<double>{0.001, 1.0}));
}

TEST(UploadRedirect, OnlyKeepsThePutAndItsBodyOnTheWebAndNeverLessSafe) {
    struct Case {
        const char *from;
        int status;
        const char *location;
        const char *target; // "" for refused
    };
    // Only 307 and 308 give a target. A relative location is resolved against the address it came
    // from; going from http to https is allowed, the other way is not; and a location that is no
    // valid address is refused.
    const Case cases[] = {
        {"https://up.example/a?sig=1", 307, "https://other.example/b?sig=2", "https://other.example/b?sig=2"},
        {"https://up.example/a", 308, "/moved", "https://up.example/moved"},
        {"http://up.example/a", 307, "https://up.example/a", "https://up.example/a"},
        {"https://up.example/a", 307, "http://up.example/a", ""},
        {"https://up.example/a", 301, "https://up.example/b", ""},
        {"https://up.example/a", 302, "https://up.example/b", ""},
        {"https://up.example/a", 303, "https://up.example/b", ""},
        {"https://up.example/a", 307, "file:///etc/passwd", ""},
        // Schemes are case-blind in a Location; the address is read and compared normalised.
        {"https://up.example/a", 307, "HTTPS://up.example/b", "https://up.example/b"},
        {"https://up.example/a", 307, "", ""},
        {"https://up.example/a", 307, "http://bad host/", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.location) + " " + std::to_string(c.status));
        const auto target =
            Upload::redirectTarget(QUrl(QString::fromUtf8(c.from)), c.status, QByteArray(c.location));
        // An empty text in the table stands for a refusal, in which case the function has to
        // return no address at all.
        if (*c.target)
            EXPECT_EQ(target, QUrl(QString::fromUtf8(c.target)));
        else
            EXPECT_FALSE(target);
    }
}

TEST(UploadPut, RefusesAddressesThatAreNotWebAddressesAndFilesThatCannotBeOpened) {
    standin::testApp();
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    const QString source = dir.filePath(QStringLiteral("source.mp4"));
    {
        // The inner scope closes the file, so its content is on disk before the upload opens it.
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("video");
    }
    // An upload that wrongly ended without an error yields failed here, which differs from the
    // notUploaded the checks expect.
    auto errorOf = [](const standin::Settled<void> &s) {
        return s.error ? saveErrorOf(s.error) : SaveError::failed;
    };
    const auto toFile = settle(Upload::put(QUrl::fromLocalFile(source), QUrl::fromLocalFile(target), {}));
    EXPECT_TRUE(toFile.error);
    EXPECT_EQ(errorOf(toFile), SaveError::notUploaded);
    EXPECT_FALSE(QFile::exists(target));
    // The result is notUploaded and not offline, so it is the missing file that ended the upload
    // and not the connection to that address.
    const auto noFile = settle(Upload::put(QUrl::fromLocalFile(dir.filePath(QStringLiteral("none.mp4"))),
                                           QUrl(QStringLiteral("http://127.0.0.1:9/x")), {}));
    EXPECT_TRUE(noFile.error);
    EXPECT_EQ(errorOf(noFile), SaveError::notUploaded);
}

} // namespace
