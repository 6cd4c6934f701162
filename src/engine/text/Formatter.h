#pragma once

#include <QList>
#include <QString>
#include <QVariant>

namespace kalto::Formatter {

// Fills a printf-style text with values. Understood placeholders:
//   %@          a value's text (strings as they are, numbers in plain digits)
//   %d %i %ld %lld %u %lu %llu   an integer (a zero-padded width such as %02d is kept)
//   %%          a percent sign
//   %1$@, %2$d  the same with the value's position (1-based), so a translation may reorder values
// Placeholders without a position take the values in order. Values are inserted as text and
// never read as a format. A placeholder whose value is missing stays as written; an unknown
// placeholder is left as it is.
QString fill(const QString &format, const QList<QVariant> &values);

} // namespace kalto::Formatter
