#pragma once

// Snapshots for the widget's view tests and screenshots, at a fixed moment: Wednesday
// 11 March 2026, 10:07:42 in Paris.

#include "core/meetings/WidgetSnapshot.h"
#include "widget/model/WidgetTexts.h"

#include <QDateTime>
#include <QTimeZone>

namespace kalto::testkit {

inline QTimeZone paris() {
    return QTimeZone("Europe/Paris");
}

// A wall-clock time in Paris as a date.
inline Date parisTime(int year, int month, int day, int hour, int minute, double second = 0) {
    const QDateTime t(QDate(year, month, day), QTime(hour, minute), paris());
    return Date{double(t.toMSecsSinceEpoch()) + second * 1000.0};
}

inline Date sampleNow() {
    return parisTime(2026, 3, 11, 10, 7, 42);
}

inline widget::Place samplePlace(std::optional<QString> region = QStringLiteral("CA")) {
    return widget::Place{paris(), std::move(region)};
}

inline WidgetSnapshot::Meeting sampleMeeting(const char *title, Date start, double minutes = 30) {
    WidgetSnapshot::Meeting m;
    m.title = QString::fromUtf8(title);
    m.start = start;
    m.end = start.addingSeconds(minutes * 60);
    return m;
}

// Ready, nothing recording, nothing next, nothing coming; a week of 3, 1, 2.
inline WidgetSnapshot readySnapshot(const char *language = "en") {
    WidgetSnapshot s;
    s.language = QString::fromUtf8(language);
    s.ready = true;
    s.week = {3, 1, 2, 0, 0, 0, 0};
    s.updatedAt = sampleNow();
    return s;
}

// Three coming meetings: later today, tomorrow, and on Saturday.
inline std::vector<WidgetSnapshot::Meeting> sampleUpcoming() {
    auto today = sampleMeeting("Heat pump quote walkthrough", parisTime(2026, 3, 11, 14, 0));
    today.openURL = QUrl(QStringLiteral("https://app.kalto.example/app/scheduling/day/2026-03-11"));
    auto tomorrow = sampleMeeting("Supplier check-in", parisTime(2026, 3, 12, 9, 30));
    auto saturday = sampleMeeting("Roof inspection debrief", parisTime(2026, 3, 14, 11, 0));
    return {today, tomorrow, saturday};
}

inline std::vector<WidgetSnapshot::Recent> sampleRecent() {
    return {WidgetSnapshot::Recent{QStringLiteral("Roof-top unit site visit"), 4, true,
                                   QUrl(QStringLiteral("https://app.kalto.example/m/1"))},
            WidgetSnapshot::Recent{QStringLiteral("Boiler replacement call"), 1, true, std::nullopt},
            WidgetSnapshot::Recent{QStringLiteral("Quarterly review"), 0, true, std::nullopt}};
}

// The next meeting in 20 minutes with a Zoom link and guests, three coming meetings, three recent.
inline WidgetSnapshot nextSnapshot(const char *language = "en") {
    WidgetSnapshot s = readySnapshot(language);
    auto next = sampleMeeting("Spring maintenance plan", sampleNow().addingSeconds(20 * 60));
    next.joinURL = QUrl(QStringLiteral("https://zoom.us/j/123456789"));
    next.service = QStringLiteral("Zoom");
    next.guests = QStringLiteral("Marion Lefebvre + 3");
    next.openURL = QUrl(QStringLiteral("https://app.kalto.example/app/scheduling/day/2026-03-11"));
    s.next = next;
    s.upcoming = sampleUpcoming();
    s.recent = sampleRecent();
    return s;
}

// Recording for 12 minutes 3 seconds.
inline WidgetSnapshot recordingSnapshot(const char *language = "en") {
    WidgetSnapshot s = nextSnapshot(language);
    s.recordingSince = sampleNow().addingSeconds(-723);
    s.recordingTitle = QStringLiteral("Call with Marion Lefebvre");
    return s;
}

// Nothing next, nothing coming, three recent recordings.
inline WidgetSnapshot nothingSnapshot(const char *language = "en") {
    WidgetSnapshot s = readySnapshot(language);
    s.recent = sampleRecent();
    return s;
}

} // namespace kalto::testkit
