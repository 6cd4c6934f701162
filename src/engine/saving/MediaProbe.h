#pragma once

#include "engine/saving/IMediaProbe.h"

#include <QThreadPool>

#include <functional>
#include <memory>

namespace kalto {

class MovieReader;

// Reads a recording's duration with the platform's MPEG-4 reader on a pool thread. A recording cut
// off by a crash is cut back to its complete fragments and reads as what they hold; a file that is
// not a readable movie (or holds no sound or picture at all) gives no duration.
class MediaProbe final : public IMediaProbe {
  public:
    using MakeReader = std::function<std::unique_ptr<MovieReader>()>;

    // `pool` runs the reading (the application's shared pool when none); `makeReader` gives a reader
    // for one file (FFmpeg's when none).
    explicit MediaProbe(QThreadPool *pool = nullptr, MakeReader makeReader = {});

    QFuture<std::optional<double>> duration(const QString &path) override;

    // The reading itself, on the calling thread.
    static std::optional<double> read(MovieReader &reader, const QString &path);

  private:
    QThreadPool *pool_;
    MakeReader makeReader_;
};

} // namespace kalto
