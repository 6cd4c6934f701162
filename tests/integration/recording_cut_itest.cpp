// A 25-second recording through the engine's capture on the real backends (the private X session of
// x-harness.sh, a private PulseAudio daemon with both sides sounding, FFmpeg), read back: the file
// is cut into fragments every 10 s, neither writing nor reading it draws a complaint from FFmpeg's
// libraries, and every track's packets follow each other without a gap, across the cuts too.
#include "engine/capture/Capture.h"
#include "engine/text/Log.h"
#include "integration/MicrophoneFeed.h"
#include "integration/PulseDaemon.h"
#include "integration/ScreenTestSupport.h"
#include "platform/linux/FfmpegMovie.h"
#include "platform/linux/PulseSoundCapture.h"
#include "platform/linux/XcbFrameSource.h"
#include "support/TaskFailure.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

using namespace kalto;
using namespace kalto::test;
using namespace std::chrono_literals;

namespace {

// What FFmpeg's libraries complain about (warnings and worse) while it lives, from any thread.
class FfmpegComplaints {
  public:
    FfmpegComplaints() {
        std::lock_guard guard(lock);
        seen = &lines;
        av_log_set_callback([](void *context, int level, const char *format, va_list args) {
            if (level > AV_LOG_WARNING)
                return;
            char text[512];
            std::vsnprintf(text, sizeof text, format, args);
            const AVClass *cls = context ? *static_cast<AVClass **>(context) : nullptr;
            std::lock_guard guard(lock);
            if (seen)
                seen->push_back((cls ? std::string(cls->item_name(context)) + ": " : std::string()) + text);
        });
    }
    ~FfmpegComplaints() {
        av_log_set_callback(av_log_default_callback);
        std::lock_guard guard(lock);
        seen = nullptr;
    }
    std::vector<std::string> take() {
        std::lock_guard guard(lock);
        return std::exchange(lines, {});
    }

  private:
    static inline std::mutex lock;
    static inline std::vector<std::string> *seen = nullptr;
    std::vector<std::string> lines;
};

std::string joined(const std::vector<std::string> &lines) {
    std::string all;
    for (const std::string &line : lines)
        all += "  " + line + (line.ends_with('\n') ? "" : "\n");
    return all;
}

// The top-level boxes of an MPEG-4 file that are called `type`.
int countBoxes(const QString &path, const char *type) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = f.readAll();
    int count = 0;
    for (qint64 at = 0; at + 8 <= bytes.size();) {
        auto byte = [&](qint64 i) { return quint64(quint8(bytes[i])); };
        quint64 size = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        if (size == 1 && at + 16 <= bytes.size()) {
            size = 0;
            for (int i = 0; i < 8; ++i)
                size = size << 8 | byte(at + 8 + i);
        }
        if (size < 8)
            break;
        if (bytes.mid(at + 4, 4) == QByteArray(type))
            ++count;
        at += qint64(size);
    }
    return count;
}

struct TrackTimes {
    int packets = 0;
    double first = 0, end = 0; // seconds: the first packet's start, the last one's end
    std::int64_t firstDuration = 0;
    std::vector<std::string> faults;
};

// Walks every packet of every track in file order. Each has a decode and a presentation time, the
// same (no reordering), later than the one before it in its track. Sound packets all last as long
// (a gap in the sound shows as a longer one: the file stores durations, not times); pictures of
// moving content come at least every `largestPictureGap` seconds.
std::vector<TrackTimes> readTimes(const QString &path, double largestPictureGap) {
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return {};
    std::vector<TrackTimes> tracks;
    if (avformat_find_stream_info(input, nullptr) >= 0) {
        tracks.resize(input->nb_streams);
        std::vector<AVPacket *> last(input->nb_streams, nullptr);
        AVPacket *pkt = av_packet_alloc();
        while (av_read_frame(input, pkt) >= 0) {
            const auto index = std::size_t(pkt->stream_index);
            TrackTimes &track = tracks[index];
            const AVStream *stream = input->streams[pkt->stream_index];
            const double tb = av_q2d(stream->time_base);
            const bool sound = stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
            AVPacket *before = last[index];
            auto fault = [&](const std::string &what) {
                if (track.faults.size() < 10)
                    track.faults.push_back("packet " + std::to_string(track.packets) + " at " +
                                           std::to_string(double(pkt->dts) * tb) + " s: " + what);
            };
            if (pkt->pts == AV_NOPTS_VALUE || pkt->dts == AV_NOPTS_VALUE) {
                fault("no timestamp");
            } else if (pkt->pts != pkt->dts) {
                fault("presented at another time than decoded");
            } else if (before) {
                if (pkt->dts <= before->dts)
                    fault("not after the one before");
                // Every sound packet but the last (which `before` is not) lasts as long as the first.
                if (sound && before->duration != track.firstDuration)
                    fault("the packet before lasted " + std::to_string(before->duration) + ", not " +
                          std::to_string(track.firstDuration));
                if (!sound && double(pkt->dts - before->dts) * tb > largestPictureGap)
                    fault("comes " + std::to_string(double(pkt->dts - before->dts) * tb) +
                          " s after the picture before");
            }
            if (pkt->dts != AV_NOPTS_VALUE) {
                if (track.packets == 0) {
                    track.first = double(pkt->dts) * tb;
                    track.firstDuration = pkt->duration;
                }
                track.end = double(pkt->dts + std::max<std::int64_t>(0, pkt->duration)) * tb;
            }
            ++track.packets;
            if (!before)
                before = last[index] = av_packet_alloc();
            av_packet_unref(before);
            av_packet_move_ref(before, pkt);
        }
        for (AVPacket *p : last)
            av_packet_free(&p);
        av_packet_free(&pkt);
    }
    avformat_close_input(&input);
    return tracks;
}

std::vector<float> tone(double seconds, double freq) {
    std::vector<float> s(std::size_t(seconds * 48000));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = 0.3f * float(std::sin(2 * M_PI * freq * double(i) / 48000.0));
    return s;
}

} // namespace

TEST(RecordingCut, TwentyFiveSecondsCutCleanlyIntoFragments) {
    if (!haveDisplay())
        GTEST_SKIP() << "run inside x-harness.sh";
    app();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    Log::setFolder(QString());
    Log::setObserver([](const QString &line) { std::fprintf(stderr, "log: %s\n", qPrintable(line)); });
    auto daemon = PulseDaemon::start();
    ASSERT_TRUE(daemon);
    TestWindow moving = openWindow({"--animate", "--size", "800x600", "--pos", "200,100"});
    ASSERT_NE(moving.id, 0u);
    const auto content = XcbScreenContent::enumerate({}, true, {}, ::getpid()).content;
    ASSERT_TRUE(content);
    const auto display = content->mainDisplay();
    ASSERT_TRUE(display);

    // Both sides sound all through: the guests from a player on the speakers, the host through the
    // microphone's pipe. An idle null sink's monitor starts late: the guests begin ahead.
    const std::vector<float> guestsTone = tone(40, 440);
    const QString raw = dir.filePath(QStringLiteral("guests.raw"));
    {
        QFile f(raw);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char *>(guestsTone.data()), qint64(guestsTone.size() * sizeof(float)));
    }
    auto guests = daemon->spawn(QStringLiteral("pacat"),
                                {QStringLiteral("--playback"), QStringLiteral("--device=speakers"),
                                 QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                                 QStringLiteral("--channels=1"), QStringLiteral("--raw"), raw});
    ASSERT_TRUE(guests);
    waitUntil([] { return false; }, 2500);

    const QString file = dir.filePath(QStringLiteral("cut.mp4"));
    std::vector<std::string> writing;
    {
        FfmpegComplaints complaints;
        Capture::Parts parts;
        parts.sound = std::make_shared<PulseSoundCapture>(daemon->server());
        parts.frames = std::make_shared<XcbFrameSource>();
        parts.writer = std::make_shared<FfmpegMovieWriter>();
        Capture capture(file, true, std::move(parts));
        capture.setDisplays(content->displays);
        ASSERT_EQ(QCoro::waitFor(failureOf(capture.begin(CaptureTarget::display(*display), std::nullopt))),
                  QString());
        MicrophoneFeed host(daemon->micFifo(), tone(30, 660));
        waitUntil([] { return false; }, 25'000);
        const CaptureResult result = QCoro::waitFor(capture.end());
        host.stop();
        EXPECT_GT(result.durationSec, 24.0);
        writing = complaints.take();
    }
    guests->kill();
    guests->waitForFinished(5000);
    EXPECT_TRUE(writing.empty()) << "while recording:\n" << joined(writing);

    EXPECT_GE(countBoxes(file, "moof"), 3) << "fragments cut at 10 s and 20 s, and the last";
    std::vector<TrackTimes> tracks;
    std::vector<std::string> reading;
    {
        FfmpegComplaints complaints;
        tracks = readTimes(file, 0.5);
        reading = complaints.take();
    }
    EXPECT_TRUE(reading.empty()) << "while reading:\n" << joined(reading);
    ASSERT_EQ(tracks.size(), 2u);
    const char *names[] = {"video", "sound"};
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_GT(tracks[i].packets, 100);
        EXPECT_TRUE(tracks[i].faults.empty()) << joined(tracks[i].faults);
        EXPECT_GE(tracks[i].first, 0.0);
        EXPECT_LT(tracks[i].first, 2.5);
    }
    // Both tracks run to the end of the recording.
    EXPECT_NEAR(tracks[0].end, tracks[1].end, 1.0);
    EXPECT_GT(std::min(tracks[0].end, tracks[1].end), 23.0);
}
