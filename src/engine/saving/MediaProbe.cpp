#include "engine/saving/MediaProbe.h"

#include "platform/linux/FfmpegMovie.h"

#include <QFileInfo>
#include <QPromise>

#include <cmath>

namespace kalto {

MediaProbe::MediaProbe(QThreadPool *pool, MakeReader makeReader)
    : pool_(pool ? pool : QThreadPool::globalInstance()), makeReader_(std::move(makeReader)) {
    if (!makeReader_)
        makeReader_ = [] { return std::make_unique<FfmpegMovieReader>(); };
}

std::optional<double> MediaProbe::read(MovieReader &reader, const QString &path) {
    // Only a plain local file is read: a folder, a device or a pipe planted under the name is not.
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return std::nullopt;
    // A recording cut off inside a fragment is cut back to its whole ones: the duration read is
    // theirs, and the file sent on is whole.
    reader.cutToWholeFragments(path);
    const std::optional<MovieInfo> movie = reader.read(path);
    if (!movie || movie->tracks.isEmpty() || !std::isfinite(movie->duration) || movie->duration < 0)
        return std::nullopt;
    return movie->duration;
}

QFuture<std::optional<double>> MediaProbe::duration(const QString &path) {
    auto promise = std::make_shared<QPromise<std::optional<double>>>();
    QFuture<std::optional<double>> future = promise->future();
    promise->start();
    auto reader = std::shared_ptr<MovieReader>(makeReader_());
    pool_->start([promise, reader, path] {
        std::optional<double> seconds;
        try {
            seconds = read(*reader, path);
        } catch (...) {
            // An unreadable file has no duration.
        }
        promise->addResult(seconds);
        promise->finish();
    });
    return future;
}

} // namespace kalto
