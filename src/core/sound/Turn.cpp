/*
 * Turns speaking turns into JSON and back, and cuts a list of them to a recording's length.
 * Reading is all or nothing: an unknown side text makes its turn unreadable, and one unreadable
 * turn makes the whole list so. Writing and cutting keep the order of the turns they are given.
 */
#include "core/sound/Turn.h"

#include "core/base/Json.h"

#include <algorithm>
#include <cmath>

namespace kalto {

QString sideText(Side side) {
    return side == Side::host ? QStringLiteral("host") : QStringLiteral("guests");
}

std::optional<Side> sideOf(QStringView text) {
    if (text == u"host")
        return Side::host;
    if (text == u"guests")
        return Side::guests;
    return std::nullopt;
}

QJsonObject Turn::json() const {
    return QJsonObject{
        {QStringLiteral("from"), from}, {QStringLiteral("to"), to}, {QStringLiteral("who"), sideText(who)}};
}

std::optional<Turn> Turn::of(const QJsonValue &value) {
    if (!value.isObject())
        return std::nullopt;
    json::Reader r(value.toObject());
    const double from = r.number(u"from");
    const double to = r.number(u"to");
    const auto who = sideOf(r.string(u"who"));
    // The reader is asked once, after all three reads, so the numbers above count for nothing
    // until this check has passed.
    if (!r.ok() || !who)
        return std::nullopt;
    return Turn{from, to, *who};
}

std::optional<std::vector<Turn>> Turn::list(const QJsonArray &array) {
    std::vector<Turn> turns;
    turns.reserve(static_cast<size_t>(array.size()));
    for (const QJsonValue &v : array) {
        auto t = of(v);
        if (!t)
            return std::nullopt;
        turns.push_back(*t);
    }
    return turns;
}

QJsonArray Turn::json(const std::vector<Turn> &turns) {
    QJsonArray array;
    for (const Turn &t : turns)
        array.append(t.json());
    return array;
}

std::vector<Turn> Turn::within(std::vector<Turn> turns, double durationSec) {
    if (!std::isfinite(durationSec) || durationSec <= 0)
        return {};
    // Turns keep one decimal: the end is the last tenth within the length (a length of 2.3 s is
    // 22.999... tenths in binary, hence the allowance).
    const double end = std::floor(durationSec * 10 + 1e-6) / 10;
    std::vector<Turn> kept;
    kept.reserve(turns.size());
    for (Turn &t : turns) {
        // The negated test also drops a turn whose start is NaN. With a length of 2.37 s `end` is
        // 2.3: a turn from 2.1 to 2.9 is kept as 2.1 to 2.3, while one starting at 2.3 is left
        // out.
        if (!(t.from < end))
            continue;
        t.to = std::min(t.to, end);
        kept.push_back(t);
    }
    return kept;
}

} // namespace kalto
