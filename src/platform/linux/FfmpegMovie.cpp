#include "platform/linux/FfmpegMovie.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalto {

namespace {

constexpr int videoTimeScale = 90000;
constexpr int expectedFps = 15;
constexpr std::int64_t keyInterval = 4 * videoTimeScale;
constexpr std::int64_t frameInterval = videoTimeScale / expectedFps;
constexpr int audioFrameSize = 1024;
constexpr std::int64_t fragmentMs = 10'000;
// How long one track may run past a fragment boundary while another has not reached it.
constexpr std::int64_t fragmentSlackMs = 2'000;

// A recording is the user's alone from the first byte: the file is made here with mode 0600, and
// FFmpeg, which would make it 0666 less the umask, opens it as it is. A regular file of that name
// left from before is narrowed to its owner too.
int createPrivate(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return AVERROR(errno);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
        ::fchmod(fd, info.st_mode & 0700);
    ::close(fd);
    return 0;
}

struct Options {
    AVDictionary *dict = nullptr;
    ~Options() { av_dict_free(&dict); }
    void set(const char *key, const char *value) { av_dict_set(&dict, key, value, 0); }
};

} // namespace

// FFmpeg reads "name:" at the start of a path as a protocol; the file protocol is named outright.
static QByteArray fileUrl(const QString &path) {
    return QByteArrayLiteral("file:") + QFile::encodeName(path);
}

QString ffmpegErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromUtf8(text);
}

FfmpegMovieWriter::FfmpegMovieWriter() = default;

FfmpegMovieWriter::~FfmpegMovieWriter() {
    close(std::chrono::milliseconds(2000));
}

void FfmpegMovieWriter::release() {
    avcodec_free_context(&videoEncoder);
    avcodec_free_context(&audioEncoder);
    av_frame_free(&videoFrame);
    av_frame_free(&audioFrame);
    av_packet_free(&packet);
    av_packet_free(&heldVideo);
    holdingVideo = false;
    if (format) {
        if (format->pb)
            avio_closep(&format->pb);
        avformat_free_context(format);
        format = nullptr;
    }
    videoStream = nullptr;
    audioStream = nullptr;
}

void FfmpegMovieWriter::noteFailure(const QString &what, int error) {
    if (writeFailed)
        return;
    writeFailed = true;
    noRoom = error == AVERROR(ENOSPC) || error == AVERROR(EDQUOT);
    if (onFailure)
        onFailure(what + QStringLiteral(": ") + ffmpegErrorText(error));
}

std::optional<QString> FfmpegMovieWriter::open(const QString &path, const MovieSettings &wanted) {
    if (opened)
        return QStringLiteral("the writer was opened already");
    opened = true;
    settings = wanted;
    this->path = path;
    const QByteArray file = fileUrl(path);
    auto fail = [this](const QString &what, int error = 0) -> std::optional<QString> {
        release();
        closed = true;
        return error ? what + QStringLiteral(": ") + ffmpegErrorText(error) : what;
    };

    int rc = avformat_alloc_output_context2(&format, nullptr, "mp4", file.constData());
    if (rc < 0 || !format)
        return fail(QStringLiteral("cannot make the MPEG-4 muxer"), rc);
    const bool globalHeader = format->oformat->flags & AVFMT_GLOBALHEADER;
    packet = av_packet_alloc();
    heldVideo = av_packet_alloc();
    if (!packet || !heldVideo)
        return fail(QStringLiteral("out of memory"));

    if (settings.withVideo) {
        if (settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2)
            return fail(QStringLiteral("video size must be even and at least 2"));
        const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
        if (!codec)
            return fail(QStringLiteral("libx264 is not available"));
        videoEncoder = avcodec_alloc_context3(codec);
        if (!videoEncoder)
            return fail(QStringLiteral("out of memory"));
        videoEncoder->width = settings.width;
        videoEncoder->height = settings.height;
        videoEncoder->pix_fmt = AV_PIX_FMT_NV12;
        videoEncoder->time_base = {1, videoTimeScale};
        videoEncoder->framerate = {expectedFps, 1};
        videoEncoder->bit_rate = 1'000'000;
        videoEncoder->gop_size = 4 * expectedFps;
        videoEncoder->max_b_frames = 0;
        videoEncoder->profile = FF_PROFILE_H264_HIGH;
        videoEncoder->color_range = AVCOL_RANGE_MPEG;
        videoEncoder->colorspace = AVCOL_SPC_BT709;
        videoEncoder->color_primaries = AVCOL_PRI_BT709;
        videoEncoder->color_trc = AVCOL_TRC_BT709;
        videoEncoder->thread_count = std::max(1, videoThreads);
        if (globalHeader)
            videoEncoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        Options options;
        options.set("preset", "veryfast");
        options.set("tune", "zerolatency");
        options.set("profile", "high");
        options.set("forced-idr", "1");
        options.set("b-pyramid", "none");
        // Weighted prediction keeps one more copy of the reference picture; screen content gains
        // nothing from it (it helps fades).
        options.set("weightp", "0");
        rc = avcodec_open2(videoEncoder, codec, &options.dict);
        if (rc < 0)
            return fail(QStringLiteral("cannot open the H.264 encoder"), rc);
        videoStream = avformat_new_stream(format, nullptr);
        if (!videoStream)
            return fail(QStringLiteral("out of memory"));
        videoStream->time_base = videoEncoder->time_base;
        videoStream->avg_frame_rate = {expectedFps, 1};
        rc = avcodec_parameters_from_context(videoStream->codecpar, videoEncoder);
        if (rc < 0)
            return fail(QStringLiteral("cannot describe the video track"), rc);
        videoFrame = av_frame_alloc();
        if (!videoFrame)
            return fail(QStringLiteral("out of memory"));
    }

    const AVCodec *aac = avcodec_find_encoder_by_name("aac");
    if (!aac)
        return fail(QStringLiteral("the AAC encoder is not available"));
    audioEncoder = avcodec_alloc_context3(aac);
    if (!audioEncoder)
        return fail(QStringLiteral("out of memory"));
    audioEncoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    audioEncoder->sample_rate = sampleRate;
    av_channel_layout_default(&audioEncoder->ch_layout, 1);
    audioEncoder->bit_rate = 96'000;
    audioEncoder->time_base = {1, sampleRate};
    if (globalHeader)
        audioEncoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    rc = avcodec_open2(audioEncoder, aac, nullptr);
    if (rc < 0)
        return fail(QStringLiteral("cannot open the AAC encoder"), rc);
    audioStream = avformat_new_stream(format, nullptr);
    if (!audioStream)
        return fail(QStringLiteral("out of memory"));
    audioStream->time_base = audioEncoder->time_base;
    rc = avcodec_parameters_from_context(audioStream->codecpar, audioEncoder);
    if (rc < 0)
        return fail(QStringLiteral("cannot describe the sound track"), rc);
    audioFrame = av_frame_alloc();
    if (!audioFrame)
        return fail(QStringLiteral("out of memory"));

    rc = createPrivate(path);
    if (rc == 0)
        rc = avio_open(&format->pb, file.constData(), AVIO_FLAG_WRITE);
    if (rc < 0)
        return fail(QStringLiteral("cannot create the file"), rc);
    // Every packet write is followed by a flush, so each finished fragment reaches the file at once.
    format->flush_packets = 1;
    Options muxing;
    // Fragments are cut by the writer itself (see writePacket), on the session's 10 s boundaries.
    muxing.set("movflags", "+empty_moov+default_base_moof+frag_custom");
    rc = avformat_write_header(format, &muxing.dict);
    if (rc < 0)
        return fail(QStringLiteral("cannot write the file header"), rc);
    avio_flush(format->pb);
    if (format->pb->error < 0)
        return fail(QStringLiteral("cannot write the file header"), format->pb->error);
    wholeBytes = avio_tell(format->pb);
    return std::nullopt;
}

bool FfmpegMovieWriter::writePacket(AVStream *stream, AVCodecContext *encoder, AVPacket *pkt) {
    if (encoder == audioEncoder) {
        // The AAC encoder dates its first packet before zero by its priming delay; the fragmented
        // file has no edit list to hide that, so the track starts at zero and plays the priming's
        // 21 ms late instead of refusing the packet.
        if (pkt->pts != AV_NOPTS_VALUE)
            pkt->pts += encoder->initial_padding;
        if (pkt->dts != AV_NOPTS_VALUE)
            pkt->dts += encoder->initial_padding;
    }
    // A fragment every 10 s of the session. The fragment closes before the first packet at or after
    // the boundary of the last track to get there (tracks arrive unevenly interleaved: sound lags the
    // picture by the encoder's delay), so every track of a file cut off at any moment runs to at
    // least its last boundary. A track that stays behind for more than fragmentSlackMs (a stalled
    // picture) does not hold the fragment open.
    if (pkt->pts != AV_NOPTS_VALUE) {
        const std::int64_t at = av_rescale_q(pkt->pts, encoder->time_base, {1, 1000});
        if (at >= nextFragmentMs) {
            tracksPastBoundary |= 1u << unsigned(stream->index);
            const unsigned allTracks = (1u << format->nb_streams) - 1u;
            if (tracksPastBoundary == allTracks || at >= nextFragmentMs + fragmentSlackMs) {
                const int rc = av_write_frame(format, nullptr);
                if (rc < 0) {
                    av_packet_unref(pkt);
                    noteFailure(QStringLiteral("cannot write the file"), rc);
                    return false;
                }
                avio_flush(format->pb);
                if (format->pb->error < 0) {
                    av_packet_unref(pkt);
                    noteFailure(QStringLiteral("cannot write the file"), format->pb->error);
                    return false;
                }
                // Every packet so far is in the file, in whole fragments.
                wholeBytes = avio_tell(format->pb);
                wholeSec = muxedSec;
                while (nextFragmentMs <= at)
                    nextFragmentMs += fragmentMs;
                tracksPastBoundary = 0;
            }
        }
    }
    av_packet_rescale_ts(pkt, encoder->time_base, stream->time_base);
    pkt->stream_index = stream->index;
    const double end =
        pkt->pts == AV_NOPTS_VALUE
            ? 0.0
            : double(pkt->pts + std::max<std::int64_t>(0, pkt->duration)) * av_q2d(stream->time_base);
    const int rc = av_write_frame(format, pkt);
    av_packet_unref(pkt);
    if (rc < 0) {
        noteFailure(QStringLiteral("cannot write the file"), rc);
        return false;
    }
    if (format->pb && format->pb->error < 0) {
        noteFailure(QStringLiteral("cannot write the file"), format->pb->error);
        return false;
    }
    muxedSec = std::max(muxedSec, end);
    return true;
}

// The muxer dates the first sample of a fragment by the duration of the last sample before it, so a
// video packet's duration must be the real distance to the next picture (pictures come unevenly):
// each video packet waits for the next one. Sound packets go at once (AAC frames are all as long).
bool FfmpegMovieWriter::pass(AVStream *stream, AVCodecContext *encoder) {
    if (encoder != videoEncoder)
        return writePacket(stream, encoder, packet);
    if (holdingVideo) {
        if (packet->dts != AV_NOPTS_VALUE && heldVideo->dts != AV_NOPTS_VALUE && packet->dts > heldVideo->dts)
            heldVideo->duration = packet->dts - heldVideo->dts;
        holdingVideo = false;
        if (!writePacket(videoStream, videoEncoder, heldVideo)) {
            av_packet_unref(packet);
            return false;
        }
    }
    av_packet_move_ref(heldVideo, packet);
    holdingVideo = true;
    return true;
}

bool FfmpegMovieWriter::writeHeldVideo() {
    if (!holdingVideo)
        return true;
    holdingVideo = false;
    return writePacket(videoStream, videoEncoder, heldVideo);
}

bool FfmpegMovieWriter::writeVideo(const VideoFrame &frame, double seconds) {
    if (closed || writeFailed || !videoEncoder || !format)
        return false;
    if (frame.width != settings.width || frame.height != settings.height ||
        frame.data.size() < std::size_t(frame.width) * std::size_t(frame.height) * 3 / 2)
        return false;
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e9)
        return false;
    const auto pts = std::int64_t(std::llround(seconds * videoTimeScale));
    if (pts <= lastVideoPts)
        return false;

    videoFrame->format = AV_PIX_FMT_NV12;
    videoFrame->width = frame.width;
    videoFrame->height = frame.height;
    // The frame's bytes are lent to the encoder, which copies the picture while it encodes. Lent as
    // a counted buffer: a frame without one would be copied into a fresh buffer first. Should the
    // encoder still hold it once the call returns, later pictures are handed over as copies.
    auto *bytes = const_cast<std::uint8_t *>(frame.data.data());
    if (lendPictures) {
        videoFrame->buf[0] = av_buffer_create(
            bytes, frame.data.size(),
            [](void *out, std::uint8_t *) { --*static_cast<std::atomic<int> *>(out); }, &picturesLent,
            AV_BUFFER_FLAG_READONLY);
        if (!videoFrame->buf[0])
            return false;
        ++picturesLent;
    }
    videoFrame->data[0] = bytes;
    videoFrame->data[1] = bytes + (frame.chroma() - frame.luma());
    videoFrame->linesize[0] = frame.width;
    videoFrame->linesize[1] = frame.width;
    videoFrame->pts = pts;
    videoFrame->pkt_duration = frameInterval;
    videoFrame->color_range = AVCOL_RANGE_MPEG;
    videoFrame->colorspace = AVCOL_SPC_BT709;
    videoFrame->color_primaries = AVCOL_PRI_BT709;
    videoFrame->color_trc = AVCOL_TRC_BT709;
    // A key frame at least every 4 s by the timestamps, whatever the frame rate: the next frame is
    // expected about as far ahead as this one came after the previous (a still screen repeats its
    // picture once a second), and this one is a key frame when waiting for the next could be too
    // late. The next may come later than that (frames dropped while the encoder was busy): twice
    // the gap, and at least half a second, are allowed for.
    const std::int64_t lastGap = lastVideoPts == INT64_MIN ? frameInterval
                                                           : std::clamp(pts - lastVideoPts, frameInterval,
                                                                        std::int64_t(videoTimeScale));
    const std::int64_t expectedGap = std::max(2 * lastGap, std::int64_t(videoTimeScale / 2));
    const bool key = lastKeyPts == INT64_MIN || pts - lastKeyPts + expectedGap > keyInterval;
    videoFrame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    lastVideoPts = pts;

    int rc = avcodec_send_frame(videoEncoder, videoFrame);
    av_buffer_unref(&videoFrame->buf[0]);
    videoFrame->data[0] = videoFrame->data[1] = nullptr;
    if (picturesLent != 0)
        lendPictures = false;
    if (rc < 0)
        return false;
    while ((rc = avcodec_receive_packet(videoEncoder, packet)) == 0) {
        if (packet->flags & AV_PKT_FLAG_KEY)
            lastKeyPts = std::max(lastKeyPts, packet->pts);
        if (!pass(videoStream, videoEncoder))
            return false;
    }
    return true;
}

bool FfmpegMovieWriter::encodeAudioFrame(const float *samples, int count) {
    av_frame_unref(audioFrame);
    audioFrame->format = AV_SAMPLE_FMT_FLTP;
    audioFrame->sample_rate = sampleRate;
    av_channel_layout_default(&audioFrame->ch_layout, 1);
    audioFrame->nb_samples = count;
    if (av_frame_get_buffer(audioFrame, 0) < 0)
        return false;
    std::copy_n(samples, count, reinterpret_cast<float *>(audioFrame->data[0]));
    audioFrame->pts = pendingStart;
    int rc = avcodec_send_frame(audioEncoder, audioFrame);
    if (rc < 0)
        return false;
    while ((rc = avcodec_receive_packet(audioEncoder, packet)) == 0)
        if (!pass(audioStream, audioEncoder))
            return false;
    return true;
}

bool FfmpegMovieWriter::writeAudio(std::span<const float> samples, qint64 firstSample) {
    if (closed || writeFailed || !audioEncoder || !format || firstSample < 0)
        return false;
    const qint64 next = pendingStart + qint64(pending.size());
    std::size_t skip = 0;
    if (firstSample < next) {
        const qint64 overlap = next - firstSample;
        if (overlap >= qint64(samples.size()))
            return true;
        skip = std::size_t(overlap);
    }
    qint64 gap = std::max<qint64>(0, firstSample - next);
    if (gap > maxSilenceFill) {
        // A long gap (sound lost for a while) is not paid out in silence, which would take the
        // calling thread seconds per hour of gap: the frame being gathered is closed with silence and
        // the track's time jumps to the new samples.
        if (!pending.empty()) {
            pending.resize(std::size_t(audioFrameSize), 0.0f);
            if (!encodeAudioFrame(pending.data(), audioFrameSize))
                return false;
            pending.clear();
        }
        pendingStart = firstSample;
        gap = 0;
    }
    std::size_t at = skip;
    // Fill a gap with silence and append the samples, encoding every full frame of 1024 samples.
    while (gap > 0 || at < samples.size()) {
        const auto room = std::size_t(audioFrameSize) - pending.size();
        if (gap > 0) {
            const auto n = std::size_t(std::min<qint64>(gap, qint64(room)));
            pending.insert(pending.end(), n, 0.0f);
            gap -= qint64(n);
        } else {
            const auto n = std::min(room, samples.size() - at);
            pending.insert(pending.end(), samples.begin() + std::ptrdiff_t(at),
                           samples.begin() + std::ptrdiff_t(at + n));
            at += n;
        }
        if (pending.size() == std::size_t(audioFrameSize)) {
            if (!encodeAudioFrame(pending.data(), audioFrameSize))
                return false;
            pendingStart += audioFrameSize;
            pending.clear();
        }
    }
    return true;
}

bool FfmpegMovieWriter::drain(AVCodecContext *encoder, AVStream *stream,
                              std::chrono::steady_clock::time_point deadline) {
    if (avcodec_send_frame(encoder, nullptr) < 0)
        return false;
    while (std::chrono::steady_clock::now() < deadline) {
        const int rc = avcodec_receive_packet(encoder, packet);
        if (rc == AVERROR_EOF)
            return encoder != videoEncoder || writeHeldVideo();
        if (rc < 0)
            return false;
        if (!pass(stream, encoder))
            return false;
    }
    return false;
}

void FfmpegMovieWriter::close(std::chrono::milliseconds bound) {
    if (closed)
        return;
    closed = true;
    if (!format) {
        release();
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    if (!writeFailed) {
        if (!pending.empty() && encodeAudioFrame(pending.data(), int(pending.size())))
            pendingStart += qint64(pending.size());
        pending.clear();
        if (videoEncoder)
            drain(videoEncoder, videoStream, deadline);
        if (!writeFailed)
            drain(audioEncoder, audioStream, deadline);
        if (!writeFailed) {
            // The trailer writes the last fragment and the fragment index.
            const int rc = av_write_trailer(format);
            if (rc < 0)
                noteFailure(QStringLiteral("cannot finish the file"), rc);
            else if (format->pb && format->pb->error < 0)
                noteFailure(QStringLiteral("cannot finish the file"), format->pb->error);
        }
    }
    release();
    // A failed write leaves the fragment it was writing cut off: the file ends where the last whole
    // one did (a reader may refuse the cut file, and what it was sent to with it).
    if (writeFailed)
        QFile::resize(path, wholeBytes);
}

namespace {

// The length of the file's leading run of complete top-level boxes, leaving out a fragment header
// ("moof") whose data did not follow. A file cut off while a fragment was being written ends inside
// that fragment; up to this length it holds only complete fragments.
qint64 completeLength(QFile &file) {
    const qint64 size = file.size();
    qint64 at = 0;
    qint64 complete = 0;
    bool pendingFragment = false; // the last complete box is a fragment header
    qint64 beforeFragment = 0;
    while (at + 8 <= size) {
        if (!file.seek(at))
            break;
        const QByteArray head = file.read(16);
        if (head.size() < 8)
            break;
        auto word = [&head](int i) {
            return (quint64(quint8(head[i])) << 24) | (quint64(quint8(head[i + 1])) << 16) |
                   (quint64(quint8(head[i + 2])) << 8) | quint64(quint8(head[i + 3]));
        };
        quint64 length = word(0);
        if (length == 0) {
            length = quint64(size - at); // to the end of the file
        } else if (length == 1) {
            if (head.size() < 16)
                break;
            length = (word(8) << 32) | word(12);
            if (length < 16)
                break;
        } else if (length < 8) {
            break;
        }
        if (length > quint64(size - at))
            break;
        const bool fragment = head.mid(4, 4) == "moof";
        if (fragment)
            beforeFragment = at;
        at += qint64(length);
        complete = at;
        pendingFragment = fragment;
    }
    return pendingFragment ? beforeFragment : complete;
}

// Reads the first `limit` bytes of a file for FFmpeg, as if the file ended there.
struct LimitedFile {
    QFile file;
    qint64 limit = 0;

    static int read(void *opaque, uint8_t *buffer, int size) {
        auto *self = static_cast<LimitedFile *>(opaque);
        const qint64 left = self->limit - self->file.pos();
        if (left <= 0)
            return AVERROR_EOF;
        const qint64 got = self->file.read(reinterpret_cast<char *>(buffer), std::min<qint64>(size, left));
        if (got < 0)
            return AVERROR(EIO);
        return got == 0 ? AVERROR_EOF : int(got);
    }
    static int64_t seek(void *opaque, int64_t offset, int whence) {
        auto *self = static_cast<LimitedFile *>(opaque);
        if (whence & AVSEEK_SIZE)
            return self->limit;
        qint64 to = offset;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            break;
        case SEEK_CUR:
            to += self->file.pos();
            break;
        case SEEK_END:
            to += self->limit;
            break;
        default:
            return AVERROR(EINVAL);
        }
        if (to < 0 || to > self->limit || !self->file.seek(to))
            return AVERROR(EINVAL);
        return to;
    }
};

} // namespace

bool FfmpegMovieReader::cutToWholeFragments(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const qint64 whole = completeLength(file);
    return whole == file.size() || file.resize(whole);
}

std::optional<MovieInfo> FfmpegMovieReader::read(const QString &path) {
    const QByteArray file = fileUrl(path);
    // MPEG-4 only (no probing: a playlist or another format in its place is not followed) and local
    // files only (no protocol but "file", no references to other files).
    const AVInputFormat *mp4 = av_find_input_format("mp4");
    if (!mp4)
        return std::nullopt;
    Options options;
    options.set("protocol_whitelist", "file");
    options.set("enable_drefs", "0");

    // A file cut off inside a fragment is read only up to its last complete one: the demuxer refuses
    // a file whose fragment header is cut, and would count the samples of a partial fragment.
    LimitedFile limited;
    limited.file.setFileName(path);
    if (!limited.file.open(QIODevice::ReadOnly))
        return std::nullopt;
    limited.limit = completeLength(limited.file);
    const bool cut = limited.limit < limited.file.size();
    if (!cut)
        limited.file.close();
    else if (!limited.file.seek(0))
        return std::nullopt;
    struct Io {
        AVIOContext *ctx = nullptr;
        ~Io() {
            if (ctx)
                av_freep(&ctx->buffer);
            avio_context_free(&ctx);
        }
    } io;
    AVFormatContext *input = nullptr;
    if (cut) {
        constexpr int bufferSize = 64 * 1024;
        auto *buffer = static_cast<unsigned char *>(av_malloc(bufferSize));
        if (!buffer)
            return std::nullopt;
        io.ctx = avio_alloc_context(buffer, bufferSize, 0, &limited, &LimitedFile::read, nullptr,
                                    &LimitedFile::seek);
        if (!io.ctx) {
            av_free(buffer);
            return std::nullopt;
        }
        input = avformat_alloc_context();
        if (!input)
            return std::nullopt;
        input->pb = io.ctx;
    }
    // On failure avformat_open_input frees the context (never the caller's I/O).
    if (avformat_open_input(&input, cut ? nullptr : file.constData(), mp4, &options.dict) < 0)
        return std::nullopt;
    struct Closer {
        AVFormatContext **ctx;
        ~Closer() { avformat_close_input(ctx); }
    } closer{&input};
    if (avformat_find_stream_info(input, nullptr) < 0)
        return std::nullopt;

    MovieInfo info;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters *par = input->streams[i]->codecpar;
        MovieTrack track;
        track.kind = par->codec_type == AVMEDIA_TYPE_VIDEO   ? MovieTrack::Kind::video
                     : par->codec_type == AVMEDIA_TYPE_AUDIO ? MovieTrack::Kind::audio
                                                             : MovieTrack::Kind::other;
        track.codec = QString::fromUtf8(avcodec_get_name(par->codec_id));
        if (const char *profile = avcodec_profile_name(par->codec_id, par->profile))
            track.profile = QString::fromUtf8(profile);
        track.width = par->width;
        track.height = par->height;
        track.sampleRate = par->sample_rate;
        track.channels = par->ch_layout.nb_channels;
        info.tracks.append(track);
    }

    // The duration is the end of the last whole sample of any track; a file cut off by a crash
    // holds no index, so every packet is visited.
    AVPacket *pkt = av_packet_alloc();
    if (!pkt)
        return std::nullopt;
    double end = 0;
    while (av_read_frame(input, pkt) >= 0) {
        if (!(pkt->flags & AV_PKT_FLAG_CORRUPT) && pkt->pts != AV_NOPTS_VALUE && pkt->stream_index >= 0 &&
            unsigned(pkt->stream_index) < input->nb_streams) {
            const AVRational tb = input->streams[pkt->stream_index]->time_base;
            end = std::max(end, double(pkt->pts + std::max<std::int64_t>(0, pkt->duration)) * av_q2d(tb));
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    info.duration = end;
    return info;
}

} // namespace kalto
