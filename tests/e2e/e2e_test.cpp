// The app end to end in a private desktop session (run under session.sh): the real program, the
// stand-in service as its service, a simulated call, the panel and browser stand-ins.
#include "E2e.h"
#include "Road.h"
#include "support/SmallDisk.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

using namespace kalto::e2e;

namespace {

// One fragment of the recording file: what a killed recording may lose at most.
constexpr double fragmentSec = 10.0;
constexpr int stepMs = 60000;

// The resident memory of a process, in KiB; 0 when it cannot be read.
qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        QString problem;
        session = Session::fromEnvironment(&problem);
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        service = std::make_unique<StandIn>(session.service);
    }
    void TearDown() override {
        if (!HasFailure())
            return;
        std::printf("---- the app's log\n%s\n---- the service received\n%s\n---- the tray menu\n%s\n",
                    qPrintable(AppLog(session.logPath()).lines().join(u'\n')),
                    qPrintable(service->requestLines().join(u'\n')),
                    qPrintable(trayMenu(session).join(u'\n')));
    }
    void say(const QString &line) { std::printf("e2e: %s\n", qPrintable(line)); }

    // Launches the app, signs it in and starts a call; starts `recording` when the app records.
    void recordACall(App &app, AppLog &log, Call &call, QElapsedTimer &recording) {
        EXPECT_TRUE(app.start());
        EXPECT_TRUE(log.waitFor(QStringLiteral("launched"), stepMs));
        const QString problem = signIn(session, *service, stepMs);
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        EXPECT_TRUE(call.start());
        EXPECT_TRUE(log.waitFor(QStringLiteral("call: started"), stepMs));
        const std::optional<QString> began = log.waitFor(QStringLiteral("recording: "), stepMs);
        EXPECT_TRUE(began);
        recording.start();
    }

    // Asks the app to quit as the desktop does at logout; it ends by itself, cleanly, and it
    // printed nothing over its whole run. Qt's own messages go to its log: none is there either.
    void quits(App &app) {
        app.kill(SIGTERM);
        const std::optional<int> code = app.waitForEnd(stepMs);
        const QByteArray printed = app.output();
        EXPECT_EQ(code, 0) << printed.toStdString();
        EXPECT_EQ(printed.toStdString(), "");
        EXPECT_EQ(qtMessages(AppLog(session.logPath()).messages()).join(u'\n').toStdString(), "");
    }

    // Waits until the service holds one recording, uploaded, confirmed and kept as a file.
    bool savedOne() {
        return waitUntil(
            [&] {
                const std::vector<Held> all = held(session, *service);
                return all.size() == 1 && all.front().uploaded && all.front().ready &&
                       !all.front().file.isEmpty();
            },
            stepMs);
    }

    Session session;
    std::unique_ptr<StandIn> service;
};

// The record file as JSON; an empty object when it cannot be read as one.
QJsonObject recordFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

TEST_F(EndToEnd, MainRoadACallIsRecordedStoppedAfterTheQuietTimeUploadedAndConfirmed) {
    const RoadFacts facts = mainRoad(session, {}, [this](const QString &line) { say(line); });
    ASSERT_TRUE(facts.problem.isEmpty()) << facts.problem.toStdString() << "\n"
                                         << facts.appOutput.toStdString();
    // An orderly quit once done, with nothing printed on the way.
    EXPECT_EQ(facts.exitCode, 0) << facts.appOutput.toStdString();
    EXPECT_EQ(facts.appOutput.toStdString(), "");
    EXPECT_EQ(qtMessages(AppLog(session.logPath()).messages()).join(u'\n').toStdString(), "");

    // The app's account of it, in order.
    const QStringList messages = AppLog(session.logPath()).messages();
    qsizetype at = 0;
    for (const QString &step :
         {QStringLiteral("launched"), QStringLiteral("call: started(zoom"), QStringLiteral("recording: "),
          QStringLiteral("call: ended"), QStringLiteral("stop: "), QStringLiteral("recorded "),
          QStringLiteral("saved: meeting ")}) {
        const auto found = std::find_if(messages.begin() + at, messages.end(),
                                        [&](const QString &m) { return m.startsWith(step); });
        ASSERT_NE(found, messages.end()) << "no \"" << step.toStdString() << "\" after line " << at;
        at = found - messages.begin() + 1;
    }
    // Stopped after the quiet time, not at once and not long after.
    const double quietSec = facts.quietSec;
    EXPECT_GE(quietSec, 4.0);
    EXPECT_LE(quietSec, 15.0);

    // The service holds an MPEG-4 file with both sides' voices, registered with both sides' turns.
    ASSERT_TRUE(facts.saved);
    EXPECT_EQ(facts.saved->contentType, QStringLiteral("video/mp4"));
    EXPECT_EQ(facts.movie.sha256, facts.saved->uploadedSha256);
    ASSERT_TRUE(facts.movie.readable);
    EXPECT_EQ(facts.movie.rate, 48000);
    EXPECT_GT(facts.movie.pictures, 0);
    EXPECT_TRUE(heard(facts.movie.hostLevel)) << facts.movie.hostLevel;
    EXPECT_TRUE(heard(facts.movie.guestsLevel)) << facts.movie.guestsLevel;
    EXPECT_GE(facts.turns.host, 1);
    EXPECT_GE(facts.turns.guests, 1);
    EXPECT_NEAR(facts.beginDurationSec, facts.movie.durationSec, 1.0);
    EXPECT_NEAR(facts.movie.durationSec, facts.recordedSec, 3.0 + quietSec);
    // Saved: the local copy of the video is gone.
    EXPECT_TRUE(QDir(session.recordingsFolder()).entryList({QStringLiteral("*.mp4")}, QDir::Files).isEmpty());
}

// The sound server is killed 15 s into a recorded call and started again 5 s later (as a restart
// to mend a headset does); the call goes on to 80 s. The recording goes on through it into the same
// file: one recording of the whole call is saved, the 5 s without a server are silence at their
// place in the sound, the picture and the sound end together, the turns after the gap are there,
// and the only stop is the call's end.
TEST_F(EndToEnd, SoundServerRestartedDuringACallTheRecordingGoesOnWithTheGapSilent) {
    RoadOptions options;
    options.callSec = 80;
    options.during = {
        {15, QStringLiteral("the sound server was killed"),
         [] { return killSoundServer() ? QString() : QStringLiteral("it could not be killed"); }},
        {20, QStringLiteral("the sound server was started again"),
         [] { return startSoundServerAgain() ? QString() : QStringLiteral("it did not start"); }},
    };
    const RoadFacts facts = mainRoad(session, options, [this](const QString &line) { say(line); });
    ASSERT_TRUE(facts.problem.isEmpty()) << facts.problem.toStdString() << "\n"
                                         << facts.appOutput.toStdString();
    EXPECT_EQ(facts.exitCode, 0) << facts.appOutput.toStdString();
    EXPECT_EQ(qtMessages(AppLog(session.logPath()).messages()).join(u'\n').toStdString(), "");

    // What the app said, in order: the server went, came back, and the recording stopped only when
    // the call ended (the call watcher held the call while the server gave no data).
    const QStringList lines = AppLog(session.logPath()).lines();
    for (const QString &line : lines)
        if (line.contains(QStringLiteral("] capture: ")) || line.contains(QStringLiteral("] stop: ")) ||
            line.contains(QStringLiteral("] call: ")) || line.contains(QStringLiteral("] recorded ")))
            say(QStringLiteral("log: ") + line);
    const QStringList messages = AppLog(session.logPath()).messages();
    const QStringList stops = messages.filter(QRegularExpression(QStringLiteral("^stop: ")));
    EXPECT_EQ(stops.join(u'|').toStdString(), "stop: the call ended");
    EXPECT_EQ(messages.filter(QRegularExpression(QStringLiteral("^call: ended"))).size(), 1);
    auto first = [&](const QString &start) {
        const auto found = std::find_if(messages.begin(), messages.end(),
                                        [&](const QString &m) { return m.startsWith(start); });
        return found == messages.end() ? qsizetype(-1) : qsizetype(found - messages.begin());
    };
    const qsizetype went = first(QStringLiteral("capture: the sound server went away; waiting up to 10 s"));
    const qsizetype back = first(QStringLiteral("capture: the sound server is back after "));
    ASSERT_GE(went, 0);
    ASSERT_GT(back, went);
    EXPECT_LT(back, first(QStringLiteral("stop: ")));
    const QRegularExpressionMatch away =
        QRegularExpression(QStringLiteral("back after ([0-9.]+) s")).match(messages.at(back));
    const double awaySec = away.captured(1).toDouble();
    // Down for 5 s; back within a couple of seconds of the restart.
    EXPECT_GE(awaySec, 4.5);
    EXPECT_LE(awaySec, 9.0);

    // One recording of the whole call, saved once.
    ASSERT_TRUE(facts.saved);
    EXPECT_EQ(held(session, *service).size(), 1u);
    const MovieFacts &movie = facts.movie;
    ASSERT_TRUE(movie.readable);
    const double callSec = facts.recordedSec + facts.quietSec;
    say(QStringLiteral("saved %1 s of sound and %2 s of picture (%3 pictures) for a call recorded %4 s; "
                       "registered as %5 s; %6 host and %7 guests turns")
            .arg(movie.durationSec, 0, 'f', 2)
            .arg(movie.pictureSec, 0, 'f', 2)
            .arg(movie.pictures)
            .arg(callSec, 0, 'f', 1)
            .arg(facts.beginDurationSec, 0, 'f', 2)
            .arg(facts.turns.host)
            .arg(facts.turns.guests));
    EXPECT_NEAR(movie.durationSec, callSec, 3.0);
    EXPECT_NEAR(facts.beginDurationSec, movie.durationSec, 1.0);
    // The picture runs on the same clock through the gap, to the end of the call (its window closes).
    EXPECT_NEAR(movie.pictureSec, facts.recordedSec, 1.5);

    // The time without a server is silence where it happened, 15 s in: the only silence of more than
    // 3.5 s before the call ended (the call's own pauses last up to 2.4 s, as the other side's voice
    // reaches the output's monitor late; after the call's end the recording waits its quiet time).
    QStringList silences;
    std::vector<MovieFacts::Silence> inCall;
    for (const MovieFacts::Silence &quiet : movie.silences) {
        silences << QStringLiteral("%1 s from %2 s on")
                        .arg(quiet.lengthSec, 0, 'f', 1)
                        .arg(quiet.fromSec, 0, 'f', 1);
        if (quiet.fromSec < facts.recordedSec - 1.0 && quiet.lengthSec > 3.5)
            inCall.push_back(quiet);
    }
    say(QStringLiteral("silences in the sound: ") + silences.join(QStringLiteral(", ")));
    ASSERT_EQ(inCall.size(), 1u);
    const MovieFacts::Silence gap = inCall.front();
    EXPECT_GE(gap.fromSec, 13.0);
    EXPECT_LE(gap.fromSec, 16.5);
    EXPECT_GE(gap.lengthSec, 4.5);
    EXPECT_LE(gap.lengthSec, 10.0);
    EXPECT_TRUE(heard(movie.hostLevel)) << movie.hostLevel;
    EXPECT_TRUE(heard(movie.guestsLevel)) << movie.guestsLevel;

    // Both sides' turns go on after the gap, and none lies within it.
    const double gapEnd = gap.fromSec + gap.lengthSec;
    int hostAfter = 0, guestsAfter = 0;
    for (const QJsonValue &t : facts.saved->begin.value(u"turns").toArray()) {
        const QJsonObject turn = t.toObject();
        const double from = turn.value(u"from").toDouble();
        EXPECT_FALSE(from > gap.fromSec + 0.5 && from < gapEnd - 0.5)
            << "a turn starts in the silence at " << from;
        if (from >= gapEnd - 0.1)
            (turn.value(u"who").toString() == QLatin1String("host") ? hostAfter : guestsAfter) += 1;
    }
    EXPECT_GE(hostAfter, 5);
    EXPECT_GE(guestsAfter, 5);
}

TEST_F(EndToEnd, KilledWhileRecordingTheNextLaunchSavesTheLeftover) {
    AppLog log(session.logPath());
    Call call(session);
    QElapsedTimer recording;
    double recordedSec = 0;
    {
        App app(session);
        recordACall(app, log, call, recording);
        ASSERT_FALSE(HasFailure());
        // Past two whole fragments.
        waitUntil([] { return false; }, 25000);
        app.kill(SIGKILL);
        recordedSec = double(recording.elapsed()) / 1000;
        ASSERT_FALSE(app.waitForEnd(10000)); // killed: no orderly end
    }
    call.stop();
    EXPECT_TRUE(service->meetings().isEmpty());

    App next(session);
    ASSERT_TRUE(next.start());
    ASSERT_TRUE(log.waitFor(QStringLiteral("launched"), stepMs));
    ASSERT_TRUE(savedOne());
    EXPECT_TRUE(log.waitFor(QStringLiteral("saved: meeting "), stepMs));
    const Held leftover = held(session, *service).front();
    const double durationSec = leftover.begin.value(u"durationSec").toDouble();
    // Whole fragments only: at most one fragment (and the capture's start-up) short of the kill.
    EXPECT_LE(durationSec, recordedSec + 1.0);
    EXPECT_GE(durationSec, recordedSec - fragmentSec - 2.0);
    ASSERT_FALSE(leftover.file.isEmpty());
    const MovieFacts movie = movieFacts(leftover.file);
    EXPECT_TRUE(movie.readable);
    EXPECT_NEAR(movie.durationSec, durationSec, 1.0);
    quits(next);
}

TEST_F(EndToEnd,
       ServiceOfflineAtTheEndOfACallKeepsItUnsavedAnEndlessUploadReplyEndsAndRetryFromTheMenuSavesIt) {
    AppLog log(session.logPath());
    Call call(session);
    App app(session);
    QElapsedTimer recording;
    recordACall(app, log, call, recording);
    ASSERT_FALSE(HasFailure());
    waitUntil([] { return false; }, 12000);
    ASSERT_TRUE(setServiceOnline(session, false));
    call.stop();
    ASSERT_TRUE(log.waitFor(QStringLiteral("stop: "), stepMs));
    ASSERT_TRUE(log.waitFor(QStringLiteral("save failed: "), stepMs));

    // Kept unsaved: the menu offers it again, and the service holds nothing.
    const QString notSaved = text(QStringLiteral("notSavedYet"));
    const QString row = textBefore(QStringLiteral("saveRow %@ %@"));
    ASSERT_TRUE(waitUntil([&] { return trayMenu(session).contains(notSaved); }, stepMs));
    EXPECT_TRUE(held(session, *service).empty());
    EXPECT_EQ(QDir(session.recordingsFolder()).entryList({QStringLiteral("*.mp4")}, QDir::Files).size(), 1);

    // Back online, but the upload's target answers "200 OK" with a body that never ends (256 KiB
    // every 10 ms): the save ends all the same, without the app's memory growing with the reply,
    // and the menu offers the recording again.
    ASSERT_TRUE(setServiceOnline(session, true));
    const QString endless = QStringLiteral("meeting-") + QString::number(service->meetings().size() + 1);
    ASSERT_TRUE(
        service->post(QStringLiteral("/_stand-in/script"),
                      QJsonObject{{QStringLiteral("path"), QStringLiteral("/upload/") + endless},
                                  {QStringLiteral("replies"),
                                   QJsonArray{QJsonObject{{QStringLiteral("endlessChunk"), 256 * 1024},
                                                          {QStringLiteral("endlessEveryMs"), 10}}}}}));
    const qint64 before = residentKiB(app.pid());
    ASSERT_TRUE(clickTray(session, row)) << trayMenu(session).join(u'|').toStdString();
    ASSERT_TRUE(log.waitFor(QStringLiteral("save failed: "), stepMs));
    const qint64 after = residentKiB(app.pid());
    say(QStringLiteral("resident memory before and after the endless reply: %1 and %2 KiB")
            .arg(before)
            .arg(after));
    ASSERT_TRUE(waitUntil([&] { return trayMenu(session).contains(notSaved); }, stepMs));
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, 64 * 1024) << before << " KiB before, " << after << " KiB after";
    const std::vector<Held> given = held(session, *service);
    ASSERT_EQ(given.size(), 1u);
    EXPECT_EQ(given.front().meetingId, endless);
    EXPECT_TRUE(given.front().cancelled);

    // The menu's row saves it.
    ASSERT_TRUE(clickTray(session, row)) << trayMenu(session).join(u'|').toStdString();
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<Held> all = held(session, *service);
            return all.size() == 2 && all.back().uploaded && all.back().ready && !all.back().file.isEmpty();
        },
        stepMs));
    EXPECT_TRUE(log.waitFor(QStringLiteral("saved: meeting "), stepMs));
    EXPECT_TRUE(waitUntil([&] { return !trayMenu(session).contains(notSaved); }, stepMs));
    const Held saved = held(session, *service).back();
    ASSERT_FALSE(saved.file.isEmpty());
    EXPECT_EQ(movieFacts(saved.file).sha256, saved.uploadedSha256);
    quits(app);
}

// The disk fills up while the app records, with the service out of reach: what reached the disk
// stays with a record that says what it is, nothing counts as saved, and once there is room and the
// service is back the next launch saves it, once, and keeps no video behind.
TEST_F(EndToEnd, DiskFullWhileRecordingKeepsWhatWasWrittenAndALaterLaunchSavesIt) {
    const QString data = QFileInfo(session.recordingsFolder()).path();
    const kalto::test::SmallDisk disk(data, 24 * 1024 * 1024);
    if (!disk.problem.isEmpty())
        GTEST_SKIP() << "skipped: " << disk.problem.toStdString();
    say(QStringLiteral("the app's data folder is a file system of 24 MiB"));
    const QString filler = data + QStringLiteral("/filler");
    AppLog log(session.logPath());
    Call call(session);
    QElapsedTimer recording;
    double beforeFullSec = 0;
    QString id;
    {
        App app(session);
        recordACall(app, log, call, recording);
        ASSERT_FALSE(HasFailure());
        // Past two whole fragments, then the service goes away and the disk fills up.
        waitUntil([] { return false; }, 22000);
        ASSERT_TRUE(setServiceOnline(session, false));
        beforeFullSec = double(recording.elapsed()) / 1000;
        const qint64 filled = kalto::test::fillDisk(filler);
        say(QStringLiteral("the disk is full after %1 s of recording (%2 bytes of filler)")
                .arg(beforeFullSec, 0, 'f', 1)
                .arg(filled));
        ASSERT_GT(filled, 0);
        // The recording stops for the full disk, before the call ends. Whether the file's last
        // bytes still found room depends on where the writer was when the disk filled: the writer
        // fails at most once, never again for each picture.
        ASSERT_TRUE(log.waitFor(QStringLiteral("stop: the disk is full"), stepMs));
        call.stop();
        ASSERT_TRUE(log.waitFor(QStringLiteral("save failed: "), stepMs));
        EXPECT_LE(AppLog(session.logPath()).messages().filter(QStringLiteral("writer failed after ")).size(),
                  1);

        // Nothing counts as saved, and what reached the disk has a record that can be read.
        EXPECT_FALSE(
            AppLog(session.logPath()).messages().join(u'\n').contains(QStringLiteral("saved: meeting ")));
        EXPECT_TRUE(held(session, *service).empty());
        const QStringList videos =
            QDir(session.recordingsFolder()).entryList({QStringLiteral("*.mp4")}, QDir::Files);
        ASSERT_EQ(videos.size(), 1);
        id = QFileInfo(videos.front()).completeBaseName();
        const QJsonObject record =
            recordFile(session.recordingsFolder() + u'/' + id + QStringLiteral(".json"));
        EXPECT_EQ(record.value(u"id").toString(), id);
        EXPECT_NE(record.value(u"status").toString(), QStringLiteral("saved"));
        EXPECT_TRUE(movieFacts(session.recordingsFolder() + u'/' + videos.front()).readable);

        // Room again, and the service back: the app quits as at logout.
        ASSERT_TRUE(QFile::remove(filler));
        ASSERT_TRUE(setServiceOnline(session, true));
        quits(app);
    }

    App next(session);
    ASSERT_TRUE(next.start());
    ASSERT_TRUE(log.waitFor(QStringLiteral("launched"), stepMs));
    ASSERT_TRUE(savedOne());
    EXPECT_TRUE(log.waitFor(QStringLiteral("saved: meeting "), stepMs));
    const Held saved = held(session, *service).front();
    const double durationSec = saved.begin.value(u"durationSec").toDouble();
    // What was written before the disk filled up: whole fragments, at most one short of it.
    EXPECT_LE(durationSec, beforeFullSec + fragmentSec + 1.0);
    EXPECT_GE(durationSec, beforeFullSec - fragmentSec - 2.0);
    ASSERT_FALSE(saved.file.isEmpty());
    const MovieFacts movie = movieFacts(saved.file);
    EXPECT_TRUE(movie.readable);
    EXPECT_EQ(movie.sha256, saved.uploadedSha256);
    EXPECT_NEAR(movie.durationSec, durationSec, 1.0);
    // Saved once, and no video is left behind.
    EXPECT_EQ(service->meetings().size(), 1);
    EXPECT_TRUE(QDir(session.recordingsFolder()).entryList({QStringLiteral("*.mp4")}, QDir::Files).isEmpty());
    EXPECT_EQ(recordFile(session.recordingsFolder() + u'/' + id + QStringLiteral(".json")).value(u"status"),
              QStringLiteral("saved"));
    quits(next);
}

// The disk fills to its last byte while the app records, the service in reach: the recording stops
// saying why, what its file holds (its whole fragments) is registered with no turn beyond that length,
// uploaded and confirmed, and its record says so although the disk had no byte to spare. With room
// again, a later launch finds nothing to save: the service holds the recording once.
TEST_F(EndToEnd, DiskFilledToTheLastByteSavesTheRecordingOnce) {
    const QString data = QFileInfo(session.recordingsFolder()).path();
    const kalto::test::SmallDisk disk(data, 24 * 1024 * 1024);
    if (!disk.problem.isEmpty())
        GTEST_SKIP() << "skipped: " << disk.problem.toStdString();
    say(QStringLiteral("the app's data folder is a file system of 24 MiB"));
    const QString filler = data + QStringLiteral("/filler");
    const QString folder = session.recordingsFolder();
    AppLog log(session.logPath());
    Call call(session);
    QElapsedTimer recording;
    auto count = [this](const QString &start) {
        const QStringList lines = service->requestLines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const QString &l) { return l.startsWith(start); });
    };
    const QString begins = QStringLiteral("POST /recorder/begin");
    const QString uploads = QStringLiteral("PUT /upload/");
    const QString titles = QStringLiteral("POST /recorder/titles");
    {
        App app(session);
        recordACall(app, log, call, recording);
        ASSERT_FALSE(HasFailure());
        // Past two whole fragments, then something fills the disk to its last byte.
        waitUntil([] { return false; }, 25000);
        const double filledAtSec = double(recording.elapsed()) / 1000;
        const qint64 filled = kalto::test::fillDisk(filler);
        const qint64 left = kalto::test::freeBytes(data);
        say(QStringLiteral("the disk is full after %1 s of recording: %2 bytes of filler, %3 bytes free")
                .arg(filledAtSec, 0, 'f', 1)
                .arg(filled)
                .arg(left));
        ASSERT_GT(filled, 0);
        ASSERT_EQ(left, 0);
        ASSERT_TRUE(log.waitFor(QStringLiteral("stop: "), stepMs));
        ASSERT_TRUE(log.waitFor(QStringLiteral("saved: meeting "), stepMs));
        ASSERT_TRUE(savedOne());
        call.stop();

        // The stop says what happened.
        const QStringList messages = AppLog(session.logPath()).messages();
        const QStringList stops = messages.filter(QRegularExpression(QStringLiteral("^stop: ")));
        EXPECT_EQ(stops.join(u'|').toStdString(), "stop: the disk is full");
        for (const QString &m : messages)
            if (m.startsWith(QStringLiteral("capture: ")) || m.startsWith(QStringLiteral("stop: ")) ||
                m.startsWith(QStringLiteral("writer failed")) || m.startsWith(QStringLiteral("recorded ")))
                say(QStringLiteral("log: ") + m);

        // Registered once with what the file holds, uploaded and confirmed.
        const std::vector<Held> all = held(session, *service);
        ASSERT_EQ(all.size(), 1u);
        const Held &saved = all.front();
        EXPECT_TRUE(saved.uploaded);
        EXPECT_TRUE(saved.ready);
        EXPECT_FALSE(saved.cancelled);
        ASSERT_FALSE(saved.file.isEmpty());
        const MovieFacts movie = movieFacts(saved.file);
        EXPECT_TRUE(movie.readable);
        EXPECT_EQ(movie.sha256, saved.uploadedSha256);
        // The whole fragments written before the disk filled up: at most one short of it.
        EXPECT_LE(movie.durationSec, filledAtSec + 1.0);
        EXPECT_GE(movie.durationSec, filledAtSec - fragmentSec - 2.0);

        // The record says saved, with the length the file holds, and its video is gone.
        const QStringList records = QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files);
        ASSERT_EQ(records.size(), 1);
        const QJsonObject record = recordFile(folder + u'/' + records.front());
        EXPECT_EQ(record.value(u"status").toString().toStdString(), "saved");
        EXPECT_EQ(record.value(u"begun").toObject().value(u"meetingId").toString().toStdString(),
                  saved.meetingId.toStdString());
        const double lengthSec = record.value(u"durationSec").toDouble();
        EXPECT_NEAR(lengthSec, movie.durationSec, 1.0);
        EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.mp4")}, QDir::Files).isEmpty());

        // No turn, in the registration or in the record, goes past that length.
        const QJsonArray sentTurns = saved.begin.value(u"turns").toArray();
        const QJsonArray keptTurns = record.value(u"turns").toArray();
        double lastEnd = 0;
        for (const QJsonArray &turns : {sentTurns, keptTurns})
            for (const QJsonValue &t : turns) {
                EXPECT_LT(t.toObject().value(u"from").toDouble(), lengthSec);
                EXPECT_LE(t.toObject().value(u"to").toDouble(), lengthSec);
                lastEnd = std::max(lastEnd, t.toObject().value(u"to").toDouble());
            }
        EXPECT_EQ(sentTurns, keptTurns);
        say(QStringLiteral("cut to %1 s (registered as %2 s), %3 turns, the last ending at %4 s")
                .arg(lengthSec, 0, 'f', 2)
                .arg(saved.begin.value(u"durationSec").toDouble())
                .arg(sentTurns.size())
                .arg(lastEnd, 0, 'f', 1));

        // Room again; the app quits as at logout.
        ASSERT_TRUE(QFile::remove(filler));
        quits(app);
    }

    // A later launch has nothing to save: its start-up reaches its last step (the titles of the
    // recent recordings) without registering or uploading anything.
    const auto titlesBefore = count(titles);
    App next(session);
    ASSERT_TRUE(next.start());
    ASSERT_TRUE(log.waitFor(QStringLiteral("launched"), stepMs));
    ASSERT_TRUE(waitUntil([&] { return count(titles) > titlesBefore; }, stepMs));
    say(QStringLiteral("the service saw %1 registration(s) and %2 upload(s) across both launches")
            .arg(count(begins))
            .arg(count(uploads)));
    EXPECT_EQ(count(begins), 1);
    EXPECT_EQ(count(uploads), 1);
    EXPECT_EQ(held(session, *service).size(), 1u);
    EXPECT_EQ(AppLog(session.logPath()).messages().filter(QStringLiteral("saved: meeting ")).size(), 1);
    quits(next);
}

// The app is killed mid-call, and the disk then has no byte free and no reserve (an earlier full disk
// used it up, or someone removed it). The next launch finds the leftover but cannot write its record:
// it registers nothing, and the log says why. With room again, a later launch saves it: the service
// sees one registration and one upload across both launches.
TEST_F(EndToEnd, LeftoverOnAFullDiskWithoutReserveIsRegisteredOnceAcrossLaunches) {
    const QString data = QFileInfo(session.recordingsFolder()).path();
    const kalto::test::SmallDisk disk(data, 24 * 1024 * 1024);
    if (!disk.problem.isEmpty())
        GTEST_SKIP() << "skipped: " << disk.problem.toStdString();
    say(QStringLiteral("the app's data folder is a file system of 24 MiB"));
    const QString filler = data + QStringLiteral("/filler");
    const QString folder = session.recordingsFolder();
    AppLog log(session.logPath());
    auto count = [this](const QString &start) {
        const QStringList lines = service->requestLines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const QString &l) { return l.startsWith(start); });
    };
    const QString begins = QStringLiteral("POST /recorder/begin");
    const QString uploads = QStringLiteral("PUT /upload/");
    {
        Call call(session);
        App app(session);
        QElapsedTimer recording;
        recordACall(app, log, call, recording);
        ASSERT_FALSE(HasFailure());
        // Past two whole fragments.
        waitUntil([] { return false; }, 22000);
        app.kill(SIGKILL);
        say(QStringLiteral("killed after %1 s of recording")
                .arg(double(recording.elapsed()) / 1000, 0, 'f', 1));
        ASSERT_FALSE(app.waitForEnd(10000));
    }
    EXPECT_TRUE(service->meetings().isEmpty());
    const QStringList records = QDir(folder).entryList({QStringLiteral("*.json")}, QDir::Files);
    ASSERT_EQ(records.size(), 1);
    const QString record = folder + u'/' + records.front();
    const QString id = QFileInfo(record).completeBaseName();
    EXPECT_EQ(recordFile(record).value(u"status").toString().toStdString(), "recording");

    // No reserve, and not a byte free.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/.reserve")));
    ASSERT_GT(kalto::test::fillDisk(filler), 0);
    ASSERT_EQ(kalto::test::freeBytes(data), 0);
    {
        App app(session);
        QElapsedTimer since;
        since.start();
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(log.waitFor(QStringLiteral("launched"), stepMs));
        const std::optional<QString> outcome =
            log.waitForAny({QStringLiteral("saved: meeting "), QStringLiteral("save failed: ")}, stepMs);
        ASSERT_TRUE(outcome);
        say(QStringLiteral("launch on the full disk: \"%1\" %2 s after the start; the service saw %3 "
                           "registration(s) and %4 upload(s)")
                .arg(*outcome)
                .arg(double(since.elapsed()) / 1000, 0, 'f', 1)
                .arg(count(begins))
                .arg(count(uploads)));
        const QStringList saves =
            AppLog(session.logPath()).messages().filter(QRegularExpression(QStringLiteral("^save")));
        for (const QString &line : AppLog(session.logPath()).lines().filter(QStringLiteral("] save")))
            say(QStringLiteral("log: ") + line);
        EXPECT_EQ(count(begins), 0);
        EXPECT_EQ(count(uploads), 0);
        EXPECT_TRUE(saves.contains(QStringLiteral("save: the record of ") + id +
                                   QStringLiteral(" cannot be written: the disk is full")))
            << saves.join(u'|').toStdString();
        EXPECT_EQ(recordFile(record).value(u"status").toString().toStdString(), "recording");
        // Quits while the disk is still full.
        quits(app);
    }

    ASSERT_TRUE(QFile::remove(filler));
    {
        App app(session);
        QElapsedTimer since;
        since.start();
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(log.waitFor(QStringLiteral("launched"), stepMs));
        ASSERT_TRUE(savedOne());
        const std::optional<QString> saved = log.waitFor(QStringLiteral("saved: meeting "), stepMs);
        ASSERT_TRUE(saved);
        say(QStringLiteral("launch with room: \"%1\" %2 s after the start")
                .arg(*saved)
                .arg(double(since.elapsed()) / 1000, 0, 'f', 1));
        quits(app);
    }
    say(QStringLiteral("the service saw %1 registration(s) and %2 upload(s) across both launches")
            .arg(count(begins))
            .arg(count(uploads)));
    EXPECT_EQ(count(begins), 1);
    EXPECT_EQ(count(uploads), 1);
    const std::vector<Held> all = held(session, *service);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all.front().ready);
    EXPECT_FALSE(all.front().cancelled);
    const QJsonObject saved = recordFile(record);
    EXPECT_EQ(saved.value(u"status").toString().toStdString(), "saved");
    EXPECT_EQ(saved.value(u"begun").toObject().value(u"meetingId").toString(), all.front().meetingId);
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.mp4")}, QDir::Files).isEmpty());
}

TEST_F(EndToEnd, ALaterLaunchHandsItsRequestToTheFirstAndEnds) {
    AppLog log(session.logPath());
    App first(session);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(log.waitFor(QStringLiteral("launched"), stepMs));
    const struct {
        QStringList arguments;
        QString logged;
    } cases[] = {
        {{}, QStringLiteral("from another launch: open")},
        {{QStringLiteral("kalto-recorder://home")},
         QStringLiteral("from another launch: kalto-recorder://home")},
    };
    for (const auto &c : cases) {
        App later(session);
        ASSERT_TRUE(later.start(c.arguments));
        EXPECT_EQ(later.waitForEnd(stepMs), 0) << later.output().toStdString();
        EXPECT_TRUE(log.waitFor(c.logged, stepMs)) << c.logged.toStdString();
    }
    EXPECT_TRUE(first.running());
    EXPECT_EQ(AppLog(session.logPath()).messages().count(QStringLiteral("launched")), 1);
    quits(first);
}

// A sign-in while the recording bar shows (here its preview): the browser's return brings the
// app's window forward, never the bar, which takes no focus; and the app prints nothing.
TEST_F(EndToEnd, ASignInWhileTheBarShowsPrintsNothing) {
    AppLog log(session.logPath());
    App app(session);
    ASSERT_TRUE(app.start({QStringLiteral("--preview-bar"), QStringLiteral("saved")}));
    ASSERT_TRUE(log.waitFor(QStringLiteral("launched"), stepMs));
    // The bar, untitled, carries the app's name; the home window, which has that title too, does not
    // show before the sign-in.
    ASSERT_TRUE(waitUntil([] { return windowShown(QStringLiteral("Kalto Recorder")); }, stepMs));
    const QString problem = signIn(session, *service, stepMs);
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    quits(app);
    // Nor was the bar asked for the focus (Qt would have said so in the log).
    EXPECT_TRUE(AppLog(session.logPath()).messages().filter(QStringLiteral("requestActivate")).isEmpty());
}

// Stops a process (SIGSTOP) for as long as it lives, or until resume(): the process then goes on.
class Stopped {
  public:
    explicit Stopped(qint64 pid) : pid_(pid) { stopped_ = pid_ > 0 && ::kill(pid_t(pid_), SIGSTOP) == 0; }
    ~Stopped() { resume(); }
    Stopped(const Stopped &) = delete;
    Stopped &operator=(const Stopped &) = delete;
    bool stopped() const { return stopped_; }
    void resume() {
        if (stopped_)
            ::kill(pid_t(pid_), SIGCONT);
        stopped_ = false;
    }

  private:
    qint64 pid_;
    bool stopped_ = false;
};

// Signed in, the app quits; the keyring stops answering (as one waiting on an unlock prompt does to
// its clients) and the app is launched again. While the keyring does not answer, the app does not
// take the user for signed out: no welcome window, nothing asked of the service, the account left
// in the keyring. When the keyring answers, the start-up goes on with the account, and the next
// call is recorded and saved.
TEST_F(EndToEnd, KeyringAsleepAtLaunchKeepsTheAccountAndTheNextCallIsRecorded) {
    AppLog log(session.logPath());
    const QString welcome = QStringLiteral("Kalto");
    {
        App first(session);
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(log.waitFor(QStringLiteral("launched"), stepMs));
        // Not signed in yet: the welcome window shows (and this run can see it).
        EXPECT_TRUE(waitUntil([&] { return windowShown(welcome); }, stepMs));
        const QString problem = signIn(session, *service, stepMs);
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
        quits(first);
    }
    const qint64 keyring = keyringPid();
    ASSERT_GT(keyring, 0);
    const qsizetype asked = service->requestLines().size();
    const QString open = text(QStringLiteral("openApp"));
    const QString setUp = text(QStringLiteral("finishSetUp"));

    Stopped asleep(keyring);
    ASSERT_TRUE(asleep.stopped());
    QElapsedTimer since;
    since.start();
    App app(session);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(log.waitFor(QStringLiteral("launched"), stepMs));
    // The keyring's read fails at the bus's time-out and is asked again; the start-up's wait for the
    // accounts ends at its limit and it asks again. Meanwhile no welcome window comes.
    bool welcomed = false;
    auto logged = [&](const QString &line) {
        const QStringList messages = log.messages();
        return std::any_of(messages.begin(), messages.end(),
                           [&](const QString &m) { return m.startsWith(line); });
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            welcomed = welcomed || windowShown(welcome);
            return logged(QStringLiteral("keychain: the stored accounts could not be read"));
        },
        2 * stepMs));
    const double failedAfterSec = double(since.elapsed()) / 1000;
    // Past the start-up's limit for the accounts and its next question.
    waitUntil([&] { return (welcomed = welcomed || windowShown(welcome)); }, 20000);
    say(QStringLiteral("keyring stopped: the read failed %1 s after the launch; stopped %2 s in all")
            .arg(failedAfterSec, 0, 'f', 1)
            .arg(double(since.elapsed()) / 1000, 0, 'f', 1));
    EXPECT_TRUE(logged(QStringLiteral("keychain: the keyring did not answer within")));
    EXPECT_FALSE(welcomed);
    EXPECT_EQ(service->requestLines().size(), asked) << service->requestLines().join(u'|').toStdString();
    EXPECT_FALSE(trayMenu(session).contains(open));
    EXPECT_TRUE(trayMenu(session).contains(setUp)) << trayMenu(session).join(u'|').toStdString();

    // The keyring answers again: the account is read and the start-up goes on with it.
    asleep.resume();
    QElapsedTimer resumed;
    resumed.start();
    ASSERT_TRUE(waitUntil(
        [&] {
            const QStringList lines = service->requestLines();
            return lines.indexOf(QStringLiteral("GET /recorder/me"), asked) >= asked;
        },
        stepMs))
        << service->requestLines().mid(asked).join(u'|').toStdString();
    const double seenSec = double(resumed.elapsed()) / 1000;
    ASSERT_TRUE(waitUntil([&] { return trayMenu(session).contains(open); }, stepMs))
        << trayMenu(session).join(u'|').toStdString();
    const double readySec = double(resumed.elapsed()) / 1000;
    say(QStringLiteral(
            "after the keyring answered: the account was used %1 s later, the app ready %2 s later")
            .arg(seenSec, 0, 'f', 1)
            .arg(readySec, 0, 'f', 1));
    EXPECT_FALSE(windowShown(welcome));

    // The next call is recorded and saved.
    Call call(session);
    ASSERT_TRUE(call.start());
    ASSERT_TRUE(log.waitFor(QStringLiteral("call: started"), stepMs));
    ASSERT_TRUE(log.waitFor(QStringLiteral("recording: "), stepMs));
    waitUntil([] { return false; }, 12000);
    call.stop();
    ASSERT_TRUE(log.waitFor(QStringLiteral("stop: "), stepMs));
    ASSERT_TRUE(savedOne());
    EXPECT_TRUE(log.waitFor(QStringLiteral("saved: meeting "), stepMs));
    const Held saved = held(session, *service).front();
    ASSERT_FALSE(saved.file.isEmpty());
    const MovieFacts movie = movieFacts(saved.file);
    EXPECT_TRUE(movie.readable);
    say(QStringLiteral("recorded and saved: meeting %1, %2 s of sound")
            .arg(saved.meetingId)
            .arg(movie.durationSec, 0, 'f', 1));
    quits(app);
    say(QStringLiteral("the whole run took %1 s").arg(double(since.elapsed()) / 1000, 0, 'f', 1));
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
