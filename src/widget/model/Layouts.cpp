#include "widget/model/Layouts.h"

#include "core/base/Url.h"
#include "widget/model/W.h"

#include <QLocale>

namespace kalto::widget {

namespace {

QString upper(const QString &text, const QString &language) {
    return QLocale(language).toUpper(text);
}

// Today in the order of `week`: Monday 0 ... Sunday 6 (Qt counts Monday 1 ... Sunday 7).
int weekdayIndex(Date now, const Place &place) {
    const QDateTime local = localTime(now, place.zone);
    return local.isValid() ? local.date().dayOfWeek() - 1 : 0;
}

QString dayName(int i, const QString &language) {
    static const std::array<const char16_t *, 7> keys{u"homeDay0", u"homeDay1", u"homeDay2", u"homeDay3",
                                                      u"homeDay4", u"homeDay5", u"homeDay6"};
    return W(keys[std::size_t(i)], language);
}

std::optional<PillModel> meetingAction(const WidgetSnapshot::Meeting &m, const QString &language,
                                       bool compact) {
    if (const auto join = openable(m.joinURL)) {
        QString label;
        if (compact)
            label = W(u"widgetJoin", language);
        else if (m.service)
            label = W(u"joinOn %@", {*m.service}, language);
        else
            label = W(u"joinMeeting", language);
        return PillModel{label, QStringLiteral("video.fill"), false, join, std::nullopt};
    }
    if (const auto page = openable(m.openURL))
        return PillModel{W(u"openInKalto", language), QStringLiteral("arrow.up.right"), true, page,
                         std::nullopt};
    return std::nullopt;
}

} // namespace

State stateOf(const Entry &entry) {
    if (!entry.snapshot || !entry.snapshot->ready)
        return State::setUp;
    if (entry.snapshot->recordingSince)
        return State::recording;
    if (entry.snapshot->next)
        return State::next;
    return State::nothingNext;
}

std::optional<QUrl> openable(const std::optional<QUrl> &url) {
    if (!url)
        return std::nullopt;
    return url::webAddress(url->toString(QUrl::FullyEncoded));
}

NowBlockModel nowBlock(const WidgetSnapshot &s, Date now, bool compact, const Place &place) {
    const QString &language = s.language;
    NowBlockModel block;
    if (s.recordingSince) {
        block.state = State::recording;
        block.header = HeaderModel{W(u"homeRecording", language), true};
        block.recordingSince = s.recordingSince;
        block.title = s.recordingTitle.value_or(QString());
        block.action = PillModel{W(u"stopAndSave", language), QStringLiteral("stop.fill"), false,
                                 std::nullopt, Intent::stopRecording};
        return block;
    }
    if (s.next) {
        const auto &m = *s.next;
        block.state = State::next;
        block.header =
            HeaderModel{compact ? std::nullopt : std::optional(timeText(m.start, language, place)), false};
        block.big = whenText(m.start, now, language, place);
        block.title = m.title;
        if (!compact && m.guests)
            block.guests = m.service ? *m.guests + QStringLiteral(" · ") + *m.service : *m.guests;
        block.action = meetingAction(m, language, compact);
        return block;
    }
    block.state = State::nothingNext;
    block.title = W(u"widgetNoCallsTitle", language);
    block.body = W(u"widgetNoCallsBody", language);
    block.action = PillModel{W(u"recordNow", language), QStringLiteral("record.circle"), true, std::nullopt,
                             Intent::recordNow};
    return block;
}

MeetingRowModel meetingRow(const WidgetSnapshot::Meeting &m, const QString &language, bool showDay, Date now,
                           const Place &place) {
    MeetingRowModel row;
    row.time = timeText(m.start, language, place);
    row.title = m.title;
    if (showDay && !isToday(m.start, now, place.zone))
        row.day = dayText(m.start, now, language, place);
    row.link = openable(m.openURL);
    return row;
}

RecentRowModel recentRow(const WidgetSnapshot::Recent &recent, const QString &language) {
    RecentRowModel row;
    row.title = recent.title;
    if (recent.nextSteps) {
        const int n = *recent.nextSteps;
        if (n == 0)
            row.badge = W(u"homeNotesReady", language);
        else if (n == 1)
            row.badge = W(u"widgetOneStep", language);
        else
            row.badge = W(u"widgetSteps %d", {n}, language);
    }
    row.link = openable(recent.openURL);
    return row;
}

DayColumnModel dayColumn(const WidgetSnapshot &s, Date now, int limit, const Place &place) {
    DayColumnModel column;
    column.caption = upper(W(u"homeComingUp", s.language), s.language);
    if (s.upcoming.empty())
        column.nothingElse = W(u"widgetNothingElse", s.language);
    for (std::size_t i = 0; i < s.upcoming.size() && int(i) < limit; ++i)
        column.rows.push_back(meetingRow(s.upcoming[i], s.language, false, now, place));
    return column;
}

LargeSectionsModel largeSections(const WidgetSnapshot &s, Date now, const Place &place) {
    LargeSectionsModel sections;
    if (!s.upcoming.empty()) {
        sections.comingUpCaption = upper(W(u"homeComingUp", s.language), s.language);
        for (std::size_t i = 0; i < s.upcoming.size() && int(i) < largeComingUp; ++i)
            sections.comingUp.push_back(meetingRow(s.upcoming[i], s.language, true, now, place));
    }
    if (!s.recent.empty()) {
        sections.recentCaption = upper(W(u"recent", s.language), s.language);
        const std::size_t limit = s.upcoming.empty() ? 3 : 1;
        for (std::size_t i = 0; i < s.recent.size() && i < limit; ++i)
            sections.recent.push_back(recentRow(s.recent[i], s.language));
    }
    return sections;
}

WeekRowModel weekRow(const std::vector<int> &week, Date now, const QString &language, Rendering rendering,
                     const Place &place) {
    WeekRowModel row;
    row.rendering = rendering;
    row.today = weekdayIndex(now, place);
    for (int n : week)
        row.total += n;
    row.caption =
        upper(row.total == 1 ? W(u"widgetWeekOne", language) : W(u"widgetWeek %d", {row.total}, language),
              language);
    for (int i = 0; i < 7; ++i) {
        WeekCellModel &cell = row.cells[std::size_t(i)];
        cell.count = std::size_t(i) < week.size() ? week[std::size_t(i)] : 0;
        cell.dayName = dayName(i, language);
        cell.today = i == row.today;
        cell.filled = cell.count >= 1;
        cell.opacity = !cell.filled && i > row.today && cell.count == 0 ? 0.5 : 1.0;
        cell.ringWidth = cell.count > 0 ? 1.5 : 1.0;
        cell.ringOpacity = cell.count > 0 ? 1.0 : 0.3;
        if (cell.count >= 1)
            cell.countText = W(u"%lld", {cell.count}, language);
    }
    return row;
}

WidgetViewModel widgetView(const Entry &entry, Family family, Rendering rendering, const Place &place) {
    WidgetViewModel view;
    view.family = family;
    view.state = stateOf(entry);
    if (view.state == State::setUp) {
        const std::optional<QString> language =
            entry.snapshot ? std::optional(entry.snapshot->language) : std::nullopt;
        view.language = tableFor(language, preferredLocalisation());
        view.setUp = SetUpModel{W(u"widgetSetUpTitle", language), W(u"widgetSetUpBody", language)};
        return view;
    }
    const WidgetSnapshot &s = *entry.snapshot;
    view.language = s.language;
    view.now = nowBlock(s, entry.date, family == Family::small, place);
    if (family == Family::medium)
        view.dayColumn = dayColumn(s, entry.date, mediumComingUp, place);
    if (family == Family::large) {
        view.sections = largeSections(s, entry.date, place);
        view.week = weekRow(s.week, entry.date, s.language, rendering, place);
    }
    return view;
}

} // namespace kalto::widget
