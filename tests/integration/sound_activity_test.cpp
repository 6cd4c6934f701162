// The audio activity table against a real PulseAudio daemon: the shared fixture daemon, and a
// private one for the server going away and coming back.
#include "PulseDaemon.h"
#include "platform/linux/PulseActivity.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <pulse/context.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

using namespace kalto;
using kalto::test::PulseDaemon;
using kalto::test::waitUntil;

namespace {

// The static locals build one application on the first call and keep it until the process exits,
// however many tests call this. argc and argv are static too, because QCoreApplication keeps
// referring to them for its whole life.
QCoreApplication &app() {
    static int argc = 1;
    static char name[] = "sound_activity_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Nothing comes back in two different cases: there is no table at all, or the table has no such
// application. A wait for an entry to vanish therefore also ends when the table itself is lost.
// The result is a copy of the first match, so a later change of the table does not alter it.
std::optional<AudioProcess> entry(const PulseActivity &activity, const QString &appId) {
    const auto table = activity.processes();
    if (!table)
        return std::nullopt;
    for (const AudioProcess &p : *table)
        if (p.appId == appId)
            return p;
    return std::nullopt;
}

// Headerless mono float samples, shared by the parec recorders and the pacat player. The device
// option goes in front, and the player adds its input file behind.
const QStringList recordArgs = {QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                                QStringLiteral("--channels=1"), QStringLiteral("--raw")};

// A record stream of this process that the test corks and uncorks.
class CorkableRecorder {
  public:
    // Blocks until the stream is ready or has failed. The loop lock is held throughout, except
    // inside the waits, which release it so that the loop thread can run the callbacks that wake
    // them.
    CorkableRecorder(const QString &server, const char *appId) {
        m_loop = pa_threaded_mainloop_new();
        pa_threaded_mainloop_start(m_loop);
        pa_threaded_mainloop_lock(m_loop);
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "corkable");
        // Without this signal the wait for the context below would never wake up.
        pa_context_set_state_callback(
            m_context,
            [](pa_context *, void *l) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(l), 0);
            },
            m_loop);
        const QByteArray address = server.toUtf8();
        // No autospawn: if nothing answers at the address, libpulse must not launch a server of
        // its own.
        pa_context_connect(m_context, address.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr);
        // The state is read again after each wake-up, since a signal only says that something
        // changed. A failed or terminated context also ends the loop, so a refused connection does
        // not hang the test.
        while (pa_context_get_state(m_context) != PA_CONTEXT_READY &&
               PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
            pa_threaded_mainloop_wait(m_loop);
        pa_proplist *props = pa_proplist_new();
        // The id is set on the stream's own properties; the context is created without it.
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, appId);
        const pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32LE, 48000, 1};
        m_stream = pa_stream_new_with_proplist(m_context, "corkable", &sampleSpec, nullptr, props);
        pa_proplist_free(props);
        pa_stream_set_state_callback(
            m_stream,
            [](pa_stream *, void *l) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(l), 0);
            },
            m_loop);
        // Throws the recorded sound away so that it does not pile up in the stream's buffer once
        // uncorked. A hole in the recording gives null data with a size above 0 and still has to
        // be dropped; size 0 means the buffer is empty, and then there is nothing to drop.
        pa_stream_set_read_callback(
            m_stream,
            [](pa_stream *s, size_t, void *) {
                const void *data;
                size_t n;
                while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &n) == 0 && n > 0)
                    pa_stream_drop(s);
            },
            nullptr);
        // Starting corked means the server knows the stream before any sound flows through it.
        pa_stream_connect_record(m_stream, "mic", nullptr, PA_STREAM_START_CORKED);
        while (pa_stream_get_state(m_stream) != PA_STREAM_READY &&
               PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
            pa_threaded_mainloop_wait(m_loop);
        // A constructor has no result to return, so the outcome is kept for the test to assert on
        // through ready().
        m_ready = pa_stream_get_state(m_stream) == PA_STREAM_READY;
        pa_threaded_mainloop_unlock(m_loop);
    }
    // The stream and context are taken down under the lock, stream first. The lock must be
    // released before the stop, which waits for the loop thread to finish: that thread needs the
    // lock to get out of its loop, so holding it here would deadlock.
    ~CorkableRecorder() {
        pa_threaded_mainloop_lock(m_loop);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }
    bool ready() const { return m_ready; }
    // Only sends the request and lets go of the operation without waiting for the server's answer.
    // Callers have to poll the table for the effect.
    void cork(bool corked) {
        pa_threaded_mainloop_lock(m_loop);
        if (pa_operation *op = pa_stream_cork(m_stream, corked ? 1 : 0, nullptr, nullptr))
            pa_operation_unref(op);
        pa_threaded_mainloop_unlock(m_loop);
    }

  private:
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    bool m_ready = false;
};

class SoundActivity : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        daemon = PulseDaemon::fixture();
        if (!daemon)
            daemon = PulseDaemon::start(); // run outside ctest: a private daemon
        ASSERT_TRUE(daemon);
        activity = std::make_unique<PulseActivity>(AppIdResolver{}, daemon->server());
        activity->start();
        // Waiting for the first table means that an entry missing later says something about the
        // streams, not about a connection still being made.
        ASSERT_TRUE(waitUntil([&] { return activity->processes().has_value(); }, testkit::patienceMs))
            << "no data from the daemon";
    }
    // Declared before the activity so that it is destroyed after it: members go in reverse order,
    // and the daemon object outlives its client.
    std::unique_ptr<PulseDaemon> daemon;
    std::unique_ptr<PulseActivity> activity;
};

} // namespace

TEST_F(SoundActivity, RecorderWithAnApplicationIdIsMicrophoneUseUntilItEnds) {
    auto recorder =
        daemon->spawn(QStringLiteral("parec"), QStringList{QStringLiteral("--device=mic")} + recordArgs,
                      {QStringLiteral("PULSE_PROP=application.id=us.zoom.xos")});
    ASSERT_TRUE(recorder);
    const int pid = int(recorder->processId());
    ASSERT_TRUE(waitUntil([&] { return entry(*activity, QStringLiteral("us.zoom.xos")).has_value(); },
                          testkit::patienceMs));
    const AudioProcess zoom = *entry(*activity, QStringLiteral("us.zoom.xos"));
    EXPECT_EQ(zoom.pid, pid);
    EXPECT_TRUE(zoom.input);
    EXPECT_FALSE(zoom.output);

    recorder->kill();
    recorder->waitForFinished(5000);
    EXPECT_TRUE(waitUntil([&] { return !entry(*activity, QStringLiteral("us.zoom.xos")).has_value(); },
                          testkit::patienceMs));
    // The wait above would also pass if the whole table had been lost; this shows that just the
    // entry went.
    EXPECT_TRUE(activity->processes().has_value());
}

// The input is /dev/zero, which never ends, so the player runs until it is killed. It plays pure
// silence, yet its open stream is expected to count as output.
TEST_F(SoundActivity, PlayerIsPlayingSoundNamedByItsExecutable) {
    // No application id: the alias table of executable names gives it, from the stream's binary.
    auto player =
        daemon->spawn(QStringLiteral("pacat"),
                      QStringList{QStringLiteral("--playback"), QStringLiteral("--device=speakers")} +
                          recordArgs + QStringList{QStringLiteral("/dev/zero")},
                      {QStringLiteral("PULSE_PROP=application.process.binary=zoom")});
    ASSERT_TRUE(player);
    ASSERT_TRUE(waitUntil([&] { return entry(*activity, QStringLiteral("us.zoom.xos")).has_value(); },
                          testkit::patienceMs));
    const AudioProcess zoom = *entry(*activity, QStringLiteral("us.zoom.xos"));
    // Only the binary name is overridden, so the pid expected is still that of the pacat process.
    EXPECT_EQ(zoom.pid, int(player->processId()));
    EXPECT_TRUE(zoom.output);
    EXPECT_FALSE(zoom.input);
    player->kill();
    player->waitForFinished(5000);
    EXPECT_TRUE(waitUntil([&] { return !entry(*activity, QStringLiteral("us.zoom.xos")).has_value(); },
                          testkit::patienceMs));
}

TEST_F(SoundActivity, CorkedStreamIsNotCounted) {
    CorkableRecorder recorder(daemon->server(), "com.microsoft.teams2");
    ASSERT_TRUE(recorder.ready());
    // A live recorder started after the corked one: once it shows, the table has seen both streams.
    auto probe =
        daemon->spawn(QStringLiteral("parec"), QStringList{QStringLiteral("--device=mic")} + recordArgs,
                      {QStringLiteral("PULSE_PROP=application.id=com.tinyspeck.slackmacgap")});
    ASSERT_TRUE(probe);
    ASSERT_TRUE(
        waitUntil([&] { return entry(*activity, QStringLiteral("com.tinyspeck.slackmacgap")).has_value(); },
                  testkit::patienceMs));
    EXPECT_FALSE(entry(*activity, QStringLiteral("com.microsoft.teams2")).has_value());

    // The same stream now has to appear, which shows that it was left out above for being corked
    // and not for its id or device.
    recorder.cork(false);
    ASSERT_TRUE(
        waitUntil([&] { return entry(*activity, QStringLiteral("com.microsoft.teams2")).has_value(); },
                  testkit::patienceMs));
    // The recorder lives inside the test program, so the pid is the test's own, unlike the spawned
    // tools in the other tests.
    EXPECT_EQ(entry(*activity, QStringLiteral("com.microsoft.teams2"))->pid,
              int(QCoreApplication::applicationPid()));
    EXPECT_TRUE(entry(*activity, QStringLiteral("com.microsoft.teams2"))->input);
    recorder.cork(true);
    EXPECT_TRUE(
        waitUntil([&] { return !entry(*activity, QStringLiteral("com.microsoft.teams2")).has_value(); },
                  testkit::patienceMs));
    probe->kill();
    probe->waitForFinished(5000);
}

// Both recorders are parec with the same format and differ in device and id: one reads what the
// speakers play, the other the microphone. Only the second may be listed.
TEST_F(SoundActivity, RecordingAMonitorIsNotMicrophoneUse) {
    auto monitor = daemon->spawn(QStringLiteral("parec"),
                                 QStringList{QStringLiteral("--device=speakers.monitor")} + recordArgs,
                                 {QStringLiteral("PULSE_PROP=application.id=com.google.Chrome")});
    ASSERT_TRUE(monitor);
    // Wait until the server lists the monitor recorder, then let a live recorder show in the table.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Each poll runs a fresh pactl in the daemon's environment, so that it asks this
            // daemon and not the one of the desktop session. If it fails or is too slow, the text
            // lacks the id and the poll goes on.
            QProcess p;
            p.setProcessEnvironment(daemon->environment());
            p.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("source-outputs")});
            p.waitForFinished(5000);
            return p.readAllStandardOutput().contains("com.google.Chrome");
        },
        5000));
    auto probe =
        daemon->spawn(QStringLiteral("parec"), QStringList{QStringLiteral("--device=mic")} + recordArgs,
                      {QStringLiteral("PULSE_PROP=application.id=org.mozilla.firefox")});
    ASSERT_TRUE(probe);
    ASSERT_TRUE(waitUntil([&] { return entry(*activity, QStringLiteral("org.mozilla.firefox")).has_value(); },
                          testkit::patienceMs));
    // The entry must be missing altogether, not merely present with its input flag off.
    EXPECT_FALSE(entry(*activity, QStringLiteral("com.google.Chrome")).has_value());
    monitor->kill();
    probe->kill();
    monitor->waitForFinished(5000);
    probe->waitForFinished(5000);
}

// Starts its own daemon because it kills it; doing that to the fixture daemon would disturb the
// other tests.
TEST(SoundActivityServer, GoingAwayIsNoDataAndComingBackIsData) {
    app();
    auto daemon = PulseDaemon::start();
    ASSERT_TRUE(daemon);
    PulseActivity activity(AppIdResolver{}, daemon->server());
    int changes = 0;
    // Set before the start so that the very first change is counted.
    activity.setOnChanged([&] { ++changes; });
    EXPECT_FALSE(activity.processes().has_value()); // not started: no data
    activity.start();
    ASSERT_TRUE(waitUntil([&] { return activity.processes().has_value(); }, testkit::patienceMs));
    // An empty table is an answer: the server is reached and no stream counts. It differs from the
    // missing table before the start and after the kill.
    EXPECT_TRUE(activity.processes()->empty());
    // Going from no data to an empty table is one change, even though no application is listed.
    EXPECT_EQ(changes, 1);

    daemon->kill();
    ASSERT_TRUE(waitUntil([&] { return !activity.processes().has_value(); }, testkit::patienceMs));
    ASSERT_TRUE(daemon->restart());
    // Allows three reconnect intervals plus 2 s, so an attempt that comes before the restarted
    // daemon is listening can fail and a later one still succeeds in time.
    EXPECT_TRUE(
        waitUntil([&] { return activity.processes().has_value(); }, 3 * PulseActivity::reconnectMs + 2000));
}
