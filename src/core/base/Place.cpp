/*
 * Works out the user's region from the locale environment variables and converts a Date to a
 * QDateTime in a given zone.
 */
#include "core/base/Place.h"

#include "core/base/Checked.h"

#include <QRegularExpression>

#include <cmath>

namespace kalto {

std::optional<QString> Place::currentRegion() {
    QString name;
    for (const char *variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        name = qEnvironmentVariable(variable);
        // The first non-empty variable decides, even without a region: LC_ALL=C gives none
        // although LANG is fr_FR.
        if (!name.isEmpty())
            break;
    }
    // language[_territory][.codeset][@modifier]
    static const QRegularExpression form(
        QStringLiteral(R"(^[A-Za-z]{2,3}_([A-Za-z]{2}|[0-9]{3})(?:[.@].*)?$)"));
    const auto match = form.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toUpper();
}

QDateTime localTime(Date date, const QTimeZone &zone) {
    // Rounds down, so -0.5 ms becomes -1, not 0.
    const auto ms = checkedInt<qint64>(std::floor(date.ms));
    if (!ms || !date.representable())
        return {};
    return QDateTime::fromMSecsSinceEpoch(*ms, zone);
}

} // namespace kalto
