// Starts the real kalto-recorder program (headless) and checks what a person or the desktop sees
// of it as a process: a second launch hands its request to the first and ends; a signal ends the
// app through its orderly quit.
#include "support/Patience.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace {

class AppProcess : public ::testing::Test {
  public:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("QT_QUICK_BACKEND", "software");
        environment.insert("XDG_STATE_HOME", home.path() + "/state");
        environment.insert("XDG_CONFIG_HOME", home.path() + "/config");
        environment.insert("XDG_DATA_HOME", home.path() + "/data");
        environment.insert("XDG_RUNTIME_DIR", home.path() + "/run");
        QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        QDir().mkpath(home.path() + "/run");
        QFile::setPermissions(home.path() + "/run", owner);
    }
    void TearDown() override {
        for (auto &process : processes)
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
    }
    void withoutBus() {
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        environment.remove("DISPLAY"); // no bus autolaunch either
    }
    QProcess &start(const QStringList &arguments) {
        processes.push_back(std::make_unique<QProcess>());
        QProcess &process = *processes.back();
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(KALTO_APP_PROGRAM), arguments);
        EXPECT_TRUE(process.waitForStarted(10000));
        return process;
    }
    QString log() const {
        QFile file(home.path() + "/state/Kalto Recorder/Kalto Recorder.log");
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }
    bool logHas(const QString &text, int timeoutMs = kalto::testkit::patienceMs) const {
        return QTest::qWaitFor([&] { return log().contains(text); }, timeoutMs);
    }
    int count(const QString &text) const { return log().count(text); }
    static bool ends(QProcess &process, int timeoutMs = kalto::testkit::patienceMs) {
        return process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
    }

    QTemporaryDir home;
    QProcessEnvironment environment;
    std::vector<std::unique_ptr<QProcess>> processes;
};

void secondLaunchesForward(AppProcess &test, QProcess &first) {
    ASSERT_TRUE(test.logHas("] launched"));
    struct Case {
        QStringList arguments;
        QString logged;
    };
    const std::vector<Case> cases = {
        {{"kalto-recorder://home"}, "request from another launch: kalto-recorder://home"},
        {{"--action", "record-or-stop"}, "request from another launch: --action record-or-stop"},
        {{"--settings"}, "request from another launch: --action settings"},
        {{}, "request from another launch: open"},
    };
    for (const Case &c : cases) {
        QProcess &second = test.start(c.arguments);
        ASSERT_TRUE(AppProcess::ends(second)) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_TRUE(test.logHas(c.logged)) << c.logged.toStdString() << "\n" << test.log().toStdString();
    }
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(test.count("] launched"), 1); // only the first started the app
}

TEST_F(AppProcess, SecondLaunchForwardsOverTheSessionBus) {
    ASSERT_FALSE(environment.value("DBUS_SESSION_BUS_ADDRESS").isEmpty()) << "run under dbus-run-session";
    QProcess &first = start({});
    secondLaunchesForward(*this, first);
}

TEST_F(AppProcess, SecondLaunchForwardsThroughTheLockFileWithoutBus) {
    withoutBus();
    QProcess &first = start({});
    secondLaunchesForward(*this, first);
    EXPECT_TRUE(QFile::exists(home.path() + "/run/app.kalto.Recorder.lock"));
    ::kill(first.processId(), SIGTERM);
    ASSERT_TRUE(ends(first));
    // The lock goes with the app.
    EXPECT_FALSE(QFile::exists(home.path() + "/run/app.kalto.Recorder.lock"));
}

TEST_F(AppProcess, LaunchesAtOnceLeaveOneApp) {
    std::vector<QProcess *> launches;
    for (int i = 0; i < 4; ++i)
        launches.push_back(&start({}));
    ASSERT_TRUE(logHas("] launched"));
    // All but one hand over and end.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            int running = 0;
            for (QProcess *p : launches)
                running += p->state() != QProcess::NotRunning;
            return running == 1;
        },
        kalto::testkit::patienceMs));
    QTest::qWait(500);
    int running = 0;
    for (QProcess *p : launches) {
        if (p->state() != QProcess::NotRunning)
            ++running;
        else
            EXPECT_EQ(p->exitCode(), 0);
    }
    EXPECT_EQ(running, 1);
    EXPECT_EQ(count("] launched"), 1);
    EXPECT_EQ(count("request from another launch: open"), 3);
}

TEST_F(AppProcess, SignalsEndTheAppThroughTheQuitPath) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const int before = count("] launched");
        QProcess &app = start({});
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return count("] launched") == before + 1; }, kalto::testkit::patienceMs));
        ::kill(app.processId(), signal);
        ASSERT_TRUE(ends(app)) << signal;
        // An orderly end, not a death by the signal.
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << signal;
        EXPECT_EQ(app.exitCode(), 0) << signal;
        const char *name = signal == SIGTERM  ? "quit: SIGTERM"
                           : signal == SIGINT ? "quit: SIGINT"
                                              : "quit: SIGHUP";
        EXPECT_TRUE(log().contains(name)) << name; // written before the app ended: the log was drained
    }
}

// The X server stops while the recording bar counts (each second's repaint then waits for it in the
// main thread, which never gets to the quit): a SIGTERM still ends the app, in bounded time.
TEST_F(AppProcess, AStoppedXServerDoesNotHoldUpTheQuit) {
    QProcess server;
    server.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("exec Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp "
                                              "-noreset 3>&1 2>/dev/null")});
    ASSERT_TRUE(server.waitForReadyRead(kalto::testkit::patienceMs));
    environment.insert("DISPLAY", ":" + QString::fromLatin1(server.readLine().trimmed()));
    environment.insert("QT_QPA_PLATFORM", "xcb");
    QProcess &app = start({"--preview-bar", "recording"});
    ASSERT_TRUE(logHas("] launched"));
    // The bar shows three seconds after the launch: its window is mapped.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QProcess search;
            search.setProcessEnvironment(environment); // the stopped server's display
            search.start(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                          QString::number(app.processId())});
            return search.waitForFinished(kalto::testkit::patienceMs) && search.exitCode() == 0;
        },
        kalto::testkit::patienceMs))
        << "the recording bar never showed";
    const pid_t serverPid = pid_t(server.processId());
    ::kill(serverPid, SIGSTOP);
    QTest::qWait(2000);
    ::kill(app.processId(), SIGTERM);
    const bool ended = ends(app, 60000);
    ::kill(serverPid, SIGCONT);
    ASSERT_TRUE(ended) << "the app waited for the stopped X server";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    server.kill();
    server.waitForFinished(5000);
}

// A display number nobody serves on this machine: neither its socket nor its lock file is there.
QString unservedDisplay() {
    for (int n = 97; n < 400; ++n)
        if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
            !QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return QStringLiteral(":%1").arg(n);
    return {};
}

// The app started as from a text console or over ssh: nothing but a path and a home.
struct Bare {
    QTemporaryDir home;
    QProcess process;
    QByteArray out, err;

    bool run(const QStringList &variables) {
        QProcessEnvironment bare;
        bare.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        bare.insert(QStringLiteral("HOME"), home.path());
        for (const QString &variable : variables)
            bare.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        process.setProcessEnvironment(bare);
        process.setWorkingDirectory(home.path());
        process.setChildProcessModifier([] {
            const rlimit none{0, 0};
            ::setrlimit(RLIMIT_CORE, &none); // an abort leaves no core file behind in any case
        });
        process.start(QStringLiteral(KALTO_APP_PROGRAM), {});
        if (!process.waitForFinished(kalto::testkit::patienceMs))
            return false;
        out = process.readAllStandardOutput();
        err = process.readAllStandardError();
        return true;
    }
};

// Without an X display to open, the app says so in one plain line and ends with status 1, instead of
// Qt's abort with its advice to reinstall.
TEST(Launch, WithoutADisplaySaysSoInOneLineAndEnds) {
    const QString nobody = unservedDisplay();
    ASSERT_FALSE(nobody.isEmpty());
    struct Case {
        QStringList variables;
        QString printed;
    };
    const std::vector<Case> cases{
        {{},
         "kalto-recorder: no display to open: DISPLAY is not set (the app needs an X11 desktop session)\n"},
        {{"DISPLAY=" + nobody},
         "kalto-recorder: no display to open at \"" + nobody + "\": cannot connect to the X server\n"},
        {{"DISPLAY=" + nobody, "QT_QPA_PLATFORM=xcb"},
         "kalto-recorder: no display to open at \"" + nobody + "\": cannot connect to the X server\n"},
    };
    for (const Case &c : cases) {
        const std::string name = c.variables.join(' ').toStdString();
        Bare app;
        ASSERT_TRUE(app.run(c.variables)) << name;
        EXPECT_EQ(app.process.exitStatus(), QProcess::NormalExit) << name;
        EXPECT_EQ(app.process.exitCode(), 1) << name;
        EXPECT_EQ(app.err.toStdString(), c.printed.toStdString()) << name;
        EXPECT_EQ(app.out, QByteArray()) << name;
        EXPECT_TRUE(QDir(app.home.path()).entryList({QStringLiteral("core*")}, QDir::Files).isEmpty())
            << name;
    }
}

// A fatal message of Qt's still reaches standard error, as Qt wrote it: its own line breaks, and one
// at the end (the log's escaping is for the log). Here: a platform that does not exist.
TEST(Launch, AFatalMessageOfQtReadsAsQtWroteIt) {
    Bare app;
    ASSERT_TRUE(app.run({QStringLiteral("QT_QPA_PLATFORM=nosuchplatform")}));
    EXPECT_EQ(app.process.exitStatus(), QProcess::CrashExit); // Qt aborts after a fatal message
    const QString printed = QString::fromLocal8Bit(app.err);
    EXPECT_TRUE(
        printed.startsWith(QStringLiteral("kalto-recorder: qt: This application failed to start because no "
                                          "Qt platform plugin could be initialized.")))
        << app.err.toStdString();
    EXPECT_TRUE(printed.contains(QStringLiteral("\n\nAvailable platform plugins are: ")))
        << app.err.toStdString();
    EXPECT_TRUE(printed.endsWith(u'\n')) << app.err.toStdString();
    EXPECT_FALSE(printed.endsWith(QStringLiteral("\n\n"))) << app.err.toStdString();
    EXPECT_FALSE(printed.contains(QStringLiteral("\\n"))) << app.err.toStdString();
    EXPECT_EQ(app.out, QByteArray());
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
