#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

namespace kalto {

// Who speaks: the local microphone (host) or the call's sound (guests).
enum class Side { host, guests };

QString sideText(Side side);
std::optional<Side> sideOf(QStringView text);

// One speaking turn: seconds from the recording's start, one decimal.
struct Turn {
    double from = 0.0;
    double to = 0.0;
    Side who = Side::host;

    // {"from": number, "to": number, "who": "host" | "guests"}
    QJsonObject json() const;
    // All three keys are required and "who" must be one of the two texts.
    static std::optional<Turn> of(const QJsonValue &value);
    // Every element must read, else the whole list does not.
    static std::optional<std::vector<Turn>> list(const QJsonArray &array);
    static QJsonArray json(const std::vector<Turn> &turns);
    // The turns as far as a recording of `durationSec` holds them: a turn that starts at or after its
    // end is left out, and one that runs past it ends there (on the tenth of a second at or before it).
    static std::vector<Turn> within(std::vector<Turn> turns, double durationSec);

    bool operator==(const Turn &) const = default;
};

} // namespace kalto
