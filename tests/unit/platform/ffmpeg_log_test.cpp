// FFmpeg's own notices: warnings and errors reach the sink as lines, everything below is dropped,
// and nothing is printed on standard error.
#include "platform/linux/FfmpegLog.h"
#include "platform/linux/FfmpegMovie.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <unistd.h>

using namespace kalto;

namespace {

// What the sink received, from any thread.
struct Lines {
    std::mutex lock;
    QStringList lines;
    FfmpegLogSink sink() {
        return [this](const QString &line) {
            std::lock_guard guard(lock);
            lines.append(line);
        };
    }
    QStringList take() {
        std::lock_guard guard(lock);
        return std::exchange(lines, {});
    }
};

// Everything written on standard error while it lives.
class StandardError {
  public:
    StandardError() {
        EXPECT_TRUE(file.open());
        std::fflush(stderr);
        saved = ::dup(2);
        ::dup2(file.handle(), 2);
    }
    QByteArray text() {
        std::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        saved = -1;
        file.seek(0);
        return file.readAll();
    }
    ~StandardError() {
        if (saved >= 0)
            text();
    }

  private:
    QTemporaryFile file;
    int saved = -1;
};

// A context that FFmpeg names as it names its own objects ("[aac @ 0x...]").
AVClass namedClassOf() {
    AVClass cls{};
    cls.class_name = "aac";
    cls.item_name = av_default_item_name;
    cls.version = LIBAVUTIL_VERSION_INT;
    return cls;
}
const AVClass namedClass = namedClassOf();
struct Named {
    const AVClass *cls = &namedClass;
};

TEST(FfmpegLog, WarningsAndErrorsBecomeLinesAndNothingReachesStandardError) {
    Lines seen;
    routeFfmpegLog(seen.sink());
    Named encoder;
    StandardError stderrText;
    av_log(&encoder, AV_LOG_INFO, "Qavg: %.3f\n", 0.0 / 0.0);
    av_log(&encoder, AV_LOG_VERBOSE, "a verbose notice\n");
    av_log(&encoder, AV_LOG_DEBUG, "a debug notice\n");
    av_log(&encoder, AV_LOG_WARNING, "Queue input is backward in time\n");
    av_log(nullptr, AV_LOG_ERROR, "Could not write header: %s\n", "Broken pipe");
    av_log(&encoder, AV_LOG_FATAL, "out of memory\n");
    av_log(&encoder, AV_LOG_WARNING, "\n"); // a bare line break carries nothing
    EXPECT_EQ(stderrText.text(), QByteArray());
    EXPECT_EQ(seen.take(),
              (QStringList{"ffmpeg aac: Queue input is backward in time",
                           "ffmpeg: Could not write header: Broken pipe", "ffmpeg aac: out of memory"}));
    routeFfmpegLog({});
}

TEST(FfmpegLog, ALineRepeatedAtOnceIsPassedOnOnceWithItsCount) {
    Lines seen;
    routeFfmpegLog(seen.sink());
    Named muxer;
    for (int i = 0; i < 500; ++i)
        av_log(&muxer, AV_LOG_WARNING, "Non-monotonous DTS in output stream 0:1\n");
    av_log(&muxer, AV_LOG_WARNING, "Non-monotonous DTS in output stream 0:0\n");
    av_log(&muxer, AV_LOG_WARNING, "Non-monotonous DTS in output stream 0:0\n");
    av_log(&muxer, AV_LOG_ERROR, "giving up\n");
    EXPECT_EQ(seen.take(),
              (QStringList{"ffmpeg aac: Non-monotonous DTS in output stream 0:1",
                           "ffmpeg: the line before came 499 more times",
                           "ffmpeg aac: Non-monotonous DTS in output stream 0:0",
                           "ffmpeg: the line before came 1 more times", "ffmpeg aac: giving up"}));
    routeFfmpegLog({});
}

TEST(FfmpegLog, WithoutASinkNothingIsPassedOnOrPrinted) {
    Lines seen;
    routeFfmpegLog(seen.sink());
    routeFfmpegLog({});
    StandardError stderrText;
    av_log(nullptr, AV_LOG_ERROR, "an error nobody hears\n");
    EXPECT_EQ(stderrText.text(), QByteArray());
    EXPECT_TRUE(seen.take().isEmpty());
}

// The real encoder: a sound-only file closed without a sample makes the AAC encoder report its
// average quantiser as "Qavg: nan", a notice that used to reach standard error at every launch
// (the screen check writes such a file).
TEST(FfmpegLog, AnEmptySoundFileWritesNothingOnStandardError) {
    Lines seen;
    routeFfmpegLog(seen.sink());
    QTemporaryDir dir;
    StandardError stderrText;
    {
        FfmpegMovieWriter writer;
        ASSERT_EQ(writer.open(dir.filePath(QStringLiteral("empty.mp4")), {false, 0, 0}), std::nullopt);
        writer.close(std::chrono::seconds(10));
    }
    const QByteArray printed = stderrText.text();
    EXPECT_FALSE(printed.contains("Qavg")) << printed.toStdString();
    EXPECT_EQ(printed, QByteArray());
    for (const QString &line : seen.take())
        EXPECT_FALSE(line.contains(QStringLiteral("Qavg"))) << line.toStdString();
    routeFfmpegLog({});
}

} // namespace
