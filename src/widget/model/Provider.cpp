#include "widget/model/Provider.h"

#include "widget/model/W.h"
#include "widget/model/WidgetTexts.h"

namespace kalto::widget {

Provider::Provider(Reader reader) : m_reader(std::move(reader)) {}

Entry Provider::placeholder(Date now) const {
    return Entry{now, sampleSnapshot(now)};
}

Entry Provider::snapshotEntry(Date now) const {
    auto stored = m_reader();
    return Entry{now, stored ? std::move(*stored) : sampleSnapshot(now)};
}

Timeline Provider::timeline(Date now, const QTimeZone &zone) const {
    const auto snapshot = m_reader();
    const Date start = minuteStart(now, zone);
    Timeline timeline;
    timeline.entries.reserve(entryCount);
    timeline.entries.push_back(Entry{now, snapshot});
    for (int i = 1; i < entryCount; ++i)
        timeline.entries.push_back(Entry{start.addingSeconds(i * 60.0), snapshot});
    timeline.reloadAfter = start.addingSeconds(reloadSeconds);
    return timeline;
}

QString Provider::description() const {
    const auto stored = m_reader();
    return W(u"widgetDescription", stored ? std::optional(stored->language) : std::nullopt);
}

std::optional<WidgetSnapshot> Provider::readStored() {
    return WidgetSnapshot::read(WidgetSnapshot::groupFolder());
}

Date minuteStart(Date now, const QTimeZone &zone) {
    const QDateTime local = localTime(now, zone);
    if (!local.isValid())
        return now;
    // Whole milliseconds since 1970 on the local clock, cut to the minute, then back by the same offset.
    const qint64 offset = qint64(local.offsetFromUtc()) * 1000;
    const qint64 clock = local.toMSecsSinceEpoch() + offset;
    qint64 minute = clock / 60000 * 60000;
    if (minute > clock)
        minute -= 60000;
    return Date{double(minute - offset)};
}

WidgetSnapshot sampleSnapshot(Date now) {
    WidgetSnapshot s;
    s.language = preferredLocalisation() == u"fr" ? QStringLiteral("fr") : QStringLiteral("en");
    s.ready = true;
    WidgetSnapshot::Meeting next;
    next.title = QStringLiteral("Spring maintenance plan");
    next.start = now.addingSeconds(720);
    next.end = now.addingSeconds(2520);
    next.joinURL = QUrl(QStringLiteral("https://meet.google.com"));
    next.service = QStringLiteral("Google Meet");
    next.guests = QStringLiteral("Marion Lefebvre + 3");
    s.next = next;
    WidgetSnapshot::Meeting later;
    later.title = QStringLiteral("Heat pump quote walkthrough");
    later.start = now.addingSeconds(10800);
    later.end = now.addingSeconds(14400);
    s.upcoming = {later};
    s.recent = {WidgetSnapshot::Recent{QStringLiteral("Roof-top unit site visit"), 4, true, std::nullopt}};
    s.week = {3, 1, 2, 0, 0, 0, 0};
    s.updatedAt = now;
    return s;
}

} // namespace kalto::widget
