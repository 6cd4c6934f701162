#pragma once

#include <QString>

#include <functional>

namespace kalto {

// FFmpeg's libraries report through one process-wide callback, which by default prints every
// notice, down to the encoders' statistics, on standard error. This routes their warnings and
// errors to `sink`, one line each ("ffmpeg aac: message"), from whatever thread they come, and
// drops the rest. A line repeated at once is passed on once, followed by how often it came when
// another line arrives. An empty sink drops everything. Process-wide; the last call counts.
using FfmpegLogSink = std::function<void(const QString &line)>;
void routeFfmpegLog(FfmpegLogSink sink);

} // namespace kalto
