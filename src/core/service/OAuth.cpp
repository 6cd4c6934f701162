/*
 * Builds what an OAuth 2 sign-in sends and reads what comes back. The endpoints from discovery()
 * and the id from clientId() go into authorizeURL() with a challenge and a state; code() then
 * takes the code from the redirect, form() encodes a request body and tokens() reads the reply.
 * Nothing is remembered between calls, so the caller must keep the verifier and the state until
 * the redirect arrives. The readers answer malformed input with no value.
 */
#include "core/service/OAuth.h"

#include "core/base/Json.h"
#include "core/base/Url.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <sys/random.h>

namespace kalto {

namespace {

// Seconds from 1970-01-01 to 2001-01-01, the epoch of the account record's dates.
constexpr double referenceEpochSeconds = 978307200.0;

// An endpoint address: a string that parses, with the scheme exactly "https" or "http".
std::optional<QUrl> endpoint(const QJsonValue &value) {
    if (!value.isString())
        return std::nullopt;
    return url::webAddress(value.toString());
}

constexpr char hexDigits[] = "0123456789ABCDEF";

// Encodes every byte it is given; the callers decide what stays plain. "é" is the bytes C3 A9 and
// becomes "%C3%A9".
void percentEncodeTo(QByteArray &out, const QByteArray &utf8) {
    for (char c : utf8) {
        // Where char is signed, a byte such as 0xC3 is negative and would index before the start
        // of hexDigits.
        const auto byte = static_cast<unsigned char>(c);
        out += '%';
        out += hexDigits[byte >> 4];
        out += hexDigits[byte & 0xF];
    }
}

// Query components: what a query allows stays (":", "/", "?", "@" and the sub-delimiters that
// carry no meaning in a query); "&", "=", "+", ";", "#", "%", blanks and everything else is encoded.
QByteArray queryComponent(const QString &text) {
    static const QByteArray keep = QByteArrayLiteral("-._~:/?@!$'()*,");
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // The test goes byte by byte, and every byte of a non-ASCII character is 0x80 or above, so
        // "é" is encoded here although formComponent() keeps it.
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || (byte < 0x80 && keep.contains(c));
        if (plain)
            out += c;
        else
            percentEncodeTo(out, QByteArray(1, c));
    }
    return out;
}

// Goes by code point, not by UTF-16 unit, so a letter stored as a surrogate pair is classified
// whole. "a b+é" gives "a%20b%2Bé", with the "é" as raw UTF-8.
QByteArray formComponent(const QString &text) {
    QByteArray out;
    const QList<uint> points = text.toUcs4();
    for (uint point : points) {
        const auto ch = static_cast<char32_t>(point);
        const bool unreserved = ch == U'-' || ch == U'.' || ch == U'_' || ch == U'~';
        const QString one = QString::fromUcs4(&ch, 1);
        if (unreserved || QChar::isLetterOrNumber(ch) || QChar::isMark(ch))
            out += one.toUtf8();
        else
            percentEncodeTo(out, one.toUtf8());
    }
    return out;
}

// The raw query items of an address: name and optional value, percent-decoded, in order.
std::vector<std::pair<QString, std::optional<QString>>> queryItems(const QUrl &address) {
    std::vector<std::pair<QString, std::optional<QString>>> items;
    if (!address.hasQuery())
        return items;
    // Split while still encoded and decoded afterwards, so a "%26" inside a value does not end the
    // item. A "+" stays a plus sign.
    const QByteArray query = address.query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray &part : query.split('&')) {
        // Only the first "=" separates: "a=b=c" is "a" with "b=c". "a=" has an empty value, while
        // "a" alone has none.
        const qsizetype eq = part.indexOf('=');
        if (eq < 0)
            items.emplace_back(QUrl::fromPercentEncoding(part), std::nullopt);
        else
            items.emplace_back(QUrl::fromPercentEncoding(part.first(eq)),
                               QUrl::fromPercentEncoding(part.sliced(eq + 1)));
    }
    return items;
}

// The outer optional is empty when no item has the name, the inner one when the item has no "=".
// Of items with the same name the first counts.
std::optional<std::optional<QString>>
firstItem(const std::vector<std::pair<QString, std::optional<QString>>> &items, QStringView name) {
    for (const auto &[itemName, value] : items)
        if (itemName == name)
            return value;
    return std::nullopt;
}

// getrandom() may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
// from what is already filled. A size of 0 succeeds at once.
bool fillRandom(char *data, size_t size) {
    size_t filled = 0;
    while (filled < size) {
        const ssize_t got = getrandom(data + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        filled += static_cast<size_t>(got);
    }
    if (filled == size)
        return true;
    // Kernels without getrandom(2): the same source through its device.
    QFile device(QStringLiteral("/dev/urandom"));
    // Unbuffered, so that no more is drawn from the device than is asked for.
    if (!device.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    // Starts again from the first byte, overwriting what the loop had filled; a short read counts
    // as failure.
    return device.read(data, static_cast<qint64>(size)) == static_cast<qint64>(size);
}

} // namespace

QJsonObject Tokens::json() const {
    // A Unix time of 978310800 is stored as 3600; fromJson() adds the same offset back.
    return QJsonObject{{QStringLiteral("accessToken"), accessToken},
                       {QStringLiteral("refreshToken"), refreshToken},
                       {QStringLiteral("expiresAt"), expiresAt.seconds() - referenceEpochSeconds}};
}

std::optional<Tokens> Tokens::fromJson(const QJsonObject &object) {
    json::Reader r(object);
    Tokens tokens;
    tokens.accessToken = r.string(u"accessToken");
    tokens.refreshToken = r.string(u"refreshToken");
    const double expires = r.number(u"expiresAt");
    if (!r.ok())
        return std::nullopt;
    tokens.expiresAt = Date::fromSeconds(expires + referenceEpochSeconds);
    // A stored number can be finite and still lie outside the dates that Date can hold.
    if (!tokens.expiresAt.representable())
        return std::nullopt;
    return tokens;
}

namespace OAuth {

std::optional<Discovery> discovery(const QByteArray &document) {
    const auto object = json::parseObject(document);
    if (!object)
        return std::nullopt;
    const auto authorize = endpoint(object->value(u"authorization_endpoint"));
    const auto token = endpoint(object->value(u"token_endpoint"));
    const auto registration = endpoint(object->value(u"registration_endpoint"));
    // One missing or unusable endpoint rejects the whole document.
    if (!authorize || !token || !registration)
        return std::nullopt;
    return Discovery{*authorize, *token, *registration};
}

std::optional<QString> clientId(const QByteArray &reply) {
    const auto object = json::parseObject(reply);
    if (!object)
        return std::nullopt;
    const QJsonValue id = object->value(u"client_id");
    if (!id.isString() || id.toString().isEmpty())
        return std::nullopt;
    return id.toString();
}

std::optional<Tokens> tokens(const QByteArray &reply, Date now,
                             const std::optional<QString> &previousRefreshToken) {
    const auto object = json::parseObject(reply);
    if (!object)
        return std::nullopt;
    const QJsonValue access = object->value(u"access_token");
    const QJsonValue refresh = object->value(u"refresh_token");
    const QJsonValue expiresIn = object->value(u"expires_in");
    // The lifetime must be a JSON number: "3600" in quotes is refused.
    if (!access.isString() || !expiresIn.isDouble())
        return std::nullopt;
    std::optional<QString> refreshToken;
    // Only an absent or null refresh token falls back to the previous one. One of another type,
    // such as a number, rejects the reply even when a previous token was passed.
    if (refresh.isString())
        refreshToken = refresh.toString();
    else if (refresh.isUndefined() || refresh.isNull())
        refreshToken = previousRefreshToken; // a refresh reply may keep the refresh token in use
    if (!refreshToken)
        return std::nullopt;
    // 3600 gives 3540 seconds. 45 would give -15 and is raised to 0, so the tokens count as
    // expired from now on.
    const double lifetime = std::max(expiresIn.toDouble() - 60.0, 0.0);
    const Date expiresAt = now.addingSeconds(lifetime);
    // A lifetime so long that the date cannot be stored is not a usable reply.
    if (!expiresAt.representable())
        return std::nullopt;
    return Tokens{access.toString(), *refreshToken, expiresAt};
}

// Other failures, such as 500, give false because they do not show that the refresh token itself
// was turned down.
bool refusedRefresh(int status) {
    return status == 400 || status == 401;
}

QUrl authorizeURL(const Discovery &discovery, const QString &clientId, const QString &redirectUri,
                  const QString &challenge, const QString &state) {
    const std::pair<const char *, QString> items[] = {
        {"response_type", QStringLiteral("code")},
        {"client_id", clientId},
        {"redirect_uri", redirectUri},
        {"code_challenge", challenge},
        {"code_challenge_method", QStringLiteral("S256")},
        {"state", state},
    };
    QByteArray query;
    for (const auto &[name, value] : items) {
        if (!query.isEmpty())
            query += '&';
        query += queryComponent(QString::fromLatin1(name)) + '=' + queryComponent(value);
    }
    QUrl address = discovery.authorize;
    // The query is already encoded and pure ASCII, so it is set as it stands: a state "a&b"
    // travels as "a%26b" and cannot start another item.
    address.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return address;
}

std::optional<QString> code(const QUrl &redirect, const QString &state) {
    const auto items = queryItems(redirect);
    const auto sent = firstItem(items, u"state");
    // The state is settled before the code is looked at. The first two tests cover an absent item
    // and one without "=", and must precede the double dereference.
    if (!sent || !*sent || **sent != state)
        return std::nullopt;
    const auto found = firstItem(items, u"code");
    if (!found || !*found)
        return std::nullopt;
    return **found;
}

QString base64Url(const QByteArray &bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A count of 0 or less gives an empty string. The buffer starts uninitialised, so when filling it
// fails nothing of it is returned, and the caller has to test for the empty result.
QString randomToken(int bytes) {
    QByteArray data(std::max(bytes, 0), Qt::Uninitialized);
    if (!fillRandom(data.data(), static_cast<size_t>(data.size())))
        return QString();
    return base64Url(data);
}

QString challenge(const QString &verifier) {
    // The hash covers the verifier's text, not the random bytes it encodes. The raw 32-byte digest
    // is encoded, not its hex form, which gives 43 characters.
    return base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
}

QByteArray form(const std::vector<std::pair<QString, QString>> &pairs) {
    QByteArray body;
    for (const auto &[name, value] : pairs) {
        // Even an empty name and value add "=", so the body is empty only before the first pair.
        if (!body.isEmpty())
            body += '&';
        body += formComponent(name) + '=' + formComponent(value);
    }
    return body;
}

} // namespace OAuth

} // namespace kalto
