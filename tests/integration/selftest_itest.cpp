// The kalto-recorder program's self-test on the real screen (x-harness.sh) and a private PulseAudio
// daemon: the listing of the test windows, recordings of a display and of a browser-like window
// read back from their files, and a test without an X server. The program runs as a child with
// folders of its own, so that what it leaves behind (a log, a lock) shows.
#include "integration/PulseDaemon.h"
#include "integration/ScreenTestSupport.h"

#include "platform/linux/FfmpegMovie.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <utility>

#include <gtest/gtest.h>

using namespace kalto;
using namespace kalto::test;

namespace {

struct Outcome {
    int exitCode = -1;
    QStringList lines;
    QList<qint64> times; // when each line came, in ms after the start
};

class SelfTestLive : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        ASSERT_TRUE(home.isValid());
        daemon = PulseDaemon::start();
        ASSERT_TRUE(daemon);
    }

    // Runs the program with `arguments` to its end, noting each line of its output as it comes;
    // `meanwhile` is called once, two seconds after the start.
    Outcome run(const QStringList &arguments, bool withDisplay = true, std::function<void()> meanwhile = {}) {
        QStringList extra = {QStringLiteral("XDG_STATE_HOME=") + home.filePath(QStringLiteral("state")),
                             QStringLiteral("XDG_CONFIG_HOME=") + home.filePath(QStringLiteral("config")),
                             QStringLiteral("XDG_DATA_HOME=") + home.filePath(QStringLiteral("data")),
                             QStringLiteral("QT_QPA_PLATFORM=offscreen")};
        QProcessEnvironment environment = daemon->environment(extra);
        if (!withDisplay) {
            // As on a machine with no display at all: nothing tells Qt which platform to use.
            environment.remove(QStringLiteral("DISPLAY"));
            environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
            environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        }
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(home.path());
        program.setProcessChannelMode(QProcess::SeparateChannels);
        program.setReadChannel(QProcess::StandardOutput);
        QElapsedTimer clock;
        clock.start();
        program.start(QStringLiteral(KALTO_APP_PROGRAM), arguments);
        Outcome outcome;
        if (!program.waitForStarted(10000))
            return outcome;
        const auto take = [&] {
            while (program.canReadLine()) {
                outcome.lines << QString::fromUtf8(program.readLine()).chopped(1);
                outcome.times << clock.elapsed();
            }
        };
        while (program.state() != QProcess::NotRunning && clock.elapsed() < 60000) {
            program.waitForReadyRead(50);
            take();
            if (meanwhile && clock.elapsed() >= 2000)
                std::exchange(meanwhile, {})();
        }
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
            return outcome;
        }
        take();
        const QByteArray rest = program.readAll();
        if (!rest.isEmpty())
            outcome.lines << QString::fromUtf8(rest); // a line without its line feed
        std::fprintf(stderr, "%s", program.readAllStandardError().constData());
        outcome.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
        return outcome;
    }

    // The self-test writes no log (no state folder at all) and no one holds the app's bus name.
    void expectNoTraces() {
        EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("state/Kalto Recorder"))));
    }

    // Something plays on the output from now on, so that its monitor is awake when the test begins.
    void wakeTheOutput() {
        player = daemon->spawn(QStringLiteral("pacat"),
                               {QStringLiteral("--playback"), QStringLiteral("--device=speakers"),
                                QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                                QStringLiteral("--channels=1"), QStringLiteral("--raw"),
                                QStringLiteral("/dev/zero")});
        ASSERT_TRUE(player);
        waitUntil([] { return false; }, 2500);
    }

    void TearDown() override {
        if (player) {
            player->kill();
            player->waitForFinished(5000);
        }
    }

    QTemporaryDir home;
    std::unique_ptr<PulseDaemon> daemon;
    std::unique_ptr<QProcess> player;
};

// Whether someone owns the app's name on the session bus: the running app would.
std::optional<bool> appNameOwned() {
    QProcess ask;
    ask.start(QStringLiteral("dbus-send"),
              {QStringLiteral("--session"), QStringLiteral("--print-reply"),
               QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
               QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
               QStringLiteral("string:" KALTO_BUNDLE_ID)});
    if (!ask.waitForFinished(10000) || ask.exitCode() != 0)
        return std::nullopt;
    const QByteArray reply = ask.readAllStandardOutput();
    if (reply.contains("boolean true"))
        return true;
    if (reply.contains("boolean false"))
        return false;
    return std::nullopt;
}

// "recorded 6.02s, turns: [...]": the seconds.
std::optional<double> recordedSeconds(const QString &line) {
    static const QRegularExpression form(QStringLiteral(R"(^recorded (\d+\.\d+)s, turns: \[.*\]$)"));
    const QRegularExpressionMatch match = form.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toDouble();
}

} // namespace

TEST_F(SelfTestLive, ListsTheTestWindowsThatHaveATitle) {
    ASSERT_TRUE(haveDisplay()) << "run under x-harness.sh";
    TestWindow browser =
        openWindow({QStringLiteral("--title"), QStringLiteral("Meet - abc-defg-hij - Chromium"),
                    QStringLiteral("--class"), QStringLiteral("chromium,Chromium"), QStringLiteral("--size"),
                    QStringLiteral("800x600")});
    TestWindow plain =
        openWindow({QStringLiteral("--title"), QStringLiteral("Notes"), QStringLiteral("--size"),
                    QStringLiteral("400x300"), QStringLiteral("--pos"), QStringLiteral("900,100")});
    TestWindow untitled =
        openWindow({QStringLiteral("--title"), QString(), QStringLiteral("--size"), QStringLiteral("330x210"),
                    QStringLiteral("--pos"), QStringLiteral("900,500")});
    ASSERT_TRUE(browser.id && plain.id && untitled.id);

    const Outcome outcome = run({QStringLiteral("--list-windows")});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_TRUE(outcome.lines.contains(
        QStringLiteral("org.chromium.Chromium\t800\u00D7600\tMeet - abc-defg-hij - Chromium")))
        << outcome.lines.join(u'\n').toStdString();
    EXPECT_TRUE(outcome.lines.contains(QStringLiteral("?\t400\u00D7300\tNotes")))
        << outcome.lines.join(u'\n').toStdString();
    for (const QString &line : outcome.lines) {
        EXPECT_EQ(line.count(u'\t'), 2) << line.toStdString();
        EXPECT_FALSE(line.endsWith(u'\t')) << "a window without a title is listed";
    }
    expectNoTraces();
}

TEST_F(SelfTestLive, RecordsTheScreenWithATestWindowForSixSeconds) {
    ASSERT_TRUE(haveDisplay()) << "run under x-harness.sh";
    TestWindow moving =
        openWindow({QStringLiteral("--animate"), QStringLiteral("--size"), QStringLiteral("800x600"),
                    QStringLiteral("--pos"), QStringLiteral("100,100")});
    ASSERT_NE(moving.id, 0u);
    wakeTheOutput();

    // While it records, the app's name on the session bus stays free: the self-test is no instance.
    std::optional<bool> owned;
    const Outcome outcome =
        run({QStringLiteral("--self-test"), QStringLiteral("6"), QStringLiteral("out.mp4")}, true,
            [&] { owned = appNameOwned(); });
    EXPECT_EQ(owned, false);
    const QString joined = outcome.lines.join(u'\n');
    EXPECT_EQ(outcome.exitCode, 0) << joined.toStdString();
    // A display target: no target line; the capture's result, then the file's.
    ASSERT_EQ(outcome.lines.size(), 2) << joined.toStdString();
    const std::optional<double> seconds = recordedSeconds(outcome.lines[0]);
    ASSERT_TRUE(seconds) << joined.toStdString();
    EXPECT_GT(*seconds, 4.0);
    EXPECT_LT(*seconds, 7.5);

    const QString file = home.filePath(QStringLiteral("out.mp4"));
    const std::optional<MovieInfo> info = FfmpegMovieReader().read(file);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->tracks.size(), 2);
    EXPECT_EQ(info->tracks[0].kind, MovieTrack::Kind::video);
    EXPECT_EQ(outcome.lines[1], QStringLiteral("file: ") + QString::number(info->duration, 'f', 1) +
                                    QStringLiteral(" s, 2 tracks"));
    expectNoTraces();
}

TEST_F(SelfTestLive, SwitchesABrowserWindowCaptureToTheScreenAndBack) {
    ASSERT_TRUE(haveDisplay()) << "run under x-harness.sh";
    TestWindow browser =
        openWindow({QStringLiteral("--title"), QStringLiteral("Meet - abc-defg-hij - Chromium"),
                    QStringLiteral("--class"), QStringLiteral("chromium,Chromium"), QStringLiteral("--size"),
                    QStringLiteral("800x600"), QStringLiteral("--animate")});
    ASSERT_NE(browser.id, 0u);
    wakeTheOutput();

    const Outcome outcome =
        run({QStringLiteral("--self-test"), QStringLiteral("6"), QStringLiteral("call.mp4"),
             QStringLiteral("--browser"), QStringLiteral("--switch")});
    const QString joined = outcome.lines.join(u'\n');
    EXPECT_EQ(outcome.exitCode, 0) << joined.toStdString();
    ASSERT_EQ(outcome.lines.size(), 5) << joined.toStdString();
    EXPECT_EQ(outcome.lines[0], QStringLiteral("window: Chromium 800\u00D7600"));
    EXPECT_EQ(outcome.lines[1], QStringLiteral("switched to the screen"));
    EXPECT_EQ(outcome.lines[2], QStringLiteral("switched back"));
    EXPECT_TRUE(recordedSeconds(outcome.lines[3])) << joined.toStdString();
    // A third of the length apart, plus the time the second re-aim takes.
    EXPECT_GE(outcome.times[2] - outcome.times[1], 1900);
    EXPECT_LT(outcome.times[2] - outcome.times[1], 4000);
    EXPECT_TRUE(outcome.lines[4].endsWith(QStringLiteral(" s, 2 tracks"))) << outcome.lines[4].toStdString();
    expectNoTraces();
}

TEST_F(SelfTestLive, WithoutAnXServerTheTestFails) {
    const Outcome outcome =
        run({QStringLiteral("--self-test"), QStringLiteral("2"), QStringLiteral("none.mp4")}, false);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.lines, QStringList{QStringLiteral("self-test failed: failed")});
    expectNoTraces();
}
