// The mixer's main throughput runs, shared by mixer_bench and mixer_compare: two live sides fed as
// the capture feeds them, and the floor loop that the mixer's figure is read against.
#pragma once

#include "core/sound/Mixer.h"

#include <benchmark/benchmark.h>

#include "support/SpeechSound.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <utility>
#include <vector>

namespace kalto::bench {

constexpr std::int64_t rate = 48000;

inline std::vector<float> talk(std::size_t n, std::uint32_t seed) {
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
inline std::vector<Feed> schedule(std::size_t total, std::size_t block, Guests guests, std::uint32_t seed) {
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
// MixerType is kalto::Mixer, or an earlier version of it with the same add/take/finish.
template <class MixerType>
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
        MixerType mixer;
        float check = 0.0f;
        for (const Feed &f : feeds) {
            const std::vector<float> &sound = f.side == Side::host ? hostSound : guestsSound;
            mixer.add(std::span(sound).subspan(f.first % wrap, f.count), f.atSec, f.side);
            while (auto chunk = mixer.take(false)) {
                check += chunk->samples.front();
                if constexpr (requires { mixer.recycle(std::move(chunk->samples)); })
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

// The least the mixer can do for the same sound, read in the same blocks: add the two sides, clamp,
// and sum each side's squares one sample after the other in the same order (which keeps the levels
// exact, and is what bounds the speed: each addition waits for the one before). No clock, no
// buffering, no turns. It is written as fast as the compiler allows without reordering the sums: four
// samples at a time in vector registers, the two sums side by side in the two lanes of one pair.
// liveSides/block:480/guests:0 reads as a ratio to this.
using Four = float __attribute__((vector_size(16)));
using FourBits = std::int32_t __attribute__((vector_size(16)));
using Two = float __attribute__((vector_size(8)));

inline Four four(const float *p) {
    Four v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A sample that is not finite counts as 0.
inline Four finite(Four x) {
    const FourBits bits = reinterpret_cast<FourBits>(x);
    return reinterpret_cast<Four>(bits & ~((bits & 0x7f800000) == 0x7f800000));
}

inline float finite(float x) {
    return std::isfinite(x) ? x : 0.0f;
}

// holding: each host block is also kept (made finite, -0 as +0) in a ring of a second of sound
// until the guests' block for the same stretch comes a quarter second later, as in the live runs,
// and mixed from there. No mixer can do without that: a block is lent for the call that hands it
// over, while the other side's sound for the same stretch comes in a later call.
inline void runFloor(benchmark::State &state, bool holding) {
    const auto block = static_cast<std::size_t>(state.range(0));
    const std::size_t total = 60 * rate;
    const std::size_t wrap = state.range(1) ? rate / 4 : total; // as liveSidesFromCache reads
    const std::vector<float> hostSound = talk(total, 3);
    const std::vector<float> guestsSound = talk(total, 8);
    constexpr std::size_t frame = Mixer::frameSamples;
    const Four low = {-1.0f, -1.0f, -1.0f, -1.0f};
    const Four high = {1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<float> out(block);
    const std::size_t lag = holding ? rate / 4 : 0;
    std::vector<float> held(holding ? rate : 0);
    if (holding && (rate % block != 0 || block % 4 != 0)) {
        state.SkipWithError("the held blocks must tile the ring");
        return;
    }
    for (auto _ : state) {
        Two sums = {0.0f, 0.0f}; // host, guests
        float levels = 0.0f;
        std::size_t fill = 0; // samples of the current frame summed so far
        for (std::size_t next = 0; next < total + lag; next += block) {
            if (holding && next < total) {
                const float *from = hostSound.data() + next % wrap;
                float *to = held.data() + next % rate;
                for (std::size_t k = 0; k < std::min(block, total - next); k += 4) {
                    const Four x = finite(four(from + k)) + Four{};
                    std::memcpy(to + k, &x, sizeof x);
                }
                benchmark::ClobberMemory();
            }
            if (next < lag)
                continue;
            const std::size_t first = next - lag;
            const std::size_t n = std::min(block, total - first);
            const float *host = holding ? held.data() + first % rate : hostSound.data() + first % wrap;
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

inline void floorLoop(benchmark::State &state) {
    runFloor(state, false);
}

// The floor loop holding the host's blocks for the guests' (see runFloor).
inline void holdingFloorLoop(benchmark::State &state) {
    runFloor(state, true);
}

} // namespace kalto::bench
