// The movie writer's cost per picture on moving content: 1280x720 pictures of sliding colour bands
// (as the recording benchmark's test window paints them), stamped as the screen grabber stamps them
// (15 a second, a little early or late, now and then one missing), written with the sound alongside.
// Reports CPU time per picture and the video's bit rate, so that a change of the stamps, the time
// base or the key-frame rule shows in both.
#include "platform/linux/FfmpegMovie.h"

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <random>

using namespace kalto;

namespace {

constexpr int width = 1280, height = 720, fps = 15;

// Bands of changing colours sliding across, drawn over the last picture.
void paint(VideoFrame &frame, unsigned step) {
    std::uint8_t *luma = frame.data.data();
    std::uint8_t *chroma = luma + std::size_t(width) * height;
    for (unsigned band = 0; band < 16; ++band) {
        const int bandWidth = width / 16 + 1;
        const int x0 = int((band * unsigned(bandWidth) + step * 6) % width);
        const int y0 = int((step * 3 + band * 25) % height);
        const int x1 = std::min(width, x0 + bandWidth), y1 = std::min(height, y0 + height / 2);
        const auto y = std::uint8_t(16 + (step * 7 + band * 40) % 220);
        const auto u = std::uint8_t(16 + (step * 3 + band * 90) % 224);
        const auto v = std::uint8_t(16 + (step * 5 + band * 20) % 224);
        for (int row = y0; row < y1; ++row)
            std::fill(luma + std::size_t(row) * width + x0, luma + std::size_t(row) * width + x1, y);
        for (int row = y0 / 2; row < y1 / 2; ++row)
            for (int x = x0 & ~1; x + 1 < x1; x += 2) {
                chroma[std::size_t(row) * width + x] = u;
                chroma[std::size_t(row) * width + x + 1] = v;
            }
    }
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// state.range(0): 1 to stamp pictures as the grabber does (jitter, a few missing), 0 for exact
// 1/15 s steps.
void movingPictures(benchmark::State &state) {
    const bool grabberStamps = state.range(0) != 0;
    const int pictures = 60 * fps;
    QTemporaryDir dir;
    std::uint64_t bytes = 0;
    double cpu = 0;
    int written = 0;
    for (auto _ : state) {
        const QString path = dir.filePath(QStringLiteral("moving.mp4"));
        VideoFrame frame;
        frame.width = width;
        frame.height = height;
        frame.data.assign(std::size_t(width) * height * 3 / 2, 128);
        std::mt19937 random(7);
        std::uniform_real_distribution<double> jitter(-0.004, 0.004);
        std::vector<float> sound(480, 0.01f);
        const double started = threadCpuSeconds();
        FfmpegMovieWriter writer;
        if (writer.open(path, {true, width, height})) {
            state.SkipWithError("cannot open the writer");
            return;
        }
        qint64 samples = 0;
        double at = 0;
        for (int i = 0; i < pictures; ++i) {
            paint(frame, unsigned(i));
            at = double(i) / fps;
            if (grabberStamps) {
                if (i % 97 == 50)
                    continue; // a tick the grabber missed
                at += jitter(random);
            }
            if (writer.writeVideo(frame, std::max(0.0, at)))
                ++written;
            while (double(samples) / 48000 < at + 0.1) {
                writer.writeAudio(sound, samples);
                samples += 480;
            }
        }
        writer.close(std::chrono::seconds(10));
        cpu += threadCpuSeconds() - started;
        bytes += std::uint64_t(QFileInfo(path).size());
    }
    state.counters["cpu_ms_per_picture"] = written ? 1000 * cpu / written : 0;
    // The whole file (the sound's 96 kb/s included) over its 60 s.
    state.counters["file_kbps"] = double(bytes) * 8 / 1000 / 60 / double(state.iterations());
}

} // namespace

BENCHMARK(movingPictures)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

BENCHMARK_MAIN();
