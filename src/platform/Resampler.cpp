/*
 * Turns sound blocks into 48 kHz mono float samples with libswresample. monoSamples is the way in:
 * it copies blocks already in the capture format and sends others through the converter kept for
 * their side. Each converter is bound to one input format and carries state from call to call, so
 * a side's blocks must be passed in order. A converter that could not be set up stays null, and
 * its conversions give no samples.
 */
#include "platform/Resampler.h"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace kalto {

namespace {

AVSampleFormat avFormat(AudioFormat::Sample sample) {
    switch (sample) {
    case AudioFormat::Sample::float32:
        return AV_SAMPLE_FMT_FLT;
    case AudioFormat::Sample::int16:
        return AV_SAMPLE_FMT_S16;
    case AudioFormat::Sample::int32:
        return AV_SAMPLE_FMT_S32;
    }
    return AV_SAMPLE_FMT_NONE;
}

} // namespace

Resampler::Resampler(AudioFormat from) : m_input(from) {
    // Returning early leaves the converter null, which convert checks before it divides by the
    // rate.
    if (from.rate <= 0 || from.channels <= 0 || from.channels > 64)
        return;
    AVChannelLayout inLayout{};
    AVChannelLayout outLayout{};
    av_channel_layout_default(&inLayout, from.channels);
    av_channel_layout_default(&outLayout, 1);
    SwrContext *swr = nullptr;
    const int made = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, outputRate, &inLayout,
                                         avFormat(from.sample), from.rate, 0, nullptr);
    // The converter holds its own copies of the layouts, so these are released whether or not it
    // was made.
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (made < 0 || !swr || swr_init(swr) < 0) {
        swr_free(&swr);
        return;
    }
    m_converter = swr;
}

Resampler::~Resampler() {
    swr_free(&m_converter);
}

std::vector<float> Resampler::convert(const SoundBlock &block) {
    if (!m_converter || block.format != m_input)
        return {};
    const size_t frames = block.frames();
    if (frames == 0 || frames > size_t(INT32_MAX / 2))
        return {};
    // Room for the converted frames plus what the converter may release from earlier calls.
    const long long room = ((long long)frames * outputRate + m_input.rate - 1) / m_input.rate + 64;
    // 441 frames at 44,100 Hz come to 480, so with the 64 extra the buffer holds 544 samples until
    // it is trimmed below.
    std::vector<float> out(static_cast<size_t>(room));
    uint8_t *outPlanes[] = {reinterpret_cast<uint8_t *>(out.data())};
    // One pointer is enough because the input sample formats are packed: all channels are
    // interleaved in one plane.
    const uint8_t *inPlanes[] = {reinterpret_cast<const uint8_t *>(block.data.data())};
    const int got = swr_convert(m_converter, outPlanes, int(room), inPlanes, int(frames));
    if (got < 0)
        return {};
    // The converter returns samples per channel, which for mono is the number of floats.
    out.resize(size_t(got));
    return out;
}

std::vector<float> monoSamples(const SoundBlock &block, Side side, Resamplers &resamplers) {
    const size_t frames = block.frames();
    if (frames == 0)
        return {};
    if (block.format.isCaptureFormat()) {
        std::vector<float> samples(frames);
        std::memcpy(samples.data(), block.data.data(), frames * sizeof(float));
        return samples;
    }
    // A side seen for the first time gets a null entry here, filled just below.
    std::unique_ptr<Resampler> &resampler = resamplers[side];
    // A format change discards the old converter with any frames it held back. One that failed to
    // set up is kept while the format stays the same, so setup is not retried for every block.
    if (!resampler || resampler->input() != block.format)
        resampler = std::make_unique<Resampler>(block.format);
    return resampler->convert(block);
}

} // namespace kalto
