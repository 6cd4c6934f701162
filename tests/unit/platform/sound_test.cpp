/*
 * Checks the sound path piece by piece: which processes count as using sound, how raw reads become
 * time-stamped 10 ms blocks, how blocks turn into mono 48 kHz samples, and how tasks run on one
 * worker thread. Signals come from the helpers at the top, and times are made up instead of read
 * from a clock, so stamps can be compared exactly. The queue tests share plain variables with the
 * worker and read them after drain() or the queue's destructor. The last test joins the fake
 * capture to a real queue to check that events keep their order.
 */
#include "fakes/FakeAudioActivity.h"
#include "fakes/FakeSoundCapture.h"
#include "platform/AudioStreams.h"
#include "platform/Resampler.h"
#include "platform/SerialQueue.h"
#include "platform/SoundBlocks.h"

#include <QCoreApplication>
#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <qcoro/qcorotask.h>
#include <stdexcept>
#include <thread>

using namespace kalto;
using namespace std::chrono_literals;

namespace {

using Stream = AudioStreams::Stream;

// The source number is looked up in sourceIsMonitor, so a test has to fill that map for the stream
// to count as microphone use.
Stream recorder(int pid, const char *app, uint32_t source, bool corked = false) {
    Stream s;
    s.recording = true;
    s.pid = pid;
    s.appId = QString::fromUtf8(app);
    s.source = source;
    s.corked = corked;
    return s;
}

// Leaves recording and source at their defaults; a playing stream is counted without any entry in
// sourceIsMonitor.
Stream player(int pid, const char *app, bool corked = false) {
    Stream s;
    s.pid = pid;
    s.appId = QString::fromUtf8(app);
    s.corked = corked;
    return s;
}

// Copies the bit patterns, giving sizeof(float) bytes per sample, since the cutter and the blocks
// take raw bytes.
std::vector<std::byte> floats(const std::vector<float> &samples) {
    std::vector<std::byte> out(samples.size() * sizeof(float));
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// The phase is counted in frames, not radians: passing the number of frames already made continues
// the wave without a break. Both i and the phase are whole numbers here, so a wave made in chunks
// equals one made in a single call, bit for bit. Channels are interleaved and carry the same
// value, with a peak of 0.5.
std::vector<float> sine(double freq, int rate, size_t frames, int channels = 1, double phase = 0) {
    std::vector<float> out(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[i * size_t(channels) + size_t(c)] =
                float(0.5 * std::sin(2 * M_PI * freq * (double(i) + phase) / rate));
    return out;
}

// Frequency by counting upward zero crossings.
double frequencyOf(const std::vector<float> &s, int rate) {
    // The pair test needs a sample below zero followed by one at or above it, so a sample of
    // exactly zero is not counted twice.
    int crossings = 0;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] < 0 && s[i] >= 0)
            ++crossings;
    // Crossings per sample times samples per second: 440 crossings in 48000 samples at 48 kHz give
    // 440 Hz. A cut-off wave at either end shifts the result slightly, so callers compare with a
    // tolerance.
    return double(crossings) * rate / double(s.size());
}

} // namespace

TEST(AudioStreams, CountsOnlyLiveMicrophoneAndPlayingStreams) {
    AudioStreams streams;
    // Source 1 is a microphone and source 2 a monitor; source 9, used below, is left out on
    // purpose.
    streams.sourceIsMonitor = {{1, false}, {2, true}};
    streams.recorders[10] = recorder(100, "us.zoom.xos", 1);               // microphone use
    streams.recorders[11] = recorder(200, "com.google.Chrome", 1, true);   // corked: not counted
    streams.recorders[12] = recorder(300, "org.mozilla.firefox", 2);       // records a monitor: not counted
    streams.recorders[13] = recorder(400, "com.tinyspeck.slackmacgap", 9); // unknown source: not counted
    // The helper turns "" into an app id that is present but empty, so the id is reset to make it
    // truly absent.
    Stream internal = recorder(0, "", 1);
    internal.internal = true;
    internal.appId.reset();
    streams.recorders[14] = internal;                                // a virtual device's own stream
    streams.players[20] = player(100, "us.zoom.xos");                // same process plays: one entry
    streams.players[21] = player(500, "com.microsoft.teams2", true); // corked: not counted
    streams.players[22] = player(50, "org.mozilla.firefox");
    Stream anonymous = player(60, "");
    anonymous.appId.reset();
    streams.players[23] = anonymous;

    // The fields after the id are recording and playing. Entries come out by rising pid, not by
    // stream key: pid 50 is first although its stream has key 22. Pid 100 joins streams 10 and 20
    // and so has both flags set.
    const std::vector<AudioProcess> expected = {
        {50, QStringLiteral("org.mozilla.firefox"), false, true},
        {60, std::nullopt, false, true},
        {100, QStringLiteral("us.zoom.xos"), true, true},
    };
    EXPECT_EQ(streams.processes(), expected);
    EXPECT_TRUE(AudioStreams{}.processes().empty());
}

// The key of an entry is pid and app id together: two equal streams of pid 7 fold into one, while
// another app id under the same pid stays apart. Within a pid the ids are sorted, so Chrome comes
// first although it was added last.
TEST(AudioStreams, KeepsOneEntryPerProcessAndId) {
    AudioStreams streams;
    streams.sourceIsMonitor = {{1, false}};
    streams.recorders[1] = recorder(7, "us.zoom.xos", 1);
    streams.recorders[2] = recorder(7, "us.zoom.xos", 1);
    streams.recorders[3] = recorder(7, "com.google.Chrome", 1);
    const std::vector<AudioProcess> expected = {
        {7, QStringLiteral("com.google.Chrome"), true, false},
        {7, QStringLiteral("us.zoom.xos"), true, false},
    };
    EXPECT_EQ(streams.processes(), expected);
}

// A read of 1200 frames is two and a half blocks of 480, so every other read leaves 240 frames
// that must wait for the next one. This checks that carrying them over disturbs neither the
// samples nor the stamps.
TEST(SoundBlocks, CutsTenMillisecondBlocksStampedBySampleCount) {
    std::vector<SoundBlock> blocks;
    SoundBlocks cutter(AudioFormat{}, [&](SoundBlock b) { blocks.push_back(std::move(b)); });
    const auto t0 = SoundBlocks::Clock::time_point(100s);
    // 25 ms reads, each arriving when its last sample was captured plus 5 ms; the latency
    // reported covers the read itself.
    size_t sent = 0;
    for (int i = 0; i < 40; ++i) {
        const std::vector<float> chunk = sine(440, 48000, 1200, 1, double(sent));
        const auto bytes = floats(chunk);
        // The first read arrives at t0 + 25 ms + 5 ms; less the latency of 30 ms, its first sample
        // was captured at exactly t0. Later reads agree with the count in the same way, so one
        // anchor is enough. The division has no remainder because 1200 frames are exactly 25000
        // microseconds.
        const auto now = t0 + std::chrono::microseconds((sent + 1200) * 1'000'000 / 48000) + 5ms;
        cutter.add(bytes.data(), bytes.size(), now, 30ms);
        sent += 1200;
    }
    ASSERT_EQ(blocks.size(), 100u); // 40 x 25 ms = 1 s
    EXPECT_EQ(cutter.anchors(), 1);
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].frames(), 480u);
        EXPECT_EQ(blocks[i].at, t0 + std::chrono::milliseconds(10 * i)) << i;
    }
    // The samples come out unchanged and in order.
    std::vector<float> all;
    for (const SoundBlock &b : blocks) {
        const auto *f = reinterpret_cast<const float *>(b.data.data());
        all.insert(all.end(), f, f + b.frames());
    }
    // Exact equality is meant: cutting only moves bytes, so no rounding may appear.
    EXPECT_EQ(all, sine(440, 48000, 48000));
}

TEST(SoundBlocks, AnchorsAgainOnlyAfterALastingDriftOverFiftyMilliseconds) {
    std::vector<SoundBlock> blocks;
    SoundBlocks cutter(AudioFormat{}, [&](SoundBlock b) { blocks.push_back(std::move(b)); });
    const auto t0 = SoundBlocks::Clock::time_point(10s);
    // One read is exactly one block, so the index of a block is also the index of its read.
    const auto bytes = floats(std::vector<float>(480, 0.f));
    int index = 0; // 10 ms reads
    // With the default latency, arrival less latency is t0 + index * 10 ms + late, so late is
    // directly the distance between the measured time and the counted time.
    auto read = [&](std::chrono::milliseconds late, std::optional<std::chrono::microseconds> latency = 10ms) {
        cutter.add(bytes.data(), bytes.size(), t0 + index * 10ms + 10ms + late, latency);
        ++index;
    };
    read(0ms);
    read(40ms); // 40 ms of jitter: the count stands
    for (int i = 0; i < 60; ++i)
        read(80ms); // held up for 0.6 s: not for long enough
    for (int i = 0; i < 60; ++i)
        read(i % 2 ? 80ms : -80ms); // off both ways: jitter, not a drift
    read(200ms, std::nullopt);      // an unknown latency never re-anchors
    // A read that agrees with the count again ends the stretch, so the drift that follows is timed
    // from its own first read.
    read(0ms);
    EXPECT_EQ(cutter.anchors(), 1);
    const int countedUpTo = index;
    // The sound runs 60 ms behind the count for good: after a second of it, anchor on the latency.
    const int lasting = int(SoundBlocks::driftPersistence / 10ms);
    // These reads are 10 ms apart, so from the first to the last they span 10 ms less than
    // driftPersistence. The next read completes the span and triggers the new anchor.
    for (int i = 0; i < lasting; ++i)
        read(60ms);
    EXPECT_EQ(cutter.anchors(), 1);
    read(60ms);
    EXPECT_EQ(cutter.anchors(), 2);
    read(60ms);
    // Each read still gave its block: anchoring again on a drift changes the stamps but loses no
    // sound.
    ASSERT_EQ(blocks.size(), size_t(index));
    for (int i = 0; i < countedUpTo + lasting; ++i)
        ASSERT_EQ(blocks[size_t(i)].at, t0 + i * 10ms) << i;
    // The read that triggers the new anchor is already stamped with it, so its block starts 70 ms
    // after the one before instead of 10 ms. The blocks after it count on from there.
    EXPECT_EQ(blocks[size_t(countedUpTo + lasting)].at, t0 + (countedUpTo + lasting) * 10ms + 60ms);
    EXPECT_EQ(blocks.back().at, t0 + (index - 1) * 10ms + 60ms);
}

TEST(SoundBlocks, OverflowsAndHolesDropThePartialBlock) {
    std::vector<SoundBlock> blocks;
    SoundBlocks cutter(AudioFormat{}, [&](SoundBlock b) { blocks.push_back(std::move(b)); });
    const auto t0 = SoundBlocks::Clock::time_point(10s);
    // 300 frames are 6.25 ms, too few for a block of 480, so a single part always leaves something
    // waiting.
    const auto part = floats(std::vector<float>(300, 0.25f));
    cutter.add(part.data(), part.size(), t0, std::nullopt);
    cutter.reanchor(); // 300 frames dropped; the next read anchors again
    // Without a latency the arrival time itself becomes the anchor, hence the stamp of t0 + 500
    // ms. Together with the next part this makes 600 frames: one block and 120 left over.
    cutter.add(part.data(), part.size(), t0 + 500ms, std::nullopt);
    cutter.add(part.data(), part.size(), t0 + 507ms, std::nullopt);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].at, t0 + 500ms);
    EXPECT_EQ(cutter.anchors(), 2);
    // A hole of 20 ms: the 120 frames waiting are dropped and time moves on by the hole.
    cutter.skip(960 * sizeof(float));
    const auto block = floats(std::vector<float>(480, 0.5f));
    cutter.add(block.data(), block.size(), t0 + 560ms, std::nullopt);
    ASSERT_EQ(blocks.size(), 2u);
    // Time goes on from all 600 frames received since the anchor, the 120 dropped ones included:
    // 500 + 12.5 + 20 = 532.5 ms. The arrival at 560 ms plays no part, as its latency is unknown.
    EXPECT_EQ(blocks[1].at, t0 + 500ms + std::chrono::microseconds(600 * 1'000'000 / 48000) + 20ms);
    // The parts hold 0.25, so a first sample of 0.5 shows that none of the dropped frames leaked
    // into this block.
    EXPECT_EQ(reinterpret_cast<const float *>(blocks[1].data.data())[0], 0.5f);
}

TEST(SoundBlocks, FollowsTheDeliveredFormat) {
    std::vector<SoundBlock> blocks;
    const AudioFormat stereo16{AudioFormat::Sample::int16, 44100, 2};
    SoundBlocks cutter(stereo16, [&](SoundBlock b) { blocks.push_back(std::move(b)); });
    // 10 ms at 44.1 kHz are 441 frames of 4 bytes (two channels of 2 bytes), times three blocks.
    // Block size and stamps must both follow this rate, not the default one.
    std::vector<std::byte> data(441 * 4 * 3);
    cutter.add(data.data(), data.size(), SoundBlocks::Clock::time_point(1s), 0ms);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].format, stereo16);
    EXPECT_EQ(blocks[0].frames(), 441u);
    EXPECT_EQ(blocks[1].at - blocks[0].at, 10ms);
}

TEST(Resampler, KeepsCaptureFormatUnchangedAndConvertsOthers) {
    Resamplers resamplers;
    const auto at = std::chrono::steady_clock::time_point(1s);
    const std::vector<float> mono = sine(1000, 48000, 480);
    EXPECT_EQ(monoSamples(FakeSoundCapture::floatBlock(mono, at), Side::host, resamplers), mono);
    // Sound already in the capture format takes a path that makes no converter at all.
    EXPECT_TRUE(resamplers.empty());

    // 44.1 kHz stereo 16-bit, one second in 10 ms blocks.
    const AudioFormat cd{AudioFormat::Sample::int16, 44100, 2};
    std::vector<float> out;
    for (int b = 0; b < 100; ++b) {
        SoundBlock block{cd, {}, at};
        // The phase goes on from block to block, as a jump at each border would add crossings and
        // spoil the frequency measured below.
        const std::vector<float> s = sine(440, 44100, 441, 2, double(b * 441));
        std::vector<int16_t> pcm(s.size());
        for (size_t i = 0; i < s.size(); ++i)
            pcm[i] = int16_t(std::lround(s[i] * 32767));
        // Two bytes per sample: 441 frames of two channels make 1764 bytes.
        block.data.resize(pcm.size() * 2);
        std::memcpy(block.data.data(), pcm.data(), block.data.size());
        const std::vector<float> got = monoSamples(block, Side::guests, resamplers);
        out.insert(out.end(), got.begin(), got.end());
    }
    ASSERT_EQ(resamplers.count(Side::guests), 1u);
    EXPECT_EQ(resamplers[Side::guests]->input(), cd);
    // The tolerance leaves room for samples the converter holds back between blocks; the output is
    // judged over the whole second, not block by block.
    EXPECT_NEAR(double(out.size()), 48000.0, 64.0);
    EXPECT_NEAR(frequencyOf(out, 48000), 440.0, 5.0);
    float peak = 0;
    for (float v : out)
        peak = std::max(peak, std::abs(v));
    // The input peaks at 0.5. The lower bound catches a level cut in half (0.25), the upper one
    // two channels added up without scaling (1.0).
    EXPECT_GT(peak, 0.3f); // the default mapping keeps the level of a centred sound
    EXPECT_LT(peak, 0.8f);

    // A new format makes a new converter for that side.
    const AudioFormat other{AudioFormat::Sample::float32, 16000, 1};
    SoundBlock block{other, floats(sine(200, 16000, 160)), at};
    // 160 frames at 16 kHz last 10 ms, which is 480 frames at 48 kHz.
    EXPECT_NEAR(double(monoSamples(block, Side::guests, resamplers).size()), 480.0, 64.0);
    EXPECT_EQ(resamplers[Side::guests]->input(), other);
}

TEST(Resampler, GivesNoSamplesWhenItCannotConvert) {
    // A rate of zero cannot be converted from. The converter then reports itself as not valid and
    // gives an empty result instead of throwing.
    Resampler broken(AudioFormat{AudioFormat::Sample::float32, 0, 1});
    EXPECT_FALSE(broken.valid());
    EXPECT_TRUE(
        broken.convert(SoundBlock{AudioFormat{AudioFormat::Sample::float32, 0, 1}, floats({0.1f, 0.2f}), {}})
            .empty());
    Resampler fine(AudioFormat{AudioFormat::Sample::int32, 96000, 1});
    EXPECT_TRUE(fine.valid());
    // A block in another format than the converter's input.
    EXPECT_TRUE(fine.convert(FakeSoundCapture::floatBlock({0.1f}, {})).empty());
    Resamplers resamplers;
    EXPECT_TRUE(monoSamples(SoundBlock{}, Side::host, resamplers).empty());
}

TEST(SerialQueue, RunsTasksInOrderOnItsOwnThread) {
    // Written by tasks on the worker without a lock. That works because the test thread reads it
    // only after drain() or after the queue has ended.
    std::vector<int> seen;
    std::thread::id worker;
    {
        SerialQueue queue(QStringLiteral("app.kalto.Recorder.capture"));
        std::thread other([&] {
            for (int i = 0; i < 500; ++i)
                queue.post([&seen, i] { seen.push_back(i); });
        });
        // Joining first fixes the order: all 500 numbers are queued before the task below is.
        other.join();
        queue.post([&] { worker = std::this_thread::get_id(); });
        queue.drain();
        EXPECT_EQ(seen.size(), 500u);
        EXPECT_NE(worker, std::this_thread::get_id());
        // Capturing the queue by reference is fine here because its destructor waits for this task
        // and for the one it posts.
        queue.post([&seen, &queue] {
            EXPECT_TRUE(queue.isCurrent());
            queue.post([&seen] { seen.push_back(-1); }); // posted from a task: runs before the queue ends
        });
    } // the destructor runs what is left
    ASSERT_EQ(seen.size(), 501u);
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(seen[size_t(i)], i);
    EXPECT_EQ(seen.back(), -1);
}

TEST(SerialQueue, ATaskThatThrowsIsReportedAndTheQueueGoesOn) {
    // The reports and their lock are declared before the queue, so they outlive it and its last
    // report.
    std::mutex lock;
    QStringList reports;
    int ran = 0;
    {
        SerialQueue queue(QStringLiteral("test.capture"), [&](const QString &line) {
            std::lock_guard guard(lock);
            reports << line;
        });
        queue.post([] { throw std::runtime_error("disk on fire"); });
        // Not a std::exception, so there is no text to quote and the report ends after "failed".
        queue.post([] { throw 42; });
        queue.post([&] { ++ran; });
        queue.drain();
    }
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(reports, (QStringList{QStringLiteral("test.capture: a task failed: disk on fire"),
                                    QStringLiteral("test.capture: a task failed")}));
}

TEST(SerialQueue, OfferedBuffersStopPilingUpAtTheHighWaterMark) {
    std::mutex lock;
    QStringList reports;
    SerialQueue queue(
        QStringLiteral("test.capture"),
        [&](const QString &line) {
            std::lock_guard guard(lock);
            reports << line;
        },
        4);
    // The worker is stuck (a stalled write) until released.
    std::promise<void> release;
    // A shared_future can be copied into the task, which keeps the task itself copyable.
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> stuck;
    queue.post([&stuck, released] {
        stuck.set_value();
        released.wait();
    });
    // Waits until the blocking task is running. It then no longer counts as waiting, so the
    // numbers below start from an empty queue.
    stuck.get_future().wait();
    std::atomic<int> ran{0};
    std::vector<bool> accepted;
    // With a limit of 4, the first four offers fill the queue and the other three are refused.
    for (int i = 0; i < 7; ++i)
        accepted.push_back(queue.offer([&ran] { ++ran; }));
    EXPECT_EQ(accepted, (std::vector<bool>{true, true, true, true, false, false, false}));
    queue.post([] {}); // a control task is never dropped
    // Four accepted offers plus the control task, which goes in above the limit.
    EXPECT_EQ(queue.mostWaiting(), 5u);
    EXPECT_EQ(queue.dropped(), 3u);
    release.set_value();
    queue.drain();
    EXPECT_EQ(ran, 4);
    EXPECT_TRUE(queue.offer([&ran] { ++ran; })); // room again
    // Also needed before the test ends: ran is declared after the queue and so is destroyed first,
    // and no task may still be left to touch it.
    queue.drain();
    EXPECT_EQ(ran, 5);
    ASSERT_EQ(reports.size(), 1); // one line for the stretch of drops
    EXPECT_TRUE(reports[0].startsWith(QStringLiteral("test.capture: 4 tasks are waiting")))
        << reports[0].toStdString();
}

TEST(FakeSoundCapture, DeliversThroughTheQueueAndTellsOfTheServerInOrder) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    SerialQueue queue(QStringLiteral("test.capture"));
    FakeSoundCapture capture;
    std::vector<QString> seen;                                            // only on the queue
    capture.deliver(Side::host, FakeSoundCapture::floatBlock({0.f}, {})); // not running: dropped
    // Waits until start() has finished, so the handlers are in place before the first delivery.
    QCoro::waitFor(capture.start(queue, {[&](Side s, SoundBlock) { seen.push_back(sideText(s)); },
                                         [&] { seen.push_back(QStringLiteral("gone")); },
                                         [&] { seen.push_back(QStringLiteral("back")); }}));
    capture.deliver(Side::host, FakeSoundCapture::floatBlock({0.f}, {}));
    capture.serverGone();
    capture.serverGone();
    capture.serverBack();
    capture.deliver(Side::guests, FakeSoundCapture::floatBlock({0.f}, {}));
    queue.drain();
    // Both serverGone() calls are passed on, and the sound delivered after serverBack() comes
    // behind them, as all of them go through the same queue.
    EXPECT_EQ(seen,
              (std::vector<QString>{QStringLiteral("host"), QStringLiteral("gone"), QStringLiteral("gone"),
                                    QStringLiteral("back"), QStringLiteral("guests")}));
    capture.stop();
    capture.deliver(Side::host, FakeSoundCapture::floatBlock({0.f}, {}));
    capture.serverGone();
    queue.drain();
    EXPECT_EQ(seen.size(), 5u);

    FakeSoundCapture refusing;
    refusing.startError = QStringLiteral("no server");
    // QCoro::waitFor never returns for a task that throws: catch inside.
    auto caught = [&]() -> QCoro::Task<QString> {
        try {
            co_await refusing.start(queue, {});
        } catch (const SaveFailure &e) {
            EXPECT_EQ(e.error(), SaveError::failed);
            co_return QString::fromUtf8(e.what());
        }
        // Reached if start() does not throw; the empty text then fails the comparison.
        co_return QString();
    };
    EXPECT_EQ(QCoro::waitFor(caught()), QStringLiteral("no server"));
}
