#include "app/entry/QuitGate.h"
#include "app/entry/QuitWatchdog.h"
#include "app/entry/SignalRelay.h"
#include "app/entry/SingleInstance.h"
#include "engine/text/Log.h"
#include "support/LogLines.h"
#include "unit/app/AppTestSupport.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

using namespace kalto;

namespace {

// A recording that ends when the test says so.
struct FakeRecording : QObject {
    bool capturing = false;
    int finishCalls = 0;
    bool finished = false;
    QCoro::Task<> finishForQuit() {
        ++finishCalls;
        co_await qCoro(this, &FakeRecording::ended);
        finished = true;
    }
    void end() { Q_EMIT ended(); }
    Q_OBJECT
  Q_SIGNALS:
    void ended();
};

class QuitGateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testkit::guiApp();
        Log::setFolder(QString());
        Log::setObserver([this](const QString &message) { lines.append(message); });
    }
    void TearDown() override { Log::setObserver(nullptr); }
    QuitGate::Hooks hooks() {
        return {.capturing = [this] { return recording.capturing; },
                .finishForQuit = [this] { return recording.finishForQuit(); },
                .keep = [this] { ends.append(QStringLiteral("keep")); },
                .terminate =
                    [this] {
                        ++terminations;
                        ends.append(QStringLiteral("terminate"));
                    }};
    }
    FakeRecording recording;
    int terminations = 0;
    QStringList ends; // the last writes and the end, in order
    QStringList lines;
};

TEST_F(QuitGateTest, WithoutRecordingEndsAtOnce) {
    QuitGate gate(hooks());
    EXPECT_EQ(gate.request("menu"), QuitGate::Answer::now);
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(recording.finishCalls, 0);
    EXPECT_EQ(lines, QStringList{"quit: menu"});
    // What waits for the disk is written on this way out too, before the end.
    EXPECT_EQ(ends, (QStringList{"keep", "terminate"}));
}

TEST_F(QuitGateTest, WhileRecordingWaitsAndIgnoresFurtherRequests) {
    recording.capturing = true;
    QuitGate gate(hooks());
    EXPECT_EQ(gate.request("SIGTERM"), QuitGate::Answer::later);
    EXPECT_EQ(recording.finishCalls, 1);
    EXPECT_EQ(terminations, 0);
    // The capture is cleared while its end is awaited: a second request must not end the app now.
    recording.capturing = false;
    EXPECT_EQ(gate.request("menu"), QuitGate::Answer::ignored);
    EXPECT_EQ(gate.request("SIGINT"), QuitGate::Answer::ignored);
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(recording.finishCalls, 1);
    EXPECT_TRUE(ends.isEmpty());
    recording.end();
    EXPECT_TRUE(QTest::qWaitFor([&] { return recording.finished; }, testkit::patienceMs));
    EXPECT_EQ(terminations, 1);
    // Once the recording is finished and kept, then the end.
    EXPECT_EQ(ends, (QStringList{"keep", "terminate"}));
    EXPECT_EQ(lines, (QStringList{"quit: SIGTERM", "quit: already on the way out, menu ignored",
                                  "quit: already on the way out, SIGINT ignored"}));
}

TEST_F(QuitGateTest, WithoutBoundHooksEndsAtOnce) {
    QuitGate gate(
        {.capturing = {}, .finishForQuit = {}, .keep = {}, .terminate = [this] { ++terminations; }});
    EXPECT_EQ(gate.request("SIGHUP"), QuitGate::Answer::now);
    EXPECT_EQ(terminations, 1);
}

TEST(SignalRelay, SignalsArriveOnTheMainLoop) {
    testkit::guiApp();
    auto relay = SignalRelay::install({SIGTERM, SIGINT, SIGHUP});
    ASSERT_TRUE(relay);
    EXPECT_FALSE(SignalRelay::install({SIGTERM})); // one per process
    QSignalSpy received(relay.get(), &SignalRelay::received);
    // From another thread, as a process signal may come.
    std::thread([] { ::kill(::getpid(), SIGHUP); }).join();
    ::raise(SIGTERM);
    ::raise(SIGINT);
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 3; }, testkit::patienceMs));
    QList<int> numbers;
    for (const auto &arguments : received)
        numbers.append(arguments.at(0).toInt());
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (QList<int>{SIGHUP, SIGINT, SIGTERM}));
    EXPECT_EQ(SignalRelay::nameOf(SIGTERM), "SIGTERM");
    EXPECT_EQ(SignalRelay::nameOf(SIGHUP), "SIGHUP");
    relay.reset();
    // A new relay can be made once the first is gone.
    EXPECT_TRUE(SignalRelay::install({SIGHUP}));
}

namespace {

// What the watchdog did, in order, from its own thread.
struct WatchdogSteps {
    std::mutex lock;
    std::condition_variable changed;
    QStringList steps;

    QuitWatchdog::Hooks hooks() {
        return {.closeFiles = [this] { note(QStringLiteral("close files")); },
                .exit = [this] { note(QStringLiteral("exit")); }};
    }
    void note(const QString &step) {
        {
            std::lock_guard guard(lock);
            steps.append(step);
        }
        changed.notify_all();
    }
    // Waits (at most the test's patience) until the watchdog got to its end; what it did.
    QStringList untilExit() {
        std::unique_lock guard(lock);
        changed.wait_for(guard, std::chrono::milliseconds(testkit::patienceMs),
                         [this] { return steps.contains(QStringLiteral("exit")); });
        return steps;
    }
};

} // namespace

// The main thread never gets to the quit (it waits for a stopped X server): the watchdog, armed by
// the signal straight from its handler, closes the files and ends the process after its grace.
TEST(QuitWatchdog, ASignalTheMainThreadNeverHandlesEndsTheAppAfterTheGrace) {
    testkit::guiApp();
    testkit::LogLines log;
    WatchdogSteps done;
    QuitWatchdog watchdog(std::chrono::milliseconds(10), done.hooks());
    auto relay = SignalRelay::install({SIGTERM});
    ASSERT_TRUE(relay);
    relay->alsoNotify(watchdog.armFd());
    ::raise(SIGTERM); // no event loop runs meanwhile
    ::raise(SIGTERM);
    EXPECT_EQ(done.untilExit(), (QStringList{QStringLiteral("close files"), QStringLiteral("exit")}));
    EXPECT_TRUE(log.lines().contains(QStringLiteral(
        "quit: not done 0.01 s after it was asked; the recording's file is closed where it stands and "
        "kept for the next launch")))
        << log.lines().join('\n').toStdString();
}

TEST(QuitWatchdog, AQuitCarriedOutInTimeEndsNothing) {
    WatchdogSteps done;
    {
        QuitWatchdog watchdog(std::chrono::seconds(60), done.hooks());
        watchdog.arm();
        watchdog.arm();
        watchdog.disarm();
    }
    {
        QuitWatchdog never(std::chrono::milliseconds(0), done.hooks()); // never armed
    }
    std::lock_guard guard(done.lock);
    EXPECT_TRUE(done.steps.isEmpty());
}

TEST(QuitWatchdog, TheQuitGatesFirstRequestArmsIt) {
    testkit::guiApp();
    WatchdogSteps done;
    QuitWatchdog watchdog(std::chrono::milliseconds(10), done.hooks());
    int terminations = 0;
    QuitGate gate({.capturing = {}, .finishForQuit = {}, .keep = {}, .terminate = [&] { ++terminations; }});
    QObject::connect(&gate, &QuitGate::requested, [&watchdog] { watchdog.arm(); });
    // The event loop is told to end, but the main thread does not get there.
    EXPECT_EQ(gate.request("menu"), QuitGate::Answer::now);
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(done.untilExit(), (QStringList{QStringLiteral("close files"), QStringLiteral("exit")}));
}

TEST(SignalRelay, FileSizeSignalIsIgnored) {
    ignoreFileSizeSignal();
    struct sigaction current;
    ASSERT_EQ(::sigaction(SIGXFSZ, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
}

TEST(SingleInstance, LockFileAndSocketWithoutBus) {
    testkit::guiApp();
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString name = QStringLiteral("app.kalto.RecorderTest");
    SingleInstance first(name, runtime.path(), SingleInstance::Transport::lockFile);
    ASSERT_EQ(first.claim({}), SingleInstance::Role::first);
    EXPECT_FALSE(first.onSessionBus());
    EXPECT_TRUE(QFile::exists(first.lockPath()));
    EXPECT_EQ(first.objectPath(), "/app/kalto/RecorderTest");
    QSignalSpy requested(&first, &SingleInstance::requested);

    // Later launches, each on a thread of its own as another process would be.
    auto launch = [&](const QStringList &arguments) {
        std::atomic<SingleInstance::Role> role = SingleInstance::Role::failed;
        std::atomic<bool> done = false;
        std::thread thread([&] {
            SingleInstance later(name, runtime.path(), SingleInstance::Transport::lockFile);
            role = later.claim(launchRequest(arguments));
            done = true;
        });
        // The first answers from this thread's event loop while the later one waits.
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, testkit::patienceMs));
        thread.join();
        return role.load();
    };
    EXPECT_EQ(launch({"kalto-recorder://home"}), SingleInstance::Role::forwarded);
    EXPECT_EQ(launch({"--action", "settings"}), SingleInstance::Role::forwarded);
    EXPECT_EQ(launch({}), SingleInstance::Role::forwarded);
    ASSERT_TRUE(QTest::qWaitFor([&] { return requested.count() == 3; }, testkit::patienceMs));
    EXPECT_EQ(requested.at(0).at(0).value<LaunchRequest>().urls, QStringList{"kalto-recorder://home"});
    EXPECT_EQ(requested.at(1).at(0).value<LaunchRequest>().action, DockAction::settings);
    EXPECT_TRUE(requested.at(2).at(0).value<LaunchRequest>().plainLaunch());
}

TEST(SingleInstance, AFirstThatDoesNotAnswerFailsTheLaterLaunchOnce) {
    testkit::guiApp();
    QTemporaryDir runtime;
    const QString name = QStringLiteral("app.kalto.RecorderHung");
    SingleInstance probe(name, runtime.path(), SingleInstance::Transport::lockFile);
    // The lock is held and the socket listens, but nobody answers.
    QLockFile lock(probe.lockPath());
    ASSERT_TRUE(lock.tryLock(0));
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(probe.socketPath()));
    SingleInstance later(name, runtime.path(), SingleInstance::Transport::lockFile);
    later.setForwardTimeout(300);
    EXPECT_EQ(later.claim({}), SingleInstance::Role::failed);
    // One wait, not one per attempt: the silent first was asked once.
    int asked = 0;
    while (silent.waitForNewConnection(0)) {
        while (QLocalSocket *socket = silent.nextPendingConnection()) {
            ++asked;
            delete socket;
        }
    }
    EXPECT_EQ(asked, 1);
}

TEST(SingleInstance, StaleLockOfAGoneProcessIsTakenOver) {
    testkit::guiApp();
    QTemporaryDir runtime;
    const QString name = QStringLiteral("app.kalto.RecorderStale");
    // A lock left by a process that no longer runs, and its socket file.
    {
        QFile lock(runtime.path() + "/" + name + ".lock");
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.write("999999\nkalto-recorder\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        QFile socket(runtime.path() + "/" + name + ".socket");
        ASSERT_TRUE(socket.open(QIODevice::WriteOnly));
    }
    SingleInstance instance(name, runtime.path(), SingleInstance::Transport::lockFile);
    EXPECT_EQ(instance.claim({}), SingleInstance::Role::first);
}

} // namespace

#include "quit_and_instance_test.moc"
