#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace kalto::testkit {

// Speech-like sound for the mixer's tests and benchmarks: bursts of noise of random loudness
// (between minLoudness and maxLoudness) alternating with pauses, each burst or pause between
// minSamples and maxSamples long. The same seed gives the same sound.
struct SpeechShape {
    int minSamples = 4800;
    int maxSamples = 200000;
    float minLoudness = 0.0f;
    float maxLoudness = 0.7f;
};

inline std::vector<float> speechSound(std::size_t n, std::uint32_t seed, SpeechShape shape = {}) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::uniform_int_distribution<int> length(shape.minSamples, shape.maxSamples);
    std::uniform_real_distribution<float> loudness(shape.minLoudness, shape.maxLoudness);
    std::vector<float> out;
    out.reserve(n);
    bool speaking = (seed & 1) != 0;
    while (out.size() < n) {
        const std::size_t len = std::min(n - out.size(), static_cast<std::size_t>(length(rng)));
        const float a = speaking ? loudness(rng) : 0.0f;
        for (std::size_t k = 0; k < len; ++k)
            out.push_back(a * noise(rng));
        speaking = !speaking;
    }
    return out;
}

} // namespace kalto::testkit
