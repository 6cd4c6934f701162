#pragma once

#include "platform/FrameSource.h"

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <span>

namespace kalto {

// The recording file: fragmented MPEG-4, a fragment every 10 s, flushed after the header and after
// each fragment. Video (when wanted): H.264 High, 1,000,000 bit/s, no B-frames, a key frame at least
// every 4 s, 15 fps expected. Sound: AAC, 48 kHz mono, 96,000 bit/s.
struct MovieSettings {
    bool withVideo = true;
    int width = 1280;
    int height = 720;
};

// Writes one recording file. All calls come from one thread (the capture's worker).
// Timestamps are relative to the session start: video in seconds, sound as the position of its first
// sample at 48 kHz.
class MovieWriter {
  public:
    static constexpr int sampleRate = 48000;

    virtual ~MovieWriter() = default;

    // Creates (replaces) the file and writes the header; gives the error text when it cannot.
    virtual std::optional<QString> open(const QString &path, const MovieSettings &settings) = 0;
    // Encodes one frame shown from `seconds`. Frames must come in increasing time; a frame at or
    // before the previous one is dropped. False when it was not written (no video, failed, closed).
    // The writer is done with the frame's bytes when the call returns: they may be reused at once.
    virtual bool writeVideo(const VideoFrame &frame, double seconds) = 0;
    // Appends mono float samples at 48 kHz starting at sample `firstSample` of the session. A gap of
    // up to maxSilenceFill is filled with silence; a longer one is not encoded (the track's time
    // jumps ahead). Samples before what was written already are dropped.
    virtual bool writeAudio(std::span<const float> samples, qint64 firstSample) = 0;
    static constexpr qint64 maxSilenceFill = 2 * sampleRate;
    // Whether a write of this kind would be taken now. A writer that failed, or was closed, is never
    // ready again; one that encodes elsewhere may be busy for a while.
    virtual bool readyForVideo() const = 0;
    virtual bool readyForAudio() const = 0;
    // Drains the encoders and finishes the file, giving up after `bound`. Safe to call more than once.
    virtual void close(std::chrono::milliseconds bound) = 0;
    // True once a write to the file failed.
    virtual bool failed() const = 0;
    // True when that failure was for want of room: the disk is full (or the user's quota is).
    virtual bool outOfRoom() const = 0;
    // Seconds of the file's time that it holds. After a failed write, what its whole fragments hold:
    // closing cuts the file back to the end of the last fragment that reached it whole (a fragment
    // cut off mid-way makes the file unreadable to some readers). Otherwise what was written.
    virtual double heldSec() const = 0;

    // Called once, with the error text, at the first failure to write the file.
    std::function<void(const QString &)> onFailure;
};

// A recording file read back.
struct MovieTrack {
    enum class Kind { video, audio, other };
    Kind kind = Kind::other;
    QString codec;   // "h264", "aac"
    QString profile; // "High", "LC"; empty when unknown
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    bool operator==(const MovieTrack &) const = default;
};

struct MovieInfo {
    double duration = 0; // seconds, to the end of the last complete sample of any track
    QList<MovieTrack> tracks;
    bool operator==(const MovieInfo &) const = default;
};

class MovieReader {
  public:
    virtual ~MovieReader() = default;
    // Nothing when the file cannot be read as an MPEG-4 movie. Only a local file is opened, and only
    // as MPEG-4 (a file planted in its place cannot make the reader open other addresses). A
    // recording cut off by a crash reads up to its last complete fragment.
    virtual std::optional<MovieInfo> read(const QString &path) = 0;
    // Cuts a recording that ends inside a fragment (the app ended while the fragment was being
    // written) back to the end of its last whole fragment, all of it that can be read. A file that
    // ends on a whole box is left as it is. False when the file could not be read or cut.
    virtual bool cutToWholeFragments(const QString &path) = 0;
};

} // namespace kalto
