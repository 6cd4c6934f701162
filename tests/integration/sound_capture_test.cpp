// The two-sided sound capture against private PulseAudio daemons: known tones on both sides,
// stamps that keep pace with real time, a switch of the default output, a daemon that dies and one
// that is started again.
#include "PulseDaemon.h"
#include "platform/SerialQueue.h"
#include "platform/linux/PulseSoundCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace kalto;
using namespace std::chrono_literals;
using kalto::test::PulseDaemon;
using kalto::test::waitUntil;
using Clock = std::chrono::steady_clock;

namespace {

QCoreApplication &app() {
    static int argc = 1;
    static char name[] = "sound_capture_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    // A microphone pipe whose reader (the sound server) was killed fails the write instead.
    std::signal(SIGPIPE, SIG_IGN);
    return instance;
}

std::vector<float> tone(double freq, size_t first, size_t frames) {
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i)
        out[i] = float(0.5 * std::sin(2 * M_PI * freq * double(first + i) / 48000.0));
    return out;
}

// Power of one frequency in the samples (Goertzel), normalised by length.
double power(const std::vector<float> &s, double freq) {
    const double w = 2 * M_PI * freq / 48000.0;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (float x : s) {
        const double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return (s1 * s1 + s2 * s2 - c * s1 * s2) / double(s.size() * s.size());
}

struct Received {
    Side side;
    SoundBlock block;
    Clock::time_point arrived;
};

// Collects what the capture posts to its queue.
class Collector {
  public:
    SoundCapture::Handlers handlers() {
        return {[this](Side side, SoundBlock block) {
                    const auto now = Clock::now();
                    std::lock_guard guard(lock);
                    blocks.push_back({side, std::move(block), now});
                },
                [this] { ++gone; },
                [this] {
                    std::lock_guard guard(lock);
                    backAt = Clock::now();
                    ++back;
                }};
    }
    std::vector<Received> of(Side side) {
        std::lock_guard guard(lock);
        std::vector<Received> out;
        for (const Received &r : blocks)
            if (r.side == side)
                out.push_back(r);
        return out;
    }
    size_t count(Side side) { return of(side).size(); }
    std::mutex lock;
    std::vector<Received> blocks;
    std::atomic<int> gone{0}; // the server went away, or was not reached again yet
    std::atomic<int> back{0};
    Clock::time_point backAt{};
};

std::vector<float> samplesOf(const std::vector<Received> &blocks, size_t from = 0, size_t to = SIZE_MAX) {
    std::vector<float> out;
    for (size_t i = from; i < std::min(to, blocks.size()); ++i) {
        const auto *f = reinterpret_cast<const float *>(blocks[i].block.data.data());
        out.insert(out.end(), f, f + blocks[i].block.frames());
    }
    return out;
}

// QCoro::waitFor never returns for a task that throws: the error comes back as text.
QString startCapture(PulseSoundCapture &capture, SerialQueue &queue, SoundCapture::Handlers handlers) {
    auto task = [&]() -> QCoro::Task<QString> {
        try {
            co_await capture.start(queue, std::move(handlers));
        } catch (const SoundCaptureError &e) {
            co_return QString::fromUtf8(e.what());
        }
        co_return QString();
    };
    return QCoro::waitFor(task());
}

// Writes a tone into the daemon's pipe source at real-time pace, noting when each 10 ms went in.
class MicFeeder {
  public:
    MicFeeder(const QString &fifo, double freq, std::chrono::milliseconds length) {
        m_thread = std::thread([this, fifo, freq, length] {
            // Not blocking: a source that suspends once nobody records stops reading, and a blocked
            // write would then hold the feeder's end (and the test) for good.
            const int fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                return;
            const size_t chunks = size_t(length.count() / 10);
            const auto start = Clock::now();
            m_start = start;
            for (size_t i = 0; i < chunks && !m_stop; ++i) {
                std::this_thread::sleep_until(start + i * 10ms);
                const std::vector<float> chunk = tone(freq, i * 480, 480);
                const auto at = Clock::now();
                // A chunk is smaller than the pipe's atomic size: it goes in whole or not at all.
                ssize_t put = -1;
                while (!m_stop) {
                    put = ::write(fd, chunk.data(), chunk.size() * sizeof(float));
                    if (put >= 0 || errno != EAGAIN)
                        break;
                    pollfd room{fd, POLLOUT, 0};
                    ::poll(&room, 1, 50);
                }
                if (put != ssize_t(chunk.size() * sizeof(float)))
                    break;
                std::lock_guard guard(m_lock);
                m_written.push_back(at);
            }
            ::close(fd);
        });
    }
    ~MicFeeder() {
        m_stop = true;
        m_thread.join();
    }
    std::vector<Clock::time_point> written() {
        std::lock_guard guard(m_lock);
        return m_written;
    }
    // When each 10 ms was meant to go in: the time a real microphone would have captured it.
    Clock::time_point planned(size_t chunk) const { return m_start.load() + chunk * 10ms; }

  private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<Clock::time_point> m_written;
    std::atomic<Clock::time_point> m_start{};
};

// Plays a tone into a sink with pacat, from a raw file.
std::unique_ptr<QProcess> playTone(const PulseDaemon &daemon, const QTemporaryDir &tmp, const QString &sink,
                                   double freq, int seconds) {
    const QString path = tmp.filePath(QStringLiteral("tone-%1.raw").arg(int(freq)));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return nullptr;
    const std::vector<float> samples = tone(freq, 0, size_t(48000 * seconds));
    f.write(reinterpret_cast<const char *>(samples.data()), qint64(samples.size() * sizeof(float)));
    f.close();
    return daemon.spawn(QStringLiteral("pacat"),
                        {QStringLiteral("--playback"), QStringLiteral("--device=") + sink,
                         QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                         QStringLiteral("--channels=1"), QStringLiteral("--raw"), path});
}

bool hasTone(const std::vector<float> &s, double freq) {
    if (s.size() < 4800)
        return false;
    // 0.5 amplitude: the tone's power is about 0.0625; silence and other tones are far below.
    return power(s, freq) > 0.01;
}

} // namespace

TEST(SoundCapture, TonesArriveOnTheirSidesAndKeepPaceWithRealTime) {
    app();
    auto daemon = PulseDaemon::start();
    ASSERT_TRUE(daemon);
    QTemporaryDir tmp;
    SerialQueue queue(QStringLiteral("test.capture"));
    Collector got;
    PulseSoundCapture capture(daemon->server());
    ASSERT_EQ(startCapture(capture, queue, got.handlers()), QString());
    EXPECT_TRUE(capture.hasHostSide());

    auto speakers = playTone(*daemon, tmp, QStringLiteral("speakers"), 1000, 16);
    ASSERT_TRUE(speakers);
    // An idle null sink starts its monitor up to 2 s late: feed the microphone once the guests flow.
    ASSERT_TRUE(waitUntil([&] { return got.count(Side::guests) > 0; }, testkit::patienceMs));
    std::vector<Clock::time_point> written, planned;
    {
        MicFeeder mic(daemon->micFifo(), 440, 11000ms);
        std::this_thread::sleep_for(11300ms);
        written = mic.written();
        for (size_t n = 0; n < written.size(); ++n)
            planned.push_back(mic.planned(n));
    }
    capture.stop();
    queue.drain();
    speakers->kill();
    speakers->waitForFinished(5000);

    const std::vector<Received> host = got.of(Side::host);
    const std::vector<Received> guests = got.of(Side::guests);
    ASSERT_GE(written.size(), 1000u);
    ASSERT_GE(host.size(), written.size() - 5);
    ASSERT_GE(guests.size(), 800u);
    for (const Received &r : got.blocks) {
        EXPECT_TRUE(r.block.format.isCaptureFormat());
        EXPECT_EQ(r.block.frames(), 480u); // 10 ms
    }

    // The right tone on each side.
    const std::vector<float> hostSound = samplesOf(host, 100, 1000);
    EXPECT_TRUE(hasTone(hostSound, 440));
    EXPECT_FALSE(hasTone(hostSound, 1000));
    const std::vector<float> guestsSound = samplesOf(guests, guests.size() - 500);
    EXPECT_TRUE(hasTone(guestsSound, 1000));
    EXPECT_FALSE(hasTone(guestsSound, 440));

    // Host: block n holds the samples meant for planned[n] (written then, or a little later on a
    // busy machine); its stamp must follow within 50 ms of drift over the 10 s (the fixed offset is
    // the pipe's and the server's own delay).
    double least = 1e9, most = -1e9;
    for (size_t n = 0; n < std::min(host.size(), written.size()); ++n) {
        const double offset = std::chrono::duration<double>(host[n].block.at - planned[n]).count();
        if (qEnvironmentVariableIsSet("KALTO_TEST_VERBOSE") && (n % 50 == 0 || n < 10))
            std::printf("host %zu: %.1f ms (arrived %.1f ms after writing)\n", n, offset * 1000,
                        std::chrono::duration<double>(host[n].arrived - written[n]).count() * 1000);
        least = std::min(least, offset);
        most = std::max(most, offset);
    }
    EXPECT_LT(most - least, 0.050) << "host stamps drift against the writer's clock: " << least << " .. "
                                   << most;
    std::printf("host: stamp minus planned write time %.1f .. %.1f ms over %zu blocks\n", least * 1000,
                most * 1000, host.size());
    EXPECT_LT(std::abs(least), 0.250);

    // Guests: how late each block arrived after its stamp. The earliest arrival in the first and in
    // the last second of a 10 s stretch must stay within 50 ms of each other (scheduling only delays).
    auto earliest = [&](size_t from, size_t to) {
        double best = 1e9;
        for (size_t i = from; i < to; ++i)
            best =
                std::min(best, std::chrono::duration<double>(guests[i].arrived - guests[i].block.at).count());
        return best;
    };
    const size_t last = guests.size();
    ASSERT_GT(last, 1100u);
    const double firstSecond = earliest(last - 1100, last - 1000);
    const double lastSecond = earliest(last - 100, last);
    EXPECT_LT(std::abs(lastSecond - firstSecond), 0.050) << firstSecond << " then " << lastSecond;
    std::printf("guests: earliest arrival after stamp %.1f ms in the first second, %.1f ms in the last (10 s "
                "apart)\n",
                firstSecond * 1000, lastSecond * 1000);
    for (size_t i = 1; i < guests.size(); ++i)
        EXPECT_GT(guests[i].block.at, guests[i - 1].block.at);
    EXPECT_EQ(got.gone, 0);
}

TEST(SoundCapture, FollowsTheDefaultOutputAndOutlivesIt) {
    app();
    auto daemon = PulseDaemon::start();
    ASSERT_TRUE(daemon);
    const std::optional<QString> module =
        daemon->pactlOutput({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                             QStringLiteral("sink_name=headphones")});
    ASSERT_TRUE(module);
    QTemporaryDir tmp;
    SerialQueue queue(QStringLiteral("test.capture"));
    Collector got;
    PulseSoundCapture capture(daemon->server());
    ASSERT_EQ(startCapture(capture, queue, got.handlers()), QString());
    auto headphones = playTone(*daemon, tmp, QStringLiteral("headphones"), 1000, 20);
    ASSERT_TRUE(headphones);

    // Before the switch the guests side hears the speakers: silence.
    ASSERT_TRUE(waitUntil([&] { return got.count(Side::guests) > 300; }, testkit::patienceMs));
    const size_t before = got.count(Side::guests);
    EXPECT_FALSE(hasTone(samplesOf(got.of(Side::guests), before - 200), 1000));

    ASSERT_TRUE(daemon->pactl({QStringLiteral("set-default-sink"), QStringLiteral("headphones")}));
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto guests = got.of(Side::guests);
            return guests.size() > before + 100 && hasTone(samplesOf(guests, guests.size() - 100), 1000);
        },
        8000));

    // The output goes away: the server falls back to the speakers and the guests side follows.
    headphones->kill();
    headphones->waitForFinished(5000);
    ASSERT_TRUE(daemon->pactl({QStringLiteral("unload-module"), *module}));
    const size_t unplugged = got.count(Side::guests);
    EXPECT_TRUE(waitUntil([&] { return got.count(Side::guests) > unplugged + 100; }, testkit::patienceMs));
    capture.stop();
    queue.drain();
    EXPECT_EQ(got.gone, 0);
}

TEST(SoundCapture, StampsStartAgainFromTheClockAfterASuspension) {
    app();
    auto daemon = PulseDaemon::start();
    ASSERT_TRUE(daemon);
    QTemporaryDir tmp;
    SerialQueue queue(QStringLiteral("test.capture"));
    Collector got;
    PulseSoundCapture capture(daemon->server());
    ASSERT_EQ(startCapture(capture, queue, got.handlers()), QString());
    auto speakers = playTone(*daemon, tmp, QStringLiteral("speakers"), 1000, 20);
    ASSERT_TRUE(speakers);
    ASSERT_TRUE(waitUntil([&] { return got.count(Side::guests) > 200; }, testkit::patienceMs));

    // The output sleeps for two seconds: nothing is captured meanwhile, and the sound that comes
    // after is stamped at the time it is captured, not where the count of samples left off.
    ASSERT_TRUE(
        daemon->pactl({QStringLiteral("suspend-sink"), QStringLiteral("speakers"), QStringLiteral("1")}));
    const auto suspended = Clock::now();
    std::this_thread::sleep_for(2000ms);
    const size_t before = got.count(Side::guests);
    ASSERT_TRUE(
        daemon->pactl({QStringLiteral("suspend-sink"), QStringLiteral("speakers"), QStringLiteral("0")}));
    ASSERT_TRUE(waitUntil([&] { return got.count(Side::guests) > before + 10; }, testkit::patienceMs));
    capture.stop();
    queue.drain();
    speakers->kill();
    speakers->waitForFinished(5000);

    const std::vector<Received> guests = got.of(Side::guests);
    // The first block captured after the wake-up.
    auto first = std::find_if(guests.begin(), guests.end(),
                              [&](const Received &r) { return r.arrived > suspended + 1500ms; });
    ASSERT_NE(first, guests.end());
    const double late = std::chrono::duration<double>(first->arrived - first->block.at).count();
    EXPECT_LT(late, 0.5) << "stamped " << late << " s before it arrived";
    EXPECT_GT(first->block.at, suspended + 1500ms);
    EXPECT_EQ(got.gone, 0);
}

// Stopping hands over the sound captured up to the stop, within the bounded wait, and nothing after.
TEST(SoundCapture, StopDeliversTheSoundUpToItAndThenNothing) {
    app();
    auto daemon = PulseDaemon::start();
    ASSERT_TRUE(daemon);
    SerialQueue queue(QStringLiteral("test.capture"));
    Collector got;
    PulseSoundCapture capture(daemon->server());
    ASSERT_EQ(startCapture(capture, queue, got.handlers()), QString());
    MicFeeder mic(daemon->micFifo(), 440, 4000ms);
    ASSERT_TRUE(waitUntil([&] { return got.count(Side::host) > 100; }, testkit::patienceMs));
    const auto asked = Clock::now();
    capture.stop();
    const auto stopped = Clock::now();
    queue.drain();
    const size_t delivered = got.blocks.size();

    EXPECT_LT(stopped - asked, std::chrono::milliseconds(PulseSoundCapture::tailWaitMs) + 200ms);
    const std::vector<Received> host = got.of(Side::host);
    const Received &lastHost = host.back();
    const auto end = lastHost.block.at + std::chrono::microseconds(lastHost.block.frames() * 1000000 / 48000);
    // The pipe and the server add a fixed delay of their own; a lost fragment would be 100 ms more.
    EXPECT_GT(end, asked - 60ms) << "the last host sound ends "
                                 << std::chrono::duration<double>(asked - end).count() * 1000
                                 << " ms before the stop";
    std::printf("stop took %.1f ms; the last host sound ends %.1f ms before it was asked\n",
                std::chrono::duration<double>(stopped - asked).count() * 1000,
                std::chrono::duration<double>(asked - end).count() * 1000);
    std::this_thread::sleep_for(300ms);
    queue.drain();
    EXPECT_EQ(got.blocks.size(), delivered);
    EXPECT_EQ(got.gone, 0);
}

// A server that stops answering cannot hold the stop up beyond the bounded wait for the last sound.
TEST(SoundCapture, StopIsBoundedWhenTheServerHangs) {
    app();
    auto daemon = PulseDaemon::start();
    ASSERT_TRUE(daemon);
    SerialQueue queue(QStringLiteral("test.capture"));
    Collector got;
    PulseSoundCapture capture(daemon->server());
    ASSERT_EQ(startCapture(capture, queue, got.handlers()), QString());
    QFile pidFile(daemon->dir() + QStringLiteral("/pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const auto asked = Clock::now();
    capture.stop();
    const auto stopped = Clock::now();
    ::kill(pid, SIGCONT);
    queue.drain();
    EXPECT_GE(stopped - asked, std::chrono::milliseconds(PulseSoundCapture::tailWaitMs) - 20ms);
    EXPECT_LT(stopped - asked, std::chrono::milliseconds(PulseSoundCapture::tailWaitMs) + 500ms);
}

// The sound server is killed mid-capture and started again 3 s later at the same address (as a
// restart to mend a headset does): the capture says at every attempt that it is away, reaches it
// again, and both sides record on its defaults, stamped when they are captured, so that the time it
// was away is a gap between the stamps.
TEST(SoundCapture, ReachesARestartedServerAgainWithTheTimeAwayAsAGap) {
    app();
    auto daemon = PulseDaemon::start();
    ASSERT_TRUE(daemon);
    SerialQueue queue(QStringLiteral("test.capture"));
    Collector got;
    PulseSoundCapture capture(daemon->server());
    ASSERT_EQ(startCapture(capture, queue, got.handlers()), QString());
    ASSERT_TRUE(capture.hasHostSide());
    {
        MicFeeder mic(daemon->micFifo(), 440, 3000ms);
        ASSERT_TRUE(waitUntil([&] { return got.count(Side::host) > 100; }, testkit::patienceMs));
        const auto killed = Clock::now();
        daemon->kill();
        ASSERT_TRUE(waitUntil([&] { return got.gone > 0; }, testkit::patienceMs));
        std::printf("the capture heard the server go %.0f ms after the kill\n",
                    std::chrono::duration<double>(Clock::now() - killed).count() * 1000);
    }
    const size_t hostBefore = got.count(Side::host);
    const Clock::time_point lastBefore = got.of(Side::host).back().block.at;
    std::this_thread::sleep_for(3000ms);
    queue.drain();
    // Told again at each attempt that failed, about every reconnectMs.
    EXPECT_GE(got.gone, 3);
    EXPECT_EQ(got.back, 0);
    EXPECT_FALSE(capture.hasHostSide());
    EXPECT_EQ(got.count(Side::host), hostBefore);

    ASSERT_TRUE(daemon->restart());
    const auto restarted = Clock::now();
    ASSERT_TRUE(waitUntil([&] { return got.back > 0; }, testkit::patienceMs));
    Clock::time_point backAt;
    {
        std::lock_guard guard(got.lock);
        backAt = got.backAt;
    }
    std::printf("the capture recorded again %.0f ms after the server was back\n",
                std::chrono::duration<double>(backAt - restarted).count() * 1000);
    // Well within the time the capture waits for a server before it gives up (room for a busy machine).
    EXPECT_LT(backAt - restarted, std::chrono::milliseconds(2 * PulseSoundCapture::reconnectMs) + 6000ms);
    {
        MicFeeder mic(daemon->micFifo(), 440, 3000ms);
        ASSERT_TRUE(waitUntil([&] { return got.count(Side::host) > hostBefore + 150; }, testkit::patienceMs));
    }
    EXPECT_TRUE(capture.hasHostSide());
    // The guests side came back too (the output's monitor of the new server; an idle one starts late).
    EXPECT_TRUE(waitUntil(
        [&] {
            const std::vector<Received> guests = got.of(Side::guests);
            return !guests.empty() && guests.back().block.at > restarted - 200ms;
        },
        testkit::patienceMs));
    const int goneBeforeStop = got.gone;
    capture.stop();
    queue.drain();
    EXPECT_EQ(got.back, 1);
    EXPECT_EQ(got.gone, goneBeforeStop);

    const std::vector<Received> host = got.of(Side::host);
    // The first host block after the restart is stamped after the server came back, at about the
    // time it arrived; the stamps jump over the time away.
    const Received &first = host[hostBefore];
    EXPECT_GT(first.block.at, restarted - 200ms);
    EXPECT_LT(first.arrived - first.block.at, 2000ms);
    EXPECT_GT(first.block.at - lastBefore, 3000ms);
    std::printf(
        "host stamps: %.2f s between the last block before the kill and the first after the restart\n",
        std::chrono::duration<double>(first.block.at - lastBefore).count());
    for (size_t i = hostBefore + 1; i < host.size(); ++i)
        EXPECT_GT(host[i].block.at, host[i - 1].block.at);
    EXPECT_TRUE(hasTone(samplesOf(host, hostBefore + 20, hostBefore + 150), 440));
}

// While the server is away, something else takes its socket and never answers (a server that hangs
// as it starts): the attempt caught there is dropped after attemptLimitMs and made anew, so the real
// server, back at the same address, is reached.
TEST(SoundCapture, AnAttemptCaughtByAServerThatNeverAnswersIsMadeAgain) {
    app();
    auto daemon = PulseDaemon::start();
    ASSERT_TRUE(daemon);
    SerialQueue queue(QStringLiteral("test.capture"));
    Collector got;
    PulseSoundCapture capture(daemon->server());
    ASSERT_EQ(startCapture(capture, queue, got.handlers()), QString());
    daemon->kill();
    ASSERT_TRUE(waitUntil([&] { return got.gone > 0; }, testkit::patienceMs));
    std::this_thread::sleep_for(1500ms); // past the harness's clean-up of the killed daemon's folder
    ASSERT_TRUE(QDir().mkpath(daemon->dir()));
    const QByteArray path = (daemon->dir() + QStringLiteral("/native")).toLocal8Bit();
    ::unlink(path.constData());
    const int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(silent, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 8), 0); // connections wait in its backlog, never answered
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * PulseSoundCapture::reconnectMs));
    ASSERT_TRUE(daemon->restart()); // the real server takes the address again
    const auto restarted = Clock::now();
    // libpulse itself would give up on the silent one only after about 30 s.
    EXPECT_TRUE(waitUntil([&] { return got.back > 0; }, PulseSoundCapture::attemptLimitMs + 10000));
    std::printf("back %.0f ms after the real server was\n",
                std::chrono::duration<double>(Clock::now() - restarted).count() * 1000);
    capture.stop();
    queue.drain();
    ::close(silent);
}

// A server that stays away is tried again until the capture stops, and stopping is not held up by it.
TEST(SoundCapture, StopsAtOnceWhileTheServerIsAway) {
    app();
    auto daemon = PulseDaemon::start();
    ASSERT_TRUE(daemon);
    SerialQueue queue(QStringLiteral("test.capture"));
    Collector got;
    PulseSoundCapture capture(daemon->server());
    ASSERT_EQ(startCapture(capture, queue, got.handlers()), QString());
    daemon->kill();
    ASSERT_TRUE(waitUntil([&] { return got.gone >= 2; }, testkit::patienceMs));
    const auto asked = Clock::now();
    capture.stop();
    // Well under an attempt's limit, which a stop held up by the attempt in flight would wait out;
    // the rest is room for a busy machine.
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(PulseSoundCapture::attemptLimitMs - 1000));
    queue.drain();
    const int gone = got.gone;
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * PulseSoundCapture::reconnectMs));
    queue.drain();
    EXPECT_EQ(got.gone, gone);
    EXPECT_EQ(got.back, 0);
}

TEST(SoundCapture, HasNoHostSideWhenTheDefaultInputIsAMonitor) {
    app();
    auto daemon = PulseDaemon::start();
    ASSERT_TRUE(daemon);
    ASSERT_TRUE(daemon->pactl({QStringLiteral("set-default-source"), QStringLiteral("speakers.monitor")}));
    SerialQueue queue(QStringLiteral("test.capture"));
    Collector got;
    PulseSoundCapture capture(daemon->server());
    ASSERT_EQ(startCapture(capture, queue, got.handlers()), QString());
    EXPECT_FALSE(capture.hasHostSide());
    ASSERT_TRUE(waitUntil([&] { return got.count(Side::guests) > 50; }, testkit::patienceMs));
    capture.stop();
    queue.drain();
    EXPECT_EQ(got.count(Side::host), 0u);
}

TEST(SoundCapture, StartFailsWithoutAServer) {
    app();
    QTemporaryDir tmp;
    SerialQueue queue(QStringLiteral("test.capture"));
    PulseSoundCapture capture(QStringLiteral("unix:") + tmp.filePath(QStringLiteral("none")));
    EXPECT_FALSE(startCapture(capture, queue, {}).isEmpty());
    capture.stop();
}
