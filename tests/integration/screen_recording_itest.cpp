/*
 * Runs the kalto-screen-record helper as a child process and judges it by its exit code, its
 * standard output and the movie it leaves behind. The fixture supplies the temporary folder, the
 * launch and the wait for the end; the tests then open the file with FfmpegMovieReader and, where
 * frames or samples matter, decode it. Besides plain recordings they cover a killed recorder,
 * sound taken from a private PulseAudio daemon, and output that cannot be written.
 */
#include "integration/PulseDaemon.h"
#include "integration/ScreenTestSupport.h"
#include "platform/linux/FfmpegMovie.h"
#include "support/MovieDecode.h"
#include "unit/platform/MovieScan.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <csignal>

using namespace kalto;
using namespace kalto::test;
using namespace std::chrono_literals;

namespace {

class RecordingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so without a display neither app() nor the test body
        // runs.
        if (!haveDisplay())
            GTEST_SKIP() << "run inside x-harness.sh";
        app();
        ASSERT_TRUE(dir.isValid());
    }

    // Starts the recorder and waits until it records.
    std::unique_ptr<QProcess> record(const QStringList &arguments, const QString &shellPrefix = {}) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (shellPrefix.isEmpty()) {
            p->start(helperPath("kalto-screen-record"), arguments);
        } else {
            // Single quotes keep spaces and shell characters in an argument literal, so an
            // argument must not contain a single quote itself.
            QStringList quoted;
            for (const QString &a : arguments)
                quoted << QLatin1Char('\'') + a + QLatin1Char('\'');
            // With exec the recorder replaces the shell: it inherits limits set by the prefix, and
            // the process id and exit code seen by the test are its own.
            p->start(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), shellPrefix + QStringLiteral("; exec '") +
                                                helperPath("kalto-screen-record") + QStringLiteral("' ") +
                                                quoted.join(u' ')});
        }
        return p;
    }

    // Running out of time is recorded as a failure but does not stop the test. The limit is well
    // above the recording length, to leave time for starting up and closing the file. Errors go
    // straight to the test's own output, so only standard output is returned.
    static QByteArray finish(QProcess &p, int seconds) {
        EXPECT_TRUE(p.waitForFinished(seconds * 1000));
        return p.readAllStandardOutput();
    }

    QTemporaryDir dir;
};

TEST_F(RecordingTest, TwelveSecondsReadBack) {
    auto moving = openWindow({"--churn", "--size", "800x600", "--pos", "100,100", "--colour", "00ff00"});
    const QString file = dir.filePath(QStringLiteral("twelve.mp4"));
    auto p = record({"--out", file, "--seconds", "12"});
    const QByteArray out = finish(*p, 40);
    EXPECT_EQ(p->exitCode(), 0) << out.toStdString();
    EXPECT_FALSE(out.contains("failed")) << out.toStdString();

    const auto info = FfmpegMovieReader().read(file);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->tracks.size(), 2);
    // The fatal size check above must come first, since both tracks are taken by index.
    const MovieTrack video = info->tracks[0], audio = info->tracks[1];
    EXPECT_EQ(video.kind, MovieTrack::Kind::video);
    EXPECT_EQ(video.codec, QStringLiteral("h264"));
    EXPECT_EQ(video.profile, QStringLiteral("High"));
    EXPECT_EQ(video.width, 1280);
    EXPECT_EQ(video.height, 720);
    EXPECT_EQ(audio.kind, MovieTrack::Kind::audio);
    EXPECT_EQ(audio.codec, QStringLiteral("aac"));
    EXPECT_EQ(audio.sampleRate, 48000);
    EXPECT_EQ(audio.channels, 1);
    EXPECT_NEAR(info->duration, 12.0, 0.3);

    const auto scan = scanVideo(file);
    ASSERT_TRUE(scan.ok);
    EXPECT_FALSE(scan.reordered) << "B-frames";
    EXPECT_GE(scan.frames, 12 * 5); // moving content: far more than a still screen's one a second
    // Key frames at 0, 4 and 8 s are the fewest that keep 12 s of video within the 4 s gap checked
    // next; the 1e-6 there absorbs rounding.
    ASSERT_GE(scan.keyTimes.size(), 3u);
    EXPECT_LE(largestGap(scan.keyTimes), 4.0 + 1e-6);
}

TEST_F(RecordingTest, AKilledRecordingReadsUpToItsLastFragment) {
    const QString file = dir.filePath(QStringLiteral("killed.mp4"));
    auto p = record({"--out", file, "--seconds", "60"});
    // The first output marks the start of the clock, so the time the process needs to launch is
    // not counted in `ran`.
    ASSERT_TRUE(p->waitForReadyRead(testkit::patienceMs));
    const auto started = std::chrono::steady_clock::now();
    // Killed once the file holds twenty seconds, however far behind a busy machine lets the writer fall.
    std::this_thread::sleep_for(20s);
    // The file is read while the recorder is still writing it, so a failed read just means trying
    // again.
    ASSERT_TRUE(eventually([&] {
        const auto written = FfmpegMovieReader().read(file);
        return written && written->duration >= 20.0;
    }));
    ::kill(pid_t(p->processId()), SIGKILL);
    // SIGKILL leaves the recorder no chance to finish the file. Whatever came after the last
    // fragment is lost, so the duration must stay below the time measured here.
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    p->waitForFinished(testkit::patienceMs);
    const auto info = FfmpegMovieReader().read(file);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->tracks.size(), 2);
    EXPECT_GE(info->duration, 20.0);
    EXPECT_LT(info->duration, ran);
}

TEST_F(RecordingTest, SoundOnlyHasOneTrack) {
    const QString file = dir.filePath(QStringLiteral("sound.mp4"));
    auto p = record({"--out", file, "--seconds", "3", "--sound-only"});
    finish(*p, 20);
    EXPECT_EQ(p->exitCode(), 0);
    const auto info = FfmpegMovieReader().read(file);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->tracks.size(), 1);
    EXPECT_EQ(info->tracks[0].codec, QStringLiteral("aac"));
    EXPECT_NEAR(info->duration, 3.0, 0.1);
}

TEST_F(RecordingTest, PulseRecordsThePlayingSound) {
    auto daemon = PulseDaemon::start();
    ASSERT_TRUE(daemon);
    // 1 kHz at half scale into the speakers, long enough to outlast the recording.
    const QString toneFile = dir.filePath(QStringLiteral("tone.raw"));
    {
        // 48000 * 12 samples are 12 s of sound. The 2.5 s wait and the 4 s recording use 6.5 s,
        // leaving 5.5 s for slow starts. The enclosing block closes the file, and so flushes it,
        // before pacat opens it.
        std::vector<float> tone(48000 * 12);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = float(0.5 * std::sin(2 * M_PI * 1000 * double(i) / 48000.0));
        QFile f(toneFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char *>(tone.data()), qint64(tone.size() * sizeof(float)));
    }
    auto speakers = daemon->spawn(QStringLiteral("pacat"),
                                  {QStringLiteral("--playback"), QStringLiteral("--device=speakers"),
                                   QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                                   QStringLiteral("--channels=1"), QStringLiteral("--raw"), toneFile});
    ASSERT_TRUE(speakers);
    // An idle null sink starts its monitor up to 2 s late.
    std::this_thread::sleep_for(2500ms);

    const QString file = dir.filePath(QStringLiteral("pulse.mp4"));
    // Started by hand because record() has no way to pass the daemon's environment, which the
    // recorder needs to reach this private server.
    auto p = std::make_unique<QProcess>();
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->setProcessEnvironment(daemon->environment());
    p->start(helperPath("kalto-screen-record"), {"--pulse", "--out", file, "--seconds", "4", "--sound-only"});
    const QByteArray out = finish(*p, 30);
    speakers->kill();
    speakers->waitForFinished(5000);
    EXPECT_EQ(p->exitCode(), 0) << out.toStdString();
    EXPECT_FALSE(out.contains("failed")) << out.toStdString();

    const std::vector<float> sound = decodeSound(file);
    // At least 168000 of the nominal 192000 samples must be there, which allows for half a second
    // lost at the edges.
    ASSERT_GE(sound.size(), std::size_t(48000 * 3.5)) << sound.size();
    // The played tone (power about 0.0625), not the generated tones of the default sound.
    EXPECT_GT(tonePower(sound, 48000, 48000 * 3, 1000), 0.02);
    // A 440 Hz limit twenty times below the 1 kHz one tells the two sources apart even if the
    // level drops.
    EXPECT_LT(tonePower(sound, 48000, 48000 * 3, 440), 0.001);
}

TEST_F(RecordingTest, AFullDiskIsReportedOnce) {
    // /dev/full refuses the header at once.
    auto full = record({"--out", "/dev/full", "--seconds", "2"});
    QByteArray out = finish(*full, 20);
    EXPECT_EQ(full->exitCode(), 1);
    EXPECT_EQ(out.count("failed:"), 1) << out.toStdString();

    // Room for the header but not for the first fragment: one failure while recording.
    auto small = record({"--out", dir.filePath(QStringLiteral("small.mp4")), "--seconds", "12"},
                        QStringLiteral("ulimit -f 32"));
    out = finish(*small, 40);
    // Going over a file size limit raises SIGXFSZ, which by default ends a process. A reported
    // failure with exit code 1 shows that the recorder outlived the signal and handled the failed
    // write.
    EXPECT_EQ(small->exitCode(), 1);
    EXPECT_EQ(out.count("failed:"), 1) << out.toStdString();
    // This separates a failure during recording from one on opening the file, as with /dev/full
    // above.
    EXPECT_TRUE(out.contains("started"));
}

} // namespace
