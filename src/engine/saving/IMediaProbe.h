#pragma once

#include <QFuture>
#include <QString>

#include <optional>

namespace kalto {

// Reads how long a recorded video file lasts. The reading runs off the main thread; the answer
// comes back as a future that the main thread awaits.
class IMediaProbe {
  public:
    virtual ~IMediaProbe() = default;
    // The file's duration in seconds, or none when it cannot be read.
    virtual QFuture<std::optional<double>> duration(const QString &path) = 0;
};

} // namespace kalto
