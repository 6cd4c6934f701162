#pragma once

// Decodes recordings for tests: the sound track as samples, the power of a tone in it, and the
// luma of the last picture.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace kalto::test {

// Runs `take` on every decoded frame of the movie's best stream of `type`; false when the movie
// or the stream cannot be read.
inline bool decodeStream(const QString &path, AVMediaType type,
                         const std::function<void(const AVFrame &)> &take) {
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return false;
    const AVCodec *codec = nullptr;
    const int stream = avformat_find_stream_info(input, nullptr) >= 0
                           ? av_find_best_stream(input, type, -1, -1, &codec, 0)
                           : -1;
    AVCodecContext *decoder = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    const bool ok = decoder &&
                    avcodec_parameters_to_context(decoder, input->streams[stream]->codecpar) >= 0 &&
                    avcodec_open2(decoder, codec, nullptr) >= 0;
    if (ok) {
        AVPacket *pkt = av_packet_alloc();
        AVFrame *frame = av_frame_alloc();
        auto drain = [&] {
            while (avcodec_receive_frame(decoder, frame) >= 0) {
                take(*frame);
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(input, pkt) >= 0) {
            if (pkt->stream_index == stream && avcodec_send_packet(decoder, pkt) >= 0)
                drain();
            av_packet_unref(pkt);
        }
        avcodec_send_packet(decoder, nullptr);
        drain();
        av_frame_free(&frame);
        av_packet_free(&pkt);
    }
    avcodec_free_context(&decoder);
    avformat_close_input(&input);
    return ok;
}

// Where the last packet of the movie's best stream of `type` ends, in seconds; 0 when there is none.
inline double lastPacketSec(const QString &path, AVMediaType type) {
    AVFormatContext *input = nullptr;
    if (avformat_open_input(&input, path.toUtf8().constData(), nullptr, nullptr) < 0)
        return 0;
    double end = 0;
    const int stream = avformat_find_stream_info(input, nullptr) >= 0
                           ? av_find_best_stream(input, type, -1, -1, nullptr, 0)
                           : -1;
    if (stream >= 0) {
        const AVRational base = input->streams[stream]->time_base;
        AVPacket *pkt = av_packet_alloc();
        while (av_read_frame(input, pkt) >= 0) {
            if (pkt->stream_index == stream && pkt->pts != AV_NOPTS_VALUE)
                end =
                    std::max(end, double(pkt->pts + std::max<std::int64_t>(0, pkt->duration)) * av_q2d(base));
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&input);
    return end;
}

// The sound track of a movie decoded to mono float samples; empty when it cannot be read.
inline std::vector<float> decodeSound(const QString &path) {
    std::vector<float> out;
    decodeStream(path, AVMEDIA_TYPE_AUDIO, [&](const AVFrame &frame) {
        if (frame.format == AV_SAMPLE_FMT_FLTP || frame.format == AV_SAMPLE_FMT_FLT) {
            const auto *f = reinterpret_cast<const float *>(frame.data[0]);
            out.insert(out.end(), f, f + frame.nb_samples);
        }
    });
    return out;
}

// Mean power of one frequency in samples[from, to) at 48 kHz (Goertzel); a full-scale tone of
// amplitude a gives about a * a / 4.
inline double tonePower(const std::vector<float> &s, std::size_t from, std::size_t to, double freq) {
    const double w = 2 * M_PI * freq / 48000.0, c = 2 * std::cos(w);
    double p1 = 0, p2 = 0;
    for (std::size_t i = from; i < to && i < s.size(); ++i) {
        const double p0 = double(s[i]) + c * p1 - p2;
        p2 = p1;
        p1 = p0;
    }
    const double n = double(std::min(to, s.size()) - std::min(from, s.size()));
    return n > 0 ? (p1 * p1 + p2 * p2 - c * p1 * p2) / (n * n) : 0;
}

// The power of one frequency in samples[from, to), averaged over windows of 20 ms: unlike one long
// window, it does not fall when the tone's phase jumps (sound laid block by block). About a * a / 4
// for a tone of amplitude a.
inline double toneLevel(const std::vector<float> &s, std::size_t from, std::size_t to, double freq) {
    constexpr std::size_t window = 960;
    double sum = 0;
    int windows = 0;
    for (std::size_t at = from; at + window <= to && at + window <= s.size(); at += window, ++windows)
        sum += tonePower(s, at, at + window, freq);
    return windows ? sum / windows : 0;
}

// The luma plane of a movie's last picture.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> luma;
    int at(int x, int y) const { return luma[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

inline Picture lastPicture(const QString &path) {
    Picture picture;
    decodeStream(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame &frame) {
        picture.width = frame.width;
        picture.height = frame.height;
        picture.luma.resize(std::size_t(frame.width) * std::size_t(frame.height));
        for (int y = 0; y < frame.height; ++y)
            std::copy_n(frame.data[0] + std::ptrdiff_t(y) * frame.linesize[0], frame.width,
                        picture.luma.begin() + std::ptrdiff_t(y) * frame.width);
    });
    return picture;
}

} // namespace kalto::test
