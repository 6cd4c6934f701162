#pragma once

#include "core/base/Date.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace kalto::json {

// Parses a whole document that must be a JSON object.
std::optional<QJsonObject> parseObject(const QByteArray &bytes);
// Parses a whole document that must be a JSON array.
std::optional<QJsonArray> parseArray(const QByteArray &bytes);

// True when every number in the value is finite. Qt writes NaN and infinity as null, which
// would make the written file unreadable later, so writers refuse such values.
bool allFinite(const QJsonValue &value);

// Encodes an object or array; no value when a number is not finite.
std::optional<QByteArray> encode(const QJsonObject &object,
                                 QJsonDocument::JsonFormat format = QJsonDocument::Compact);
std::optional<QByteArray> encode(const QJsonArray &array,
                                 QJsonDocument::JsonFormat format = QJsonDocument::Compact);

// Strict reading of one object. A needed member that is missing or of the wrong type marks the
// reader failed; an optional member that is missing or null reads as absent, and one of the wrong
// type marks the reader failed too. Read every member, then test ok() once.
//
//     json::Reader r(object);
//     Thing t{r.string(u"name"), r.optionalNumber(u"size")};
//     if (!r.ok()) return std::nullopt;
class Reader {
  public:
    explicit Reader(const QJsonObject &object) : object_(object) {}

    bool ok() const { return ok_; }
    void fail() { ok_ = false; }
    const QJsonObject &object() const { return object_; }

    QString string(QStringView key);
    double number(QStringView key); // finite by construction: JSON has no NaN
    bool boolean(QStringView key);
    QJsonObject object(QStringView key);
    QJsonArray array(QStringView key);
    // A date: a number of milliseconds since 1970 within ±8.64e15.
    Date date(QStringView key);

    std::optional<QString> optionalString(QStringView key);
    std::optional<double> optionalNumber(QStringView key);
    std::optional<bool> optionalBoolean(QStringView key);
    std::optional<QJsonObject> optionalObject(QStringView key);
    std::optional<QJsonArray> optionalArray(QStringView key);
    std::optional<Date> optionalDate(QStringView key);

  private:
    // The member, or no value when absent or null (never fails by itself).
    std::optional<QJsonValue> present(QStringView key) const;

    QJsonObject object_;
    bool ok_ = true;
};

// Adds `key` to `object` only when the value is present (optional members are left out).
template <typename T>
void putOptional(QJsonObject &object, const QString &key, const std::optional<T> &value) {
    if (value)
        object.insert(key, QJsonValue(*value));
}

} // namespace kalto::json
