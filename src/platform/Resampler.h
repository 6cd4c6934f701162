#pragma once

#include "core/sound/Turn.h"
#include "platform/SoundCapture.h"

#include <map>
#include <memory>
#include <vector>

struct SwrContext;

namespace kalto {

// Converts delivered sound of one format to the capture's: 32-bit float, 48000 Hz, one channel.
// Reducing channels to one is the converter's own default mapping (no downmix is asked for).
class Resampler {
  public:
    static constexpr int outputRate = 48000;

    explicit Resampler(AudioFormat from);
    ~Resampler();
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    const AudioFormat &input() const { return m_input; }
    bool valid() const { return m_converter != nullptr; }

    // The block's sound at 48 kHz mono; empty without a converter, on a converter error, or when
    // the block is not in the input format. The converter may hold back a few frames for the next call.
    std::vector<float> convert(const SoundBlock &block);

  private:
    AudioFormat m_input;
    SwrContext *m_converter = nullptr;
};

using Resamplers = std::map<Side, std::unique_ptr<Resampler>>;

// The block's samples as 48 kHz mono float: unchanged when already in that format, else through
// the side's resampler, made (again) when there is none or its input format differs. Empty: no samples.
std::vector<float> monoSamples(const SoundBlock &block, Side side, Resamplers &resamplers);

} // namespace kalto
