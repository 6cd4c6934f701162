// Permissions and the login item against the real system: an X session (x-harness.sh), a private
// PulseAudio daemon, and GLib's own reader of desktop entries.
#include "integration/PulseDaemon.h"
#include "integration/ScreenTestSupport.h"

#include "integration/LiveClock.h"
#include "unit/engine/EngineTestSupport.h"

#include "engine/calls/Targeting.h"
#include "engine/capture/Capture.h"
#include "engine/capture/ScreenAccess.h"
#include "engine/capture/ScreenCheck.h"
#include "engine/system/Autostart.h"
#include "engine/system/Permissions.h"
#include "engine/system/Settings.h"
#include "platform/SystemAccess.h"
#include "platform/linux/XcbScreenContent.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <future>

using namespace kalto;
using namespace kalto::test;

TEST(ScreenProbe, AnXServerWithItsExtensionsIsAllowed) {
    ASSERT_TRUE(haveDisplay()) << "run under x-harness.sh";
    const ScreenProbe probe = probeScreen();
    EXPECT_FALSE(probe.refusal) << probe.detail.toStdString();
    Permissions::System system;
    system.microphoneAvailable = [] { return false; };
    Permissions permissions(system);
    // The first answer may come after the probe's limit on a busy machine; it counts once it comes.
    EXPECT_TRUE(eventually([&] { return permissions.screenAllowed(); }));
}

TEST(ScreenProbe, NoXServerIsRefused) {
    EXPECT_EQ(probeScreen(":987").refusal, ScreenRefusal::noConnection);
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    const ScreenProbe probe = probeScreen();
    qputenv("DISPLAY", display);
    EXPECT_EQ(probe.refusal, ScreenRefusal::noConnection);
    EXPECT_FALSE(probe.detail.isEmpty());
}

TEST(MicrophoneProbe, NeedsAServerWithADefaultInputThatIsNoMonitor) {
    app();
    auto daemon = PulseDaemon::start();
    ASSERT_TRUE(daemon);
    EXPECT_TRUE(probeMicrophone(daemon->server()));
    // The default input is the output's monitor: no microphone.
    ASSERT_TRUE(daemon->pactl({QStringLiteral("set-default-source"), QStringLiteral("speakers.monitor")}));
    EXPECT_FALSE(probeMicrophone(daemon->server()));
    ASSERT_TRUE(daemon->pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")}));
    EXPECT_TRUE(probeMicrophone(daemon->server()));
    // No server: no, at once, and none is started.
    daemon->kill();
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(probeMicrophone(daemon->server()));
    EXPECT_LT(clock.elapsed(), 1500);
}

namespace {

// Sets an environment variable for one scope.
class EnvFor {
  public:
    EnvFor(const char *name, const QByteArray &value) : m_name(name), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~EnvFor() { qputenv(m_name, m_old); }
    EnvFor(const EnvFor &) = delete;
    EnvFor &operator=(const EnvFor &) = delete;

  private:
    const char *m_name;
    QByteArray m_old;
};

// Asks twice on a thread of its own while `pid` is paused; the two answers when they came within
// a bound far beyond the probes' limit, resuming `pid` however it went.
std::optional<std::pair<bool, bool>> askWhilePaused(pid_t pid, const std::function<bool()> &ask) {
    ::kill(pid, SIGSTOP);
    auto answers = std::async(std::launch::async, [&ask] { return std::pair{ask(), ask()}; });
    const bool inTime = answers.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    ::kill(pid, SIGCONT);
    std::pair<bool, bool> got = answers.get();
    if (!inTime)
        return std::nullopt;
    return got;
}

} // namespace

// A paused X server takes the connection and never answers: the probe gives up after its limit
// and the last answer stands.
TEST(ScreenProbe, APausedXServerLeavesTheLastAnswer) {
    QProcess server;
    const QByteArray name = startOwnXServer(server);
    ASSERT_FALSE(name.isEmpty());
    EnvFor display("DISPLAY", name);
    Permissions::System system;
    system.microphoneAvailable = [] { return false; };
    Permissions permissions(system);
    // The first answer may come after the probe's limit on a busy machine; it counts once it comes.
    ASSERT_TRUE(eventually([&] { return permissions.screenAllowed(); }));
    const auto answers =
        askWhilePaused(pid_t(server.processId()), [&] { return permissions.screenAllowed(); });
    ASSERT_TRUE(answers) << "the probe waited for the paused X server";
    EXPECT_TRUE(answers->first);
    EXPECT_TRUE(answers->second);
    server.kill();
    server.waitForFinished(5000);
}

TEST(MicrophoneProbe, ASoundServerThatHangsLeavesTheLastAnswer) {
    app();
    auto daemon = PulseDaemon::start();
    ASSERT_TRUE(daemon);
    EnvFor pulse("PULSE_SERVER", daemon->server().toUtf8());
    Permissions::System system;
    system.screenUsable = [] { return false; };
    Permissions permissions(system);
    ASSERT_TRUE(eventually([&] { return permissions.microphone() == IPermissions::Microphone::authorized; }));
    QFile pidFile(daemon->dir() + QStringLiteral("/pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
    ASSERT_GT(pid, 0);
    const auto answers =
        askWhilePaused(pid, [&] { return permissions.microphone() == IPermissions::Microphone::authorized; });
    ASSERT_TRUE(answers);
    EXPECT_TRUE(answers->first);
    EXPECT_TRUE(answers->second);
}

// A sound server that hangs is no answer, never "no": the question's own time-out ends without an
// answer, and the asking goes on past it (5 s, beyond the probe's own 2 s) with the last answer.
TEST(MicrophoneProbe, ASoundServerThatHangsPastTheProbesTimeOutIsNoAnswer) {
    app();
    auto daemon = PulseDaemon::start();
    ASSERT_TRUE(daemon);
    EXPECT_EQ(askMicrophone(daemon->server()), std::optional<bool>(true));
    QFile pidFile(daemon->dir() + QStringLiteral("/pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGSTOP);
    const std::optional<bool> paused = askMicrophone(daemon->server(), std::chrono::milliseconds(300));
    ::kill(pid, SIGCONT);
    EXPECT_EQ(paused, std::nullopt);

    EnvFor pulse("PULSE_SERVER", daemon->server().toUtf8());
    Permissions::System system;
    system.screenUsable = [] { return false; };
    Permissions permissions(system);
    ASSERT_TRUE(eventually([&] { return permissions.microphone() == IPermissions::Microphone::authorized; }));
    ::kill(pid, SIGSTOP);
    auto all = std::async(std::launch::async, [&] {
        QStringList refused;
        QElapsedTimer asking;
        asking.start();
        while (asking.elapsed() < 5000)
            if (permissions.microphone() != IPermissions::Microphone::authorized)
                refused << QString::number(asking.elapsed());
        return refused;
    });
    const bool inTime =
        all.wait_for(std::chrono::milliseconds(testkit::patienceMs)) == std::future_status::ready;
    ::kill(pid, SIGCONT);
    ASSERT_TRUE(inTime) << "the probe waited for the paused sound server";
    const QStringList refused = all.get();
    EXPECT_TRUE(refused.isEmpty()) << "refused after " << refused.join(u' ').toStdString() << " ms";
}

TEST(Autostart, TheDesktopsOwnReaderStartsTheEntrysProgram) {
    app();
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    ASSERT_FALSE(gio.isEmpty()) << "gio (libglib2.0-bin) is needed";
    QTemporaryDir dir;
    // A program in a folder whose name holds blanks, quotes, a dollar and a backslash.
    const QString folder = dir.filePath(QStringLiteral("My Apps/\"Kalto\" $HOME `x` a\\b"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/kalto recorder");
    const QString marker = dir.filePath(QStringLiteral("ran"));
    {
        QFile f(program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > '" + marker.toUtf8() + "'\n");
    }
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    Autostart item(dir.filePath(QStringLiteral("config/autostart")), program,
                   QStringLiteral("app.kalto.Recorder"));
    ASSERT_TRUE(item.setEnabled(true));
    ASSERT_TRUE(item.enabled());
    QProcess launch;
    launch.setProcessChannelMode(QProcess::ForwardedChannels);
    launch.start(gio, {QStringLiteral("launch"), item.path()});
    ASSERT_TRUE(launch.waitForFinished(10000));
    EXPECT_EQ(launch.exitCode(), 0);
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(marker) && clock.elapsed() < 5000)
        QThread::msleep(20);
    QFile f(marker);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), program + QStringLiteral("|0"));
}

namespace {

// The screen check on the real screen gate and targeting; the capture itself is a stand-in that
// notes what it was asked to record, unless the test gives the real one.
struct LiveCheck {
    QTemporaryDir dir;
    MemorySettings settings;
    std::shared_ptr<ScreenAccess> screen =
        std::make_shared<ScreenAccess>(std::make_shared<XcbScreenContent>(windowAppIdResolver()), settings);
    std::shared_ptr<TestCaptureFactory> captures = std::make_shared<TestCaptureFactory>();
    LogLines log;

    bool run(std::shared_ptr<ICaptureFactory> factory = {}) {
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ScreenCheck check({std::make_shared<Targeting>(screen), factory ? factory : captures, screen,
                           std::make_shared<LiveClock>(), dir.path()});
        return QCoro::waitFor(check.run());
    }
};

// Points this process's sound clients (the real capture's) at a daemon, for one scope.
class SoundServerFor {
  public:
    explicit SoundServerFor(const PulseDaemon &daemon)
        : m_server(qgetenv("PULSE_SERVER")), m_config(qgetenv("PULSE_CLIENTCONFIG")) {
        qputenv("PULSE_SERVER", daemon.server().toUtf8());
        qputenv("PULSE_CLIENTCONFIG", (daemon.dir() + QStringLiteral("/client.conf")).toUtf8());
    }
    ~SoundServerFor() {
        restore("PULSE_SERVER", m_server);
        restore("PULSE_CLIENTCONFIG", m_config);
    }
    SoundServerFor(const SoundServerFor &) = delete;
    SoundServerFor &operator=(const SoundServerFor &) = delete;

  private:
    static void restore(const char *name, const QByteArray &value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QByteArray m_server;
    QByteArray m_config;
};

} // namespace

TEST(ScreenCheckLive, PassesOnTheXServerFilmingItsDisplay) {
    app();
    ASSERT_TRUE(haveDisplay()) << "run under x-harness.sh";
    LiveCheck live;
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(live.run());
    EXPECT_GE(clock.elapsed(), 450);
    ASSERT_EQ(live.captures->made.size(), 1u);
    const TestCapture &capture = *live.captures->made[0];
    EXPECT_FALSE(capture.withVideo);
    ASSERT_EQ(capture.begun.size(), 1u);
    ASSERT_TRUE(capture.begun[0].isDisplay());
    EXPECT_EQ(capture.begun[0].displayOf()->frame, (PixelRect{0, 0, 1920, 1080}));
    ASSERT_TRUE(capture.lastExcluding);
    EXPECT_EQ(capture.lastExcluding->pid, QCoreApplication::applicationPid());
    EXPECT_EQ(capture.ends, 1);
    EXPECT_FALSE(live.screen->blocked());
    EXPECT_TRUE(live.log.lines.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(live.dir.filePath(QString::fromUtf8(ScreenCheck::fileName))));
}

TEST(ScreenCheckLive, FailsWithoutAnXServerAndClosesTheGate) {
    app();
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    LiveCheck live;
    live.settings.setScreenChecked(true);
    const bool passed = live.run();
    qputenv("DISPLAY", display);
    EXPECT_FALSE(passed);
    EXPECT_TRUE(live.captures->made.empty());
    EXPECT_TRUE(live.screen->blocked());
    EXPECT_FALSE(live.settings.screenChecked());
    EXPECT_EQ(live.log.lines, QStringList{QString::fromUtf8(ScreenAccess::blockedLine)});
    EXPECT_FALSE(QFileInfo::exists(live.dir.filePath(QString::fromUtf8(ScreenCheck::fileName))));
}

// The same check with the real capture: the sound server's streams and the MPEG-4 writer, on a
// private sound server.
class ScreenCheckRealCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        daemon = PulseDaemon::start();
        ASSERT_TRUE(daemon);
        sound = std::make_unique<SoundServerFor>(*daemon);
    }
    bool check() { return live.run(std::make_shared<CaptureFactory>()); }

    std::unique_ptr<PulseDaemon> daemon;
    std::unique_ptr<SoundServerFor> sound;
    LiveCheck live;
};

TEST_F(ScreenCheckRealCapture, PassesUnderTheXServer) {
    ASSERT_TRUE(haveDisplay()) << "run under x-harness.sh";
    EXPECT_TRUE(check());
    EXPECT_FALSE(live.screen->blocked());
    EXPECT_TRUE(QDir(live.dir.path()).isEmpty()) << "the check file is left";
}

TEST_F(ScreenCheckRealCapture, FailsWithoutAnXServerAndClosesTheGate) {
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    live.settings.setScreenChecked(true);
    const bool passed = check();
    qputenv("DISPLAY", display);
    EXPECT_FALSE(passed);
    EXPECT_TRUE(live.screen->blocked());
    EXPECT_FALSE(live.settings.screenChecked());
    EXPECT_EQ(live.log.lines, QStringList{QString::fromUtf8(ScreenAccess::blockedLine)});
    EXPECT_TRUE(QDir(live.dir.path()).isEmpty());
}

TEST_F(ScreenCheckRealCapture, FailsWithoutASoundServerButKeepsTheGateOpen) {
    ASSERT_TRUE(haveDisplay()) << "run under x-harness.sh";
    daemon->kill(); // its socket stays, and nobody answers
    live.settings.setScreenChecked(true);
    EXPECT_FALSE(check());
    EXPECT_FALSE(live.screen->blocked());
    EXPECT_TRUE(live.settings.screenChecked());
    EXPECT_FALSE(live.log.lines.contains(QString::fromUtf8(ScreenAccess::blockedLine)));
    EXPECT_TRUE(QDir(live.dir.path()).isEmpty());
}
