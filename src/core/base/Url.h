#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>
#include <optional>

namespace kalto::url {

// True when the raw address text starts with exactly `scheme` and ":" (case-sensitive: QUrl
// would lower-case the scheme, so "HTTPS://x" is not "https").
bool hasScheme(QStringView raw, QStringView scheme);

// The host as written in the raw address ("https://Meet.Google.com:443/x" gives "Meet.Google.com"):
// after "//", without user information and port, brackets kept for IPv6 literals. Empty when the
// text has no authority.
QString rawHost(QStringView raw);

// A web address: the raw text's scheme is exactly "http" or "https", it parses strictly and it names
// a host. Anything else (a "file:" address, upper-case schemes, relative text) gives no value.
std::optional<QUrl> webAddress(const QString &raw);

// Joins a base address or path and a path with exactly one "/" between them.
QString joinPath(QStringView base, QStringView path);

} // namespace kalto::url
