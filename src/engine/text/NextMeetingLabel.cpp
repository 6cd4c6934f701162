#include "engine/text/NextMeetingLabel.h"

#include "core/base/TimeText.h"
#include "engine/text/Language.h"

#include <QTextBoundaryFinder>

namespace kalto::NextMeetingLabel {

namespace {

constexpr double maxAheadSec = 28800.0; // 8 hours

// Blanks only: space separators and the tab; line breaks are not blanks.
bool isBlank(QChar c) {
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimmedBlanks(const QString &s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isBlank(s.at(begin)))
        ++begin;
    while (end > begin && isBlank(s.at(end - 1)))
        --end;
    return s.mid(begin, end - begin);
}

// The end of the first `n` (at least 1) user-perceived characters of `s`, in code units, or -1
// when `s` has no more than `n` characters.
qsizetype endOfCharacters(const QString &s, int n) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    int seen = 0;
    while (finder.toNextBoundary() != -1) {
        if (++seen == n)
            return finder.position() < s.size() ? finder.position() : -1;
    }
    return -1;
}

} // namespace

int characterCount(const QString &s) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString firstCharacters(const QString &s, int n) {
    if (n <= 0)
        return {};
    const qsizetype end = endOfCharacters(s, n);
    return end < 0 ? s : s.left(end);
}

std::optional<QString> bar(const NextMeeting &meeting, Date now, int titleLength) {
    if (meeting.start.secondsSince(now) > maxAheadSec)
        return std::nullopt;
    if (meeting.end <= now)
        return std::nullopt;

    // White space and line breaks at both ends.
    QString title = meeting.title.trimmed();
    std::optional<QString> titlePart;
    if (titleLength >= 1 && !title.isEmpty()) {
        if (titleLength < characterCount(title)) {
            // At most titleLength characters with the ellipsis; only blanks are trimmed here.
            title = trimmedBlanks(firstCharacters(title, titleLength - 1)) + QChar(0x2026);
        }
        titlePart = title;
    }

    const std::optional<QString> timePart = untilText(meeting.start, now);
    if (titlePart && timePart)
        return *titlePart + QStringLiteral(" \u00B7 ") + *timePart;
    if (timePart)
        return timePart;
    return titlePart;
}

QString when(const NextMeeting &meeting, Date now) {
    if (const auto until = untilText(meeting.start, now))
        return Language::format("meetingIn %@", {*until});
    return Language::text("meetingStarted");
}

} // namespace kalto::NextMeetingLabel
