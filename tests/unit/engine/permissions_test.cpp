#include "EngineTestSupport.h"

#include "engine/system/Autostart.h"
#include "engine/system/Permissions.h"
#include "service/Settle.h"
#include "support/InChild.h"
#include "support/LogLines.h"
#include "support/Patience.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include <sys/stat.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kalto;
using namespace kalto::test;
using standin::settle;

namespace {

QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

struct Started {
    QString program;
    QStringList arguments;
    bool input = false; // given a standard input of its own
    bool operator==(const Started &) const = default;
};

struct PermissionsRig {
    QTemporaryDir config;
    std::atomic<bool> mic{true}; // asked on the probes' own threads
    std::atomic<bool> screen{true};
    QStringList onPath;
    std::vector<Started> started;
    std::unique_ptr<Permissions> permissions;
    LogLines log;

    PermissionsRig() {
        Permissions::System system;
        system.microphoneAvailable = [this] { return mic.load(); };
        system.screenUsable = [this] { return screen.load(); };
        system.findProgram = [this](const QString &name) {
            return onPath.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
        };
        system.startDetached = [this](const QString &program, const QStringList &arguments, int input) {
            started.push_back({program, arguments, input >= 0});
            return true;
        };
        system.program = QStringLiteral("/opt/kalto/kalto-recorder");
        system.probeLimit = std::chrono::seconds(60); // an answer that comes is always waited for
        permissions = std::make_unique<Permissions>(
            system, Autostart(config.filePath(QStringLiteral("autostart")), system.program,
                              QStringLiteral("app.kalto.Recorder")));
    }
};

} // namespace

TEST(Permissions, MicrophoneAndScreenFollowTheSystem) {
    PermissionsRig rig;
    EXPECT_EQ(rig.permissions->microphone(), IPermissions::Microphone::authorized);
    EXPECT_TRUE(*settle(rig.permissions->requestMicrophone()).value);
    rig.mic = false;
    // Never "not determined": there is nothing to ask, so the caller opens the settings.
    EXPECT_EQ(rig.permissions->microphone(), IPermissions::Microphone::refused);
    EXPECT_FALSE(*settle(rig.permissions->requestMicrophone()).value);
    EXPECT_TRUE(rig.permissions->screenAllowed());
    rig.screen = false;
    EXPECT_FALSE(rig.permissions->screenAllowed());
    EXPECT_FALSE(*settle(rig.permissions->requestScreen()).value);
    EXPECT_TRUE(rig.started.empty());
}

namespace {

// A question whose answers the test holds back until it lets them go. Its state outlives the test
// while a question's thread still holds it.
class HeldQuestion {
  public:
    ~HeldQuestion() { release(); }

    std::function<bool()> question() {
        return [state = state] {
            std::unique_lock guard(state->lock);
            ++state->asked;
            state->changed.notify_all();
            state->changed.wait(guard, [&] { return !state->held; });
            return state->answer;
        };
    }
    void hold(bool nextAnswer) {
        std::lock_guard guard(state->lock);
        state->held = true;
        state->answer = nextAnswer;
    }
    void release() {
        {
            std::lock_guard guard(state->lock);
            state->held = false;
        }
        state->changed.notify_all();
    }
    int timesAsked() {
        std::lock_guard guard(state->lock);
        return state->asked;
    }
    // Waits until the question was asked `times` times (its thread may start late on a busy
    // machine); whether it was.
    bool askedAtLeast(int times) {
        std::unique_lock guard(state->lock);
        return state->changed.wait_for(guard, std::chrono::milliseconds(testkit::patienceMs),
                                       [&] { return state->asked >= times; });
    }

  private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        bool held = false;
        bool answer = true;
        int asked = 0;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

// Asks until `holds`, for at most the test's patience.
bool eventually(const std::function<bool()> &holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testkit::patienceMs);
    while (!holds())
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    return true;
}

} // namespace

// A paused X server or a sound server that hangs: the question waits on a thread of its own, the
// caller at most its limit, and the last answer stands meanwhile.
TEST(LastAnswer, AQuestionThatHangsLeavesTheLastAnswerStanding) {
    using namespace std::chrono_literals;
    LogLines log;
    HeldQuestion server;
    LastAnswer answer(server.question(), QStringLiteral("the X server"));
    EXPECT_TRUE(answer.get(60s));
    EXPECT_EQ(server.timesAsked(), 1);

    server.hold(false);
    EXPECT_TRUE(answer.get(50ms)); // no answer in time: the last one
    ASSERT_TRUE(server.askedAtLeast(2));
    EXPECT_EQ(server.timesAsked(), 2);
    // While that question hangs, no other is asked; the log says it once.
    EXPECT_TRUE(answer.get(50ms));
    EXPECT_EQ(server.timesAsked(), 2);
    EXPECT_EQ(log.lines,
              QStringList{QStringLiteral(
                  "permissions: the X server did not answer within 50 ms; the last answer stands")});

    // The late answer counts once it comes.
    server.release();
    EXPECT_FALSE(answer.get(60s));
    EXPECT_EQ(log.lines.size(), 1);
}

TEST(LastAnswer, BeforeAnyAnswerTheInitialOneStands) {
    using namespace std::chrono_literals;
    HeldQuestion server;
    server.hold(true);
    LastAnswer refused(server.question(), QStringLiteral("the sound server"));
    EXPECT_FALSE(refused.get(20ms));
    server.release();
    EXPECT_TRUE(refused.get(60s));
}

// Asked on the main thread, neither probe holds it longer than the limit.
TEST(Permissions, ProbesThatHangKeepTheLastAnswers) {
    using namespace std::chrono_literals;
    HeldQuestion mic, screen;
    mic.hold(true);
    screen.hold(true);
    Permissions::System system;
    system.microphoneAvailable = mic.question();
    system.screenUsable = screen.question();
    system.findProgram = [](const QString &) { return QString(); };
    system.startDetached = [](const QString &, const QStringList &, int) { return true; };
    system.program = QStringLiteral("/opt/kalto/kalto-recorder");
    system.probeLimit = 20ms;
    QTemporaryDir config;
    Permissions permissions(system, Autostart(config.filePath(QStringLiteral("autostart")), system.program,
                                              QStringLiteral("app.kalto.Recorder")));
    // Nothing answered yet: neither counts as allowed.
    EXPECT_EQ(permissions.microphone(), IPermissions::Microphone::refused);
    EXPECT_FALSE(permissions.screenAllowed());
    EXPECT_FALSE(*settle(permissions.requestScreen()).value);
    // Once the servers answer, their answers count.
    mic.release();
    screen.release();
    EXPECT_TRUE(eventually([&] { return permissions.microphone() == IPermissions::Microphone::authorized; }));
    EXPECT_TRUE(eventually([&] { return permissions.screenAllowed(); }));
    // Hanging again, they keep them.
    mic.hold(false);
    screen.hold(false);
    EXPECT_EQ(permissions.microphone(), IPermissions::Microphone::authorized);
    EXPECT_TRUE(permissions.screenAllowed());
    mic.release();
    screen.release();
}

TEST(Permissions, SettingsPanesOpenTheFirstProgramFound) {
    struct Case {
        QString pane;
        QStringList onPath;
        std::vector<Started> started;
        bool logged;
    };
    const Case cases[] = {
        {QStringLiteral("Privacy_Microphone"),
         {QStringLiteral("pavucontrol"), QStringLiteral("gnome-control-center")},
         {{QStringLiteral("/usr/bin/pavucontrol"), {QStringLiteral("--tab=4")}}},
         false},
        {QStringLiteral("Privacy_Microphone"),
         {QStringLiteral("gnome-control-center")},
         {{QStringLiteral("/usr/bin/gnome-control-center"), {QStringLiteral("sound")}}},
         false},
        {QStringLiteral("Privacy_Microphone"), {}, {}, true},
        {QStringLiteral("Privacy_ScreenCapture"),
         {QStringLiteral("pavucontrol"), QStringLiteral("gnome-control-center")},
         {},
         true},
    };
    for (const Case &c : cases) {
        PermissionsRig rig;
        rig.onPath = c.onPath;
        rig.permissions->openSettingsPane(c.pane);
        EXPECT_EQ(rig.started, c.started) << c.pane.toStdString();
        EXPECT_EQ(rig.log.lines.size(), c.logged ? 1 : 0);
    }
}

TEST(Autostart, ExecQuotingFollowsTheDesktopEntryRules) {
    struct Case {
        QString argument;
        QString exec;
    };
    const Case cases[] = {
        {QStringLiteral("/usr/bin/kalto-recorder"), QStringLiteral("\"/usr/bin/kalto-recorder\"")},
        {QStringLiteral("/home/a b/Kalto Recorder"), QStringLiteral("\"/home/a b/Kalto Recorder\"")},
        // Inside the quotes " ` $ \ get a backslash; the string escapes then double every backslash.
        {QStringLiteral("/x/\"q\"/$HOME/`id`/a\\b"),
         QStringLiteral("\"/x/\\\\\"q\\\\\"/\\\\$HOME/\\\\`id\\\\`/a\\\\\\\\b\"")},
        {QStringLiteral("/x/100%u"), QStringLiteral("\"/x/100%%u\"")},
        {QStringLiteral("/x/a\nb\tc;d"), QStringLiteral("\"/x/a\\nb\\tc;d\"")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Autostart::execArgument(c.argument), c.exec) << c.argument.toStdString();
    EXPECT_EQ(Autostart::entry(QStringLiteral("/opt/k/kalto")),
              QStringLiteral("[Desktop Entry]\nType=Application\nName=Kalto Recorder\nExec=\"/opt/k/kalto\"\n"
                             "Terminal=false\nX-GNOME-Autostart-enabled=true\n"));
}

TEST(Autostart, WritesReadsAndRemovesTheEntry) {
    QTemporaryDir config;
    const QString folder = config.filePath(QStringLiteral("autostart")); // not there yet
    Autostart item(folder, QStringLiteral("/opt/My App/kalto $x"), QStringLiteral("app.kalto.Recorder"));
    EXPECT_EQ(item.path(), folder + QStringLiteral("/app.kalto.Recorder.desktop"));
    EXPECT_FALSE(item.enabled());
    EXPECT_TRUE(item.setEnabled(true));
    EXPECT_TRUE(item.enabled());
    EXPECT_TRUE(readFile(item.path()).contains("Exec=\"/opt/My App/kalto \\\\$x\"\n"));

    // The user hid or disabled it by hand: off.
    for (const QByteArray &off :
         {QByteArray("Hidden=true\n"), QByteArray("X-GNOME-Autostart-enabled=false\n")}) {
        writeFile(item.path(), "[Desktop Entry]\nType=Application\nExec=kalto\n" + off);
        EXPECT_FALSE(item.enabled()) << off.toStdString();
    }
    // Only the entry's own group counts.
    writeFile(item.path(), "[Desktop Entry]\nExec=kalto\nHidden=false\n[Desktop Action x]\nHidden=true\n");
    EXPECT_TRUE(item.enabled());

    EXPECT_TRUE(item.setEnabled(false));
    EXPECT_FALSE(QFileInfo::exists(item.path()));
    EXPECT_FALSE(item.enabled());
    EXPECT_TRUE(item.setEnabled(false)); // already gone
}

TEST(Autostart, AnEntryThatIsNotASmallRegularFileIsOffAndLeftAsItIs) {
    QTemporaryDir config;
    // Open to the ordinary user a child run as root becomes, so that no fault can write through
    // the link to the device.
    QFile::setPermissions(config.path(), QFileDevice::Permissions(0x7777));
    const Autostart item(config.path(), QStringLiteral("/opt/kalto"), QStringLiteral("app.kalto.Recorder"));
    const QString why = QStringLiteral("login item: the autostart entry cannot be read (%1); it counts as off "
                                       "and is left as it is");
    QByteArray big = Autostart::entry(QStringLiteral("/opt/kalto")).toUtf8();
    big.append(QByteArray(Autostart::maxFileBytes, '#'));
    struct Case {
        const char *name;
        std::function<bool()> make;
        QString line;
    };
    const std::vector<Case> cases = {
        {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(item.path()).constData(), 0666) == 0; },
         why.arg(QStringLiteral("it is not a regular file"))},
        {"a link to /dev/zero", [&] { return QFile::link(QStringLiteral("/dev/zero"), item.path()); },
         why.arg(QStringLiteral("it is not a regular file"))},
        {"a file larger than the limit",
         [&] {
             writeFile(item.path(), big);
             return true;
         },
         why.arg(QStringLiteral("it is larger than %1 bytes").arg(Autostart::maxFileBytes))},
    };
    for (const Case &c : cases) {
        QFile::remove(item.path());
        ASSERT_TRUE(c.make()) << c.name;
        const QFileInfo before(item.path());
        testkit::LogLines log;
        const testkit::ChildRun run = testkit::inChild(
            [&] {
                if (!testkit::leaveRoot())
                    return QByteArray("could not leave root");
                const bool on = item.enabled();
                return QByteArray(on ? "on | " : "off | ") + log.lines().join(u'|').toUtf8();
            },
            256ll << 20, testkit::patienceMs);
        EXPECT_TRUE(run.ended) << c.name << ": the entry was waited on or read without end";
        EXPECT_EQ(run.output.toStdString(), ("off | " + c.line).toStdString()) << c.name;
        const QFileInfo after(item.path());
        EXPECT_EQ(after.isSymLink(), before.isSymLink()) << c.name;
        EXPECT_EQ(after.size(), before.size()) << c.name;
        EXPECT_EQ(after.lastModified(), before.lastModified()) << c.name;
    }
}

TEST(Permissions, LoginItemIsTheAutostartEntry) {
    PermissionsRig rig;
    EXPECT_FALSE(rig.permissions->loginItemEnabled());
    rig.permissions->setLoginItemEnabled(true);
    EXPECT_TRUE(rig.permissions->loginItemEnabled());
    EXPECT_TRUE(
        QFileInfo::exists(rig.config.filePath(QStringLiteral("autostart/app.kalto.Recorder.desktop"))));
    rig.permissions->setLoginItemEnabled(false);
    EXPECT_FALSE(rig.permissions->loginItemEnabled());
}

TEST(Permissions, RelaunchHandsThePathToTheShellAsAnArgument) {
    PermissionsRig rig;
    rig.permissions->startRelaunch();
    ASSERT_EQ(rig.started.size(), 1u);
    EXPECT_EQ(rig.started[0], (Started{QStringLiteral("/bin/sh"),
                                       {QStringLiteral("-c"), Permissions::relaunchScript(),
                                        QStringLiteral("/opt/kalto/kalto-recorder")},
                                       true}));
    EXPECT_TRUE(rig.log.lines.isEmpty());
}

namespace {

// A program whose path the shell must not interpret; it notes when it ran.
struct NotingProgram {
    QTemporaryDir dir;
    QString program;
    QString marker;

    NotingProgram() {
        const QString folder = dir.filePath(QStringLiteral("my \"app\" $(touch pwned) `x`"));
        QDir().mkpath(folder);
        program = folder + QStringLiteral("/kalto; touch pwned");
        marker = dir.filePath(QStringLiteral("ran"));
        writeFile(program, "#!/bin/sh\ndate +%s.%N > '" + marker.toUtf8() + "'\n");
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Its note, whole once its line has ended; empty before it ran.
    QByteArray note() const {
        QFile ran(marker);
        const QByteArray text = ran.open(QIODevice::ReadOnly) ? ran.readAll() : QByteArray();
        return text.endsWith('\n') ? text : QByteArray();
    }
    bool ranWithin(int ms) const {
        QElapsedTimer clock;
        clock.start();
        while (note().isEmpty() && clock.elapsed() < ms)
            QThread::msleep(50);
        return !note().isEmpty();
    }
};

// The app that asks for the relaunch, as a process of its own (a child of the test): it starts the
// relaunch, says so on `ready`, and ends when `end` reaches its end (the test closes the other end).
pid_t oldApp(const QString &program, const int (&ready)[2], const int (&end)[2]) {
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::close(ready[0]);
    ::close(end[1]);
    Permissions::System system;
    system.program = program;
    Permissions permissions(system, Autostart(QDir::tempPath(), program, QStringLiteral("x.y")));
    permissions.startRelaunch();
    char byte = 'r';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(end[0], &byte, 1);
    ::_exit(0);
}

// Starts `sleep 300` as the process with id `pid` (the kernel hands out the id after the one
// written to ns_last_pid); none where that cannot be done (not root).
std::unique_ptr<QProcess> takeProcessId(qint64 pid) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        QFile last(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
        if (!last.open(QIODevice::WriteOnly) || last.write(QByteArray::number(pid - 1)) < 0 || !last.flush())
            return nullptr;
        last.close();
        auto taker = std::make_unique<QProcess>();
        taker->start(QStringLiteral("/bin/sleep"), {QStringLiteral("300")});
        if (!taker->waitForStarted())
            return nullptr;
        if (taker->processId() == pid)
            return taker;
        taker->kill();
        taker->waitForFinished();
    }
    return nullptr;
}

} // namespace

// The new instance runs once the old process has ended, never before: also when a new process
// takes the old one's id at once (a busy machine hands ids out again), which a wait on the id
// would take for the old app still running.
TEST(Permissions, RelaunchStartsTheAppOnlyAfterTheOldProcessEnded) {
    standin::testApp();
    for (const bool idTaken : {false, true}) {
        SCOPED_TRACE(idTaken ? "its id taken at once" : "its id left free");
        NotingProgram app;
        int ready[2], end[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(end, O_CLOEXEC), 0);
        const pid_t old = oldApp(app.program, ready, end);
        ASSERT_GT(old, 0);
        ::close(ready[1]);
        ::close(end[0]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the old app did not start the relaunch";
        ::close(ready[0]);

        // Time enough for a relaunch that does not wait to start the app.
        EXPECT_FALSE(app.ranWithin(1500)) << "started while the old process still ran";
        const QDateTime ended = QDateTime::currentDateTimeUtc();
        ::close(end[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(old, &status, 0), old); // reaped: its id is free
        std::unique_ptr<QProcess> taker;
        if (idTaken) {
            taker = takeProcessId(old);
            if (!taker) {
                GTEST_SKIP() << "no process can be given a chosen id here";
            }
        }
        ASSERT_TRUE(app.ranWithin(testkit::patienceMs)) << "the app was not started again";
        bool isTime = false;
        const double ranAt = app.note().trimmed().toDouble(&isTime);
        ASSERT_TRUE(isTime);
        EXPECT_GE(ranAt, double(ended.toMSecsSinceEpoch()) / 1000.0);
        EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(QStringLiteral("pwned"))));
        EXPECT_FALSE(QFileInfo::exists(app.dir.filePath(QStringLiteral("pwned"))));
        if (taker) {
            taker->kill();
            taker->waitForFinished();
        }
    }
}

// An old process that does not end within the wait: the shell gives up rather than run a second
// instance beside it.
TEST(Permissions, RelaunchGivesUpWhileTheOldProcessStays) {
    NotingProgram app;
    int lifeline[2];
    ASSERT_EQ(::pipe2(lifeline, O_CLOEXEC), 0);
    QProcess shell;
    shell.setStandardInputFile(QStringLiteral("/proc/self/fd/") + QString::number(lifeline[0]));
    // The same script with a wait of one second.
    QString script = Permissions::relaunchScript();
    const QString wait = QStringLiteral("timeout %1 ").arg(Permissions::relaunchWaitSec);
    ASSERT_TRUE(script.startsWith(wait));
    script.replace(0, wait.size(), QStringLiteral("timeout 1 "));
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, app.program});
    ::close(lifeline[0]);
    ASSERT_TRUE(shell.waitForFinished(testkit::patienceMs));
    EXPECT_EQ(shell.exitCode(), 1);
    EXPECT_TRUE(app.note().isEmpty());
    ::close(lifeline[1]); // the old process ends only now
    QThread::msleep(200);
    EXPECT_TRUE(app.note().isEmpty());
}
