#include "fakes/FakeScreen.h"
#include "platform/FrameSource.h"
#include "platform/linux/FfmpegMovie.h"
#include "platform/linux/FrameScaler.h"
#include "support/FileSizeLimit.h"
#include "support/MovieDecode.h"
#include "unit/platform/MovieScan.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <set>
#include <string>
#include <sys/stat.h>

using namespace kalto;
using namespace std::chrono_literals;

namespace {

struct FitCase {
    int srcWidth, srcHeight, outWidth, outHeight;
    FitRect expected;
};

class FitTable : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTable, CentresWithEvenBars) {
    const auto &c = GetParam();
    EXPECT_EQ(fitInto(c.srcWidth, c.srcHeight, c.outWidth, c.outHeight), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Fits, FitTable,
                         ::testing::Values(FitCase{300, 600, 1280, 720, {460, 0, 360, 720}},
                                           FitCase{1920, 1080, 1280, 720, {0, 0, 1280, 720}},
                                           FitCase{1280, 720, 1280, 720, {0, 0, 1280, 720}},
                                           FitCase{3000, 1000, 1280, 720, {0, 146, 1280, 426}},
                                           FitCase{1, 1, 1280, 720, {280, 0, 720, 720}},
                                           FitCase{10000, 1, 1280, 720, {0, 358, 1280, 2}},
                                           FitCase{0, 100, 1280, 720, {0, 0, 0, 0}}));

TEST(FrameQueue, DropsWhenFullAndDrainsAfterClosing) {
    FrameQueue queue;
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(queue.push(VideoFrame{2, 2, std::chrono::nanoseconds(i), {}}), i < 6) << i;
    EXPECT_EQ(queue.size(), 6u);
    EXPECT_EQ(queue.dropped(), 1u);
    EXPECT_EQ(queue.tryPop()->time, 0ns);
    queue.close();
    EXPECT_FALSE(queue.push(VideoFrame{}));
    int left = 0;
    while (queue.waitPop(10ms))
        ++left;
    EXPECT_EQ(left, 5);
    EXPECT_FALSE(queue.waitPop(1ms)); // closed and empty: no wait
}

TEST(FrameQueue, HandsBackBuffersForReuse) {
    FrameQueue queue;
    EXPECT_TRUE(queue.spare().empty());
    std::vector<std::uint8_t> first(100, 1);
    const std::uint8_t *firstBytes = first.data();
    queue.recycle(std::move(first));
    queue.recycle({});                             // nothing to keep
    queue.recycle(std::vector<std::uint8_t>(100)); // a second one is kept
    queue.recycle(std::vector<std::uint8_t>(100)); // beyond the spares: freed
    const std::vector<std::uint8_t> a = queue.spare(), b = queue.spare();
    EXPECT_EQ(a.size(), 100u);
    EXPECT_EQ(b.size(), 100u);
    EXPECT_TRUE(a.data() == firstBytes || b.data() == firstBytes) << "the same bytes, not a copy";
    EXPECT_TRUE(queue.spare().empty());

    // A frame dropped by a full queue gives its buffer back too.
    for (std::size_t i = 0; i < FrameQueue::capacity; ++i)
        ASSERT_TRUE(queue.push(VideoFrame{2, 2, 0ns, std::vector<std::uint8_t>(6)}));
    VideoFrame late{2, 2, 0ns, std::vector<std::uint8_t>(6)};
    const std::uint8_t *lateBytes = late.data.data();
    EXPECT_FALSE(queue.push(std::move(late)));
    EXPECT_EQ(queue.spare().data(), lateBytes);
}

std::vector<std::uint8_t> solidBgrx(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = b;
        pixels[i + 1] = g;
        pixels[i + 2] = r;
        pixels[i + 3] = 0xff;
    }
    return pixels;
}

TEST(FrameScaler, LetterboxesIntoLimitedRangeBt709) {
    FrameScaler scaler;
    VideoFrame frame{1280, 720, 0ns, {}};
    const auto red = solidBgrx(300, 600, 255, 0, 0);
    ASSERT_TRUE(scaler.scale(red.data(), 300, 600, 300 * 4, frame));
    ASSERT_EQ(frame.data.size(), 1280u * 720 * 3 / 2);
    auto y = [&](int x, int row) { return int(frame.luma()[row * 1280 + x]); };
    auto uv = [&](int x, int row) {
        const auto *p = frame.chroma() + (row / 2) * 1280 + (x / 2) * 2;
        return std::pair<int, int>(p[0], p[1]);
    };
    // BT.709 limited range: pure red has Y 63, U 102, V 240.
    EXPECT_NEAR(y(640, 360), 63, 2);
    EXPECT_NEAR(uv(640, 360).first, 102, 2);
    EXPECT_NEAR(uv(640, 360).second, 240, 2);
    // Black bars left and right of the 360 pixels wide picture.
    for (int x : {0, 100, 455, 826, 1279}) {
        EXPECT_EQ(y(x, 360), 16) << x;
        EXPECT_EQ(uv(x, 360), std::make_pair(128, 128)) << x;
    }
    // The same context serves a white picture of the same size.
    const auto white = solidBgrx(300, 600, 255, 255, 255);
    ASSERT_TRUE(scaler.scale(white.data(), 300, 600, 300 * 4, frame));
    EXPECT_NEAR(y(640, 10), 235, 1);
    EXPECT_EQ(y(10, 10), 16);
}

TEST(FrameScaler, RefusesOddOutputAndShortStride) {
    FrameScaler scaler;
    const auto px = solidBgrx(4, 4, 1, 2, 3);
    VideoFrame odd{1279, 720, 0ns, {}};
    EXPECT_FALSE(scaler.scale(px.data(), 4, 4, 16, odd));
    VideoFrame ok{2, 2, 0ns, {}};
    EXPECT_FALSE(scaler.scale(px.data(), 4, 4, 8, ok));
    EXPECT_TRUE(scaler.scale(px.data(), 4, 4, 16, ok));

    // The one-pass scaling takes its strips in order, without gaps or overlaps.
    FrameScaler fused(FrameScaler::Method::fusedPlain);
    ASSERT_TRUE(fused.begin(4, 4, ok));
    EXPECT_FALSE(fused.slice(px.data() + 16, 1, 1, 16));
    EXPECT_TRUE(fused.slice(px.data(), 0, 2, 16));
    EXPECT_FALSE(fused.slice(px.data() + 16, 1, 2, 16));
    EXPECT_TRUE(fused.slice(px.data() + 32, 2, 2, 16));
    EXPECT_FALSE(fused.slice(px.data(), 0, 1, 16)); // the picture is complete
}

// A plain double-precision model of the one-pass scaling: an axis that shrinks more than twice first
// halved (pairs of rows, then of pixels, averaged and rounded up), then centre-aligned bilinear
// sampling clamped at the edges, limited-range BT.709, chroma from the mean of each 2 x 2 block's
// scaled colours, black bars outside the fitted picture.
std::vector<std::uint8_t> modelScale(std::vector<std::uint8_t> px, int width, int height, int outWidth,
                                     int outHeight) {
    const FitRect fit = fitInto(width, height, outWidth, outHeight);
    auto average = [](int a, int b) { return std::uint8_t((a + b + 1) / 2); };
    if (2 * fit.height < height) {
        const std::size_t row = std::size_t(width) * 4;
        std::vector<std::uint8_t> half(row * std::size_t((height + 1) / 2));
        for (std::size_t i = 0; i < half.size(); ++i) {
            const std::size_t y = i / row, below = std::min(2 * y + 1, std::size_t(height - 1));
            half[i] = average(px[2 * y * row + i % row], px[below * row + i % row]);
        }
        px = std::move(half);
        height = (height + 1) / 2;
    }
    if (2 * fit.width < width) {
        const int halfWidth = (width + 1) / 2;
        std::vector<std::uint8_t> half(std::size_t(halfWidth) * std::size_t(height) * 4);
        for (std::size_t i = 0; i < half.size(); ++i) {
            const std::size_t y = i / (std::size_t(halfWidth) * 4), x = i / 4 % std::size_t(halfWidth),
                              c = i % 4;
            auto at = [&](std::size_t j) {
                return px[(y * std::size_t(width) + std::min(j, std::size_t(width - 1))) * 4 + c];
            };
            half[i] = average(at(2 * x), at(2 * x + 1));
        }
        px = std::move(half);
        width = halfWidth;
    }
    std::vector<std::uint8_t> out(std::size_t(outWidth) * std::size_t(outHeight), 16);
    out.resize(out.size() * 3 / 2, 128);
    auto sample = [](int i, int in, int to, int &first, int &second, double &weight) {
        const double at = std::clamp((i + 0.5) * in / to - 0.5, 0.0, double(in - 1));
        first = int(std::floor(at));
        second = std::min(first + 1, in - 1);
        weight = at - first;
    };
    std::vector<double> rgb(std::size_t(fit.width) * std::size_t(fit.height) * 3);
    for (int oy = 0; oy < fit.height; ++oy) {
        int y0, y1;
        double fy;
        sample(oy, height, fit.height, y0, y1, fy);
        for (int ox = 0; ox < fit.width; ++ox) {
            int x0, x1;
            double fx;
            sample(ox, width, fit.width, x0, x1, fx);
            for (int c = 0; c < 3; ++c) { // red, green, blue
                auto at = [&](int x, int y) {
                    return double(px[(std::size_t(y) * std::size_t(width) + x) * 4 + 2 - c]);
                };
                const double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
                const double bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
                rgb[(std::size_t(oy) * std::size_t(fit.width) + std::size_t(ox)) * 3 + c] =
                    top * (1 - fy) + bottom * fy;
            }
        }
    }
    auto byte = [](double v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
    auto lumaOf = [](const double *p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; };
    for (int oy = 0; oy < fit.height; ++oy)
        for (int ox = 0; ox < fit.width; ++ox)
            out[std::size_t(fit.y + oy) * std::size_t(outWidth) + std::size_t(fit.x + ox)] = byte(
                16 +
                219 * lumaOf(&rgb[(std::size_t(oy) * std::size_t(fit.width) + std::size_t(ox)) * 3]) / 255);
    std::uint8_t *chroma = out.data() + std::size_t(outWidth) * std::size_t(outHeight);
    for (int oy = 0; oy < fit.height; oy += 2)
        for (int ox = 0; ox < fit.width; ox += 2) {
            double mean[3] = {};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                    for (int c = 0; c < 3; ++c)
                        mean[c] +=
                            rgb[(std::size_t(oy + dy) * std::size_t(fit.width) + std::size_t(ox + dx)) * 3 +
                                c] /
                            4;
            const double y = lumaOf(mean);
            std::uint8_t *uv =
                chroma + std::size_t((fit.y + oy) / 2) * std::size_t(outWidth) + std::size_t(fit.x + ox);
            uv[0] = byte(128 + 224 * (mean[2] - y) / (1.8556 * 255));
            uv[1] = byte(128 + 224 * (mean[0] - y) / (1.5748 * 255));
        }
    return out;
}

std::vector<std::uint8_t> noise(int width, int height, unsigned seed) {
    std::vector<std::uint8_t> px(std::size_t(width) * std::size_t(height) * 4);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto &b : px) {
        state = state * 1664525u + 1013904223u;
        b = std::uint8_t(state >> 24);
    }
    return px;
}

struct Difference {
    int worstLuma = 0, worstChroma = 0;
};

Difference compare(const VideoFrame &frame, const std::vector<std::uint8_t> &expected) {
    Difference d;
    const std::size_t lumaSize = std::size_t(frame.width) * std::size_t(frame.height);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        int &worst = i < lumaSize ? d.worstLuma : d.worstChroma;
        worst = std::max(worst, std::abs(int(frame.data[i]) - int(expected[i])));
    }
    return d;
}

struct FusedCase {
    int srcWidth, srcHeight;
};

class FusedScaling : public ::testing::TestWithParam<FusedCase> {};

// On random pictures (the hardest for rounding), the one-pass scaling stays within one step of the
// model everywhere, writes the bars where the fit leaves them and nothing else outside the picture,
// and its vector code gives the very bytes of the plain code.
TEST_P(FusedScaling, FollowsTheModel) {
    const auto &c = GetParam();
    const auto px = noise(c.srcWidth, c.srcHeight, unsigned(c.srcWidth * 7 + c.srcHeight));
    const auto expected = modelScale(px, c.srcWidth, c.srcHeight, 1280, 720);
    VideoFrame frames[2];
    const FrameScaler::Method methods[2] = {FrameScaler::Method::fused, FrameScaler::Method::fusedPlain};
    for (int m = 0; m < 2; ++m) {
        FrameScaler scaler(methods[m]);
        frames[m] = VideoFrame{1280, 720, 0ns, std::vector<std::uint8_t>(1280 * 720 * 3 / 2, 0x55)};
        ASSERT_TRUE(scaler.scale(px.data(), c.srcWidth, c.srcHeight, c.srcWidth * 4, frames[m]));
        EXPECT_EQ(scaler.usesFusedPass(), m == 1 || FrameScaler::hasVectorCode());
        const Difference d = compare(frames[m], expected);
        EXPECT_LE(d.worstLuma, 1) << m;
        EXPECT_LE(d.worstChroma, 1) << m;
    }
    EXPECT_TRUE(frames[0].data == frames[1].data);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FusedScaling,
                         ::testing::Values(FusedCase{1920, 1080}, FusedCase{2560, 1440},
                                           FusedCase{2400, 1350}, FusedCase{300, 600}, FusedCase{1919, 1079},
                                           FusedCase{1001, 777}, FusedCase{1, 500}, FusedCase{700, 1},
                                           FusedCase{1926, 1080}, FusedCase{2880, 1800},
                                           FusedCase{3840, 2160}, FusedCase{3001, 1687},
                                           FusedCase{5000, 700}));

// Flat colours give the exact limited-range values, at the 3:2 shrink and another ratio.
TEST(FusedScaling, FlatColoursGiveExactValues) {
    struct Flat {
        std::uint8_t r, g, b;
        int y, cb, cr;
    };
    const Flat flats[] = {{0, 0, 0, 16, 128, 128},   {255, 255, 255, 235, 128, 128},
                          {255, 0, 0, 63, 102, 240}, {0, 255, 0, 173, 42, 26},
                          {0, 0, 255, 32, 240, 118}, {128, 128, 128, 126, 128, 128},
                          {37, 37, 37, 48, 128, 128}};
    for (const auto &size : {std::pair(1920, 1080), std::pair(1000, 700)}) {
        for (const Flat &f : flats) {
            FrameScaler scaler(FrameScaler::Method::fusedPlain); // the vector code gives the same bytes
            VideoFrame frame{1280, 720, 0ns, {}};
            const auto px = solidBgrx(size.first, size.second, f.r, f.g, f.b);
            ASSERT_TRUE(scaler.scale(px.data(), size.first, size.second, size.first * 4, frame));
            const FitRect fit = fitInto(size.first, size.second, 1280, 720);
            std::set<int> lumas, cbs, crs;
            for (int y = fit.y; y < fit.y + fit.height; ++y)
                for (int x = fit.x; x < fit.x + fit.width; ++x) {
                    lumas.insert(frame.luma()[y * 1280 + x]);
                    const auto *uv = frame.chroma() + (y / 2) * 1280 + (x & ~1);
                    cbs.insert(uv[0]);
                    crs.insert(uv[1]);
                }
            EXPECT_EQ(lumas, std::set<int>{f.y})
                << size.first << " " << int(f.r) << "," << int(f.g) << "," << int(f.b);
            EXPECT_EQ(cbs, std::set<int>{f.cb})
                << size.first << " " << int(f.r) << "," << int(f.g) << "," << int(f.b);
            EXPECT_EQ(crs, std::set<int>{f.cr})
                << size.first << " " << int(f.r) << "," << int(f.g) << "," << int(f.b);
        }
    }
}

// Shrunk 2.5 times, thin lines (text strokes, one pixel in seven) stay close to an area average of
// the source, across and down: pairs are averaged before the two taps, which alone would skip
// whole lines (their mean error here is about 22 levels).
TEST(FusedScaling, ThinLinesSurviveLargeShrinks) {
    const int width = 2880, height = 1800;
    const FitRect fit = fitInto(width, height, 1280, 720);
    ASSERT_EQ(fit.width * 5, width * 2);
    auto line = [](int i) { return i % 7 == 0 ? 0.0 : 255.0; };
    for (const bool down : {false, true}) {
        std::vector<std::uint8_t> px(std::size_t(width) * std::size_t(height) * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                std::fill_n(&px[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4], 4,
                            std::uint8_t(line(down ? y : x)));
        FrameScaler scaler(FrameScaler::Method::fusedPlain);
        VideoFrame frame{1280, 720, 0ns, {}};
        ASSERT_TRUE(scaler.scale(px.data(), width, height, width * 4, frame));
        const int n = down ? fit.height : fit.width, in = down ? height : width;
        const double scale = double(in) / n;
        double error = 0;
        for (int o = 0; o < n; ++o) {
            double sum = 0;
            for (int i = int(o * scale); i < int(std::ceil((o + 1) * scale)); ++i)
                sum += line(i) * (std::min((o + 1) * scale, i + 1.0) - std::max(o * scale, double(i)));
            const double expected = 16 + 219 * sum / scale / 255;
            const int x = down ? fit.x + fit.width / 2 : fit.x + o,
                      y = down ? fit.y + o : fit.y + fit.height / 2;
            error += std::abs(frame.luma()[y * 1280 + x] - expected);
        }
        EXPECT_LT(error / n, 15) << (down ? "down" : "across");
    }
}

// A natural-looking picture (gradients, hard edges, text-like stripes) comes out of the one-pass
// scaling close to libswscale's: nothing moved by half a pixel, no colour shift.
TEST(FusedScaling, AgreesWithLibswscale) {
    struct Size {
        int width, height;
        // Largest mean absolute difference allowed: libswscale subsamples chroma at the source's size
        // with two taps, so its chroma differs most at hard edges.
        double luma, chroma;
    };
    for (const Size &s : {Size{1920, 1080, 1.0, 3.5}, Size{2560, 1440, 2.0, 4.0}, Size{300, 600, 1.0, 1.0}}) {
        std::vector<std::uint8_t> px(std::size_t(s.width) * std::size_t(s.height) * 4);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                std::uint8_t *p = &px[(std::size_t(y) * std::size_t(s.width) + std::size_t(x)) * 4];
                p[0] = std::uint8_t(x * 255 / s.width);
                p[1] = std::uint8_t(y * 255 / s.height);
                p[2] = std::uint8_t(((x / 40 + y / 40) % 2) ? 220 : 30); // a checkerboard of hard edges
                if (y % 50 < 3 || (x % 97 < 2 && y % 13 < 8)) // thin lines, as text and window edges are
                    p[0] = p[1] = p[2] = 0;
                p[3] = 0xff;
            }
        FrameScaler fused(FrameScaler::Method::fusedPlain), reference(FrameScaler::Method::swscale);
        VideoFrame a{1280, 720, 0ns, {}}, b{1280, 720, 0ns, {}};
        ASSERT_TRUE(fused.scale(px.data(), s.width, s.height, s.width * 4, a));
        ASSERT_TRUE(reference.scale(px.data(), s.width, s.height, s.width * 4, b));
        ASSERT_TRUE(fused.usesFusedPass());
        ASSERT_FALSE(reference.usesFusedPass());
        // Mean absolute difference of the luma planes, the fused one moved by (dx, dy) pixels; and of the
        // chroma planes.
        const FitRect fit = fitInto(s.width, s.height, 1280, 720);
        auto lumaDifference = [&](int dx, int dy) {
            double sum = 0;
            int n = 0;
            for (int y = fit.y + 2; y < fit.y + fit.height - 2; ++y)
                for (int x = fit.x + 2; x < fit.x + fit.width - 2; ++x, ++n)
                    sum += std::abs(int(a.luma()[(y + dy) * 1280 + x + dx]) - int(b.luma()[y * 1280 + x]));
            return sum / n;
        };
        double chroma = 0;
        for (std::size_t i = 1280 * 720; i < a.data.size(); ++i)
            chroma += std::abs(int(a.data[i]) - int(b.data[i]));
        chroma /= double(a.data.size() - 1280 * 720);
        const double luma = lumaDifference(0, 0);
        std::printf("%dx%d: mean absolute difference from libswscale: luma %.3f, chroma %.3f\n", s.width,
                    s.height, luma, chroma);
        EXPECT_LT(luma, s.luma) << s.width;
        EXPECT_LT(chroma, s.chroma) << s.width;
        for (const auto &[dx, dy] : {std::pair(1, 0), std::pair(-1, 0), std::pair(0, 1), std::pair(0, -1)})
            EXPECT_LT(luma, lumaDifference(dx, dy)) << s.width << " moved by " << dx << "," << dy;
    }
}

VideoFrame grey(int width, int height, std::uint8_t luma) {
    VideoFrame f{width, height, 0ns, {}};
    f.data.assign(std::size_t(width) * std::size_t(height), luma);
    f.data.resize(std::size_t(width) * std::size_t(height) * 3 / 2, 128);
    return f;
}

VideoFrame movingBlock(int width, int height, int step) {
    VideoFrame f = grey(width, height, 60);
    const int x0 = (step * 4) % (width - 16);
    for (int y = 100; y < 116; ++y)
        std::fill_n(f.data.begin() + y * width + x0, 16, std::uint8_t(200));
    return f;
}

std::vector<float> tone(std::size_t n, qint64 first) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = 0.3f * float(std::sin(2 * M_PI * 440 * double(qint64(i) + first) / 48000));
    return s;
}

TEST(MovieWriter, WritesAReadableFragmentedMovie) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.mp4"));
    FfmpegMovieWriter writer;
    int failures = 0;
    writer.onFailure = [&](const QString &) { ++failures; };
    ASSERT_EQ(writer.open(path, {true, 320, 240}), std::nullopt);
    // 9 s: moving content at 15 fps, a still screen from 2 s to 6 s (its picture repeated once a
    // second), moving again; sound in uneven chunks.
    qint64 at = 0;
    for (int i = 0; i < 9 * 15; ++i) {
        const double t = i / 15.0;
        if (t < 2 || t >= 6 || i % 15 == 0) {
            EXPECT_TRUE(writer.writeVideo(movingBlock(320, 240, i), t));
        }
        while (at < qint64((t + 1 / 15.0) * 48000)) {
            const auto chunk = tone(700, at);
            EXPECT_TRUE(writer.writeAudio(chunk, at));
            at += 700;
        }
    }
    EXPECT_FALSE(writer.writeVideo(grey(320, 240, 1), 1.0));  // going back in time
    EXPECT_FALSE(writer.writeVideo(grey(100, 100, 1), 20.0)); // wrong size
    writer.close(2s);
    writer.close(2s);
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(writer.failed());

    const auto info = FfmpegMovieReader().read(path);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->tracks.size(), 2);
    EXPECT_EQ(info->tracks[0].kind, MovieTrack::Kind::video);
    EXPECT_EQ(info->tracks[0].codec, QStringLiteral("h264"));
    EXPECT_EQ(info->tracks[0].profile, QStringLiteral("High"));
    EXPECT_EQ(info->tracks[0].width, 320);
    EXPECT_EQ(info->tracks[1].kind, MovieTrack::Kind::audio);
    EXPECT_EQ(info->tracks[1].codec, QStringLiteral("aac"));
    EXPECT_EQ(info->tracks[1].sampleRate, 48000);
    EXPECT_EQ(info->tracks[1].channels, 1);
    EXPECT_NEAR(info->duration, 9.0, 0.1);

    const auto scan = test::scanVideo(path);
    ASSERT_TRUE(scan.ok);
    EXPECT_FALSE(scan.reordered);
    ASSERT_GE(scan.keyTimes.size(), 3u);
    EXPECT_EQ(scan.keyTimes.front(), 0.0);
    EXPECT_LE(test::largestGap(scan.keyTimes), 4.0 + 1e-6);
    // The encoder alone would wait 60 frames (7.7 s here, with the still screen's few pictures);
    // the timestamps make key frames come in time, and not on every repeated picture.
    EXPECT_LE(scan.keyTimes.size(), 4u);
}

TEST(MovieWriter, SoundOnlyHasNoVideoTrackAndFillsGaps) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rtp:s.mp4")); // not taken for a protocol
    FfmpegMovieWriter writer;
    ASSERT_EQ(writer.open(path, {false, 2, 2}), std::nullopt);
    EXPECT_FALSE(writer.writeVideo(grey(2, 2, 16), 0));
    EXPECT_TRUE(writer.writeAudio(tone(48000, 0), 0));
    EXPECT_TRUE(
        writer.writeAudio(tone(24000, 24000), 24000)); // overlaps the first second: its first half dropped
    EXPECT_TRUE(writer.writeAudio(tone(48000, 96000), 96000)); // a gap of one second: silence
    EXPECT_FALSE(writer.writeAudio(tone(10, 0), -5));
    writer.close(2s);
    const auto info = FfmpegMovieReader().read(path);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->tracks.size(), 1);
    EXPECT_EQ(info->tracks[0].kind, MovieTrack::Kind::audio);
    EXPECT_NEAR(info->duration, 3.0, 0.03);
}

// The sound packets of a movie's first sound track: how many, and where the last one starts (s).
std::pair<int, double> soundPackets(const QString &path) {
    int count = 0;
    double last = -1;
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return {0, -1};
    if (avformat_find_stream_info(input, nullptr) >= 0) {
        const int audio = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        AVPacket *pkt = av_packet_alloc();
        while (audio >= 0 && av_read_frame(input, pkt) >= 0) {
            if (pkt->stream_index == audio) {
                ++count;
                last = double(pkt->pts) * av_q2d(input->streams[audio]->time_base);
            }
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&input);
    return {count, last};
}

// Collects what FFmpeg's libraries complain about while it lives.
struct FfmpegComplaints {
    static inline std::vector<std::string> *seen = nullptr;
    std::vector<std::string> lines;
    FfmpegComplaints() {
        seen = &lines;
        av_log_set_callback([](void *, int level, const char *format, va_list args) {
            if (level > AV_LOG_WARNING || !seen)
                return;
            char text[512];
            std::vsnprintf(text, sizeof text, format, args);
            seen->push_back(text);
        });
    }
    ~FfmpegComplaints() {
        av_log_set_callback(av_log_default_callback);
        seen = nullptr;
    }
};

TEST(MovieWriter, UnevenPicturesKeepTheirTimesAcrossFragments) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("uneven.mp4"));
    std::vector<double> times;
    {
        FfmpegComplaints complaints;
        FfmpegMovieWriter writer;
        ASSERT_EQ(writer.open(path, {true, 160, 120}), std::nullopt);
        // Pictures 40 ms and 93 ms apart in turn (a grabber that falls behind now and then), over
        // three fragments, with the sound alongside.
        double t = 0;
        qint64 sound = 0;
        for (int i = 0; t < 25.0; ++i) {
            times.push_back(t);
            EXPECT_TRUE(writer.writeVideo(movingBlock(160, 120, i), t));
            while (sound < qint64((t + 0.1) * 48000)) {
                EXPECT_TRUE(writer.writeAudio(tone(960, sound), sound));
                sound += 960;
            }
            t += i % 2 ? 0.093 : 0.040;
        }
        writer.close(2s);
        EXPECT_FALSE(writer.failed());
        EXPECT_TRUE(complaints.lines.empty()) << complaints.lines.front();
    }
    // Every picture where it was written.
    AVFormatContext *input = nullptr;
    ASSERT_GE(avformat_open_input(&input, path.toUtf8().constData(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
    const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(video, 0);
    const double tb = av_q2d(input->streams[video]->time_base);
    AVPacket *pkt = av_packet_alloc();
    std::vector<double> read;
    while (av_read_frame(input, pkt) >= 0) {
        if (pkt->stream_index == video)
            read.push_back(double(pkt->pts) * tb);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&input);
    ASSERT_EQ(read.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(read[i], times[i], 0.0005) << "picture " << i;
}

TEST(MovieWriter, APictureBufferMayBeWrittenOverOnceTheWriteReturns) {
    // One buffer for every picture, as the frame source's recycled buffers are: each write lends it
    // to the encoder, which must be done with it when the write returns.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("reused.mp4"));
    FfmpegMovieWriter writer;
    ASSERT_EQ(writer.open(path, {true, 64, 48}), std::nullopt);
    VideoFrame frame = grey(64, 48, 0);
    const std::uint8_t *bytes = frame.data.data();
    auto lumaOf = [](int i) { return std::uint8_t(40 + 40 * (i % 5)); };
    const int pictures = 40;
    for (int i = 0; i < pictures; ++i) {
        std::fill_n(frame.data.begin(), 64 * 48, lumaOf(i));
        ASSERT_TRUE(writer.writeVideo(frame, i / 15.0));
        std::fill_n(frame.data.begin(), 64 * 48, std::uint8_t(235)); // written over at once
    }
    EXPECT_TRUE(writer.lendsPictures()) << "every picture came back within its write";
    writer.close(2s);
    EXPECT_EQ(frame.data.data(), bytes);

    std::vector<int> means;
    ASSERT_TRUE(test::decodeStream(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame &f) {
        long sum = 0;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                sum += f.data[0][y * f.linesize[0] + x];
        means.push_back(int(sum / (f.width * f.height)));
    }));
    ASSERT_EQ(means.size(), std::size_t(pictures));
    for (int i = 0; i < pictures; ++i)
        EXPECT_NEAR(means[std::size_t(i)], lumaOf(i), 3) << "picture " << i;
}

TEST(MovieWriter, ALongGapIsNotPaidOutInSilence) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gap.mp4"));
    FfmpegMovieWriter writer;
    ASSERT_EQ(writer.open(path, {false, 2, 2}), std::nullopt);
    const qint64 twoHours = 2 * 3600 * 48000;
    EXPECT_TRUE(writer.writeAudio(tone(48000 + 100, 0), 0)); // ends inside a frame
    EXPECT_TRUE(writer.writeAudio(tone(48000, twoHours), twoHours));
    writer.close(2s);
    const auto [packets, lastStart] = soundPackets(path);
    // About 95 frames of sound (two seconds and the closed frame), not two hours' worth (337,500).
    EXPECT_LT(packets, 100);
    EXPECT_NEAR(lastStart, 7201.0, 0.1);
    const auto info = FfmpegMovieReader().read(path);
    ASSERT_TRUE(info);
    EXPECT_NEAR(info->duration, 7201.0, 0.1);
}

TEST(MovieWriter, ReadinessFollowsTheFile) {
    FfmpegMovieWriter unopened;
    EXPECT_FALSE(unopened.readyForAudio());
    EXPECT_FALSE(unopened.readyForVideo());
    QTemporaryDir dir;
    FfmpegMovieWriter soundOnly;
    ASSERT_EQ(soundOnly.open(dir.filePath(QStringLiteral("s.mp4")), {false, 2, 2}), std::nullopt);
    EXPECT_TRUE(soundOnly.readyForAudio());
    EXPECT_FALSE(soundOnly.readyForVideo());
    soundOnly.close(2s);
    EXPECT_FALSE(soundOnly.readyForAudio());
    FfmpegMovieWriter full;
    EXPECT_TRUE(full.open(QStringLiteral("/dev/full"), {true, 160, 120}));
    EXPECT_FALSE(full.readyForAudio());
}

TEST(MovieWriter, TheFileIsTheOwnersAloneFromItsCreation) {
    QTemporaryDir dir;
    const mode_t usual = ::umask(022);
    const QString made = dir.filePath(QStringLiteral("new.mp4"));
    // A file of that name left with the usual mode is narrowed as well.
    const QString left = dir.filePath(QStringLiteral("left.mp4"));
    {
        QFile f(left);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(left).constData(), 0644), 0);
    for (const QString &path : {made, left}) {
        FfmpegMovieWriter writer;
        ASSERT_EQ(writer.open(path, {false, 2, 2}), std::nullopt);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path.toStdString();
        writer.close(2s);
    }
    ::umask(usual);
}

TEST(MovieWriter, AFullDiskRefusesTheHeader) {
    FfmpegMovieWriter writer;
    int failures = 0;
    writer.onFailure = [&](const QString &) { ++failures; };
    const auto opened = writer.open(QStringLiteral("/dev/full"), {true, 160, 120});
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->contains(QStringLiteral("header"))) << opened->toStdString();
    EXPECT_EQ(failures, 0); // the caller has the error already
    EXPECT_FALSE(writer.writeAudio(tone(10, 0), 0));
}

TEST(MovieWriter, ReportsTheFirstWriteFailureOnce) {
    QTemporaryDir dir;
    FfmpegMovieWriter writer;
    QStringList failures;
    writer.onFailure = [&](const QString &why) { failures.append(why); };
    std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead of ending the process
    test::FileSizeLimit limit(64 * 1024);
    ASSERT_EQ(writer.open(dir.filePath(QStringLiteral("full.mp4")), {true, 160, 120}), std::nullopt);
    // Noise costs the whole bit rate: the first fragment (10 s) is far larger than the room left.
    std::uint32_t seed = 1;
    VideoFrame noise = grey(160, 120, 0);
    int refused = 0;
    for (int i = 0; i < 15 * 25; ++i) {
        for (std::size_t p = 0; p < 160 * 120; ++p) {
            seed = seed * 1664525u + 1013904223u;
            noise.data[p] = std::uint8_t(seed >> 24);
        }
        if (!writer.writeVideo(noise, i / 15.0))
            ++refused;
        writer.writeAudio(tone(3200, qint64(i) * 3200), qint64(i) * 3200);
    }
    writer.close(2s);
    EXPECT_TRUE(writer.failed());
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("cannot write the file"))) << failures[0].toStdString();
    EXPECT_GT(refused, 100); // everything after the failure is refused
}

TEST(MovieReader, NothingForAMissingOrForeignFile) {
    QTemporaryDir dir;
    EXPECT_FALSE(FfmpegMovieReader().read(dir.filePath(QStringLiteral("none.mp4"))));
    QFile junk(dir.filePath(QStringLiteral("junk.mp4")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    EXPECT_FALSE(FfmpegMovieReader().read(junk.fileName()));

    // A planted playlist or another format under the recording's name is not followed or read.
    QFile playlist(dir.filePath(QStringLiteral("playlist.mp4")));
    ASSERT_TRUE(playlist.open(QIODevice::WriteOnly));
    playlist.write("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nhttp://127.0.0.1:9/a.ts\n"
                   "#EXTINF:10,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n");
    playlist.close();
    EXPECT_FALSE(FfmpegMovieReader().read(playlist.fileName()));
    QFile wave(dir.filePath(QStringLiteral("wave.mp4")));
    ASSERT_TRUE(wave.open(QIODevice::WriteOnly));
    // A 44-byte WAV header: PCM, one channel, 48 kHz, 16 bits, 9600 bytes of sound.
    const QByteArray header = QByteArray::fromHex("52494646"
                                                  "a4250000"
                                                  "57415645"
                                                  "666d7420"
                                                  "10000000"
                                                  "0100"
                                                  "0100"
                                                  "80bb0000"
                                                  "00770100"
                                                  "0200"
                                                  "1000"
                                                  "64617461"
                                                  "80250000");
    wave.write(header + QByteArray(9600, '\0'));
    wave.close();
    EXPECT_FALSE(FfmpegMovieReader().read(wave.fileName()));
}

} // namespace

namespace {

struct SliceCase {
    int srcWidth, srcHeight, outWidth, outHeight;
    int rows[3];
    bool fused;
};

class SlicedScaling : public ::testing::TestWithParam<SliceCase> {};

// Scaling in strips gives the same picture as scaling at once, for ordinary and extreme ratios: the
// very same bytes for the one-pass scaling, whatever the strips.
TEST_P(SlicedScaling, MatchesWholePicture) {
    const auto &c = GetParam();
    // Rows of a gradient down and stripes across, so that every row and column differs.
    std::vector<std::uint8_t> px(std::size_t(c.srcWidth) * std::size_t(c.srcHeight) * 4);
    for (std::size_t i = 0; i < px.size(); ++i)
        px[i] = std::uint8_t((i / 4 / std::size_t(c.srcWidth)) * 255 / std::size_t(c.srcHeight) +
                             ((i / 4 % std::size_t(c.srcWidth)) % 7) * (i % 4));
    // The production choice, and the one-pass scaling's plain code where it applies.
    for (const auto method : {FrameScaler::Method::fused, FrameScaler::Method::fusedPlain}) {
        if (method == FrameScaler::Method::fusedPlain && !c.fused)
            continue;
        FrameScaler whole(method), sliced(method);
        VideoFrame a{c.outWidth, c.outHeight, 0ns, {}}, b{c.outWidth, c.outHeight, 0ns, {}};
        ASSERT_TRUE(whole.scale(px.data(), c.srcWidth, c.srcHeight, c.srcWidth * 4, a));
        ASSERT_TRUE(sliced.begin(c.srcWidth, c.srcHeight, b));
        int top = 0;
        for (int i = 0; top < c.srcHeight; ++i) {
            const int rows = std::min(c.rows[i % 3], c.srcHeight - top);
            ASSERT_TRUE(sliced.slice(px.data() + std::size_t(top) * std::size_t(c.srcWidth) * 4, top, rows,
                                     c.srcWidth * 4));
            top += rows;
        }
        int worst = 0;
        for (std::size_t i = 0; i < a.data.size(); ++i)
            worst = std::max(worst, std::abs(int(a.data[i]) - int(b.data[i])));
        // Where the height shrinks more than 4 times, rows are dropped before scaling (in both ways):
        // the picture is then only close.
        const FitRect fit = fitInto(c.srcWidth, c.srcHeight, c.outWidth, c.outHeight);
        const bool fused =
            c.fused && (method == FrameScaler::Method::fusedPlain || FrameScaler::hasVectorCode());
        EXPECT_EQ(sliced.usesFusedPass(), fused);
        EXPECT_LE(worst, fused ? 0 : c.srcHeight > 4 * fit.height ? 40 : 2) << int(method);
    }
}

// Strip heights go round the three given; the one-pass cases include strips of one row (a boundary
// between every two rows a tap blends), of two and three rows (boundaries inside a row pair and
// between pairs), odd sizes and heights that do not divide into strips, and shrinks of two to four
// times (rows halved in pairs first).
INSTANTIATE_TEST_SUITE_P(Slices, SlicedScaling,
                         ::testing::Values(SliceCase{1920, 1080, 1280, 720, {34, 34, 34}, true},
                                           SliceCase{1920, 1080, 2, 2, {34, 34, 34}, false},
                                           SliceCase{300, 600, 1280, 720, {218, 218, 218}, true},
                                           SliceCase{2560, 1440, 1280, 720, {25, 25, 25}, true},
                                           SliceCase{1920, 1080, 1280, 720, {1, 1, 1}, true},
                                           SliceCase{1920, 1080, 1280, 720, {2, 3, 1}, true},
                                           SliceCase{2400, 1350, 1280, 720, {1, 2, 5}, true},
                                           SliceCase{1001, 777, 1280, 720, {3, 1, 2}, true},
                                           SliceCase{300, 601, 1280, 720, {1, 4, 2}, true},
                                           SliceCase{2880, 1800, 1280, 720, {1, 2, 5}, true},
                                           SliceCase{3841, 2161, 1280, 720, {1, 1, 3}, true},
                                           SliceCase{3000, 20, 1280, 720, {7, 7, 7}, true},
                                           SliceCase{1920, 1080, 640, 270, {34, 34, 34}, true},
                                           SliceCase{1920, 1080, 640, 260, {34, 34, 34}, false},
                                           SliceCase{10000, 4000, 1280, 720, {6, 6, 6}, false},
                                           SliceCase{1920, 1080, 1280, 2, {34, 34, 34}, false}));

} // namespace
