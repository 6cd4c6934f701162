// The app end to end in a private desktop session (run under session.sh): the real program, the
// stand-in service as its service, a simulated call, the panel and browser stand-ins.
#include "E2e.h"
#include "Road.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

using namespace kalto::e2e;

namespace {

// One fragment of the recording file: what a killed recording may lose at most.
constexpr double fragmentSec = 10.0;
constexpr int stepMs = 60000;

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

    // Asks the app to quit as the desktop does at logout; it ends by itself, cleanly.
    static void quits(App &app) {
        app.kill(SIGTERM);
        const std::optional<int> code = app.waitForEnd(stepMs);
        EXPECT_EQ(code, 0) << app.output().toStdString();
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

TEST_F(EndToEnd, MainRoadACallIsRecordedStoppedAfterTheQuietTimeUploadedAndConfirmed) {
    const RoadFacts facts = mainRoad(session, {}, [this](const QString &line) { say(line); });
    ASSERT_TRUE(facts.problem.isEmpty()) << facts.problem.toStdString() << "\n"
                                         << facts.appOutput.toStdString();
    // An orderly quit once done.
    EXPECT_EQ(facts.exitCode, 0) << facts.appOutput.toStdString();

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

TEST_F(EndToEnd, ServiceOfflineAtTheEndOfACallKeepsItUnsavedAndRetryFromTheMenuSavesIt) {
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

    // Back online, the menu's row saves it.
    ASSERT_TRUE(setServiceOnline(session, true));
    ASSERT_TRUE(clickTray(session, row)) << trayMenu(session).join(u'|').toStdString();
    ASSERT_TRUE(savedOne());
    EXPECT_TRUE(log.waitFor(QStringLiteral("saved: meeting "), stepMs));
    EXPECT_TRUE(waitUntil([&] { return !trayMenu(session).contains(notSaved); }, stepMs));
    const Held saved = held(session, *service).front();
    ASSERT_FALSE(saved.file.isEmpty());
    EXPECT_EQ(movieFacts(saved.file).sha256, saved.uploadedSha256);
    quits(app);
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

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
