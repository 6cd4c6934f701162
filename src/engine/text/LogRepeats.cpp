/*
 * Keeps one time window per message text and uses it to decide whether a message is written or
 * only counted. admit() opens the window and counts what goes beyond the limit, due() ends or
 * prolongs the windows whose time is up, and flush() reports and forgets them. admit() does not
 * compare its time with the window's end, so due() has to run first, or a message would be judged
 * by a window that is already over.
 */
#include "engine/text/LogRepeats.h"

#include <algorithm>
#include <vector>

namespace kalto::Log {

QString Repeats::countLine(const QString &message, quint64 times) {
    return QStringLiteral("log: \"%1\" came %2 more times").arg(message).arg(times);
}

bool Repeats::admit(const QString &message, Clock::time_point now) {
    const auto window = windows_.find(message);
    if (window == windows_.end()) {
        // With the table full the message is written without a window, so it is neither limited
        // nor counted.
        if (windows_.size() < tracked)
            windows_.insert(message, Window{now + firstWindow, firstWindow, 1, 0, false});
        return true;
    }
    // The first line already set written to 1, so nine more pass here and the eleventh is the
    // first to be counted.
    if (!window->flooding && window->written < writtenAtMost) {
        ++window->written;
        return true;
    }
    ++window->counted;
    return false;
}

QStringList Repeats::linesOf(const std::vector<QString> &messages) const {
    QStringList lines;
    for (const QString &message : messages)
        lines << countLine(message, windows_.value(message).counted);
    return lines;
}

QStringList Repeats::due(Clock::time_point now) {
    std::vector<QString> ended;
    for (auto it = windows_.cbegin(); it != windows_.cend(); ++it)
        if (it->end <= now)
            ended.push_back(it.key());
    if (ended.empty())
        return {};
    std::sort(ended.begin(), ended.end(), [this](const QString &a, const QString &b) {
        return windows_.value(a).end < windows_.value(b).end;
    });
    std::erase_if(ended, [this](const QString &message) {
        if (windows_[message].counted > 0)
            return false;
        windows_.remove(message); // it did not come again: its count is over
        return true;
    });
    // The texts are built before the loop below zeroes the counts they quote.
    const QStringList lines = linesOf(ended);
    for (const QString &message : ended) {
        Window &w = windows_[message];
        w.counted = 0;
        w.flooding = true;
        // Windows grow from 60 s to 120, 240 and so on; after 1920 the cap gives 3600 instead of
        // 3840.
        w.length = std::min<Clock::duration>(w.length * 2, longestWindow);
        w.end = now + w.length;
    }
    return lines;
}

std::optional<Repeats::Clock::time_point> Repeats::nextDue() const {
    std::optional<Clock::time_point> next;
    for (const Window &w : windows_)
        if (!next || w.end < *next)
            next = w.end;
    return next;
}

QStringList Repeats::flush() {
    std::vector<QString> counted;
    for (auto it = windows_.cbegin(); it != windows_.cend(); ++it)
        if (it->counted > 0)
            counted.push_back(it.key());
    std::sort(counted.begin(), counted.end(), [this](const QString &a, const QString &b) {
        return windows_.value(a).end < windows_.value(b).end;
    });
    const QStringList lines = linesOf(counted);
    windows_.clear();
    return lines;
}

} // namespace kalto::Log
