// Cost of turning one grabbed picture into an encoder frame: BGRX at the display's size scaled to fit
// 1280 x 720 NV12 in one pass, and of encoding and writing such frames.
#include "platform/linux/FfmpegMovie.h"
#include "platform/linux/FrameScaler.h"

#include <QDir>

#include <benchmark/benchmark.h>

using namespace kalto;

namespace {

std::vector<std::uint8_t> picture(int width, int height) {
    std::vector<std::uint8_t> px(std::size_t(width) * std::size_t(height) * 4);
    for (std::size_t i = 0; i < px.size(); ++i)
        px[i] = std::uint8_t((i * 2654435761u) >> 24);
    return px;
}

// The same picture through the production path (the one-pass scaling where it applies), that path
// without its vector code, and libswscale, in the same run.
void scaleWith(benchmark::State &state, FrameScaler::Method method) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const auto px = picture(width, height);
    FrameScaler scaler(method);
    VideoFrame out{1280, 720, {}, {}};
    for (auto _ : state) {
        scaler.scale(px.data(), width, height, width * 4, out);
        benchmark::DoNotOptimize(out.data.data());
    }
}

// As the screen reader hands them over: strips of about 1 MiB, top to bottom.
void scaleInStrips(benchmark::State &state, FrameScaler::Method method) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const auto px = picture(width, height);
    FrameScaler scaler(method);
    VideoFrame out{1280, 720, {}, {}};
    const int stripRows = std::max(1, 1024 * 1024 / (width * 4));
    for (auto _ : state) {
        scaler.begin(width, height, out);
        for (int top = 0; top < height; top += stripRows)
            scaler.slice(px.data() + std::size_t(top) * std::size_t(width) * 4, top,
                         std::min(stripRows, height - top), width * 4);
        benchmark::DoNotOptimize(out.data.data());
    }
}

void scaleDisplay(benchmark::State &state) {
    scaleWith(state, FrameScaler::Method::fused);
}
void scaleDisplayPlain(benchmark::State &state) {
    scaleWith(state, FrameScaler::Method::fusedPlain);
}
void scaleDisplaySwscale(benchmark::State &state) {
    scaleWith(state, FrameScaler::Method::swscale);
}
#define SCALE_SIZES(fn)                                                                                      \
    BENCHMARK(fn)                                                                                            \
        ->Args({1920, 1080})                                                                                 \
        ->Args({2560, 1440})                                                                                 \
        ->Args({300, 600})                                                                                   \
        ->Args({2880, 1800})                                                                                 \
        ->Args({3840, 2160})                                                                                 \
        ->Unit(benchmark::kMillisecond)
void scaleDisplayStrips(benchmark::State &state) {
    scaleInStrips(state, FrameScaler::Method::fused);
}
void scaleDisplayStripsSwscale(benchmark::State &state) {
    scaleInStrips(state, FrameScaler::Method::swscale);
}
SCALE_SIZES(scaleDisplay);
SCALE_SIZES(scaleDisplayStrips);
SCALE_SIZES(scaleDisplayStripsSwscale);
SCALE_SIZES(scaleDisplayPlain);
SCALE_SIZES(scaleDisplaySwscale);

void encodeFrame(benchmark::State &state) {
    const QString path = QDir::temp().filePath(QStringLiteral("kalto-bench-encode.mp4"));
    FfmpegMovieWriter writer;
    writer.open(path, {true, 1280, 720});
    const auto px = picture(1920, 1080);
    FrameScaler scaler;
    VideoFrame frame{1280, 720, {}, {}};
    scaler.scale(px.data(), 1920, 1080, 1920 * 4, frame);
    int n = 0;
    for (auto _ : state) {
        frame.data[std::size_t(n % 1000)] ^= 0xff; // a small change each frame
        writer.writeVideo(frame, n++ / 15.0);
    }
    writer.close(std::chrono::seconds(5));
    QFile::remove(path);
}
BENCHMARK(encodeFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
