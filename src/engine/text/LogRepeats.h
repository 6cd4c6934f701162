#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace kalto::Log {

// Keeps a flood of one message from filling the log: a message is written at most writtenAtMost
// times within firstWindow of its first line; what comes beyond that is only counted, and when the
// window ends one line says how many more times it came. While it keeps coming, each window is
// twice as long as the one before (up to longestWindow) and brings one such line, never the
// message itself; a window in which it did not come again ends its count, and the next one is
// written as new. Each message is counted on its own, so two messages taking turns are held back
// too. At most `tracked` messages are counted at a time; others are written as they come.
//
// Not thread-safe: the log's writer holds its lock around every call.
class Repeats {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr int writtenAtMost = 10;
    static constexpr std::chrono::seconds firstWindow{60};
    static constexpr std::chrono::seconds longestWindow{3600};
    static constexpr qsizetype tracked = 256;

    // Whether the message is written now; false when it is counted instead. The caller first takes
    // the lines due() gives at `now`.
    bool admit(const QString &message, Clock::time_point now);
    // The count lines of the windows that ended by `now`, oldest window first.
    QStringList due(Clock::time_point now);
    // When the next window ends, if any is open.
    std::optional<Clock::time_point> nextDue() const;
    // The count lines of every open window that counted something, oldest first; then every window
    // is forgotten.
    QStringList flush();

    // "log: "<message>" came <times> more times".
    static QString countLine(const QString &message, quint64 times);

  private:
    struct Window {
        Clock::time_point end;
        Clock::duration length{};
        int written = 0;
        quint64 counted = 0;
        bool flooding = false; // a count was written: the message is only counted from now on
    };
    QStringList linesOf(const std::vector<QString> &messages) const;

    QHash<QString, Window> windows_;
};

} // namespace kalto::Log
