/*
 * Demuxes a movie without decoding it and gathers what its packet headers say about one video
 * stream in a VideoScan. largestGap then measures the collected key times. Callers check ok first,
 * since a file that cannot be opened or has no video stream leaves the other fields at their
 * defaults.
 */
#pragma once

// Reads a movie's packets for tests: key-frame times and B-frame use of the video track.
extern "C" {
#include <libavformat/avformat.h>
}

#include <QString>

#include <vector>

namespace kalto::test {

struct VideoScan {
    std::vector<double> keyTimes; // seconds
    int frames = 0;
    bool reordered = false; // a packet whose decode time differs from its presentation time
    bool ok = false;
};

inline VideoScan scanVideo(const QString &path) {
    VideoScan scan;
    AVFormatContext *input = nullptr;
    const QByteArray file = path.toUtf8();
    if (avformat_open_input(&input, file.constData(), nullptr, nullptr) < 0)
        return scan;
    if (avformat_find_stream_info(input, nullptr) >= 0) {
        const int video = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket *pkt = av_packet_alloc();
        while (video >= 0 && av_read_frame(input, pkt) >= 0) {
            if (pkt->stream_index == video) {
                const double tb = av_q2d(input->streams[video]->time_base);
                ++scan.frames;
                if (pkt->flags & AV_PKT_FLAG_KEY)
                    scan.keyTimes.push_back(double(pkt->pts) * tb);
                // A packet without a decode time says nothing about order, so it is not counted as
                // reordered.
                if (pkt->dts != AV_NOPTS_VALUE && pkt->dts != pkt->pts)
                    scan.reordered = true;
            }
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        scan.ok = video >= 0;
    }
    avformat_close_input(&input);
    return scan;
}

// Expects ascending times. {0, 4, 7} gives 4, and fewer than two times give 0; the stretch after
// the last one is not measured.
inline double largestGap(const std::vector<double> &times) {
    double gap = 0;
    for (std::size_t i = 1; i < times.size(); ++i)
        gap = std::max(gap, times[i] - times[i - 1]);
    return gap;
}

} // namespace kalto::test
