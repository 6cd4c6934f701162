// The engine's capture on the real backends: a private PulseAudio daemon per test (its pipe source
// as the microphone, its null sink "speakers" as what the computer plays) and, for the picture, the
// private X session of x-harness.sh. The recordings are read back and decoded.
#include "engine/capture/Capture.h"
#include "engine/text/Log.h"
#include "integration/MicrophoneFeed.h"
#include "integration/PulseDaemon.h"
#include "integration/ScreenTestSupport.h"
#include "platform/linux/FfmpegMovie.h"
#include "platform/linux/PulseSoundCapture.h"
#include "platform/linux/XcbFrameSource.h"
#include "support/MovieDecode.h"
#include "support/TaskFailure.h"
#include "unit/platform/MovieScan.h"

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace kalto;
using namespace kalto::test;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// `seconds` of silence, then a tone for `length` seconds, then silence to `total` seconds.
std::vector<float> toneAfter(double seconds, double length, double total, double freq,
                             float amplitude = 0.3f) {
    std::vector<float> s(std::size_t(total * 48000), 0.0f);
    const auto from = std::size_t(seconds * 48000),
               to = std::min(s.size(), std::size_t((seconds + length) * 48000));
    for (std::size_t i = from; i < to; ++i)
        s[i] = amplitude * float(std::sin(2 * M_PI * freq * double(i) / 48000.0));
    return s;
}

// Notes how far a test got, so that a test that runs out of time shows where it waited.
void step(const char *what) {
    static const auto started = Clock::now();
    std::fprintf(stderr, "[%6.2f s] %s\n", std::chrono::duration<double>(Clock::now() - started).count(),
                 what);
}

// Runs the event loop for a while (the capture's operations resume on it).
void pause(std::chrono::milliseconds length) {
    waitUntil([] { return false; }, int(length.count()));
}

class CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        ASSERT_TRUE(dir.isValid());
        Log::setFolder(QString());
        Log::setObserver([](const QString &line) { std::fprintf(stderr, "log: %s\n", qPrintable(line)); });
        step("starting a sound server");
        daemon = PulseDaemon::start();
        ASSERT_TRUE(daemon);
        step("sound server started");
    }
    void TearDown() override { Log::setObserver({}); }

    std::unique_ptr<Capture> make(const QString &file, bool withVideo) {
        Capture::Parts parts;
        parts.sound = std::make_shared<PulseSoundCapture>(daemon->server());
        if (withVideo)
            parts.frames = std::make_shared<XcbFrameSource>();
        parts.writer = std::make_shared<FfmpegMovieWriter>();
        return std::make_unique<Capture>(file, withVideo, std::move(parts));
    }

    // Plays samples into a sink with pacat.
    std::unique_ptr<QProcess> play(const QString &sink, const std::vector<float> &samples) {
        const QString raw = dir.filePath(QStringLiteral("play-%1.raw").arg(++played));
        QFile f(raw);
        if (!f.open(QIODevice::WriteOnly))
            return nullptr;
        f.write(reinterpret_cast<const char *>(samples.data()), qint64(samples.size() * sizeof(float)));
        f.close();
        return daemon->spawn(QStringLiteral("pacat"),
                             {QStringLiteral("--playback"), QStringLiteral("--device=") + sink,
                              QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                              QStringLiteral("--channels=1"), QStringLiteral("--raw"), raw});
    }

    std::optional<ScreenContent> screen() {
        const auto reply = XcbScreenContent::enumerate({}, true, {}, ::getpid());
        return reply.content;
    }

    QTemporaryDir dir;
    std::unique_ptr<PulseDaemon> daemon;
    int played = 0;
};

TEST_F(CaptureTest, RecordsAWindowWithItsSoundAndTurns) {
    if (!haveDisplay())
        GTEST_SKIP() << "run inside x-harness.sh";
    step("opening a window");
    TestWindow moving =
        openWindow({"--animate", "--size", "800x600", "--pos", "100,100", "--colour", "3080ff"});
    ASSERT_NE(moving.id, 0u);
    const auto content = screen();
    ASSERT_TRUE(content);
    const ScreenWindow *window = findWindow(*content, moving.id);
    ASSERT_TRUE(window);

    // The host speaks (660 Hz) from 0.5 s to 3 s of the recording, the guests (440 Hz) from 4 s to
    // 6.5 s. The guests play from 2.5 s ahead (an idle null sink's monitor starts late); the
    // microphone is fed from the start (sound fed to a pipe source ahead would come in one late burst).
    auto guests = play(QStringLiteral("speakers"), toneAfter(6.5, 2.5, 12.0, 440));
    ASSERT_TRUE(guests);
    pause(2500ms);

    const QString file = dir.filePath(QStringLiteral("call.mp4"));
    auto capture = make(file, true);
    std::atomic<int> broken{0};
    capture->setOnBroken([&](CaptureBreak) { ++broken; });
    capture->setDisplays(content->displays);
    step("beginning");
    ASSERT_EQ(
        QCoro::waitFor(failureOf(capture->begin(CaptureTarget::window(*window), OwnApp{::getpid(), {}}))),
        QString());
    MicrophoneFeed host(daemon->micFifo(), toneAfter(0.5, 2.5, 3.0, 660));
    step("begun; the microphone speaks");
    pause(8500ms);
    step("ending");
    const CaptureResult result = QCoro::waitFor(capture->end());
    step("ended");
    host.stop();
    guests->kill();
    guests->waitForFinished(5000);
    EXPECT_EQ(broken, 0);
    EXPECT_GT(result.durationSec, 8.0);
    EXPECT_LT(result.durationSec, 9.0);

    const auto info = FfmpegMovieReader().read(file);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->tracks.size(), 2);
    const MovieTrack video = info->tracks[0], audio = info->tracks[1];
    EXPECT_EQ(video.codec, QStringLiteral("h264"));
    EXPECT_EQ(video.profile, QStringLiteral("High"));
    EXPECT_EQ(video.width, 1280);
    EXPECT_EQ(video.height, 720);
    EXPECT_EQ(audio.codec, QStringLiteral("aac"));
    EXPECT_EQ(audio.sampleRate, 48000);
    EXPECT_EQ(audio.channels, 1);
    EXPECT_NEAR(info->duration, result.durationSec, 0.3);

    const auto scan = scanVideo(file);
    ASSERT_TRUE(scan.ok);
    EXPECT_FALSE(scan.reordered) << "B-frames";
    EXPECT_GE(scan.frames, 8 * 5); // moving content
    ASSERT_GE(scan.keyTimes.size(), 2u);
    EXPECT_LE(largestGap(scan.keyTimes), 4.0 + 1e-6);

    // Each side's tone where it spoke, and not where it was silent (a tone of 0.3 gives about
    // 0.0225). A new record stream's first sound comes late on this daemon (up to a second or two, then
    // stamped when it was captured), so the checks keep clear of the edges.
    const std::vector<float> sound = decodeSound(file);
    ASSERT_GE(sound.size(), std::size_t(48000 * 7.5));
    const auto at = [](double s) { return std::size_t(s * 48000); };
    for (double t = 0; t + 0.5 <= double(sound.size()) / 48000; t += 0.5)
        std::fprintf(stderr, "%.1f s: 660 Hz %.4f, 440 Hz %.4f\n", t,
                     toneLevel(sound, at(t), at(t + 0.5), 660), toneLevel(sound, at(t), at(t + 0.5), 440));
    EXPECT_GT(toneLevel(sound, at(1.2), at(2.5), 660), 0.01);
    EXPECT_LT(toneLevel(sound, at(1.2), at(2.5), 440), 0.001);
    EXPECT_GT(toneLevel(sound, at(5.0), at(6.2), 440), 0.01);
    EXPECT_LT(toneLevel(sound, at(5.0), at(6.2), 660), 0.001);

    // A turn of the host, then one of the guests.
    std::optional<Turn> hostTurn, guestsTurn;
    for (const Turn &t : result.turns) {
        std::fprintf(stderr, "turn %s %.1f-%.1f\n", qPrintable(sideText(t.who)), t.from, t.to);
        if (t.who == Side::host && !hostTurn)
            hostTurn = t;
        if (t.who == Side::guests && !guestsTurn)
            guestsTurn = t;
    }
    ASSERT_TRUE(hostTurn);
    ASSERT_TRUE(guestsTurn);
    EXPECT_LE(hostTurn->from, 1.2);
    EXPECT_GE(hostTurn->to, 3.0); // the phrase ends 0.9 s after the tone
    EXPECT_LE(hostTurn->to, 4.5);
    EXPECT_GE(guestsTurn->from, 3.5);
    EXPECT_LE(guestsTurn->from, 4.7);
    EXPECT_GE(guestsTurn->to, 6.3);
    step("checked");
}

TEST_F(CaptureTest, AKilledRecordingReadsUpToItsLastFragment) {
    if (!haveDisplay())
        GTEST_SKIP() << "run inside x-harness.sh";
    TestWindow moving = openWindow({"--animate", "--size", "640x480", "--pos", "50,50"});
    ASSERT_NE(moving.id, 0u);
    auto guests = play(QStringLiteral("speakers"), toneAfter(0, 30, 30, 440));
    ASSERT_TRUE(guests);
    pause(2500ms);
    const QString file = dir.filePath(QStringLiteral("killed.mp4"));
    QProcess recorder;
    recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    recorder.setProcessEnvironment(daemon->environment());
    recorder.start(helperPath("kalto-capture-record"),
                   {QStringLiteral("--out"), file, QStringLiteral("--seconds"), QStringLiteral("60"),
                    QStringLiteral("--window"), QString::number(moving.id)});
    ASSERT_TRUE(recorder.waitForReadyRead(testkit::patienceMs));
    ASSERT_TRUE(recorder.readLine().startsWith("begun"));
    const auto begun = Clock::now();
    // Killed once the file holds its first fragment (ten seconds), however far behind a busy machine
    // lets the writer fall.
    std::this_thread::sleep_for(10s);
    ASSERT_TRUE(eventually([&] {
        const auto written = FfmpegMovieReader().read(file);
        return written && written->duration >= 10.0;
    }));
    ::kill(pid_t(recorder.processId()), SIGKILL);
    const double ran = std::chrono::duration<double>(Clock::now() - begun).count();
    recorder.waitForFinished(testkit::patienceMs);

    const auto info = FfmpegMovieReader().read(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->tracks.size(), 2);
    EXPECT_GE(info->duration, 10.0); // the first fragment
    EXPECT_LT(info->duration, ran);
}

TEST_F(CaptureTest, ADisplayCaptureMasksTheAppsOwnWindow) {
    if (!haveDisplay())
        GTEST_SKIP() << "run inside x-harness.sh";
    // The red window stands for the app's own (its process is the one left out), the green one for
    // any other window.
    TestWindow own = openWindow({"--size", "400x300", "--pos", "100,100", "--colour", "ff0000"});
    TestWindow other = openWindow({"--size", "400x300", "--pos", "800,100", "--colour", "00ff00"});
    ASSERT_NE(own.id, 0u);
    ASSERT_NE(other.id, 0u);
    const auto content = screen();
    ASSERT_TRUE(content);
    const ScreenWindow *ownWindow = findWindow(*content, own.id);
    const ScreenWindow *otherWindow = findWindow(*content, other.id);
    ASSERT_TRUE(ownWindow && otherWindow);
    const ScreenDisplay main = *content->mainDisplay();

    const QString file = dir.filePath(QStringLiteral("display.mp4"));
    auto capture = make(file, true);
    capture->setDisplays(content->displays);
    ASSERT_EQ(
        QCoro::waitFor(failureOf(capture->begin(CaptureTarget::display(main), OwnApp{own.pid(), {own.id}}))),
        QString());
    pause(2500ms);
    QCoro::waitFor(capture->end());

    const Picture picture = lastPicture(file);
    const CaptureSize size = Capture::size(CaptureTarget::display(main));
    ASSERT_EQ(picture.width, size.width);
    ASSERT_EQ(picture.height, size.height);
    const double scale = double(size.width) / main.frame.width;
    auto centre = [&](const ScreenWindow &w) {
        return picture.at(int((w.frame.x + w.frame.width / 2) * scale),
                          int((w.frame.y + w.frame.height / 2) * scale));
    };
    EXPECT_NEAR(centre(*ownWindow), 16, 6); // black
    EXPECT_NEAR(centre(*otherWindow), bt709(0, 255, 0).y, 6);
}

TEST_F(CaptureTest, SwitchingTheDefaultOutputKeepsTheGuestsSide) {
    ASSERT_TRUE(daemon->pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                               QStringLiteral("sink_name=other")}));
    // Both outputs play from the start (so that neither monitor starts late): 1 kHz on the first,
    // 1.5 kHz on the other one.
    auto first = play(QStringLiteral("speakers"), toneAfter(0, 15, 15, 1000));
    auto second = play(QStringLiteral("other"), toneAfter(0, 15, 15, 1500));
    ASSERT_TRUE(first && second);
    pause(2500ms);

    const QString file = dir.filePath(QStringLiteral("switch.mp4"));
    auto capture = make(file, false);
    std::atomic<int> broken{0};
    capture->setOnBroken([&](CaptureBreak) { ++broken; });
    ASSERT_EQ(
        QCoro::waitFor(failureOf(capture->begin(CaptureTarget::display(ScreenDisplay{}), std::nullopt))),
        QString());
    pause(3500ms);
    ASSERT_TRUE(daemon->pactl({QStringLiteral("set-default-sink"), QStringLiteral("other")}));
    pause(5000ms);
    const CaptureResult result = QCoro::waitFor(capture->end());
    EXPECT_EQ(broken, 0);

    // The session starts with the first sound, which a new record stream on this daemon gets a second
    // or two late; the new output's sound comes as late after the switch. So: the first output's tone
    // at the start, the other one's at the end.
    const std::vector<float> sound = decodeSound(file);
    const double length = double(sound.size()) / 48000;
    EXPECT_NEAR(length, result.durationSec, 0.1);
    ASSERT_GE(length, 5.0);
    const auto at = [](double s) { return std::size_t(s * 48000); };
    EXPECT_GT(toneLevel(sound, at(0.2), at(1.0), 1000), 0.01);
    EXPECT_LT(toneLevel(sound, at(0.2), at(1.0), 1500), 0.001);
    // After the switch (the daemon also moves the first player's stream to the new default output,
    // so its tone may come along).
    EXPECT_GT(toneLevel(sound, at(length - 1.7), at(length - 0.2), 1500), 0.01);
}

TEST_F(CaptureTest, EndDoesNotWaitForAPausedSoundServer) {
    auto guests = play(QStringLiteral("speakers"), toneAfter(0, 15, 15, 440));
    ASSERT_TRUE(guests);
    pause(2500ms);
    const QString file = dir.filePath(QStringLiteral("paused.mp4"));
    auto capture = make(file, false);
    ASSERT_EQ(
        QCoro::waitFor(failureOf(capture->begin(CaptureTarget::display(ScreenDisplay{}), std::nullopt))),
        QString());
    pause(3000ms);
    QFile pidFile(daemon->dir() + QStringLiteral("/pid"));
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t server = pid_t(pidFile.readAll().trimmed().toInt());
    ASSERT_GT(server, 0);
    ::kill(server, SIGSTOP); // the sound server stops answering
    const auto before = Clock::now();
    const CaptureResult result = QCoro::waitFor(capture->end());
    const auto took = Clock::now() - before;
    ::kill(server, SIGCONT);
    EXPECT_LT(took, 5s);
    EXPECT_GT(result.durationSec, 1.0);
    const auto info = FfmpegMovieReader().read(file);
    ASSERT_TRUE(info);
    EXPECT_NEAR(info->duration, result.durationSec, 0.3);
}

} // namespace
