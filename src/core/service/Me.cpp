/*
 * Turns the service's profile reply, or its stored copy, into a Me, and builds meeting page
 * addresses from it. Both readers pass the addresses and the locale through the same helpers, and
 * json() writes the form that fromJson() takes back. In a fresh reply only the app is essential:
 * an optional field of the wrong type is left empty and the rest is kept.
 */
#include "core/service/Me.h"

#include "core/base/Json.h"
#include "core/base/Url.h"

namespace kalto {

namespace {

// An address kept only when its text parses and its scheme is exactly "https".
std::optional<QUrl> httpsAddress(const QJsonValue &value) {
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (!url::hasScheme(text, u"https"))
        return std::nullopt;
    QUrl address(text, QUrl::StrictMode);
    // Text such as "https:/x" can parse without naming a host, so validity alone is not enough.
    if (!address.isValid() || address.host().isEmpty())
        return std::nullopt;
    return address;
}

std::optional<QString> stringMember(const QJsonObject &object, QStringView key) {
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

QString localeOf(const QJsonValue &value) {
    // The match is exact: "FR", "fr-CA" and a value that is not a string all give "en".
    return value.isString() && value.toString() == u"fr" ? QStringLiteral("fr") : QStringLiteral("en");
}

} // namespace

std::optional<Me> Me::of(const QByteArray &body) {
    const auto object = json::parseObject(body);
    if (!object)
        return std::nullopt;
    const auto app = stringMember(*object, u"app");
    if (!app)
        return std::nullopt;
    Me me;
    me.app = *app;
    me.you = stringMember(*object, u"you");
    me.email = stringMember(*object, u"email");
    me.image = httpsAddress(object->value(u"image"));
    me.meetingsUrl = httpsAddress(object->value(u"meetingsUrl"));
    me.locale = localeOf(object->value(u"locale"));
    return me;
}

std::optional<QUrl> Me::meetingURL(const QString &meetingId) const {
    if (!meetingsUrl)
        return std::nullopt;
    QUrl page = *meetingsUrl;
    // The id is one path component: a "/" inside it is encoded, never a separator.
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(meetingId));
    // The path is taken and set in encoded form, so escapes already in it survive: path "/m" and
    // id "a/b" give "/m/a%2Fb". A query on the meetings address stays.
    QString path = page.path(QUrl::FullyEncoded);
    if (!path.endsWith(u'/'))
        path += u'/';
    page.setPath(path + segment, QUrl::TolerantMode);
    return page;
}

QJsonObject Me::json() const {
    QJsonObject object{{QStringLiteral("app"), app}, {QStringLiteral("locale"), locale}};
    json::putOptional(object, QStringLiteral("you"), you);
    json::putOptional(object, QStringLiteral("email"), email);
    if (image)
        object.insert(QStringLiteral("image"), image->toString(QUrl::FullyEncoded));
    if (meetingsUrl)
        object.insert(QStringLiteral("meetingsUrl"), meetingsUrl->toString(QUrl::FullyEncoded));
    return object;
}

std::optional<Me> Me::fromJson(const QJsonObject &object) {
    json::Reader r(object);
    Me me;
    me.app = r.string(u"app");
    const QString locale = r.string(u"locale");
    me.you = r.optionalString(u"you");
    me.email = r.optionalString(u"email");
    const auto image = r.optionalString(u"image");
    const auto meetings = r.optionalString(u"meetingsUrl");
    // Tested once after the reads, so a failed one discards the half-filled profile.
    if (!r.ok())
        return std::nullopt;
    // The same invariants as a fresh profile: only "https" addresses, only "fr" or "en".
    me.locale = localeOf(locale);
    // An address that fails the test empties only its field.
    if (image)
        me.image = httpsAddress(*image);
    if (meetings)
        me.meetingsUrl = httpsAddress(*meetings);
    return me;
}

} // namespace kalto
