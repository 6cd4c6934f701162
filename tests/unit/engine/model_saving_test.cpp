// Saving in the Model, driven step by step on the fakes: the phases of one save, the account a
// recording goes to, the saved notice's timer, retries, the leftover pass, and how saves, stops,
// discards and quits interleave with a recording under way.
#include "fakes/engine/ModelHarness.h"
#include "support/FileSizeLimit.h"
#include "support/InChild.h"
#include "support/QtPrint.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kalto {

void PrintTo(const Phase &phase, std::ostream *os) {
    *os << phase.text().toStdString();
}

namespace {

const Call zoomSure{CallApp::zoom, std::nullopt, true, AudioOwner::ofApp(CallApp::zoom)};
const Call teamsUnsure{CallApp::teams, std::nullopt, false, AudioOwner::ofApp(CallApp::teams)};
constexpr double earlier = 1699990000.0; // before the fake clock's start

void clear(ModelHarness &h) {
    h.journal.clear();
    h.logLines.clear();
    h.phases.clear();
}

// A ready model signed in to the given accounts (the first active) whose start-up is over.
Model &ready(ModelHarness &h, const QStringList &accounts = {QStringLiteral("A")}) {
    h.settings.setScreenChecked(true);
    h.settings.setLoginItemSet(true);
    for (const QString &id : accounts)
        h.signIn->add(id, ModelHarness::profile(id));
    Model &m = h.launch();
    clear(h);
    return m;
}

// The titles refresh that follows a success runs on its own.
bool ofTitles(const QString &entry) {
    return entry.startsWith(QStringLiteral("api: titles")) ||
           entry.startsWith(QStringLiteral("log: renamed")) || entry.startsWith(QStringLiteral("renamed"));
}

// The journal without the titles refresh.
QStringList steps(const ModelHarness &h) {
    QStringList result;
    for (const QString &e : h.journal.entries())
        if (!ofTitles(e))
            result.append(e);
    return result;
}

// The service calls, without the titles refresh.
QStringList serviceCalls(const ModelHarness &h) {
    return steps(h)
        .filter(QRegularExpression(QStringLiteral("^api: ")))
        .replaceInStrings(QRegularExpression(QStringLiteral("^api: ")), QString());
}

// The log lines without the titles refresh.
QStringList lines(const ModelHarness &h) {
    QStringList result;
    for (const QString &e : h.logLines)
        if (!ofTitles(e))
            result.append(e);
    return result;
}

// The log lines of saving, in order.
QStringList saveLines(const ModelHarness &h) {
    return lines(h).filter(QRegularExpression(QStringLiteral("^save")));
}

// A stored recording with a video of `bytes` bytes.
Recording stored(ModelHarness &h, const QString &id, Recording::Status status, double at,
                 std::optional<QString> connectionId = QStringLiteral("A"), qint64 bytes = 5000) {
    Recording r = h.storeRecording(id, status, at, std::nullopt, std::move(connectionId));
    const QString video = QDir(h.recordingsFolder()).filePath(id + QStringLiteral(".mp4"));
    if (bytes > 0)
        testkit::writeFile(video, QByteArray(int(bytes), 'v'));
    return r;
}

QString videoOf(ModelHarness &h, const QString &id) {
    return h.model().store().videoURL(id).toLocalFile();
}

// A recording started by hand whose capture wrote some video.
struct Running {
    std::shared_ptr<fakes::FakeCapture> capture;
    QString id;
};
Running recordWithVideo(ModelHarness &h) {
    h.model().recordNow();
    Running running{h.captures->made.back(), h.model().recording()->id};
    testkit::writeFile(videoOf(h, running.id), QByteArray(3000, 'v'));
    return running;
}

using test::WritesRefused;

// Makes the stored record larger than a file's write buffer, so that a refused write of it is refused
// at the write itself, never cut short when the file is closed.
void largeRecord(ModelHarness &h, const QString &id) {
    EXPECT_EQ(h.model().store().update(id, [](Recording &r) { r.title = QString(40000, u'T'); }),
              RecordingStore::Outcome::written);
}

// Runs the operation, then notes that it ended.
QCoro::Task<void> finish(Model &m, bool &done) {
    co_await m.finishForQuit();
    done = true;
}
QCoro::Task<void> leftovers(Model &m, bool &done) {
    co_await m.saveLeftovers();
    done = true;
}

TEST(ModelSaving, OneSaveShowsProgressThenSavedThenIdleFiveSecondsLater) {
    ModelHarness h;
    Model &m = ready(h);
    const Recording r = stored(h, QStringLiteral("R1"), Recording::Status::failed, earlier);
    h.uploads->hold = true;
    m.retry(QStringLiteral("R1"));
    EXPECT_EQ(m.phase(), Phase::saving(0));
    EXPECT_TRUE(m.savingIds().count(QStringLiteral("R1")));
    // Progress replaces the phase quietly: no onPhase.
    h.uploads->report(0.5);
    EXPECT_EQ(m.phase(), Phase::saving(0.475));
    EXPECT_EQ(h.phases, std::vector<Phase>{Phase::saving(0)});
    h.uploads->release();
    EXPECT_EQ(steps(h), (QStringList{
                            QStringLiteral("phase: saving(0)"),
                            QStringLiteral("api: begin A"),
                            QStringLiteral("upload: R1.mp4 to http://127.0.0.1:9/upload/1"),
                            QStringLiteral("api: ready A M1"),
                            QStringLiteral("log: saved: meeting M1"),
                            QStringLiteral("phase: saved(M1, 60)"),
                        }));
    EXPECT_EQ(m.store().get(QStringLiteral("R1"))->status, Recording::Status::saved);
    EXPECT_TRUE(m.unsaved().empty());
    EXPECT_TRUE(m.savingIds().empty());
    EXPECT_EQ(h.journal.with(QStringLiteral("api: titles")).size(), 1);
    h.clock->advance(4.9);
    EXPECT_EQ(m.phase(), Phase::saved(QStringLiteral("M1"), 60));
    h.clock->advance(0.1);
    EXPECT_EQ(m.phase(), Phase::idle());
    EXPECT_EQ(h.phases.back(), Phase::idle());
}

TEST(ModelSaving, EachOutcomeBecomesAPhaseAndALogLine) {
    struct Case {
        const char *name;
        std::optional<SaveError> beginError;
        qint64 videoBytes;
        QStringList log;
        Phase phase;
    };
    const Case cases[] = {
        {"offline",
         SaveError::offline,
         5000,
         {QStringLiteral("save failed: offline")},
         Phase::failed(QStringLiteral("R1"), SaveError::offline)},
        {"no credits",
         SaveError::noCredits,
         5000,
         {QStringLiteral("save failed: noCredits")},
         Phase::failed(QStringLiteral("R1"), SaveError::noCredits)},
        // The record goes, and the log says so.
        {"no video",
         std::nullopt,
         0,
         {QStringLiteral("save: R1 deleted, its video is missing or empty")},
         Phase::idle()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        Model &m = ready(h);
        stored(h, QStringLiteral("R1"), Recording::Status::failed, earlier, QStringLiteral("A"),
               c.videoBytes);
        if (c.beginError)
            h.service->errors[QStringLiteral("begin A")] = *c.beginError;
        m.retry(QStringLiteral("R1"));
        EXPECT_EQ(lines(h), c.log);
        EXPECT_EQ(m.phase(), c.phase);
        EXPECT_EQ(h.phases, (std::vector<Phase>{Phase::saving(0), c.phase}));
        EXPECT_EQ(m.unsaved().size(), c.videoBytes > 0 ? 1u : 0u);
    }
}

TEST(ModelSaving, ASignInFailureReloadsTheAccountsBeforeShowingIt) {
    ModelHarness h;
    Model &m = ready(h);
    stored(h, QStringLiteral("R1"), Recording::Status::failed, earlier);
    h.service->errors[QStringLiteral("begin A")] = SaveError::signIn;
    m.retry(QStringLiteral("R1"));
    EXPECT_EQ(steps(h), (QStringList{
                            QStringLiteral("phase: saving(0)"),
                            QStringLiteral("api: begin A"),
                            QStringLiteral("log: save failed: signIn"),
                            QStringLiteral("signin: connections"),
                            QStringLiteral("signin: activeId"),
                            QStringLiteral("phase: failed(R1, signIn)"),
                        }));
}

// Which account a recording goes to. A connection signed in again for the same service account
// (same app and email) stands in for a removed one; nothing else ever does.
TEST(ModelSaving, TheRecordingGoesToItsOwnAccountOrNone) {
    struct Case {
        const char *name;
        std::optional<QString> connectionId;
        std::optional<AccountRef> account;
        std::optional<QString> active;
        QString used;
    };
    const AccountRef ofB{QStringLiteral("app-B"), QStringLiteral("b@example.com")};
    const Case cases[] = {
        {"its own account, another active", QStringLiteral("A"), std::nullopt, QStringLiteral("B"),
         QStringLiteral("A")},
        {"its account gone", QStringLiteral("X"), std::nullopt, QStringLiteral("B"), QStringLiteral("gone")},
        {"no account: the active one", std::nullopt, std::nullopt, QStringLiteral("B"), QStringLiteral("B")},
        {"no account, signed out", std::nullopt, std::nullopt, std::nullopt, QStringLiteral("gone")},
        {"its account signed in again", QStringLiteral("X"), ofB, QStringLiteral("A"), QStringLiteral("B")},
        {"same app, another email", QStringLiteral("X"),
         AccountRef{QStringLiteral("app-B"), QStringLiteral("other@example.com")}, QStringLiteral("A"),
         QStringLiteral("gone")},
        {"another app, same email", QStringLiteral("X"),
         AccountRef{QStringLiteral("app-A"), QStringLiteral("b@example.com")}, QStringLiteral("A"),
         QStringLiteral("gone")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        // Signed out: no account at all, none active.
        if (c.active) {
            h.signIn->add(QStringLiteral("A"), ModelHarness::profile(QStringLiteral("A")));
            h.signIn->add(QStringLiteral("B"), ModelHarness::profile(QStringLiteral("B")));
            h.signIn->setActive(c.active);
        }
        Model &m = ready(h, {});
        Recording r = stored(h, QStringLiteral("R1"), Recording::Status::failed, earlier, c.connectionId);
        r.account = c.account;
        m.store().update(r.id, [&](Recording &s) { s.account = c.account; });
        clear(h);
        m.retry(r.id);
        EXPECT_EQ(h.journal.with(QStringLiteral("api: begin ")), QStringList{c.used});
        const Recording after = *m.store().get(r.id);
        EXPECT_EQ(after.account, c.account);
        // Found again by its app and email, it belongs to that connection from now on.
        if (c.account && c.used != QStringLiteral("gone"))
            EXPECT_EQ(after.connectionId, std::optional<QString>(c.used));
        else
            EXPECT_EQ(after.connectionId, c.connectionId);
    }
}

TEST(ModelSaving, ARecordingRemembersItsAccountsAppAndEmail) {
    ModelHarness h;
    Model &m = ready(h);
    m.recordNow();
    const Recording r = *m.store().get(m.recording()->id);
    EXPECT_EQ(r.connectionId, std::optional<QString>(QStringLiteral("A")));
    EXPECT_EQ(r.account, (AccountRef{QStringLiteral("app-A"), QStringLiteral("a@example.com")}));
    // The member is part of the record file.
    const QByteArray file =
        testkit::readAll(QDir(h.recordingsFolder()).filePath(r.id + QStringLiteral(".json")));
    EXPECT_TRUE(file.contains("\"account\""));
}

TEST(ModelSaving, TwoSavesThreeSecondsApartHideFiveSecondsAfterTheSecond) {
    ModelHarness h;
    Model &m = ready(h);
    stored(h, QStringLiteral("R1"), Recording::Status::failed, earlier);
    stored(h, QStringLiteral("R2"), Recording::Status::failed, earlier + 10);
    m.retry(QStringLiteral("R1"));
    EXPECT_EQ(m.phase(), Phase::saved(QStringLiteral("M1"), 60));
    h.clock->advance(3);
    m.retry(QStringLiteral("R2"));
    EXPECT_EQ(m.phase(), Phase::saved(QStringLiteral("M2"), 60));
    h.clock->advance(4);
    EXPECT_EQ(m.phase(), Phase::saved(QStringLiteral("M2"), 60));
    h.clock->advance(1);
    EXPECT_EQ(m.phase(), Phase::idle());
    EXPECT_EQ(h.phases.back(), Phase::idle());
    EXPECT_EQ(std::count(h.phases.begin(), h.phases.end(), Phase::idle()), 1);
}

TEST(ModelSaving, NotNowAfterASaveHidesAtOnceAndTheTimerDoesNothing) {
    ModelHarness h;
    Model &m = ready(h);
    stored(h, QStringLiteral("R1"), Recording::Status::failed, earlier);
    m.retry(QStringLiteral("R1"));
    h.clock->advance(2);
    m.notNow();
    EXPECT_EQ(m.phase(), Phase::idle());
    // Something else shows before the old timer would have fired: it stays.
    h.watcher->watched = teamsUnsure;
    h.watcher->send(CallEvent::started(teamsUnsure));
    ASSERT_TRUE(m.phase().is<Phase::Asking>());
    const std::size_t shown = h.phases.size();
    h.clock->advance(10);
    EXPECT_TRUE(m.phase().is<Phase::Asking>());
    EXPECT_EQ(h.phases.size(), shown);
}

TEST(ModelSaving, ARetryOfAnUnknownRecordingDoesNothing) {
    ModelHarness h;
    Model &m = ready(h);
    m.retry(QStringLiteral("nobody"));
    m.retry(QStringLiteral("../R1"));
    EXPECT_TRUE(h.journal.entries().isEmpty());
    EXPECT_EQ(m.phase(), Phase::idle());
}

// A retry while the same recording is being saved would register it a second time: the running
// save's outcome shows, and nothing else happens.
TEST(ModelSaving, ARetryDuringASaveOfTheSameRecordingDoesNothing) {
    ModelHarness h;
    Model &m = ready(h);
    stored(h, QStringLiteral("R1"), Recording::Status::failed, earlier);
    h.uploads->hold = true;
    m.retry(QStringLiteral("R1"));
    m.retry(QStringLiteral("R1"));
    h.service->held.insert(QStringLiteral("begin"));
    m.retry(QStringLiteral("R1"));
    EXPECT_EQ(h.journal.with(QStringLiteral("api: begin")).size(), 1);
    EXPECT_EQ(h.uploads->waiting(), 1);
    h.uploads->release();
    EXPECT_EQ(m.phase(), Phase::saved(QStringLiteral("M1"), 60));
    EXPECT_EQ(h.journal.with(QStringLiteral("upload: ")).size(), 1);
    EXPECT_EQ(lines(h), QStringList{QStringLiteral("saved: meeting M1")});
    // Once it has ended, a retry runs again (and finds it saved).
    m.retry(QStringLiteral("R1"));
    EXPECT_EQ(h.journal.with(QStringLiteral("api: begin")).size(), 1);
    EXPECT_EQ(m.phase(), Phase::saved(QStringLiteral("M1"), 60));
}

TEST(ModelSaving, ProgressAfterThePhaseLeftSavingDoesNothing) {
    ModelHarness h;
    Model &m = ready(h);
    stored(h, QStringLiteral("R1"), Recording::Status::failed, earlier);
    h.uploads->hold = true;
    m.retry(QStringLiteral("R1"));
    m.notNow();
    h.uploads->report(0.8);
    EXPECT_EQ(m.phase(), Phase::idle());
}

// ---- a recording under way keeps its phase

// A save of the previous call ends while the next one records: its outcome is logged and the
// list reloaded, but the recording keeps its phase, its stop controls and its 8-hour limit.
TEST(ModelSaving, ASaveEndingDuringANewRecordingLeavesItsPhase) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failure" : "success");
        ModelHarness h;
        Model &m = ready(h);
        recordWithVideo(h);
        h.uploads->hold = true;
        if (fails)
            h.uploads->results.push_back(SaveError::notUploaded);
        m.stopAndSave(QStringLiteral("Stop and save"));
        ASSERT_EQ(h.uploads->waiting(), 1);
        h.uploads->report(0.2);
        EXPECT_EQ(m.phase(), Phase::saving(0.19));
        h.clock->advance(1);
        m.recordNow();
        const Phase recording = m.phase();
        ASSERT_TRUE(recording.is<Phase::Recording>());
        clear(h);
        h.uploads->report(0.6);
        h.uploads->release();
        EXPECT_EQ(m.phase(), recording);
        EXPECT_TRUE(h.phases.empty());
        EXPECT_EQ(lines(h), QStringList{fails ? QStringLiteral("save failed: notUploaded")
                                              : QStringLiteral("saved: meeting M1")});
        // The list shows what happened.
        EXPECT_EQ(m.unsaved().size(), fails ? 1u : 0u);
        // The saved notice's timer leaves the recording alone too.
        h.clock->advance(6);
        EXPECT_EQ(m.phase(), recording);
        EXPECT_TRUE(h.phases.empty());
    }
}

TEST(ModelSaving, ARetryDuringARecordingLeavesItsPhase) {
    ModelHarness h;
    Model &m = ready(h);
    stored(h, QStringLiteral("R1"), Recording::Status::failed, earlier);
    m.recordNow();
    const Phase recording = m.phase();
    clear(h);
    m.retry(QStringLiteral("R1"));
    EXPECT_EQ(m.phase(), recording);
    EXPECT_TRUE(h.phases.empty());
    EXPECT_EQ(lines(h), QStringList{QStringLiteral("saved: meeting M1")});
    EXPECT_EQ(m.store().get(QStringLiteral("R1"))->status, Recording::Status::saved);
}

// ---- leftovers

TEST(ModelSaving, LeftoversSkipTheSavedDeleteTheShortAndSaveTheRest) {
    for (const bool saveFails : {false, true}) {
        SCOPED_TRACE(saveFails ? "the save fails" : "the save succeeds");
        ModelHarness h;
        stored(h, QStringLiteral("SAVED"), Recording::Status::saved, earlier + 30, QStringLiteral("A"), 0);
        stored(h, QStringLiteral("SHORT"), Recording::Status::recording, earlier + 20);
        stored(h, QStringLiteral("FAILED"), Recording::Status::failed, earlier + 10);
        h.media->durations[QDir(h.recordingsFolder()).filePath(QStringLiteral("SHORT.mp4"))] = 7.0;
        if (saveFails)
            h.service->errors[QStringLiteral("begin A")] = SaveError::tooBig;
        ready(h);
        Model &m = h.model();
        // The start-up task ran the pass.
        EXPECT_FALSE(m.store().get(QStringLiteral("SHORT")));
        EXPECT_FALSE(QFile::exists(videoOf(h, QStringLiteral("SHORT"))));
        EXPECT_EQ(h.service->beginRequests.size(), 1u);
        EXPECT_EQ(h.service->beginRequests.at(0).title, QStringLiteral("Zoom call"));
        EXPECT_EQ(m.store().get(QStringLiteral("FAILED"))->status,
                  saveFails ? Recording::Status::failed : Recording::Status::saved);
        EXPECT_EQ(m.phase(),
                  saveFails ? Phase::failed(QStringLiteral("FAILED"), SaveError::tooBig) : Phase::idle());
    }
}

TEST(ModelSaving, ALeftoverCutByACrashIsMeasuredThenSaved) {
    struct Case {
        const char *name;
        std::optional<double> duration;
        bool kept;
        QString logged; // when it is dropped
    };
    const Case cases[] = {
        {"unreadable", std::nullopt, false,
         QStringLiteral("leftover dropped: CUT, its video cannot be read")},
        {"9.9 s", 9.9, false, QStringLiteral("leftover dropped: CUT, 9.9 s is under the 10 s kept")},
        {"10 s", 10.0, true, {}},
        {"20 s", 20.0, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        Model &m = ready(h);
        Recording r = stored(h, QStringLiteral("CUT"), Recording::Status::recording, earlier);
        m.store().update(r.id, [](Recording &s) {
            s.durationSec = 0;
            s.turns = {Turn{1.0, 2.0, Side::host}};
        });
        h.media->durations[videoOf(h, r.id)] = c.duration;
        QCoro::waitFor(m.saveLeftovers());
        EXPECT_EQ(h.media->asked, QStringList{videoOf(h, r.id)});
        const std::optional<Recording> after = m.store().get(r.id);
        EXPECT_EQ(after.has_value(), c.kept);
        if (c.kept) {
            EXPECT_EQ(after->status, Recording::Status::saved);
            EXPECT_EQ(after->durationSec, *c.duration);
            EXPECT_EQ(after->turns.size(), 1u);
            ASSERT_EQ(h.service->beginRequests.size(), 1u);
            EXPECT_EQ(h.service->beginRequests[0].durationSec, *c.duration);
        } else {
            EXPECT_FALSE(QFile::exists(videoOf(h, r.id)));
            EXPECT_TRUE(h.service->beginRequests.empty());
            EXPECT_EQ(h.logLines, QStringList{c.logged});
        }
        EXPECT_EQ(m.phase(), Phase::idle());
    }
}

// A record that cannot be read tells nothing of its recording: it is named in the log, and neither it
// nor its video is saved or deleted.
TEST(ModelSaving, AnUnreadableLeftoverRecordIsLoggedAndKeptWithItsVideo) {
    ModelHarness h;
    Model &m = ready(h);
    stored(h, QStringLiteral("FAILED"), Recording::Status::failed, earlier);
    const QString record = QDir(h.recordingsFolder()).filePath(QStringLiteral("WIPED.json"));
    const QString video = QDir(h.recordingsFolder()).filePath(QStringLiteral("WIPED.mp4"));
    testkit::writeFile(record, QByteArray());
    testkit::writeFile(video, QByteArray(5000, 'v'));
    QCoro::waitFor(m.saveLeftovers());
    ASSERT_FALSE(lines(h).isEmpty());
    EXPECT_EQ(lines(h).front(), QStringLiteral("leftover kept as it is: the record WIPED cannot be read"));
    EXPECT_EQ(lines(h).filter(QStringLiteral("WIPED")).size(), 1);
    ASSERT_EQ(h.service->beginRequests.size(), 1u); // the readable one is saved
    EXPECT_EQ(m.store().get(QStringLiteral("FAILED"))->status, Recording::Status::saved);
    EXPECT_TRUE(QFile::exists(record));
    EXPECT_EQ(QFileInfo(video).size(), 5000);
}

// Entries named like records that are no record files (a FIFO, whose opening waits for a writer; a
// link to /dev/zero, which never ends; a record larger than any the app writes) neither hold the
// start-up up nor are saved or deleted: each is named in the log, and the record beside them is
// saved. The start-up runs in a child process, so that a wait or a read without end fails the test
// instead of stopping it.
TEST(ModelSaving, RecordsThatAreNoRecordFilesAreLoggedAndKeptAndTheirNeighbourSaved) {
    const testkit::ChildRun run = testkit::inChild([] {
        ModelHarness h;
        stored(h, QStringLiteral("GOOD"), Recording::Status::failed, earlier);
        const QDir folder(h.recordingsFolder());
        if (::mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("HANG.json"))).constData(), 0600) !=
                0 ||
            !QFile::link(QStringLiteral("/dev/zero"), folder.filePath(QStringLiteral("ZERO.json"))))
            return QByteArray("no fixture");
        QJsonObject big =
            QJsonDocument::fromJson(testkit::readAll(folder.filePath(QStringLiteral("GOOD.json")))).object();
        big.insert(QStringLiteral("id"), QStringLiteral("BIG"));
        big.insert(QStringLiteral("extra"), QString(9 * 1024 * 1024, u'x'));
        testkit::writeFile(folder.filePath(QStringLiteral("BIG.json")),
                           QJsonDocument(big).toJson(QJsonDocument::Compact));
        testkit::writeFile(folder.filePath(QStringLiteral("BIG.mp4")), QByteArray(5000, 'v'));
        h.settings.setScreenChecked(true);
        h.settings.setLoginItemSet(true);
        h.signIn->add(QStringLiteral("A"), ModelHarness::profile(QStringLiteral("A")));
        Model &m = h.launch();
        QStringList out = lines(h).filter(QStringLiteral("leftover"));
        out.sort();
        out << QStringLiteral("begin: %1").arg(h.service->beginRequests.size());
        for (const Recording &r : m.recordings())
            out << r.id + u' ' + statusText(r.status);
        for (const char *name : {"HANG.json", "ZERO.json", "BIG.json", "BIG.mp4"})
            if (!QFileInfo(folder.filePath(QString::fromLatin1(name))).isSymLink() &&
                !QFileInfo::exists(folder.filePath(QString::fromLatin1(name))))
                out << QStringLiteral("gone: ") + QString::fromLatin1(name);
        return out.join(u'\n').toUtf8();
    });
    ASSERT_TRUE(run.ended) << "the start-up did not end (it waits on the FIFO or reads /dev/zero)";
    ASSERT_TRUE(run.ok) << "the start-up failed (out of memory?)";
    EXPECT_EQ(run.output.toStdString(), "leftover kept as it is: the record BIG cannot be read\n"
                                        "leftover kept as it is: the record HANG cannot be read\n"
                                        "leftover kept as it is: the record ZERO cannot be read\n"
                                        "begin: 1\n"
                                        "GOOD saved");
}

// A measurement that never answered (the reader was stopped) is no verdict on the file: the
// recording stays for the next launch.
TEST(ModelSaving, ALeftoverThatWasNotMeasuredStays) {
    ModelHarness h;
    Model &m = ready(h);
    stored(h, QStringLiteral("CUT"), Recording::Status::recording, earlier);
    h.media->durations[videoOf(h, QStringLiteral("CUT"))] = 30.0;
    h.media->hold = true;
    bool done = false;
    leftovers(m, done);
    ASSERT_TRUE(h.media->cancel());
    ModelHarness::settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(m.store().get(QStringLiteral("CUT"))->status, Recording::Status::recording);
    EXPECT_TRUE(QFile::exists(videoOf(h, QStringLiteral("CUT"))));
    EXPECT_TRUE(h.service->beginRequests.empty());
}

TEST(ModelSaving, LeftoversWhileSignedOutChangeNothing) {
    ModelHarness h;
    stored(h, QStringLiteral("R1"), Recording::Status::failed, earlier);
    stored(h, QStringLiteral("CUT"), Recording::Status::recording, earlier + 1);
    h.settings.setScreenChecked(true);
    h.settings.setLoginItemSet(true);
    Model &m = h.launch();
    m.setPhase(Phase::failed(QStringLiteral("preview"), SaveError::offline));
    const Phase before = m.phase();
    clear(h);
    QCoro::waitFor(m.saveLeftovers());
    EXPECT_TRUE(h.journal.entries().isEmpty());
    EXPECT_TRUE(h.media->asked.isEmpty());
    EXPECT_EQ(m.phase(), before);
    EXPECT_EQ(m.store().all().size(), 2u);
}

// The pass ends in idle only over what it showed itself: an offer to record that came meanwhile
// stays, and so does a pass that had nothing to do.
TEST(ModelSaving, TheLeftoverPassLeavesPhasesItDidNotSet) {
    {
        SCOPED_TRACE("nothing left over");
        ModelHarness h;
        Model &m = ready(h);
        h.watcher->watched = teamsUnsure;
        h.watcher->send(CallEvent::started(teamsUnsure));
        ASSERT_TRUE(m.phase().is<Phase::Asking>());
        QCoro::waitFor(m.saveLeftovers());
        EXPECT_TRUE(m.phase().is<Phase::Asking>());
    }
    {
        SCOPED_TRACE("a call asked about while the pass measured a file");
        ModelHarness h;
        Model &m = ready(h);
        stored(h, QStringLiteral("R1"), Recording::Status::failed, earlier + 10);
        stored(h, QStringLiteral("CUT"), Recording::Status::recording, earlier);
        h.media->hold = true;
        bool done = false;
        leftovers(m, done);
        EXPECT_EQ(m.phase(), Phase::saved(QStringLiteral("M1"), 60));
        h.watcher->watched = teamsUnsure;
        h.watcher->send(CallEvent::started(teamsUnsure));
        ASSERT_TRUE(m.phase().is<Phase::Asking>());
        h.media->release(); // no duration: deleted
        ModelHarness::settle();
        EXPECT_TRUE(done);
        EXPECT_FALSE(m.store().get(QStringLiteral("CUT")));
        EXPECT_TRUE(m.phase().is<Phase::Asking>());
    }
    {
        SCOPED_TRACE("a recording started during the pass");
        ModelHarness h;
        Model &m = ready(h);
        stored(h, QStringLiteral("R1"), Recording::Status::failed, earlier);
        h.uploads->hold = true;
        bool done = false;
        leftovers(m, done);
        m.recordNow();
        const Phase recording = m.phase();
        h.uploads->release();
        EXPECT_TRUE(done);
        EXPECT_EQ(m.phase(), recording);
        EXPECT_EQ(m.store().get(QStringLiteral("R1"))->status, Recording::Status::saved);
    }
}

// A stop's save and the leftover pass never save one recording at the same time.
// The leftover pass, or a retry, meets a stopped recording whose capture is still ending (its
// record still says "recording", its file is being finished) or whose save is under way: it
// neither measures, deletes nor saves it. The stop's own save is the only one.
TEST(ModelSaving, ALeftoverRacingAStopIsLeftToTheStop) {
    for (const bool stillEnding : {true, false}) {
        SCOPED_TRACE(stillEnding ? "capture still ending" : "save under way");
        ModelHarness h;
        Model &m = ready(h);
        h.captures->holdEnd = stillEnding;
        const Running running = recordWithVideo(h);
        h.uploads->hold = true;
        m.stopAndSave(QStringLiteral("the call ended"));
        ASSERT_EQ(h.uploads->waiting(), stillEnding ? 0 : 1);
        clear(h);
        QCoro::waitFor(m.saveLeftovers());
        m.retry(running.id);
        EXPECT_TRUE(h.journal.with(QStringLiteral("api: ")).isEmpty());
        EXPECT_TRUE(h.media->asked.isEmpty());
        EXPECT_EQ(m.phase(), Phase::saving(0)); // the stop's phases go on showing
        EXPECT_TRUE(m.store().get(running.id));
        if (stillEnding)
            running.capture->endGate.resolve(ICapture::Result{30.0, {}});
        h.uploads->release();
        EXPECT_EQ(m.phase(), Phase::saved(QStringLiteral("M1"), stillEnding ? 30 : 12));
        EXPECT_EQ(h.service->beginRequests.size(), 1u);
    }
}

// A retry while the pass measures the same leftover's file: the retry's save runs, and the pass
// leaves that recording to it.
TEST(ModelSaving, ARetryOfALeftoverBeingMeasuredIsTheOnlySave) {
    ModelHarness h;
    Model &m = ready(h);
    stored(h, QStringLiteral("CUT"), Recording::Status::recording, earlier);
    h.media->durations[videoOf(h, QStringLiteral("CUT"))] = 30.0;
    h.media->hold = true;
    h.uploads->hold = true;
    bool done = false;
    leftovers(m, done);
    m.retry(QStringLiteral("CUT"));
    EXPECT_EQ(h.service->beginRequests.size(), 1u);
    h.media->release();
    ModelHarness::settle();
    EXPECT_TRUE(done);
    EXPECT_EQ(h.service->beginRequests.size(), 1u);
    h.uploads->release();
    EXPECT_EQ(m.store().get(QStringLiteral("CUT"))->status, Recording::Status::saved);
}

// ---- a store that refuses writes: what this run knows is kept, and nothing is registered before
// its record says so

// The capture's length and turns outlive a record that could not take them: the stop's save fails
// before registering anything, the recording is listed unsaved with that length, and the leftover
// pass (or a retry), the disk taking writes again, registers it with them without measuring it as a
// crash's leftover.
TEST(ModelSaving, TheCapturesLengthAndTurnsReachTheSaveWhateverTheStoreDid) {
    ModelHarness h;
    Model &m = ready(h);
    h.captures->holdEnd = true;
    const Running running = recordWithVideo(h);
    largeRecord(h, running.id);
    const std::vector<Turn> turns{Turn{0.5, 4.0, Side::host}, Turn{4.0, 9.5, Side::guests}};
    m.stopAndSave(QStringLiteral("Stop and save"));
    clear(h);
    {
        const WritesRefused refused;
        running.capture->endGate.resolve(ICapture::Result{42.5, turns});
        ModelHarness::settle();
    }
    // The record could take neither the length nor the save's state: nothing was registered.
    ASSERT_TRUE(m.store().get(running.id));
    EXPECT_EQ(m.store().get(running.id)->status, Recording::Status::recording);
    EXPECT_EQ(m.store().get(running.id)->durationSec, 0.0);
    EXPECT_TRUE(h.service->beginRequests.empty());
    EXPECT_EQ(saveLines(h), (QStringList{QStringLiteral("save: the record of ") + running.id +
                                             QStringLiteral(" cannot be written: the disk refused it"),
                                         QStringLiteral("save failed: failed")}));
    EXPECT_EQ(m.phase(), Phase::failed(running.id, SaveError::failed));
    ASSERT_EQ(m.unsaved().size(), 1u);
    EXPECT_EQ(m.unsaved()[0].id, running.id);
    EXPECT_EQ(m.unsaved()[0].durationSec, 42.5);
    EXPECT_EQ(m.unsaved()[0].turns, turns);

    clear(h);
    bool done = false;
    leftovers(m, done);
    EXPECT_TRUE(done);
    EXPECT_TRUE(h.media->asked.isEmpty());
    EXPECT_EQ(steps(h), (QStringList{
                            QStringLiteral("phase: saving(0)"),
                            QStringLiteral("api: begin A"),
                            QStringLiteral("upload: ") + running.id +
                                QStringLiteral(".mp4 to http://127.0.0.1:9/upload/1"),
                            QStringLiteral("api: ready A M1"),
                            QStringLiteral("log: saved: meeting M1"),
                            QStringLiteral("phase: saved(M1, 42.5)"),
                            QStringLiteral("phase: idle"),
                        }));
    ASSERT_EQ(h.service->beginRequests.size(), 1u);
    EXPECT_EQ(h.service->beginRequests[0].durationSec, 42.5);
    EXPECT_EQ(h.service->beginRequests[0].turns, turns);
    ASSERT_TRUE(m.store().get(running.id));
    const Recording saved = *m.store().get(running.id);
    EXPECT_EQ(saved.status, Recording::Status::saved);
    EXPECT_EQ(saved.durationSec, 42.5);
    EXPECT_EQ(saved.turns, turns);
}

// The service confirmed the upload but the store could not take the saved mark: the recording is
// known as saved for the rest of the run. A retry or the leftover pass asks nothing of the service
// (so a refused upload can never cancel the confirmed meeting), it is listed among the saved ones,
// and its mark is written once the store takes writes again.
TEST(ModelSaving, AMeetingConfirmedInThisRunIsNeitherSavedNorCancelledAgain) {
    for (const bool retry : {true, false}) {
        SCOPED_TRACE(retry ? "retry" : "leftover pass");
        ModelHarness h;
        Model &m = ready(h);
        stored(h, QStringLiteral("R1"), Recording::Status::failed, earlier);
        largeRecord(h, QStringLiteral("R1"));
        h.uploads->hold = true;
        m.retry(QStringLiteral("R1"));
        {
            const WritesRefused refused;
            h.uploads->release();
            ModelHarness::settle();
        }
        EXPECT_EQ(serviceCalls(h), (QStringList{QStringLiteral("begin A"), QStringLiteral("ready A M1")}));
        EXPECT_EQ(m.phase(), Phase::saved(QStringLiteral("M1"), 60));
        ASSERT_TRUE(m.store().get(QStringLiteral("R1")));
        EXPECT_NE(m.store().get(QStringLiteral("R1"))->status, Recording::Status::saved);
        EXPECT_TRUE(QFile::exists(videoOf(h, QStringLiteral("R1"))));
        h.uploads->hold = false;
        h.clock->advance(60);
        clear(h);
        h.uploads->results = {SaveError::notUploaded};
        {
            const WritesRefused refused;
            if (retry) {
                m.retry(QStringLiteral("R1"));
            } else {
                bool done = false;
                leftovers(m, done);
                EXPECT_TRUE(done);
            }
            ModelHarness::settle();
        }
        EXPECT_EQ(steps(h), retry ? (QStringList{QStringLiteral("phase: saving(0)"),
                                                 QStringLiteral("log: saved: meeting M1"),
                                                 QStringLiteral("phase: saved(M1, 60)")})
                                  : QStringList());
        EXPECT_TRUE(h.journal.with(QStringLiteral("api: cancel")).isEmpty());
        EXPECT_TRUE(m.unsaved().empty());
        ASSERT_EQ(m.recent().size(), 1u);
        EXPECT_EQ(m.recent()[0].id, QStringLiteral("R1"));
        EXPECT_EQ(m.recent()[0].begun->meetingId, QStringLiteral("M1"));
        EXPECT_NE(m.store().get(QStringLiteral("R1"))->status, Recording::Status::saved);

        // The store takes writes again: the next look at the recordings writes the mark.
        m.retry(QStringLiteral("R1"));
        const std::optional<Recording> after = m.store().get(QStringLiteral("R1"));
        ASSERT_TRUE(after);
        EXPECT_EQ(after->status, Recording::Status::saved);
        EXPECT_EQ(after->begun->meetingId, QStringLiteral("M1"));
        EXPECT_EQ(after->begun->uploadUrl, QStringLiteral("http://127.0.0.1:9/upload/1"));
        EXPECT_FALSE(QFile::exists(videoOf(h, QStringLiteral("R1"))));
        EXPECT_TRUE(h.journal.with(QStringLiteral("api: cancel")).isEmpty());
        EXPECT_TRUE(h.journal.with(QStringLiteral("upload: ")).isEmpty());
    }
}

// A registration given up (cancelled) in this run whose record the store could not clear is never
// used again: the next save registers the recording anew instead of uploading to the cancelled
// meeting, whether the registration was stored by an earlier run or made in this one.
TEST(ModelSaving, ARegistrationCancelledInThisRunIsNotUsedAgain) {
    for (const bool earlierRun : {true, false}) {
        SCOPED_TRACE(earlierRun ? "stored by an earlier run" : "made in this run");
        ModelHarness h;
        Model &m = ready(h);
        stored(h, QStringLiteral("R1"), Recording::Status::failed, earlier);
        largeRecord(h, QStringLiteral("R1"));
        if (earlierRun)
            m.store().update(QStringLiteral("R1"), [&h](Recording &r) {
                r.begun = Begun{QStringLiteral("M0"), QStringLiteral("https://upload.example/M0"),
                                h.clock->now().addingSeconds(-100)};
            });
        const QString first = earlierRun ? QStringLiteral("M0") : QStringLiteral("M1");
        h.uploads->hold = true;
        h.uploads->results = {SaveError::notUploaded};
        m.retry(QStringLiteral("R1"));
        ASSERT_EQ(h.uploads->waiting(), 1);
        {
            const WritesRefused refused;
            h.uploads->release();
            ModelHarness::settle();
        }
        EXPECT_EQ(m.phase(), Phase::failed(QStringLiteral("R1"), SaveError::notUploaded));
        EXPECT_EQ(h.journal.with(QStringLiteral("api: cancel ")), QStringList{QStringLiteral("A ") + first});
        ASSERT_TRUE(m.store().get(QStringLiteral("R1"))->begun);
        EXPECT_EQ(m.store().get(QStringLiteral("R1"))->begun->meetingId, first);

        h.uploads->hold = false;
        clear(h);
        h.clock->advance(10);
        m.retry(QStringLiteral("R1"));
        const QString next = earlierRun ? QStringLiteral("M1") : QStringLiteral("M2");
        EXPECT_EQ(serviceCalls(h),
                  (QStringList{QStringLiteral("begin A"), QStringLiteral("ready A ") + next}));
        EXPECT_EQ(h.journal.with(QStringLiteral("upload: ")),
                  QStringList{QStringLiteral("R1.mp4 to http://127.0.0.1:9/upload/") + next.mid(1)});
        EXPECT_EQ(m.phase(), Phase::saved(next, 60));
        EXPECT_EQ(m.store().get(QStringLiteral("R1"))->begun->meetingId, next);
    }
}

// ---- records the disk does not take

// A crash's leftover found at launch while the disk takes no write: nothing is registered before its
// record can say "saving", the log says why, and the recording waits unsaved, its record as it was.
// Once the disk takes writes again, a retry or the leftover pass registers and uploads it once.
TEST(ModelSaving, ALeftoverWhoseRecordCannotBeWrittenIsRegisteredOnlyOnceThereIsRoom) {
    for (const bool retry : {true, false}) {
        SCOPED_TRACE(retry ? "retry" : "leftover pass");
        ModelHarness h;
        h.settings.setScreenChecked(true);
        h.settings.setLoginItemSet(true);
        h.signIn->add(QStringLiteral("A"), ModelHarness::profile(QStringLiteral("A")));
        stored(h, QStringLiteral("CUT"), Recording::Status::recording, earlier);
        h.media->durations[QDir(h.recordingsFolder()).filePath(QStringLiteral("CUT.mp4"))] = 25.0;
        {
            const WritesRefused refused;
            h.launch();
        }
        Model &m = h.model();
        EXPECT_TRUE(h.journal.with(QStringLiteral("api: begin")).isEmpty());
        EXPECT_TRUE(h.journal.with(QStringLiteral("upload: ")).isEmpty());
        EXPECT_EQ(
            saveLines(h),
            (QStringList{QStringLiteral("save: the record of CUT cannot be written: the disk refused it"),
                         QStringLiteral("save failed: failed")}));
        EXPECT_EQ(m.phase(), Phase::failed(QStringLiteral("CUT"), SaveError::failed));
        EXPECT_EQ(m.store().get(QStringLiteral("CUT"))->status, Recording::Status::recording);
        EXPECT_EQ(m.unsaved().size(), 1u);

        clear(h);
        if (retry) {
            m.retry(QStringLiteral("CUT"));
        } else {
            bool done = false;
            leftovers(m, done);
            EXPECT_TRUE(done);
        }
        EXPECT_EQ(serviceCalls(h), (QStringList{QStringLiteral("begin A"), QStringLiteral("ready A M1")}));
        ASSERT_EQ(h.service->beginRequests.size(), 1u);
        EXPECT_EQ(h.service->beginRequests[0].durationSec, 25.0);
        EXPECT_EQ(h.journal.with(QStringLiteral("upload: ")).size(), 1);
        const std::optional<Recording> saved = m.store().get(QStringLiteral("CUT"));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->status, Recording::Status::saved);
        EXPECT_EQ(saved->durationSec, 25.0);
        EXPECT_EQ(saved->begun->meetingId, QStringLiteral("M1"));
    }
}

// A registration whose record cannot note it is cancelled before anything is uploaded, and the save
// fails saying why; whichever save came first (a stop's, a retry), the next one, the disk taking
// writes again (a retry, the leftover pass), registers the recording anew and never cancels the
// given-up registration twice, also when the video turned out to be gone.
TEST(ModelSaving, ARegistrationTheRecordCannotNoteIsCancelledBeforeTheUpload) {
    enum class Next { retry, leftoverPass, videoGone };
    const struct {
        const char *name;
        bool stop; // the first save is a stop's, else a retry's
        Next next;
    } cases[] = {
        {"stop, then a retry", true, Next::retry},
        {"stop, then the leftover pass", true, Next::leftoverPass},
        {"retry, then a retry", false, Next::retry},
        {"retry, then a retry without the video", false, Next::videoGone},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        Model &m = ready(h);
        QString id = QStringLiteral("R1");
        if (c.stop)
            id = recordWithVideo(h).id;
        else
            stored(h, id, Recording::Status::failed, earlier);
        largeRecord(h, id);
        h.service->held.insert(QStringLiteral("begin"));
        if (c.stop)
            m.stopAndSave(QStringLiteral("Stop and save"));
        else
            m.retry(id);
        ASSERT_EQ(h.service->waiting(), QStringList{QStringLiteral("begin A")});
        EXPECT_EQ(m.store().get(id)->status, Recording::Status::saving);
        {
            const WritesRefused refused;
            h.service->release();
            ModelHarness::settle();
        }
        h.service->held.clear();
        EXPECT_EQ(serviceCalls(h), (QStringList{QStringLiteral("begin A"), QStringLiteral("cancel A M1")}));
        EXPECT_TRUE(h.journal.with(QStringLiteral("upload: ")).isEmpty());
        EXPECT_EQ(saveLines(h), (QStringList{QStringLiteral("save: the record of ") + id +
                                                 QStringLiteral(" cannot be written: the disk refused it; "
                                                                "its registration is cancelled"),
                                             QStringLiteral("save failed: failed")}));
        EXPECT_EQ(m.phase(), Phase::failed(id, SaveError::failed));
        EXPECT_FALSE(m.store().get(id)->begun);

        clear(h);
        h.clock->advance(10);
        if (c.next == Next::videoGone) {
            ASSERT_TRUE(QFile::remove(videoOf(h, id)));
            m.retry(id);
            EXPECT_TRUE(serviceCalls(h).isEmpty());
            EXPECT_FALSE(m.store().get(id));
            EXPECT_EQ(m.phase(), Phase::idle());
            continue;
        }
        if (c.next == Next::retry) {
            m.retry(id);
        } else {
            bool done = false;
            leftovers(m, done);
            EXPECT_TRUE(done);
        }
        EXPECT_EQ(serviceCalls(h), (QStringList{QStringLiteral("begin A"), QStringLiteral("ready A M2")}));
        EXPECT_EQ(h.journal.with(QStringLiteral("upload: ")),
                  QStringList{id + QStringLiteral(".mp4 to http://127.0.0.1:9/upload/2")});
        EXPECT_EQ(m.store().get(id)->status, Recording::Status::saved);
        EXPECT_EQ(m.store().get(id)->begun->meetingId, QStringLiteral("M2"));
    }
}

// The service confirmed a save whose saved mark the disk refuses: the log says so, and the mark is
// written at the first clock tick that finds the disk taking it, without asking the service anything.
TEST(ModelSaving, ASavedMarkTheDiskRefusedIsLoggedAndWrittenOnceTheDiskTakesIt) {
    ModelHarness h;
    Model &m = ready(h);
    stored(h, QStringLiteral("R1"), Recording::Status::failed, earlier);
    largeRecord(h, QStringLiteral("R1"));
    h.uploads->hold = true;
    m.retry(QStringLiteral("R1"));
    {
        const WritesRefused refused;
        h.uploads->release();
        ModelHarness::settle();
        h.tick(3);
    }
    EXPECT_EQ(h.journal.with(QStringLiteral("api: begin")).size(), 1);
    EXPECT_EQ(h.journal.with(QStringLiteral("api: ready ")), QStringList{QStringLiteral("A M1")});
    EXPECT_EQ(saveLines(h), (QStringList{QStringLiteral("save: the saved mark of R1 cannot be written: the "
                                                        "disk refused it"),
                                         QStringLiteral("saved: meeting M1")}));
    EXPECT_EQ(m.phase(), Phase::saved(QStringLiteral("M1"), 60));
    EXPECT_NE(m.store().get(QStringLiteral("R1"))->status, Recording::Status::saved);
    EXPECT_TRUE(QFile::exists(videoOf(h, QStringLiteral("R1"))));

    clear(h);
    h.tick();
    const std::optional<Recording> after = m.store().get(QStringLiteral("R1"));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, Recording::Status::saved);
    EXPECT_EQ(after->begun->meetingId, QStringLiteral("M1"));
    EXPECT_FALSE(QFile::exists(videoOf(h, QStringLiteral("R1"))));
    EXPECT_EQ(saveLines(h), QStringList{QStringLiteral("save: the saved mark of R1 is written")});
    for (const QString &asked : {QStringLiteral("api: begin"), QStringLiteral("api: ready"),
                                 QStringLiteral("api: cancel"), QStringLiteral("upload: ")})
        EXPECT_TRUE(h.journal.with(asked).isEmpty()) << asked.toStdString();
    // Written once: later ticks leave it alone.
    clear(h);
    h.tick(2);
    EXPECT_TRUE(saveLines(h).isEmpty());
}

// No turn outlives the recording's file: the turns a capture ends with are cut at its length when
// its record is stored, and a crash's leftover's turns at the length its file is measured to hold,
// in the record as in the registration.
TEST(ModelSaving, TurnsEndWhereTheFileDoes) {
    const std::vector<Turn> turns{Turn{2.0, 10.0, Side::host}, Turn{25.0, 35.0, Side::guests},
                                  Turn{31.0, 33.0, Side::host}};
    const std::vector<Turn> cut{Turn{2.0, 10.0, Side::host}, Turn{25.0, 30.0, Side::guests}};
    for (const bool leftover : {false, true}) {
        SCOPED_TRACE(leftover ? "a crash's leftover" : "a stop");
        ModelHarness h;
        Model &m = ready(h);
        QString id;
        bool done = false;
        h.uploads->hold = true;
        if (leftover) {
            id = stored(h, QStringLiteral("CUT"), Recording::Status::recording, earlier).id;
            m.store().update(id, [&turns](Recording &r) { r.turns = turns; });
            h.media->durations[videoOf(h, id)] = 30.0;
            leftovers(m, done);
        } else {
            h.captures->holdEnd = true;
            const Running running = recordWithVideo(h);
            id = running.id;
            m.stopAndSave(QStringLiteral("Stop and save"));
            running.capture->endGate.resolve(ICapture::Result{30.0, turns});
            ModelHarness::settle();
        }
        // Stored before the upload, and registered so.
        ASSERT_EQ(h.uploads->waiting(), 1);
        EXPECT_EQ(m.store().get(id)->durationSec, 30.0);
        EXPECT_EQ(m.store().get(id)->turns, cut);
        ASSERT_EQ(h.service->beginRequests.size(), 1u);
        EXPECT_EQ(h.service->beginRequests[0].turns, cut);
        h.uploads->release();
        ModelHarness::settle();
        EXPECT_EQ(done, leftover);
        EXPECT_EQ(m.store().get(id)->status, Recording::Status::saved);
        EXPECT_EQ(m.store().get(id)->turns, cut);
    }
}

// ---- quit while a capture is still ending

// Quit while a discard or a stop still ends its capture waits for that end: the discarded file is
// gone, the stopped recording kept for the next launch (its upload is not waited for). A discard's
// record is deleted at once, so a launch after a crash meanwhile finds nothing to upload.
TEST(ModelSaving, QuitWaitsForADiscardOrAStopStillEnding) {
    for (const bool discard : {true, false}) {
        SCOPED_TRACE(discard ? "discard" : "stop");
        ModelHarness h;
        Model &m = ready(h);
        h.captures->holdEnd = true;
        const Running running = recordWithVideo(h);
        h.uploads->hold = true;
        if (discard) {
            m.discard();
            EXPECT_FALSE(RecordingStore(h.recordingsFolder()).get(running.id));
        } else {
            m.stopAndSave(QStringLiteral("Stop and save"));
        }
        bool done = false;
        finish(m, done);
        ModelHarness::settle();
        EXPECT_FALSE(done);
        running.capture->endGate.resolve(ICapture::Result{42.0, {}});
        ModelHarness::settle();
        EXPECT_TRUE(done);
        const std::optional<Recording> kept = RecordingStore(h.recordingsFolder()).get(running.id);
        if (discard) {
            EXPECT_FALSE(kept);
            EXPECT_FALSE(QFile::exists(videoOf(h, running.id)));
            EXPECT_EQ(m.phase(), Phase::idle());
        } else {
            // Cut off during its upload, the next launch saves it again.
            EXPECT_EQ(h.uploads->waiting(), 1);
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->status, Recording::Status::saving);
            EXPECT_EQ(kept->durationSec, 42.0);
        }
    }
}

TEST(ModelSaving, QuitWithNothingEndingReturnsAtOnce) {
    ModelHarness h;
    Model &m = ready(h);
    bool done = false;
    finish(m, done);
    EXPECT_TRUE(done);
    EXPECT_TRUE(h.logLines.isEmpty());
}

} // namespace
} // namespace kalto
