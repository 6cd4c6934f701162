// Mixer throughput, memory over a clock jump, and turn merging over long recordings.
//
// Memory is measured by counting the bytes live on the heap: this program replaces the global
// operator new and delete with versions that keep the current and the peak total.
#include "core/sound/Mixer.h"

#include <benchmark/benchmark.h>

#include "support/SpeechSound.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>

namespace {

std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

void *tracked(std::size_t size) {
    // A header before the block keeps its size for the delete.
    void *raw = std::malloc(size + 16);
    if (!raw)
        return nullptr;
    *static_cast<std::size_t *>(raw) = size;
    const std::int64_t now =
        liveBytes.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char *>(raw) + 16;
}

void untracked(void *p) {
    if (!p)
        return;
    void *raw = static_cast<char *>(p) - 16;
    liveBytes.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t *>(raw)));
    std::free(raw);
}

void *trackedOrThrow(std::size_t size) {
    if (void *p = tracked(size))
        return p;
    throw std::bad_alloc();
}

} // namespace

void *operator new(std::size_t size) {
    return trackedOrThrow(size);
}
void *operator new[](std::size_t size) {
    return trackedOrThrow(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return tracked(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return tracked(size);
}
void operator delete(void *p) noexcept {
    untracked(p);
}
void operator delete[](void *p) noexcept {
    untracked(p);
}
void operator delete(void *p, std::size_t) noexcept {
    untracked(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    untracked(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    untracked(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    untracked(p);
}

using namespace kalto;

namespace {

constexpr std::int64_t rate = 48000;

std::vector<float> talk(std::size_t n, std::uint32_t seed) {
    return testkit::speechSound(n, seed, {rate / 2, rate * 6, 0.02f, 0.5f});
}

struct Feed {
    Side side;
    std::size_t first; // index into the side's sound
    std::size_t count;
    double atSec;
};

enum class Guests { live, silent, absent };

// The order in which a capture hands blocks over: host blocks as they come, guests blocks 0.25 s
// later (the sink monitor lags), every stamp off by up to 2 ms.
std::vector<Feed> schedule(std::size_t total, std::size_t block, Guests guests, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.002, 0.002);
    const std::size_t lag = rate / 4;
    std::vector<Feed> feeds;
    std::size_t host = 0;
    std::size_t guest = 0;
    while (host < total || guest < total) {
        if (host < total && (host < guest + lag || guest >= total || guests == Guests::absent)) {
            const std::size_t n = std::min(block, total - host);
            feeds.push_back(
                {Side::host, host, n, static_cast<double>(host) / rate + (host ? jitter(rng) : 0.0)});
            host += n;
        } else if (guests == Guests::absent) {
            break;
        } else {
            const std::size_t n = std::min(block, total - guest);
            feeds.push_back(
                {Side::guests, guest, n, static_cast<double>(guest) / rate + (guest ? jitter(rng) : 0.0)});
            guest += n;
        }
    }
    return feeds;
}

// Two sides live: add + take + turn analysis, as the capture's queue runs them. The blocks are cut
// from `loop` samples of each side's sound read over and over (the whole minute when 0): a minute of
// sound lies in main memory, while a short loop stays in the processor's cache, as the blocks the
// capture hands over do (each comes straight from its conversion).
void runLive(benchmark::State &state, std::size_t block, Guests guests, std::size_t loop) {
    const std::size_t total = 60 * rate;
    const std::size_t wrap = loop ? loop : total;
    const std::vector<float> hostSound = talk(total, 3);
    const std::vector<float> guestsSound =
        guests == Guests::live ? talk(total, 8) : std::vector<float>(total, 0.0f);
    const std::vector<Feed> feeds = schedule(total, block, guests, 5);
    std::size_t inputSamples = 0;
    for (const Feed &f : feeds)
        inputSamples += f.count;

    std::size_t turns = 0;
    for (auto _ : state) {
        Mixer mixer;
        float check = 0.0f;
        for (const Feed &f : feeds) {
            const std::vector<float> &sound = f.side == Side::host ? hostSound : guestsSound;
            mixer.add(std::span(sound).subspan(f.first % wrap, f.count), f.atSec, f.side);
            while (auto chunk = mixer.take(false)) {
                check += chunk->samples.front();
                mixer.recycle(std::move(chunk->samples)); // as the capture does once it is written
            }
        }
        while (auto chunk = mixer.take(true))
            check += chunk->samples.front();
        turns = mixer.finish().size();
        benchmark::DoNotOptimize(check);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["realtime_x"] =
        benchmark::Counter(iterations * static_cast<double>(total) / rate, benchmark::Counter::kIsRate);
    state.counters["s_per_input_sample"] =
        benchmark::Counter(iterations * static_cast<double>(inputSamples),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["turns"] = static_cast<double>(turns);
}
void liveSides(benchmark::State &state) {
    runLive(state, static_cast<std::size_t>(state.range(0)), static_cast<Guests>(state.range(1)), 0);
}

// Two live sides read from a quarter of a second of sound each, which stays in the cache.
void liveSidesFromCache(benchmark::State &state) {
    runLive(state, static_cast<std::size_t>(state.range(0)), Guests::live, rate / 4);
}
BENCHMARK(liveSidesFromCache)->ArgName("block")->Arg(480)->Unit(benchmark::kMillisecond);

// Rates are of the CPU time the loop took, not of the wall clock: on a shared machine the wall
// clock counts the time other programs held the processor.
BENCHMARK(liveSides)
    ->ArgNames({"block", "guests"}) // guests: 0 live, 1 silent (zeros), 2 absent (never delivers)
    ->Args({480, 0})
    ->Args({1024, 0})
    ->Args({480, 1})
    ->Args({1024, 1})
    ->Args({480, 2})
    ->Args({1024, 2})
    ->Unit(benchmark::kMillisecond);

// The least the mixer can do for the same sound, read in the same blocks: add the two sides, clamp,
// and sum each side's squares one sample after the other in the same order (which keeps the levels
// exact, and is what bounds the speed: each addition waits for the one before). No clock, no
// buffering, no turns. It is written as fast as the compiler allows without reordering the sums: four
// samples at a time in vector registers, the two sums side by side in the two lanes of one pair.
// liveSides/block:480/guests:0 reads as a ratio to this.
using Four = float __attribute__((vector_size(16)));
using FourBits = std::int32_t __attribute__((vector_size(16)));
using Two = float __attribute__((vector_size(8)));

Four four(const float *p) {
    Four v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A sample that is not finite counts as 0.
Four finite(Four x) {
    const FourBits bits = reinterpret_cast<FourBits>(x);
    return reinterpret_cast<Four>(bits & ~((bits & 0x7f800000) == 0x7f800000));
}

float finite(float x) {
    return std::isfinite(x) ? x : 0.0f;
}

void floorLoop(benchmark::State &state) {
    const auto block = static_cast<std::size_t>(state.range(0));
    const std::size_t total = 60 * rate;
    const std::size_t wrap = state.range(1) ? rate / 4 : total; // as liveSidesFromCache reads
    const std::vector<float> hostSound = talk(total, 3);
    const std::vector<float> guestsSound = talk(total, 8);
    constexpr std::size_t frame = Mixer::frameSamples;
    const Four low = {-1.0f, -1.0f, -1.0f, -1.0f};
    const Four high = {1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<float> out(block);
    for (auto _ : state) {
        Two sums = {0.0f, 0.0f}; // host, guests
        float levels = 0.0f;
        std::size_t fill = 0; // samples of the current frame summed so far
        for (std::size_t first = 0; first < total; first += block) {
            const std::size_t n = std::min(block, total - first);
            const float *host = hostSound.data() + first % wrap;
            const float *guests = guestsSound.data() + first % wrap;
            for (std::size_t k = 0; k < n;) {
                const std::size_t end = k + std::min(n - k, frame - fill);
                fill += end - k;
                for (; k + 4 <= end; k += 4) {
                    const Four u = finite(four(host + k));
                    const Four v = finite(four(guests + k));
                    const Four sum = u + v;
                    const Four atLeast = sum < low ? low : sum;
                    const Four mixed = high < atLeast ? high : atLeast;
                    std::memcpy(out.data() + k, &mixed, sizeof mixed);
                    const Four uu = u * u;
                    const Four vv = v * v;
                    const Four first2 = __builtin_shufflevector(uu, vv, 0, 4, 1, 5);
                    const Four last2 = __builtin_shufflevector(uu, vv, 2, 6, 3, 7);
                    sums += __builtin_shufflevector(first2, first2, 0, 1);
                    sums += __builtin_shufflevector(first2, first2, 2, 3);
                    sums += __builtin_shufflevector(last2, last2, 0, 1);
                    sums += __builtin_shufflevector(last2, last2, 2, 3);
                }
                for (; k < end; ++k) {
                    const float u = finite(host[k]);
                    const float v = finite(guests[k]);
                    out[k] = std::min(std::max(u + v, -1.0f), 1.0f);
                    sums += Two{u * u, v * v};
                }
                if (fill == frame) {
                    levels += std::sqrt(sums[0]) + std::sqrt(sums[1]);
                    sums = Two{0.0f, 0.0f};
                    fill = 0;
                }
            }
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(levels);
    }
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(total) / rate,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(floorLoop)
    ->ArgNames({"block", "cached"})
    ->Args({480, 0})
    ->Args({480, 1})
    ->Unit(benchmark::kMillisecond);

// A forward jump of the clock by an hour (a laptop suspended during a call): both sides jump, or
// only the host. Reports the heap's peak above the steady state while the hour is taken out in
// pieces, each handed on (and dropped) as the capture would encode it.
void hourJump(benchmark::State &state) {
    const bool bothJump = state.range(0) != 0;
    const std::size_t block = 480;
    const std::size_t seconds = 20;
    const std::vector<float> hostSound = talk(seconds * rate, 3);
    const std::vector<float> guestsSound = talk(seconds * rate, 8);
    const double jump = 3600.0;
    std::int64_t aboveSteady = 0;
    std::int64_t steady = 0;
    std::int64_t samplesOut = 0;
    for (auto _ : state) {
        Mixer mixer;
        float check = 0.0f;
        auto feed = [&](std::size_t from, std::size_t to, double hostShift, double guestsShift) {
            for (std::size_t i = from; i < to; i += block) {
                mixer.add(std::span(hostSound).subspan(i, block), static_cast<double>(i) / rate + hostShift,
                          Side::host);
                while (auto chunk = mixer.take(false)) {
                    check += chunk->samples.back();
                    samplesOut += static_cast<std::int64_t>(chunk->samples.size());
                }
                mixer.add(std::span(guestsSound).subspan(i, block),
                          static_cast<double>(i) / rate + guestsShift, Side::guests);
                while (auto chunk = mixer.take(false)) {
                    check += chunk->samples.back();
                    samplesOut += static_cast<std::int64_t>(chunk->samples.size());
                }
            }
        };
        const std::size_t half = seconds * rate / 2;
        feed(0, half, 0.0, 0.0);
        steady = liveBytes.load();
        peakBytes.store(steady);
        feed(half, 2 * half, jump, bothJump ? jump : 0.0);
        aboveSteady = std::max(aboveSteady, peakBytes.load() - steady);
        while (auto chunk = mixer.take(true))
            check += chunk->samples.back();
        benchmark::DoNotOptimize(check);
        benchmark::DoNotOptimize(mixer.finish());
    }
    state.counters["steady_MB"] = static_cast<double>(steady) / 1e6;
    state.counters["peak_above_steady_MB"] = static_cast<double>(aboveSteady) / 1e6;
    state.counters["samples_out"] = static_cast<double>(samplesOut) / static_cast<double>(state.iterations());
}
BENCHMARK(hourJump)->ArgName("both_sides_jump")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);

// Long recordings of alternating speech through the whole mixer: the turn list grows with the
// recording, merging must stay linear in its length.
void alternatingSpeech(benchmark::State &state) {
    const std::int64_t hours = state.range(0);
    const std::size_t block = 1024;
    std::vector<float> voice(block);
    for (std::size_t k = 0; k < block; ++k)
        voice[k] = 0.2f * (static_cast<float>(k % 97) / 48.0f - 1.0f);
    const std::vector<float> quiet(block, 0.0f);
    std::size_t turns = 0;
    for (auto _ : state) {
        Mixer mixer;
        std::uint32_t lcg = 12345;
        auto nextLength = [&lcg](std::int64_t lo, std::int64_t hi) {
            lcg = lcg * 1664525u + 1013904223u;
            return lo + static_cast<std::int64_t>((lcg >> 8) % static_cast<std::uint32_t>(hi - lo));
        };
        // Who speaks: host, pause, guests, pause, ... with short pauses inside a side's turn too.
        Side speaker = Side::host;
        std::int64_t switchAt = nextLength(rate * 2, rate * 12);
        const std::int64_t total = hours * 3600 * rate;
        float check = 0.0f;
        for (std::int64_t pos = 0; pos < total; pos += static_cast<std::int64_t>(block)) {
            if (pos >= switchAt) {
                speaker = speaker == Side::host ? Side::guests : Side::host;
                switchAt = pos + nextLength(rate * 2, rate * 12);
            }
            const bool pausing = switchAt - pos < rate * 3 / 2; // 1.5 s pause before the other speaks
            for (Side side : {Side::host, Side::guests}) {
                const bool speaks = side == speaker && !pausing;
                mixer.add(speaks ? voice : quiet, static_cast<double>(pos) / rate, side);
                while (auto chunk = mixer.take(false))
                    check += chunk->samples.front();
            }
        }
        while (auto chunk = mixer.take(true))
            check += chunk->samples.front();
        turns = mixer.finish().size();
        benchmark::DoNotOptimize(check);
    }
    state.SetComplexityN(hours);
    state.counters["turns"] = static_cast<double>(turns);
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(hours) * 3600.0,
                           benchmark::Counter::kIsRate);
}
BENCHMARK(alternatingSpeech)
    ->ArgName("hours")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

// The merging alone, over many phrases (about 5 s each, sides alternating, some within a second
// of the side's previous phrase): linear in the number of phrases.
void turnMerging(benchmark::State &state) {
    const std::int64_t phrases = state.range(0);
    std::vector<std::pair<Side, std::pair<double, double>>> input;
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> length(0.6, 9.0);
    std::uniform_real_distribution<double> gap(0.0, 2.5);
    double t = 0.0;
    for (std::int64_t i = 0; i < phrases; ++i) {
        const Side side = (i / 2) % 2 == 0 ? Side::host : Side::guests;
        const double from = t + gap(rng);
        const double to = from + length(rng);
        input.push_back({side, {from, to}});
        t = (i % 3 == 0) ? from + 0.3 : to; // some phrases overlap the previous one
    }
    for (auto _ : state) {
        std::vector<Turn> turns;
        for (const auto &[side, span] : input)
            detail::mergeTurn(turns, side, span.first, span.second);
        benchmark::DoNotOptimize(turns.data());
    }
    state.SetComplexityN(phrases);
    state.SetItemsProcessed(state.iterations() * phrases);
}
BENCHMARK(turnMerging)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
