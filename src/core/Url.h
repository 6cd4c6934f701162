#pragma once

#include <QString>
#include <QStringView>

namespace kalto::url {

// True when the raw address text starts with exactly `scheme` and ":" (case-sensitive: QUrl
// would lower-case the scheme, so "HTTPS://x" is not "https").
bool hasScheme(QStringView raw, QStringView scheme);

// The host as written in the raw address ("https://Meet.Google.com:443/x" gives "Meet.Google.com"):
// after "//", without user information and port, brackets kept for IPv6 literals. Empty when the
// text has no authority.
QString rawHost(QStringView raw);

// Joins a base address or path and a path with exactly one "/" between them.
QString joinPath(QStringView base, QStringView path);

} // namespace kalto::url
