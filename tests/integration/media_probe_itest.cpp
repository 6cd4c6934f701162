// The duration probe on real recording files: whole, cut off inside a fragment as a crash leaves
// them, and files that are no movie at all; and the Model's leftover pass over such a file.
#include "engine/saving/MediaProbe.h"
#include "fakes/engine/ModelHarness.h"
#include "platform/linux/FfmpegMovie.h"
#include "service/TestApp.h"
#include "support/Mp4Boxes.h"
#include "support/TestFiles.h"
#include "support/WaitFor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

namespace kalto {
namespace {

constexpr int width = 320;
constexpr int height = 180;

// A recording as the capture writes it: `seconds` of a moving picture at 5 fps and a tone.
void writeMovie(const QString &path, double seconds) {
    FfmpegMovieWriter writer;
    MovieSettings settings;
    settings.width = width;
    settings.height = height;
    ASSERT_EQ(writer.open(path, settings), std::nullopt);
    const int rate = MovieWriter::sampleRate;
    const int frames = int(seconds * 5);
    std::vector<float> block(rate / 5);
    for (int f = 0; f < frames; ++f) {
        VideoFrame frame;
        frame.width = width;
        frame.height = height;
        frame.time = std::chrono::milliseconds(f * 200);
        frame.data.assign(std::size_t(width * height * 3 / 2), 128);
        for (int y = 0; y < height; ++y)
            frame.data[std::size_t(y * width + (f * 7) % width)] = 250;
        ASSERT_TRUE(writer.writeVideo(frame, f * 0.2));
        const qint64 first = qint64(f) * qint64(block.size());
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = 0.3f * float(std::sin(2 * M_PI * 440.0 * double(first + qint64(i)) / rate));
        ASSERT_TRUE(writer.writeAudio(block, first));
    }
    writer.close(std::chrono::seconds(10));
    ASSERT_FALSE(writer.failed());
}

using Box = testkit::Mp4Box;

std::optional<double> probe(const QString &path) {
    MediaProbe media;
    QFuture<std::optional<double>> future = media.duration(path);
    future.waitForFinished();
    return future.result();
}

class MediaProbeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { standin::testApp(); }
    QString path(const QString &name) const { return QDir(dir.path()).filePath(name); }

    QTemporaryDir dir;
};

TEST_F(MediaProbeTest, AWholeRecordingReadsItsLength) {
    const QString file = path(QStringLiteral("whole.mp4"));
    writeMovie(file, 35);
    const auto seconds = probe(file);
    ASSERT_TRUE(seconds);
    EXPECT_NEAR(*seconds, 35.0, 0.3);
}

// A crash leaves the file ending anywhere: inside a fragment's data, inside its header, or just
// after a complete fragment. Each reads as what its complete fragments hold, never as unreadable.
TEST_F(MediaProbeTest, ARecordingCutByACrashReadsAsItsCompleteFragments) {
    const QString whole = path(QStringLiteral("source.mp4"));
    writeMovie(whole, 35);
    const QByteArray bytes = testkit::readAll(whole);
    const std::vector<Box> top = testkit::mp4Boxes(bytes);
    std::vector<Box> moofs, mdats;
    for (const Box &b : top) {
        if (b.type == "moof")
            moofs.push_back(b);
        if (b.type == "mdat")
            mdats.push_back(b);
    }
    // Fragments of 10 s: the third starts at 20 s.
    ASSERT_GE(moofs.size(), 3u);
    ASSERT_GE(mdats.size(), 3u);
    const Box third = moofs[2];
    const Box thirdData = mdats[2];

    struct Case {
        const char *name;
        qint64 length;
        double atLeast;
        double below;
        qint64 whole; // where the file ends once cut back to its whole fragments
    };
    const Case cases[] = {
        {"inside the third fragment's data", thirdData.offset + thirdData.size / 2, 19.8, 20.3, third.offset},
        {"inside the third fragment's header", third.offset + third.size / 2, 19.8, 20.3, third.offset},
        {"right after the second fragment", third.offset, 19.8, 20.3, third.offset},
        {"a few bytes into the third fragment's data", thirdData.offset + 9, 19.8, 20.3, third.offset},
        {"inside the first fragment's header", moofs[0].offset + 20, 0.0, 0.01, moofs[0].offset},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString cut = path(QStringLiteral("cut.mp4"));
        testkit::writeFile(cut, bytes.left(c.length));
        const auto seconds = probe(cut);
        ASSERT_TRUE(seconds);
        EXPECT_GE(*seconds, c.atLeast);
        EXPECT_LT(*seconds, c.below);
        // The file is cut back to them: what is sent on is what was measured, whole.
        EXPECT_EQ(QFileInfo(cut).size(), c.whole);
        EXPECT_EQ(testkit::readAll(cut), bytes.left(c.whole));
    }
}

TEST_F(MediaProbeTest, WhatIsNoMovieHasNoDuration) {
    const QString text = path(QStringLiteral("text.mp4"));
    testkit::writeFile(text, QByteArrayLiteral("not a movie at all\n"));
    const QString empty = path(QStringLiteral("empty.mp4"));
    testkit::writeFile(empty, QByteArray());
    const QString folder = path(QStringLiteral("folder.mp4"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const QString &file : {text, empty, folder, path(QStringLiteral("missing.mp4")), QString()}) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_EQ(probe(file), std::nullopt);
    }
}

TEST_F(MediaProbeTest, TheReadingRunsOffTheCallingThread) {
    const QString file = path(QStringLiteral("whole.mp4"));
    writeMovie(file, 3);
    QThreadPool pool;
    QThread *reader = nullptr;
    struct Spy final : MovieReader {
        QThread **seen;
        explicit Spy(QThread **s) : seen(s) {}
        std::optional<MovieInfo> read(const QString &p) override {
            *seen = QThread::currentThread();
            return FfmpegMovieReader().read(p);
        }
        bool cutToWholeFragments(const QString &p) override {
            return FfmpegMovieReader().cutToWholeFragments(p);
        }
    };
    MediaProbe media(&pool, [&reader] { return std::make_unique<Spy>(&reader); });
    auto future = media.duration(file);
    future.waitForFinished();
    ASSERT_TRUE(future.result());
    EXPECT_NEAR(*future.result(), 3.0, 0.3);
    EXPECT_NE(reader, nullptr);
    EXPECT_NE(reader, QThread::currentThread());
}

// An earlier run ended while recording: its record says "recording" and its file ends inside a
// fragment. The next launch measures the file (off the main thread), keeps the complete fragments
// and saves the recording with that length.
TEST_F(MediaProbeTest, TheLeftoverPassSavesARecordingCutByACrash) {
    ModelHarness h;
    h.mediaProbe = std::make_shared<MediaProbe>();
    const QString id = QStringLiteral("6F1C2E4A-0D55-4E1B-9B7A-3C2D1E0F9A8B");
    Recording left =
        h.storeRecording(id, Recording::Status::recording, 1699990000.0, std::nullopt, QStringLiteral("A"));
    const QString video = QDir(h.recordingsFolder()).filePath(id + QStringLiteral(".mp4"));
    writeMovie(video, 25);
    const QByteArray bytes = testkit::readAll(video);
    qint64 cut = 0;
    qint64 whole = 0; // the start of the last fragment
    for (const Box &b : testkit::mp4Boxes(bytes)) {
        if (b.type == "moof")
            whole = b.offset;
        if (b.type == "mdat")
            cut = b.offset + b.size / 2; // inside the last fragment's data
    }
    ASSERT_GT(cut, 0);
    testkit::writeFile(video, bytes.left(cut));
    // A second leftover whose file holds nothing readable is deleted.
    h.storeRecording(QStringLiteral("EMPTY"), Recording::Status::recording, 1699980000.0, std::nullopt,
                     QStringLiteral("A"));
    testkit::writeFile(QDir(h.recordingsFolder()).filePath(QStringLiteral("EMPTY.mp4")),
                       QByteArray(28, '\0'));

    h.settings.setScreenChecked(true);
    h.settings.setLoginItemSet(true);
    h.signIn->add(QStringLiteral("A"), ModelHarness::profile(QStringLiteral("A")));
    Model &m = h.launch();
    ASSERT_TRUE(
        testkit::waitFor([&] { return !m.store().get(QStringLiteral("EMPTY")); }, testkit::patienceMs));
    const std::optional<Recording> saved = m.store().get(id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, Recording::Status::saved);
    // The fragments of 0-10 s and 10-20 s are complete; the one cut off is left out.
    EXPECT_NEAR(saved->durationSec, 20.0, 0.3);
    ASSERT_EQ(h.service->beginRequests.size(), 1u);
    EXPECT_NEAR(h.service->beginRequests[0].durationSec, 20.0, 0.3);
    // Only the whole fragments are sent: the cut one could not be read.
    EXPECT_EQ(h.service->beginRequests[0].bytes, whole);
    EXPECT_EQ(h.journal.with(QStringLiteral("upload: ")).size(), 1);
    EXPECT_FALSE(QFile::exists(video));
    EXPECT_EQ(m.phase(), Phase::idle());
}

} // namespace
} // namespace kalto
