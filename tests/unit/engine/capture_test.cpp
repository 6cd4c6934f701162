// The capture on the platform fakes: its size, crop and stream tables, the session on the sound and
// picture buffers, re-aiming, ending, and how it copes with a failing or stalled writer, broken
// streams, stray stamps and an aim racing the end. Sound blocks are stamped on a clock the test moves.
#include "engine/capture/Capture.h"
#include "engine/text/Log.h"
#include "fakes/FakeScreen.h"
#include "fakes/FakeSoundCapture.h"
#include "platform/linux/FfmpegMovie.h"
#include "support/FileSizeLimit.h"
#include "support/Mp4Boxes.h"
#include "support/Patience.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroTask>
#include <QPromise>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

using namespace kalto;
using namespace std::chrono_literals;

QT_BEGIN_NAMESPACE
void PrintTo(const QString &text, std::ostream *os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace kalto {
void PrintTo(const Turn &t, std::ostream *os) {
    *os << sideText(t.who).toStdString() << " " << t.from << "-" << t.to;
}
} // namespace kalto

namespace {

using Clock = Capture::Clock;

QCoreApplication &app() {
    static int argc = 1;
    static char name[] = "engine_capture_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

Clock::time_point at(double sec) {
    return Clock::time_point{} +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sec));
}

ScreenWindow window(quint32 id, PixelRect frame, std::optional<QString> appId = std::nullopt) {
    ScreenWindow w;
    w.id = id;
    w.frame = frame;
    w.appId = std::move(appId);
    w.onScreen = true;
    w.normalLayer = true;
    return w;
}

ScreenDisplay display(quint32 id, PixelRect frame) {
    ScreenDisplay d;
    d.id = id;
    d.frame = frame;
    return d;
}

// Runs a task that may throw to its end (QCoro::waitFor never returns for a task that throws).
QCoro::Task<std::optional<CaptureError>> caught(QCoro::Task<void> task) {
    std::optional<CaptureError> error;
    try {
        co_await std::move(task);
    } catch (const CaptureError &e) {
        error = e;
    }
    co_return error;
}

std::optional<CaptureError> run(QCoro::Task<void> task) {
    return QCoro::waitFor(caught(std::move(task)));
}

// A block of 44.1 kHz interleaved stereo float.
SoundBlock stereo44k(const std::vector<float> &left, const std::vector<float> &right,
                     Clock::time_point when) {
    SoundBlock block;
    block.format = AudioFormat{AudioFormat::Sample::float32, 44100, 2};
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < left.size(); ++i) {
        interleaved.push_back(left[i]);
        interleaved.push_back(right[i]);
    }
    block.data.resize(interleaved.size() * sizeof(float));
    std::memcpy(block.data.data(), interleaved.data(), block.data.size());
    block.at = when;
    return block;
}

class CaptureTest : public ::testing::Test {
  protected:
    static constexpr double t0 = 1000.0; // the clock's time when a test starts

    void SetUp() override {
        app();
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("recording.mp4"));
        Log::setFolder(QString());
        Log::setObserver([this](const QString &line) {
            std::lock_guard guard(logLock);
            lines << line;
        });
    }
    void TearDown() override { Log::setObserver({}); }

    std::unique_ptr<Capture> make(bool withVideo, Capture::Limits limits = {}) {
        return std::make_unique<Capture>(path, withVideo, Capture::Parts{sound, frames, writer}, limits,
                                         [this] { return at(clock.load()); });
    }

    QStringList log() {
        std::lock_guard guard(logLock);
        return lines;
    }
    QStringList logStartingWith(const QString &prefix) {
        QStringList found;
        for (const QString &line : log())
            if (line.startsWith(prefix))
                found << line;
        return found;
    }

    // Blocks of both sides, `n` samples each, from `from` seconds on, back to back; the clock follows.
    void both(double from, int blocks, float host, float guests, int n = 480) {
        for (int i = 0; i < blocks; ++i) {
            const double when = from + double(i) * n / 48000.0;
            clock = when + double(n) / 48000.0;
            sound->deliver(Side::host,
                           FakeSoundCapture::floatBlock(std::vector<float>(std::size_t(n), host), at(when)));
            sound->deliver(Side::guests, FakeSoundCapture::floatBlock(
                                             std::vector<float>(std::size_t(n), guests), at(when)));
        }
    }

    // Hands a frame to the capture and waits until its queue has handled it.
    void picture(Capture &capture, double when) {
        const auto seen = capture.framesSeen();
        ASSERT_TRUE(frames->deliver(
            std::chrono::duration_cast<std::chrono::nanoseconds>(at(when).time_since_epoch())));
        const auto deadline = Clock::now() + std::chrono::milliseconds(testkit::patienceMs);
        while (capture.framesSeen() == seen && Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_GT(capture.framesSeen(), seen);
    }

    QTemporaryDir dir;
    QString path;
    std::shared_ptr<FakeSoundCapture> sound = std::make_shared<FakeSoundCapture>();
    std::shared_ptr<FakeFrameSource> frames = std::make_shared<FakeFrameSource>();
    std::shared_ptr<FakeMovieWriter> writer = std::make_shared<FakeMovieWriter>();
    std::atomic<double> clock{t0};
    std::mutex logLock;
    QStringList lines;
    const ScreenDisplay screen = display(1, {0, 0, 1920, 1080});
    const ScreenWindow call = window(11, {100, 100, 1000, 700}, QStringLiteral("us.zoom.xos"));
};

// --- tables -----------------------------------------------------------------------------------

struct SizeCase {
    double width, height;
    CaptureSize size;
};

class CaptureSizeTable : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CaptureSizeTable, DisplaysScaleDownToAtMost1280Wide) {
    const SizeCase c = GetParam();
    EXPECT_EQ(Capture::size(CaptureTarget::display(display(1, {0, 0, c.width, c.height}))), c.size);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CaptureSizeTable,
                         ::testing::Values(SizeCase{1512, 982, {1280, 830}}, SizeCase{1280, 800, {1280, 800}},
                                           // The product 2139 x (1280 / 2139) x 0.5 falls just under 640.
                                           SizeCase{2139, 1200, {1278, 718}},
                                           SizeCase{1920, 1080, {1280, 720}},
                                           SizeCase{1366, 768, {1280, 718}}, SizeCase{800, 600, {800, 600}},
                                           SizeCase{1, 1, {2, 2}}));

TEST(CaptureTables, AWindowIsAlways1280By720) {
    EXPECT_EQ(Capture::size(CaptureTarget::window(window(5, {0, 0, 300, 600}))), (CaptureSize{1280, 720}));
    EXPECT_EQ(Capture::size(CaptureTarget::window(window(5, {0, 0, 3000, 2000}))), (CaptureSize{1280, 720}));
}

struct CropCase {
    const char *what;
    PixelRect frame;
    std::optional<QString> appId;
    PixelRect crop;
};

class CaptureCropTable : public ::testing::TestWithParam<CropCase> {};

TEST_P(CaptureCropTable, LeavesOutABrowsersToolbarOutsideFullScreen) {
    const CropCase c = GetParam();
    const QList<ScreenDisplay> displays{display(1, {0, 0, 1920, 1080}), display(2, {1920, 0, 1280, 1024})};
    EXPECT_EQ(Capture::crop(CaptureTarget::window(window(9, c.frame, c.appId)), displays), c.crop) << c.what;
}

const QString chrome = QStringLiteral("com.google.Chrome");

INSTANTIATE_TEST_SUITE_P(
    Crops, CaptureCropTable,
    ::testing::Values(
        CropCase{"a tall Chrome window loses its top 80", {50, 60, 1000, 700}, chrome, {0, 80, 1000, 620}},
        CropCase{"241 high is more than three bars", {0, 0, 800, 241}, chrome, {0, 80, 800, 161}},
        CropCase{"240 high is not", {0, 0, 800, 240}, chrome, {}},
        CropCase{"200 high keeps them", {0, 0, 800, 200}, chrome, {}},
        CropCase{"full screen on the first display", {0, 0, 1920, 1080}, chrome, {}},
        CropCase{"full screen on the second display", {1920, 0, 1280, 1024}, chrome, {}},
        CropCase{"Chromium's Linux id",
                 {0, 0, 1000, 700},
                 QStringLiteral("org.chromium.Chromium"),
                 {0, 80, 1000, 620}},
        CropCase{"Safari never", {0, 0, 1000, 700}, QStringLiteral("com.apple.Safari"), {}},
        CropCase{"a window without an application", {0, 0, 1000, 700}, std::nullopt, {}}));

TEST(CaptureTables, ADisplayIsNeverCropped) {
    EXPECT_TRUE(Capture::crop(CaptureTarget::display(display(1, {0, 0, 1920, 1080})), {}).isNull());
}

TEST(CaptureTables, StreamConfiguration) {
    const auto chromeWindow = CaptureTarget::window(window(3, {0, 0, 1000, 700}, chrome));
    const Capture::StreamConfig video = Capture::configuration(chromeWindow, true, {});
    EXPECT_EQ(video.width, 1280);
    EXPECT_EQ(video.height, 720);
    EXPECT_EQ(video.minimumFrameInterval, std::chrono::nanoseconds(1'000'000'000 / 15));
    EXPECT_EQ(video.sourceRect, (PixelRect{0, 80, 1000, 620}));
    const Capture::StreamConfig sound = Capture::configuration(chromeWindow, false, {});
    EXPECT_EQ(sound.width, 2);
    EXPECT_EQ(sound.height, 2);
    EXPECT_EQ(sound.minimumFrameInterval, std::chrono::nanoseconds(std::chrono::seconds(1)));
    EXPECT_EQ(sound.sourceRect, video.sourceRect);
    for (const Capture::StreamConfig &c : {video, sound}) {
        EXPECT_TRUE(c.scalesToFit && c.preservesAspectRatio && c.showsCursor);
        EXPECT_EQ(c.pixelFormat, QStringLiteral("420v"));
        EXPECT_EQ(c.queueDepth, 6);
        EXPECT_TRUE(c.capturesAudio && c.excludesOwnAudio && c.capturesMicrophone);
        EXPECT_EQ(c.sampleRate, 48000);
        EXPECT_EQ(c.channelCount, 1);
    }
    const Capture::StreamConfig wide =
        Capture::configuration(CaptureTarget::display(display(1, {0, 0, 1512, 982})), true, {});
    EXPECT_EQ(wide.width, 1280);
    EXPECT_EQ(wide.height, 830);
    EXPECT_TRUE(wide.sourceRect.isNull());
}

// --- the session ------------------------------------------------------------------------------

TEST_F(CaptureTest, BeginsTheWriterThenTheScreenThenTheSound) {
    auto capture = make(true);
    capture->setDisplays({screen});
    const OwnApp own{4242, {77}};
    ASSERT_FALSE(run(capture->begin(CaptureTarget::window(call), own)));
    EXPECT_EQ(writer->path, path);
    EXPECT_TRUE(writer->settings.withVideo);
    EXPECT_EQ(writer->settings.width, 1280);
    EXPECT_EQ(writer->settings.height, 720);
    ASSERT_EQ(frames->aims.size(), 1u);
    EXPECT_EQ(frames->aims[0], (FrameTarget{FrameTarget::Kind::window, 11, {}}));
    ASSERT_TRUE(frames->settings);
    EXPECT_EQ(frames->settings->width, 1280);
    EXPECT_EQ(frames->settings->minimumInterval, std::chrono::nanoseconds(1'000'000'000 / 15));
    EXPECT_TRUE(frames->settings->showCursor);
    EXPECT_EQ(frames->settings->ownPid, 4242);
    EXPECT_TRUE(sound->running());
    EXPECT_EQ(capture->aimed(), (CaptureAimed{CaptureAimed::Kind::window, 11}));
    ASSERT_TRUE(capture->config());
    EXPECT_EQ(capture->config()->width, 1280);
    QCoro::waitFor(capture->end());
    EXPECT_FALSE(frames->running);
    EXPECT_FALSE(sound->running());
    EXPECT_EQ(writer->closes, 1);
}

TEST_F(CaptureTest, BeginDeletesAnOldFile) {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    auto capture = make(false);
    ASSERT_FALSE(run(capture->begin(CaptureTarget::display(screen), std::nullopt)));
    EXPECT_FALSE(QFile::exists(path)); // the fake writer makes no file
    QCoro::waitFor(capture->end());
}

TEST_F(CaptureTest, SoundOnlyStartsNoFrameSourceAndIgnoresPictures) {
    auto capture = make(false);
    ASSERT_FALSE(run(capture->begin(CaptureTarget::display(screen), std::nullopt)));
    EXPECT_FALSE(frames->running);
    EXPECT_TRUE(frames->aims.empty());
    EXPECT_FALSE(writer->settings.withVideo);
    EXPECT_EQ(writer->settings.width, 2);
    EXPECT_EQ(writer->settings.height, 2);
    EXPECT_EQ(capture->config()->minimumFrameInterval, std::chrono::nanoseconds(std::chrono::seconds(1)));
    both(t0, 100, 0.1f, 0.2f);
    const Capture::Result result = QCoro::waitFor(capture->end());
    EXPECT_TRUE(writer->videoTimes.empty());
    EXPECT_EQ(writer->samples.size(), 48000u);
    EXPECT_NEAR(result.durationSec, 1.0, 1e-6);
}

TEST_F(CaptureTest, TheFirstSoundStartsTheSession) {
    auto capture = make(true);
    ASSERT_FALSE(run(capture->begin(CaptureTarget::window(call), std::nullopt)));
    both(t0 + 1.0, 50, 0.25f, 0.125f); // 0.5 s of sound from t0 + 1
    capture->settle();
    picture(*capture, t0 + 1.25);
    picture(*capture, t0 + 0.5); // before the session: not written
    clock = t0 + 2.0;
    picture(*capture, t0 + 1.75);
    const Capture::Result result = QCoro::waitFor(capture->end());
    EXPECT_EQ(writer->videoTimes, (std::vector<double>{0.25, 0.75}));
    ASSERT_EQ(writer->samples.size(), 24000u);
    EXPECT_EQ(writer->samples.front(), 0.375f);
    EXPECT_NEAR(result.durationSec, 0.75, 1e-6); // to the last picture
}

TEST_F(CaptureTest, TheFirstPictureStartsTheSession) {
    auto capture = make(true);
    ASSERT_FALSE(run(capture->begin(CaptureTarget::window(call), std::nullopt)));
    clock = t0 + 2.0;
    picture(*capture, t0 + 2.0);
    both(t0 + 2.25, 25, 0.25f, 0.125f); // 0.25 s of sound, 0.25 s into the session
    const Capture::Result result = QCoro::waitFor(capture->end());
    EXPECT_EQ(writer->videoTimes, (std::vector<double>{0.0}));
    ASSERT_EQ(writer->samples.size(), 24000u);
    EXPECT_EQ(writer->samples[11999], 0.0f);
    EXPECT_EQ(writer->samples[12000], 0.375f);
    EXPECT_NEAR(result.durationSec, 0.5, 1e-6);
}

// A picture whose handling throws (the encoder ran out of memory) costs that picture only: the
// pictures after it are recorded.
TEST_F(CaptureTest, APictureThatFailsToEncodeDoesNotStopThePictures) {
    auto capture = make(true);
    ASSERT_FALSE(run(capture->begin(CaptureTarget::window(call), std::nullopt)));
    clock = t0 + 1.0;
    writer->videoThrows = 1;
    picture(*capture, t0);
    picture(*capture, t0 + 0.5);
    picture(*capture, t0 + 1.0);
    QCoro::waitFor(capture->end());
    EXPECT_EQ(writer->videoTimes, (std::vector<double>{0.5, 1.0}));
}

TEST_F(CaptureTest, SoundOf48kMonoPassesUnchangedAnd44kStereoIsConverted) {
    auto capture = make(false);
    ASSERT_FALSE(run(capture->begin(CaptureTarget::display(screen), std::nullopt)));
    // The guests side already at 48 kHz mono: its samples as they are (the host side stays silent).
    std::vector<float> ramp(4800);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i) / 9600.0f;
    clock = t0 + 0.1;
    sound->deliver(Side::guests, FakeSoundCapture::floatBlock(ramp, at(t0)));
    capture->settle();
    // The microphone at 44.1 kHz stereo for a second, from 0.2 s: a 1 kHz tone.
    for (int b = 0; b < 100; ++b) {
        std::vector<float> left(441), right(441);
        for (int i = 0; i < 441; ++i) {
            const double t = double(b * 441 + i) / 44100.0;
            left[std::size_t(i)] = right[std::size_t(i)] = float(0.5 * std::sin(2 * M_PI * 1000 * t));
        }
        const double when = t0 + 0.2 + b * 0.01;
        clock = when + 0.01;
        sound->deliver(Side::host, stereo44k(left, right, at(when)));
    }
    QCoro::waitFor(capture->end());
    ASSERT_GE(writer->samples.size(), 4800u);
    EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), writer->samples.begin()));
    // About a second at 48 kHz after 0.2 s (the converter may hold back a few frames).
    EXPECT_NEAR(double(writer->samples.size()), 9600.0 + 48000.0, 100.0);
    double power = 0;
    for (std::size_t i = 9600 + 4800; i < 9600 + 43200; ++i)
        power += double(writer->samples[i]) * writer->samples[i];
    power /= 38400.0;
    // The tone: the converter's own mapping to mono sums both channels at -3 dB (amplitude 0.707).
    EXPECT_NEAR(power, 0.25, 0.01);
}

TEST_F(CaptureTest, TurnsComeBackAtTheEnd) {
    auto capture = make(false);
    ASSERT_FALSE(run(capture->begin(CaptureTarget::display(screen), std::nullopt)));
    both(t0, 200, 0.3f, 0.0f); // the host speaks for 2 s
    both(t0 + 2.0, 200, 0.0f, 0.0f);
    both(t0 + 4.0, 200, 0.0f, 0.3f); // then the guests, 2 s later
    const Capture::Result result = QCoro::waitFor(capture->end());
    ASSERT_EQ(result.turns.size(), 2u);
    EXPECT_EQ(result.turns[0], (Turn{0.0, 2.9, Side::host})); // a phrase ends after its pause
    EXPECT_EQ(result.turns[1], (Turn{4.0, 6.0, Side::guests}));
    EXPECT_NEAR(result.durationSec, 6.0, 1e-6);
}

// --- ending -----------------------------------------------------------------------------------

TEST_F(CaptureTest, EndWithoutBeginGivesNothingTwice) {
    auto capture = make(true);
    const Capture::Result first = QCoro::waitFor(capture->end());
    EXPECT_EQ(first, (Capture::Result{0.0, {}}));
    EXPECT_EQ(QCoro::waitFor(capture->end()), first);
    EXPECT_EQ(writer->closes, 0);
    EXPECT_EQ(frames->stops, 0);
    // A begin after the end starts nothing.
    const auto error = run(capture->begin(CaptureTarget::display(screen), std::nullopt));
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->refusal());
    EXPECT_FALSE(writer->isOpen);
    EXPECT_FALSE(sound->running());
}

TEST_F(CaptureTest, ASecondEndGivesTheSameWithoutTouchingTheFile) {
    auto capture = make(false);
    ASSERT_FALSE(run(capture->begin(CaptureTarget::display(screen), std::nullopt)));
    both(t0, 300, 0.3f, 0.0f);
    const Capture::Result first = QCoro::waitFor(capture->end());
    const std::size_t written = writer->samples.size();
    both(t0 + 3.0, 50, 0.3f, 0.3f); // after the end: ignored
    const Capture::Result second = QCoro::waitFor(capture->end());
    EXPECT_EQ(second, first);
    EXPECT_EQ(writer->closes, 1);
    EXPECT_EQ(writer->samples.size(), written);
    EXPECT_EQ(sound->stops(), 1);
}

// --- re-aiming --------------------------------------------------------------------------------

TEST_F(CaptureTest, ReAimsOnlyAtAnotherTargetAndKeepsTheOldAimOnFailure) {
    auto capture = make(true);
    capture->setDisplays({screen});
    ASSERT_FALSE(run(capture->begin(CaptureTarget::window(call), std::nullopt)));
    QCoro::waitFor(capture->aim(CaptureTarget::window(call), std::nullopt)); // the same window: nothing
    EXPECT_EQ(frames->aims.size(), 1u);

    const ScreenWindow browser = window(12, {0, 0, 1200, 900}, chrome);
    QCoro::waitFor(capture->aim(CaptureTarget::window(browser), std::nullopt));
    ASSERT_EQ(frames->aims.size(), 2u);
    EXPECT_EQ(frames->aims[1], (FrameTarget{FrameTarget::Kind::window, 12, {0, 80, 1200, 820}}));
    EXPECT_EQ(capture->aimed(), (CaptureAimed{CaptureAimed::Kind::window, 12}));
    EXPECT_EQ(capture->config()->sourceRect, (PixelRect{0, 80, 1200, 820}));
    EXPECT_EQ(capture->config()->width, 1280); // the output size stays as begun

    frames->aimSucceeds = false;
    QCoro::waitFor(capture->aim(CaptureTarget::display(screen), std::nullopt));
    EXPECT_EQ(frames->aims.size(), 2u);
    EXPECT_EQ(capture->aimed(), (CaptureAimed{CaptureAimed::Kind::window, 12}));
    EXPECT_EQ(capture->config()->sourceRect, (PixelRect{0, 80, 1200, 820}));
    frames->aimSucceeds = true;
    QCoro::waitFor(capture->aim(CaptureTarget::display(screen), std::nullopt)); // tried again
    EXPECT_EQ(capture->aimed(), (CaptureAimed{CaptureAimed::Kind::display, 1}));
    EXPECT_TRUE(capture->config()->sourceRect.isNull());

    QCoro::waitFor(capture->end());
    QCoro::waitFor(capture->aim(CaptureTarget::window(call), std::nullopt)); // after the end: nothing
    EXPECT_EQ(frames->aims.size(), 3u);
    EXPECT_EQ(capture->aimed(), (CaptureAimed{CaptureAimed::Kind::display, 1}));
}

TEST_F(CaptureTest, AimBeforeBeginDoesNothing) {
    auto capture = make(true);
    QCoro::waitFor(capture->aim(CaptureTarget::window(call), std::nullopt));
    EXPECT_FALSE(capture->aimed());
    EXPECT_TRUE(frames->aims.empty());
    QCoro::waitFor(capture->end());
}

TEST_F(CaptureTest, ASoundOnlyCaptureTakesTheNewAimWithoutAStream) {
    auto capture = make(false);
    ASSERT_FALSE(run(capture->begin(CaptureTarget::display(screen), std::nullopt)));
    QCoro::waitFor(capture->aim(CaptureTarget::window(call), std::nullopt));
    EXPECT_EQ(capture->aimed(), (CaptureAimed{CaptureAimed::Kind::window, 11}));
    EXPECT_TRUE(frames->aims.empty());
    QCoro::waitFor(capture->end());
}

// --- failures ---------------------------------------------------------------------------------

TEST_F(CaptureTest, AFailedBeginReleasesWhatItOpened) {
    using Parts = std::function<void(FakeSoundCapture &, FakeFrameSource &, FakeMovieWriter &)>;
    struct Case {
        const char *what;
        Parts arrange;
        std::optional<ScreenRefusal> refusal;
        int writerCloses;
        int frameStops;
    };
    const std::vector<Case> cases{
        {"the file cannot be made",
         [](FakeSoundCapture &, FakeFrameSource &, FakeMovieWriter &w) {
             w.openError = QStringLiteral("disk gone");
         },
         std::nullopt, 0, 0},
        {"the screen is refused",
         [](FakeSoundCapture &, FakeFrameSource &f, FakeMovieWriter &) {
             f.startError = FrameSourceError{ScreenRefusal::accessError, QStringLiteral("BadAccess")};
         },
         ScreenRefusal::accessError, 1, 0},
        {"the window is gone",
         [](FakeSoundCapture &, FakeFrameSource &f, FakeMovieWriter &) {
             f.startError = FrameSourceError{std::nullopt, QStringLiteral("no such window")};
         },
         std::nullopt, 1, 0},
        {"the sound server is unreachable",
         [](FakeSoundCapture &s, FakeFrameSource &, FakeMovieWriter &) {
             s.startError = QStringLiteral("connection refused");
         },
         std::nullopt, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sound = std::make_shared<FakeSoundCapture>();
        frames = std::make_shared<FakeFrameSource>();
        writer = std::make_shared<FakeMovieWriter>();
        c.arrange(*sound, *frames, *writer);
        auto capture = make(true);
        const auto error = run(capture->begin(CaptureTarget::window(call), std::nullopt));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->refusal(), c.refusal);
        EXPECT_FALSE(error->detail().isEmpty());
        EXPECT_FALSE(writer->isOpen);
        EXPECT_EQ(writer->closes, c.writerCloses);
        EXPECT_FALSE(frames->running);
        EXPECT_EQ(frames->stops, c.frameStops);
        EXPECT_FALSE(sound->running());
        EXPECT_FALSE(capture->aimed());
        EXPECT_EQ(QCoro::waitFor(capture->end()), (Capture::Result{0.0, {}}));
        EXPECT_EQ(writer->closes, c.writerCloses);
    }
}

TEST_F(CaptureTest, AWriterFailureIsLoggedOnceAndEndsTheRecording) {
    writer->failAfterWrites = QStringLiteral("No space left on device");
    writer->writesBeforeFailure = 100; // 100 chunks of 10 ms: one second
    auto capture = make(false);
    std::atomic<int> broken{0};
    capture->setOnBroken([&](CaptureBreak) { ++broken; });
    ASSERT_FALSE(run(capture->begin(CaptureTarget::display(screen), std::nullopt)));
    both(t0, 250, 0.2f, 0.1f);
    capture->settle();
    EXPECT_EQ(broken, 1);
    both(t0 + 2.5, 100, 0.2f, 0.1f); // the owner has not stopped yet
    const Capture::Result result = QCoro::waitFor(capture->end());
    EXPECT_EQ(logStartingWith(QStringLiteral("writer failed after ")),
              QStringList{QStringLiteral("writer failed after 1 s: No space left on device")});
    EXPECT_EQ(broken, 1);
    EXPECT_NEAR(result.durationSec, 1.0, 1e-6); // what the file holds, not the 3.5 s that went by
}

// The owner is told why the capture stopped by itself: a disk without room, another failed write,
// the screen gone, or a sound server gone for good.
TEST_F(CaptureTest, ACaptureThatStopsBySelfSaysWhy) {
    enum class Gone { nothing, screen, soundServer };
    const struct {
        const char *what;
        std::optional<QString> failure;
        bool forRoom;
        Gone gone;
        CaptureBreak why;
    } cases[] = {
        {"no room", QStringLiteral("cannot write the file: No space left on device"), true, Gone::nothing,
         CaptureBreak::diskFull},
        {"a file-size limit", QStringLiteral("cannot write the file: File too large"), false, Gone::nothing,
         CaptureBreak::writeFailed},
        {"the X server gone", std::nullopt, false, Gone::screen, CaptureBreak::streamStopped},
        {"the sound server gone for good", std::nullopt, false, Gone::soundServer,
         CaptureBreak::soundServerGone},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        sound = std::make_shared<FakeSoundCapture>();
        writer = std::make_shared<FakeMovieWriter>();
        writer->failAfterWrites = c.failure;
        writer->failsForRoom = c.forRoom;
        writer->writesBeforeFailure = 50;
        frames = std::make_shared<FakeFrameSource>();
        clock = t0;
        auto capture = make(c.gone == Gone::screen);
        std::mutex seenLock;
        std::vector<CaptureBreak> seen;
        capture->setOnBroken([&](CaptureBreak why) {
            std::lock_guard guard(seenLock);
            seen.push_back(why);
        });
        ASSERT_FALSE(run(capture->begin(CaptureTarget::display(screen), std::nullopt)));
        both(t0, 100, 0.2f, 0.1f);
        if (c.gone == Gone::screen)
            frames->breakDown(
                FrameSourceError{ScreenRefusal::noConnection, QStringLiteral("the X connection broke")});
        if (c.gone == Gone::soundServer) {
            sound->serverGone();
            capture->settle(); // the queue reads the clock when it handles the news
            clock = t0 + 11.0;
            sound->serverGone();
        }
        capture->settle();
        QCoro::waitFor(capture->end());
        std::lock_guard guard(seenLock);
        EXPECT_EQ(seen, std::vector<CaptureBreak>{c.why});
    }
}

// A disk that is nearly full ends the recording while there is room for the rest of the file: the
// room is looked at as the file grows, the stop is logged with the bytes left, and the file is
// finished as usual.
TEST_F(CaptureTest, ARecordingEndsWhileTheDiskStillHasTheRoomKeptFree) {
    auto free = std::make_shared<std::atomic<qint64>>(qint64(1) << 30);
    auto asked = std::make_shared<std::atomic<int>>(0);
    Capture::Parts parts{sound, frames, writer};
    parts.freeBytes = [free, asked, file = path](const QString &where) -> std::optional<qint64> {
        EXPECT_EQ(where, file);
        ++*asked;
        return free->load();
    };
    Capture::Limits limits;
    limits.keepFreeBytes = 8 * 1024 * 1024;
    auto capture = std::make_unique<Capture>(path, false, parts, limits, [this] { return at(clock.load()); });
    std::mutex seenLock;
    std::vector<CaptureBreak> seen;
    capture->setOnBroken([&](CaptureBreak why) {
        std::lock_guard guard(seenLock);
        seen.push_back(why);
    });
    ASSERT_FALSE(run(capture->begin(CaptureTarget::display(screen), std::nullopt)));
    both(t0, 300, 0.2f, 0.1f);
    capture->settle();
    EXPECT_GE(*asked, 2); // once a second of the file, not for every block
    EXPECT_LE(*asked, 4);
    {
        std::lock_guard guard(seenLock);
        EXPECT_TRUE(seen.empty());
    }
    *free = 8 * 1024 * 1024 - 1;
    both(t0 + 3.0, 150, 0.2f, 0.1f); // the owner has not stopped yet
    capture->settle();
    const Capture::Result result = QCoro::waitFor(capture->end());
    {
        std::lock_guard guard(seenLock);
        EXPECT_EQ(seen, std::vector<CaptureBreak>{CaptureBreak::diskFull});
    }
    EXPECT_EQ(logStartingWith(QStringLiteral("capture: ")),
              QStringList{QStringLiteral("capture: 8388607 bytes left on the disk, under the 8388608 kept "
                                         "free; the recording ends after 3 s")});
    EXPECT_FALSE(writer->failed());
    EXPECT_EQ(writer->closes, 1);
    EXPECT_NEAR(result.durationSec, 4.5, 1e-6); // everything up to the end is in the file
}

// A failed write cuts the file back to its whole fragments: the turns end there too, and none
// starts after it.
TEST_F(CaptureTest, TurnsEndWhereTheFileIsCutBack) {
    writer->failAfterWrites = QStringLiteral("cannot write the file: No space left on device");
    writer->failsForRoom = true;
    writer->writesBeforeFailure = 250; // 2.5 s; the whole fragments hold 2 s
    auto capture = make(false);
    ASSERT_FALSE(run(capture->begin(CaptureTarget::display(screen), std::nullopt)));
    both(t0, 300, 0.3f, 0.0f);       // the host speaks for 3 s
    both(t0 + 3.0, 200, 0.0f, 0.0f); // a pause
    both(t0 + 5.0, 200, 0.0f, 0.3f); // then the guests
    const Capture::Result result = QCoro::waitFor(capture->end());
    EXPECT_NEAR(result.durationSec, 2.0, 1e-6);
    EXPECT_EQ(result.turns, (std::vector<Turn>{{0.0, 2.0, Side::host}}));
    // Asked again, the same.
    EXPECT_EQ(QCoro::waitFor(capture->end()), result);
}

TEST_F(CaptureTest, AFileSizeLimitFailsTheWriteInsteadOfEndingTheProcess) {
    std::signal(SIGXFSZ, SIG_DFL); // as a process starts: the signal would end it
    auto real = std::make_shared<FfmpegMovieWriter>();
    auto capture = std::make_unique<Capture>(path, false, Capture::Parts{sound, frames, real},
                                             Capture::Limits{}, [this] { return at(clock.load()); });
    std::atomic<int> broken{0};
    capture->setOnBroken([&](CaptureBreak) { ++broken; });
    test::FileSizeLimit limit(32 * 1024); // room for the header, not for the first fragment
    ASSERT_FALSE(run(capture->begin(CaptureTarget::display(screen), std::nullopt)));
    std::vector<float> noise(480);
    std::uint32_t seed = 7;
    for (int i = 0; i < 1200; ++i) { // 12 s of loud noise on both sides
        for (float &v : noise) {
            seed = seed * 1664525u + 1013904223u;
            v = float(seed >> 8) / float(1 << 24) - 0.5f;
        }
        const double when = t0 + i * 0.01;
        clock = when + 0.01;
        sound->deliver(Side::host, FakeSoundCapture::floatBlock(noise, at(when)));
        sound->deliver(Side::guests, FakeSoundCapture::floatBlock(noise, at(when)));
    }
    const Capture::Result result = QCoro::waitFor(capture->end());
    const QStringList failures = logStartingWith(QStringLiteral("writer failed after "));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].contains(QStringLiteral("File too large"))) << failures[0].toStdString();
    EXPECT_EQ(broken, 1);
    EXPECT_LT(result.durationSec, 11.0);
}

// A write that fails inside a fragment: the file is cut back to the fragments that reached it whole,
// and the duration given back is what they hold, not what the writer took before the failure.
TEST_F(CaptureTest, AFailedWriteKeepsTheWholeFragmentsAndSaysWhatTheyHold) {
    // 25 s of loud noise on both sides through the real writer, up to a file-size limit.
    auto record = [this](const QString &file, std::optional<rlim_t> limitBytes) {
        auto real = std::make_shared<FfmpegMovieWriter>();
        auto capture = std::make_unique<Capture>(file, false, Capture::Parts{sound, frames, real},
                                                 Capture::Limits{}, [this] { return at(clock.load()); });
        std::optional<test::FileSizeLimit> limit;
        if (limitBytes)
            limit.emplace(*limitBytes);
        EXPECT_FALSE(run(capture->begin(CaptureTarget::display(screen), std::nullopt)));
        std::vector<float> noise(480);
        std::uint32_t seed = 7;
        for (int i = 0; i < 2500; ++i) {
            for (float &v : noise) {
                seed = seed * 1664525u + 1013904223u;
                v = float(seed >> 8) / float(1 << 24) - 0.5f;
            }
            const double when = t0 + i * 0.01;
            clock = when + 0.01;
            sound->deliver(Side::host, FakeSoundCapture::floatBlock(noise, at(when)));
            sound->deliver(Side::guests, FakeSoundCapture::floatBlock(noise, at(when)));
        }
        return QCoro::waitFor(capture->end());
    };
    // Where the fragments end when nothing fails.
    const QString whole = dir.filePath(QStringLiteral("whole.mp4"));
    record(whole, std::nullopt);
    std::vector<testkit::Mp4Box> fragments;
    for (const testkit::Mp4Box &box : testkit::mp4Boxes(testkit::readAll(whole)))
        if (box.type == "mdat")
            fragments.push_back(box);
    ASSERT_GE(fragments.size(), 2u);
    const qint64 firstEnd = fragments[0].offset + fragments[0].size;
    const qint64 secondEnd = fragments[1].offset + fragments[1].size;

    // The limit falls inside the second fragment.
    const Capture::Result result = record(path, rlim_t((firstEnd + secondEnd) / 2));
    EXPECT_EQ(logStartingWith(QStringLiteral("writer failed after ")).size(), 1);
    const QByteArray bytes = testkit::readAll(path);
    EXPECT_EQ(bytes.size(), firstEnd);
    EXPECT_TRUE(bytes == testkit::readAll(whole).left(firstEnd));
    const auto info = FfmpegMovieReader().read(path);
    ASSERT_TRUE(info);
    EXPECT_NEAR(info->duration, 10.0, 0.1); // the first fragment
    EXPECT_NEAR(result.durationSec, info->duration, 0.05);
}

// The app must end although its main thread does not get to ending the capture: the capture's own
// queue closes the file where it stands, and an end that comes later gives the same result.
TEST_F(CaptureTest, ClosingAllForTheAppsEndClosesTheFileFromTheQueue) {
    auto capture = make(false);
    ASSERT_FALSE(run(capture->begin(CaptureTarget::display(screen), std::nullopt)));
    both(t0, 150, 0.2f, 0.1f);
    Capture::closeAllForExit(30s);
    EXPECT_EQ(writer->closes, 1);
    EXPECT_FALSE(writer->isOpen);
    EXPECT_EQ(writer->samples.size(), 72000u); // the last sound was written first
    EXPECT_TRUE(log().contains(QStringLiteral("capture: the file is closed for the app's end")));
    both(t0 + 1.5, 50, 0.2f, 0.1f); // nothing is written after it
    const Capture::Result result = QCoro::waitFor(capture->end());
    EXPECT_NEAR(result.durationSec, 1.5, 1e-6);
    EXPECT_EQ(writer->closes, 1);
    EXPECT_EQ(writer->samples.size(), 72000u);
}

TEST_F(CaptureTest, AWriterFailureWithoutATextSaysUnknown) {
    writer->failAfterWrites = QString();
    auto capture = make(true);
    ASSERT_FALSE(run(capture->begin(CaptureTarget::window(call), std::nullopt)));
    picture(*capture, t0);
    QCoro::waitFor(capture->end());
    EXPECT_EQ(logStartingWith(QStringLiteral("writer failed after ")),
              QStringList{QStringLiteral("writer failed after 0 s: unknown")});
}

TEST_F(CaptureTest, TheLastDrainGivesUpOnAWriterThatNeverTakesMore) {
    Capture::Limits limits;
    limits.drain = 300ms;
    auto capture = make(false, limits);
    ASSERT_FALSE(run(capture->begin(CaptureTarget::display(screen), std::nullopt)));
    both(t0, 50, 0.2f, 0.1f);
    capture->settle();
    writer->audioReady = false; // from now on the writer takes nothing
    both(t0 + 0.5, 100, 0.2f, 0.1f);
    const auto before = Clock::now();
    const Capture::Result result = QCoro::waitFor(capture->end());
    EXPECT_LT(Clock::now() - before, 5s);
    EXPECT_EQ(
        logStartingWith(QStringLiteral("capture: the writer did not take")),
        QStringList{QStringLiteral("capture: the writer did not take the last 1.0 s of sound within 300 ms; "
                                   "it is dropped")});
    EXPECT_EQ(writer->samples.size(), 24000u);
    EXPECT_NEAR(result.durationSec, 0.5, 1e-6);
    EXPECT_EQ(writer->closes, 1);
}

TEST_F(CaptureTest, SoundWaitingForABusyWriterIsCapped) {
    Capture::Limits limits;
    limits.maxWaitingSec = 1.0;
    auto capture = make(false, limits);
    ASSERT_FALSE(run(capture->begin(CaptureTarget::display(screen), std::nullopt)));
    writer->audioReady = false;
    both(t0, 300, 0.0f, 0.25f); // three seconds pile up: only the last one is kept
    capture->settle();
    writer->audioReady = true;
    both(t0 + 3.0, 1, 0.0f, 0.25f);
    const Capture::Result result = QCoro::waitFor(capture->end());
    EXPECT_EQ(
        logStartingWith(QStringLiteral("capture: the writer is behind")),
        QStringList{QStringLiteral("capture: the writer is behind by more than 1 s of sound; the oldest is "
                                   "dropped")});
    const auto first =
        std::find(writer->samples.begin(), writer->samples.end(), 0.25f) - writer->samples.begin();
    EXPECT_NEAR(double(first), 2.0 * 48000, 480.0);
    EXPECT_EQ(writer->samples.size(), std::size_t(3.01 * 48000));
    EXPECT_NEAR(result.durationSec, 3.01, 1e-6);
}

TEST_F(CaptureTest, SoundStampedFarFromNowIsDropped) {
    auto capture = make(false);
    ASSERT_FALSE(run(capture->begin(CaptureTarget::display(screen), std::nullopt)));
    // A broken clock: an hour ahead. Handed to the mixer it would start the session there (or pay
    // out an hour of silence).
    sound->deliver(Side::host, FakeSoundCapture::floatBlock(std::vector<float>(480, 0.5f), at(t0 + 3600)));
    sound->deliver(Side::guests, FakeSoundCapture::floatBlock(std::vector<float>(480, 0.5f), at(t0 - 3600)));
    capture->settle();
    both(t0, 100, 0.2f, 0.1f);
    const Capture::Result result = QCoro::waitFor(capture->end());
    EXPECT_EQ(logStartingWith(QStringLiteral("capture: dropped")),
              QStringList{QStringLiteral("capture: dropped sound stamped 3600.0 s from now")});
    EXPECT_EQ(writer->samples.size(), 48000u);
    EXPECT_NEAR(result.durationSec, 1.0, 1e-6);
}

TEST_F(CaptureTest, AStreamThatStopsBySelfRaisesOnBrokenOnce) {
    auto capture = make(true);
    std::atomic<int> broken{0};
    capture->setOnBroken([&](CaptureBreak) { ++broken; });
    ASSERT_FALSE(run(capture->begin(CaptureTarget::window(call), std::nullopt)));
    frames->breakDown(
        FrameSourceError{ScreenRefusal::noConnection, QStringLiteral("the X connection broke")});
    capture->settle();
    EXPECT_EQ(broken, 1);
    sound->serverGone();
    capture->settle();
    clock = t0 + 20.0;
    sound->serverGone(); // gone for good, too, but the owner was told already
    capture->settle();
    EXPECT_EQ(broken, 1);
    QCoro::waitFor(capture->end());
    EXPECT_TRUE(log().contains(QStringLiteral("capture: the stream stopped: the X connection broke")));
}

// A sound server that restarts (killed, then started again 5 s later) costs the sound of those 5 s
// and nothing else: no stop, the same file goes on, the time between is silence, so the picture and
// the sound stay in step and the turns after it start where they were spoken.
TEST_F(CaptureTest, ASoundServerThatComesBackKeepsTheRecordingGoingWithSilenceBetween) {
    auto capture = make(true);
    std::atomic<int> broken{0};
    capture->setOnBroken([&](CaptureBreak) { ++broken; });
    ASSERT_FALSE(run(capture->begin(CaptureTarget::window(call), std::nullopt)));
    both(t0, 150, 0.3f, 0.0f); // the host speaks for 1.5 s
    picture(*capture, t0 + 1.0);
    // The queue reads the clock when it handles the news: each is handled before the clock moves on.
    auto news = [&](double sec, void (FakeSoundCapture::*what)()) {
        clock = t0 + sec;
        ((*sound).*what)();
        capture->settle();
    };
    news(1.5, &FakeSoundCapture::serverGone);
    picture(*capture, t0 + 4.0);              // the picture goes on meanwhile
    news(4.0, &FakeSoundCapture::serverGone); // an attempt to reach it again failed
    news(6.4, &FakeSoundCapture::serverGone);
    EXPECT_EQ(broken, 0);
    news(6.5, &FakeSoundCapture::serverBack);
    both(t0 + 6.5, 150, 0.0f, 0.3f); // then the guests speak for 1.5 s
    picture(*capture, t0 + 7.0);
    const Capture::Result result = QCoro::waitFor(capture->end());

    EXPECT_EQ(broken, 0);
    EXPECT_EQ(logStartingWith(QStringLiteral("capture: ")),
              (QStringList{QStringLiteral("capture: the sound server went away; waiting up to 10 s for it"),
                           QStringLiteral("capture: the sound server is back after 5.0 s; the sound is "
                                          "silent in between")}));
    EXPECT_EQ(writer->videoTimes, (std::vector<double>{1.0, 4.0, 7.0}));
    // One track on one clock: sound, 5 s of silence, sound, each where it was captured.
    ASSERT_EQ(writer->samples.size(), std::size_t(8 * 48000));
    auto all = [&](std::size_t from, std::size_t to, float value) {
        return std::all_of(writer->samples.begin() + std::ptrdiff_t(from),
                           writer->samples.begin() + std::ptrdiff_t(to), [&](float x) { return x == value; });
    };
    EXPECT_TRUE(all(0, 72000, 0.3f));
    EXPECT_TRUE(all(72000, 312000, 0.0f));
    EXPECT_TRUE(all(312000, 384000, 0.3f));
    EXPECT_NEAR(result.durationSec, 8.0, 1e-6);
    ASSERT_EQ(result.turns.size(), 2u);
    EXPECT_EQ(result.turns[0].who, Side::host);
    EXPECT_EQ(result.turns[0].from, 0.0);
    EXPECT_LE(result.turns[0].to, 6.5);
    EXPECT_EQ(result.turns[1], (Turn{6.5, 8.0, Side::guests}));
}

// A sound server that stays away ends the recording once the limit has passed since it went (each
// failed attempt to reach it is a moment to look), counted from its latest absence; what was
// written stays.
TEST_F(CaptureTest, ASoundServerThatStaysAwayEndsTheRecordingAfterTheLimit) {
    Capture::Limits limits;
    ASSERT_EQ(limits.soundServerBack, 10s);
    auto capture = make(false, limits);
    std::mutex seenLock;
    std::vector<CaptureBreak> seen;
    capture->setOnBroken([&](CaptureBreak why) {
        std::lock_guard guard(seenLock);
        seen.push_back(why);
    });
    auto breaks = [&] {
        std::lock_guard guard(seenLock);
        return seen;
    };
    // The queue reads the clock when it handles the news: each is handled before the clock moves on.
    auto news = [&](double sec, void (FakeSoundCapture::*what)()) {
        clock = t0 + sec;
        ((*sound).*what)();
        capture->settle();
    };
    ASSERT_FALSE(run(capture->begin(CaptureTarget::display(screen), std::nullopt)));
    both(t0, 100, 0.2f, 0.1f);
    // Away for 2 s, then back: that absence counts no more.
    news(1.0, &FakeSoundCapture::serverGone);
    news(3.0, &FakeSoundCapture::serverBack);
    both(t0 + 3.0, 100, 0.2f, 0.1f);
    news(4.0, &FakeSoundCapture::serverGone);
    for (const double sec : {5.0, 9.0, 13.9})
        news(sec, &FakeSoundCapture::serverGone);
    EXPECT_TRUE(breaks().empty());
    news(14.0, &FakeSoundCapture::serverGone);
    EXPECT_EQ(breaks(), std::vector<CaptureBreak>{CaptureBreak::soundServerGone});
    news(15.0, &FakeSoundCapture::serverGone); // the owner has not stopped yet
    EXPECT_EQ(breaks(), std::vector<CaptureBreak>{CaptureBreak::soundServerGone});
    const Capture::Result result = QCoro::waitFor(capture->end());
    EXPECT_EQ(logStartingWith(QStringLiteral("capture: ")),
              (QStringList{QStringLiteral("capture: the sound server went away; waiting up to 10 s for it"),
                           QStringLiteral("capture: the sound server is back after 2.0 s; the sound is "
                                          "silent in between"),
                           QStringLiteral("capture: the sound server went away; waiting up to 10 s for it"),
                           QStringLiteral("capture: the sound server did not come back within 10 s")}));
    EXPECT_NEAR(result.durationSec, 4.0, 1e-6);
    EXPECT_EQ(writer->samples.size(), std::size_t(4 * 48000));
}

TEST_F(CaptureTest, EndDoesNotWaitForAHungSoundServer) {
    Capture::Limits limits;
    limits.streamStop = 300ms;
    auto capture = make(false, limits);
    ASSERT_FALSE(run(capture->begin(CaptureTarget::display(screen), std::nullopt)));
    both(t0, 100, 0.2f, 0.1f);
    std::promise<void> resume;
    std::shared_future<void> resumed = resume.get_future().share();
    sound->onStop = [resumed] { resumed.wait(); };
    const auto before = Clock::now();
    const Capture::Result result = QCoro::waitFor(capture->end());
    EXPECT_LT(Clock::now() - before, 5s);
    EXPECT_TRUE(logStartingWith(QStringLiteral("capture: the streams did not stop within 300 ms")).size() ==
                1);
    EXPECT_NEAR(result.durationSec, 1.0, 1e-6);
    EXPECT_EQ(writer->closes, 1);
    both(t0 + 1.0, 10, 0.2f, 0.1f); // the hung stream still delivers: ignored
    capture->settle();
    EXPECT_EQ(writer->samples.size(), 48000u);
    resume.set_value();
    capture.reset();
    // The stop's own thread goes on to its end and lets go of the capture's parts (and with them of
    // this fixture's clock) before the fixture goes.
    const auto deadline = Clock::now() + std::chrono::milliseconds(testkit::patienceMs);
    while (sound.use_count() > 1 && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(sound.use_count(), 1);
}

TEST_F(CaptureTest, DestroyingARunningCaptureStopsItElsewhere) {
    auto capture = make(false);
    ASSERT_FALSE(run(capture->begin(CaptureTarget::display(screen), std::nullopt)));
    both(t0, 100, 0.2f, 0.1f);
    capture.reset();
    const auto deadline = Clock::now() + std::chrono::milliseconds(testkit::patienceMs);
    while (writer->closes.load() == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(sound->stops(), 1);
    EXPECT_EQ(writer->samples.size(), 48000u);
}

// Re-aims come from the main thread and another thread while the capture ends and both streams
// deliver from threads of their own. Run under ThreadSanitizer (the tsan preset) as well.
TEST_F(CaptureTest, AnAimRacingTheEndIsANoOpAfterIt) {
    frames->aimDelay = 20ms; // aims answer from another thread, as the grabbing thread does
    auto capture = make(true);
    capture->setDisplays({screen});
    ASSERT_FALSE(run(capture->begin(CaptureTarget::window(call), std::nullopt)));
    const ScreenWindow other = window(12, {0, 0, 800, 600});

    std::atomic<bool> stop{false};
    std::thread soundThread([&] {
        for (int i = 0; !stop; ++i) {
            const double when = t0 + i * 0.01;
            clock = when + 0.01;
            sound->deliver(Side::host, FakeSoundCapture::floatBlock(std::vector<float>(480, 0.1f), at(when)));
            sound->deliver(Side::guests,
                           FakeSoundCapture::floatBlock(std::vector<float>(480, 0.1f), at(when)));
            std::this_thread::sleep_for(1ms);
        }
    });
    std::thread pictureThread([&] {
        for (int i = 0; !stop; ++i) {
            frames->deliver(
                std::chrono::duration_cast<std::chrono::nanoseconds>(at(clock.load()).time_since_epoch()));
            std::this_thread::sleep_for(2ms);
        }
    });
    std::atomic<int> otherAims{0};
    // A plain thread (joined where the thread checker sees it), which Qt adopts for the event loop
    // that waitFor runs.
    std::thread aimer([&] {
        for (int i = 0; i < 30 && !stop; ++i) {
            QCoro::waitFor(capture->aim(CaptureTarget::window(i % 2 ? call : other), std::nullopt));
            ++otherAims;
        }
    });
    while (otherAims < 3)
        std::this_thread::sleep_for(1ms);

    // Aim, end and aim again, without waiting in between: they run in this order.
    auto first = capture->aim(CaptureTarget::display(screen), std::nullopt);
    auto ending = capture->end();
    auto late = capture->aim(CaptureTarget::window(other), std::nullopt);
    const Capture::Result result = QCoro::waitFor(std::move(ending));
    const std::optional<CaptureAimed> aimedAtEnd = capture->aimed();
    const std::size_t aimsAtEnd = frames->aims.size();
    QCoro::waitFor(std::move(first));
    QCoro::waitFor(std::move(late));
    aimer.join();
    stop = true;
    soundThread.join();
    pictureThread.join();

    EXPECT_GT(result.durationSec, 0.0);
    EXPECT_FALSE(frames->running);
    EXPECT_EQ(frames->aims.size(), aimsAtEnd); // nothing moved the stream after the end
    EXPECT_EQ(capture->aimed(), aimedAtEnd);
    EXPECT_EQ(writer->closes, 1);
}

TEST(CaptureFactoryTest, MakesACaptureForTheFile) {
    app();
    CaptureFactory factory;
    const auto made = factory.make(QStringLiteral("/tmp/x.mp4"), false);
    auto *capture = dynamic_cast<Capture *>(made.get());
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->url(), QStringLiteral("/tmp/x.mp4"));
    EXPECT_FALSE(capture->withVideo());
    EXPECT_FALSE(capture->aimed());
}

} // namespace
