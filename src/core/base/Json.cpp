/*
 * Parses bytes into an object or array, encodes them back only when their numbers are finite, and
 * reads the members of one object by type. In Reader, a needed getter calls its optional
 * counterpart, which looks the member up through present(). Failures collect in ok_, which no
 * getter sets back to true. A failed needed getter still returns an empty, zero or false value
 * that looks like a real one, so results count only once ok() has been tested.
 */
#include "core/base/Json.h"

#include <cmath>

namespace kalto::json {

static std::optional<QJsonDocument> parse(const QByteArray &bytes) {
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || doc.isNull())
        return std::nullopt;
    return doc;
}

std::optional<QJsonObject> parseObject(const QByteArray &bytes) {
    auto doc = parse(bytes);
    if (!doc || !doc->isObject())
        return std::nullopt;
    return doc->object();
}

std::optional<QJsonArray> parseArray(const QByteArray &bytes) {
    auto doc = parse(bytes);
    if (!doc || !doc->isArray())
        return std::nullopt;
    return doc->array();
}

// Walks nested arrays and objects recursively and stops at the first number that is not finite.
// Strings, booleans, null and empty containers pass.
bool allFinite(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::Double:
        return std::isfinite(value.toDouble());
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        for (const QJsonValue &v : array)
            if (!allFinite(v))
                return false;
        return true;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!allFinite(it.value()))
                return false;
        return true;
    }
    default:
        return true;
    }
}

std::optional<QByteArray> encode(const QJsonObject &object, QJsonDocument::JsonFormat format) {
    // The object converts to a QJsonValue here, so one check serves both overloads.
    if (!allFinite(object))
        return std::nullopt;
    return QJsonDocument(object).toJson(format);
}

std::optional<QByteArray> encode(const QJsonArray &array, QJsonDocument::JsonFormat format) {
    if (!allFinite(array))
        return std::nullopt;
    return QJsonDocument(array).toJson(format);
}

// For {"a": null}, both "a" and a key that is not there give no value; 0, false and "" are
// present.
std::optional<QJsonValue> Reader::present(QStringView key) const {
    const QJsonValue v = object_.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    return v;
}

// A wrong type has already failed the reader in optionalString(); the call here adds the absent
// case, and failing twice changes nothing.
QString Reader::string(QStringView key) {
    auto v = optionalString(key);
    if (!v)
        fail();
    return v.value_or(QString());
}

double Reader::number(QStringView key) {
    auto v = optionalNumber(key);
    if (!v)
        fail();
    return v.value_or(0.0);
}

bool Reader::boolean(QStringView key) {
    auto v = optionalBoolean(key);
    if (!v)
        fail();
    return v.value_or(false);
}

QJsonObject Reader::object(QStringView key) {
    auto v = optionalObject(key);
    if (!v)
        fail();
    return v.value_or(QJsonObject());
}

QJsonArray Reader::array(QStringView key) {
    auto v = optionalArray(key);
    if (!v)
        fail();
    return v.value_or(QJsonArray());
}

// The fallback is the start of 1970, itself a valid date.
Date Reader::date(QStringView key) {
    auto v = optionalDate(key);
    if (!v)
        fail();
    return v.value_or(Date{});
}

std::optional<QString> Reader::optionalString(QStringView key) {
    auto v = present(key);
    if (!v)
        return std::nullopt;
    if (!v->isString()) {
        fail();
        return std::nullopt;
    }
    return v->toString();
}

std::optional<double> Reader::optionalNumber(QStringView key) {
    auto v = present(key);
    if (!v)
        return std::nullopt;
    if (!v->isDouble() || !std::isfinite(v->toDouble())) {
        fail();
        return std::nullopt;
    }
    return v->toDouble();
}

// Nothing is converted: 1 or "true" marks the reader failed.
std::optional<bool> Reader::optionalBoolean(QStringView key) {
    auto v = present(key);
    if (!v)
        return std::nullopt;
    if (!v->isBool()) {
        fail();
        return std::nullopt;
    }
    return v->toBool();
}

// An empty object {} is present, unlike null.
std::optional<QJsonObject> Reader::optionalObject(QStringView key) {
    auto v = present(key);
    if (!v)
        return std::nullopt;
    if (!v->isObject()) {
        fail();
        return std::nullopt;
    }
    return v->toObject();
}

std::optional<QJsonArray> Reader::optionalArray(QStringView key) {
    auto v = present(key);
    if (!v)
        return std::nullopt;
    if (!v->isArray()) {
        fail();
        return std::nullopt;
    }
    return v->toArray();
}

// optionalNumber() has already dealt with a wrong type, so only the range is left to check:
// 8.64e15 passes, 8.65e15 marks the reader failed.
std::optional<Date> Reader::optionalDate(QStringView key) {
    auto n = optionalNumber(key);
    if (!n)
        return std::nullopt;
    Date d{*n};
    if (!d.representable()) {
        fail();
        return std::nullopt;
    }
    return d;
}

} // namespace kalto::json
