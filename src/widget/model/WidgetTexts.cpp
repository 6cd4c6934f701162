/*
 * Turns a meeting's date into the short texts the widget shows, in the user's time zone and
 * language. Days are compared as local calendar dates, not as elapsed hours, so tomorrow can be
 * minutes away. Fixed words come from the widget's own tables, weekday names from Qt's locale
 * data.
 */
#include "widget/model/WidgetTexts.h"

#include "core/base/Checked.h"
#include "core/base/TimeText.h"
#include "widget/model/W.h"

#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace kalto::widget {

namespace {

constexpr double countdownSeconds = 28800; // 8 hours

QString weekday(Date date, const QString &language, const Place &place, QLocale::FormatType form) {
    const QDateTime local = localTime(date, place.zone);
    if (!local.isValid())
        return {};
    return QLocale(language).dayName(local.date().dayOfWeek(), form);
}

} // namespace

bool isTomorrow(Date date, Date now, const QTimeZone &zone) {
    const QDateTime day = localTime(date, zone);
    const QDateTime today = localTime(now, zone);
    // Adding a calendar day rather than 24 hours stays right when the clocks change.
    return day.isValid() && today.isValid() && today.date().addDays(1) == day.date();
}

bool isToday(Date date, Date now, const QTimeZone &zone) {
    const QDateTime day = localTime(date, zone);
    const QDateTime today = localTime(now, zone);
    return day.isValid() && today.isValid() && today.date() == day.date();
}

QString whenText(Date date, Date now, const QString &language, const Place &place) {
    const auto until = untilText(date, now);
    if (!until)
        return W(u"homeNow", language);
    // Tested before the day: at 22:00 a meeting at 01:00 shows its countdown, one at 09:00, 11
    // hours ahead, shows "homeTomorrow". Exactly 8 hours still counts down.
    if (date.secondsSince(now) <= countdownSeconds)
        return *until;
    if (isTomorrow(date, now, place.zone))
        return W(u"homeTomorrow", language);
    return weekday(date, language, place, QLocale::LongFormat);
}

QString timeText(Date date, const QString &language, const Place &place) {
    const QDateTime local = localTime(date, place.zone);
    if (!local.isValid())
        return {};
    // For "fr" without a region this is the locale "fr_CA".
    return shortTimeText(local.time(),
                         QLocale(language + u'_' + place.region.value_or(QStringLiteral("CA"))));
}

QString dayText(Date date, Date now, const QString &language, const Place &place) {
    if (isTomorrow(date, now, place.zone))
        return W(u"homeTomorrow", language);
    // A date today gets its weekday name too.
    return weekday(date, language, place, QLocale::ShortFormat);
}

} // namespace kalto::widget
