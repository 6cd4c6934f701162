#pragma once

#include "platform/MovieWriter.h"

#include <atomic>
#include <cstdint>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;

namespace kalto {

// The recording file through FFmpeg's libraries: libx264, the native AAC encoder, the MP4 muxer in
// fragmented mode.
class FfmpegMovieWriter final : public MovieWriter {
  public:
    FfmpegMovieWriter();
    ~FfmpegMovieWriter() override;
    FfmpegMovieWriter(const FfmpegMovieWriter &) = delete;
    FfmpegMovieWriter &operator=(const FfmpegMovieWriter &) = delete;

    std::optional<QString> open(const QString &path, const MovieSettings &settings) override;
    bool writeVideo(const VideoFrame &frame, double seconds) override;
    bool writeAudio(std::span<const float> samples, qint64 firstSample) override;
    void close(std::chrono::milliseconds bound) override;
    bool failed() const override { return writeFailed; }
    bool outOfRoom() const override { return noRoom; }
    double heldSec() const override { return writeFailed ? wholeSec : muxedSec; }
    // Encoding happens within the write: ready whenever the file is open and has not failed.
    bool readyForVideo() const override { return videoEncoder && ready(); }
    bool readyForAudio() const override { return audioEncoder && ready(); }

    // Encoder threads of libx264 (memory grows with each); set before open.
    int videoThreads = 1;
    // Whether pictures are still lent to the encoder without a copy (it gave every one back before
    // its call returned).
    bool lendsPictures() const { return lendPictures; }

  private:
    bool encodeAudioFrame(const float *samples, int count);
    bool drain(AVCodecContext *encoder, AVStream *stream, std::chrono::steady_clock::time_point deadline);
    // Writes `packet` (fresh from `encoder`); a video packet is held until the next one tells its duration.
    bool pass(AVStream *stream, AVCodecContext *encoder);
    bool writePacket(AVStream *stream, AVCodecContext *encoder, AVPacket *pkt);
    bool writeHeldVideo();
    void noteFailure(const QString &what, int error);
    void release();
    bool ready() const { return opened && !closed && !writeFailed && format; }

    MovieSettings settings;
    QString path;
    AVFormatContext *format = nullptr;
    AVCodecContext *videoEncoder = nullptr;
    AVCodecContext *audioEncoder = nullptr;
    AVStream *videoStream = nullptr;
    AVStream *audioStream = nullptr;
    AVFrame *videoFrame = nullptr;
    AVFrame *audioFrame = nullptr;
    AVPacket *packet = nullptr;
    AVPacket *heldVideo = nullptr; // the latest video packet, written once the next one comes
    bool holdingVideo = false;
    std::vector<float> pending; // sound not yet encoded, starting at sample `pendingStart`
    qint64 pendingStart = 0;
    std::int64_t lastVideoPts = INT64_MIN;
    std::int64_t lastKeyPts = INT64_MIN;
    std::int64_t nextFragmentMs = 10'000;
    unsigned tracksPastBoundary = 0; // one bit per stream index that reached nextFragmentMs
    bool lendPictures = true;
    std::atomic<int> picturesLent{0}; // lent pictures the encoder holds still
    bool opened = false;
    bool closed = false;
    bool writeFailed = false;
    bool noRoom = false;   // the failure was the disk's (or the quota's) lack of room
    double muxedSec = 0;   // the end of the packets handed to the muxer
    qint64 wholeBytes = 0; // the file's length after the last fragment that reached it whole
    double wholeSec = 0;   // and the time those fragments hold
};

class FfmpegMovieReader final : public MovieReader {
  public:
    std::optional<MovieInfo> read(const QString &path) override;
    bool cutToWholeFragments(const QString &path) override;
};

// The FFmpeg error text of a libav* return code.
QString ffmpegErrorText(int error);

} // namespace kalto
