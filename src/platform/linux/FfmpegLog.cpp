/*
 * Turns FFmpeg's log messages into single lines for one shared sink; a mutex guards the sink and
 * the repeat state, so threads deliver in turn.
 */
#include "platform/linux/FfmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace kalto {

namespace {

struct Route {
    std::mutex lock;
    FfmpegLogSink sink;
    QString last;    // the line passed on last
    int repeats = 0; // how often it came again since
};

Route &route() {
    static Route *shared = new Route; // never destroyed: encoder threads may report during exit
    return *shared;
}

void receive(void *context, int level, const char *format, va_list args) {
    // Larger levels are less severe: AV_LOG_INFO (32) exceeds AV_LOG_WARNING (24) and is dropped
    // here.
    if (level > AV_LOG_WARNING)
        return;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    QString message = QString::fromUtf8(text).trimmed();
    if (message.isEmpty())
        return;
    const AVClass *const *cls = static_cast<const AVClass *const *>(context);
    const char *name = cls && *cls && (*cls)->item_name ? (*cls)->item_name(context) : nullptr;
    const QString line = QStringLiteral("ffmpeg") +
                         (name ? QLatin1Char(' ') + QString::fromUtf8(name) : QString()) +
                         QStringLiteral(": ") + message;

    Route &r = route();
    // Stays held while the sink runs, so a sink must not log through FFmpeg or call
    // routeFfmpegLog.
    std::lock_guard guard(r.lock);
    if (!r.sink)
        return;
    if (line == r.last) {
        ++r.repeats;
        return;
    }
    // Lines A, A, A, B reach the sink as A, "came 2 more times", B.
    if (r.repeats > 0)
        r.sink(QStringLiteral("ffmpeg: the line before came %1 more times").arg(r.repeats));
    r.last = line;
    r.repeats = 0;
    r.sink(line);
}

} // namespace

void routeFfmpegLog(FfmpegLogSink sink) {
    Route &r = route();
    {
        std::lock_guard guard(r.lock);
        r.sink = std::move(sink);
        // Forgotten so that a new sink gets its first line even if the old one just had it; an
        // unreported count is dropped.
        r.last.clear();
        r.repeats = 0;
    }
    av_log_set_callback(&receive);
}

} // namespace kalto
