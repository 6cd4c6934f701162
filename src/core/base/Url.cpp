/*
 * Examines and joins addresses as raw text, so that case and spelling are seen as written. Only
 * webAddress() goes on to QUrl, after the raw scheme has passed.
 */
#include "core/base/Url.h"

namespace kalto::url {

bool hasScheme(QStringView raw, QStringView scheme) {
    return !scheme.isEmpty() && raw.size() > scheme.size() && raw.startsWith(scheme) &&
           raw[scheme.size()] == u':';
}

QString rawHost(QStringView raw) {
    const qsizetype colon = raw.indexOf(u':');
    if (colon <= 0 || !raw.sliced(colon).startsWith(u"://"))
        return {};
    QStringView rest = raw.sliced(colon + 3);
    qsizetype end = 0;
    // The authority is cut out first, so an "@" or ":" in the path or query cannot be mistaken for
    // part of the host.
    while (end < rest.size() && rest[end] != u'/' && rest[end] != u'?' && rest[end] != u'#')
        ++end;
    QStringView authority = rest.first(end);
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0)
        authority = authority.sliced(at + 1);
    // Must come before the port search because IPv6 literals contain colons: "[::1]:80" gives
    // "[::1]". An unclosed bracket gives an empty host.
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        return close < 0 ? QString() : authority.first(close + 1).toString();
    }
    const qsizetype port = authority.indexOf(u':');
    if (port >= 0)
        authority = authority.first(port);
    return authority.toString();
}

std::optional<QUrl> webAddress(const QString &raw) {
    if (!hasScheme(raw, u"https") && !hasScheme(raw, u"http"))
        return std::nullopt;
    const QUrl address(raw, QUrl::StrictMode);
    if (!address.isValid() || address.host().isEmpty())
        return std::nullopt;
    return address;
}

// All slashes at the joint are stripped first: "a//" and "/b" give "a/b", and two empty parts give
// "/".
QString joinPath(QStringView base, QStringView path) {
    while (base.endsWith(u'/'))
        base.chop(1);
    while (path.startsWith(u'/'))
        path = path.sliced(1);
    return base.toString() + u'/' + path.toString();
}

} // namespace kalto::url
