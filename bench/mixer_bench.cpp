// Mixer throughput, memory over a clock jump, and turn merging over long recordings.
//
// Memory is measured by counting the bytes live on the heap: this program replaces the global
// operator new and delete with versions that keep the current and the peak total.
#include "mixer_runs.h"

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
using namespace kalto::bench;

namespace {

void liveSides(benchmark::State &state) {
    runLive<Mixer>(state, static_cast<std::size_t>(state.range(0)), static_cast<Guests>(state.range(1)), 0);
}

// Two live sides read from a quarter of a second of sound each, which stays in the cache.
void liveSidesFromCache(benchmark::State &state) {
    runLive<Mixer>(state, static_cast<std::size_t>(state.range(0)), Guests::live, rate / 4);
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

// liveSides/block:480/guests:0 and liveSidesFromCache read as ratios to these.
BENCHMARK(floorLoop)
    ->ArgNames({"block", "cached"})
    ->Args({480, 0})
    ->Args({480, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(holdingFloorLoop)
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
