#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>

#include <optional>

namespace kalto::widget {

// The widget's own localiser. The widget has its own string tables ("en" and "fr", compiled in as
// ":/widget/strings/<code>.json"), separate from the app's: it reads nothing of the app but the
// snapshot file.
//
// Lookups are written with a u"..." literal as the key so the key check (tests/unit/widget/
// texts_test.cpp) finds them; keys picked from a list at run time are listed in that test.

// The text of `key` in the table of the language chosen for `language`; a key the table lacks
// shows as itself.
QString W(QStringView key, const std::optional<QString> &language = std::nullopt);
// The same, filled with `values` (placeholders %@, %d, %lld, %%, and positional %1$@).
QString W(QStringView key, const QList<QVariant> &values,
          const std::optional<QString> &language = std::nullopt);

// The table used for `language`: the language itself when it is "en" or "fr"; otherwise "fr" when
// the preferred localisation is exactly "fr", and "en" in every other case (a regional variant such
// as "fr-CA", another language, or none).
QString tableFor(const std::optional<QString> &language, const std::optional<QString> &preferred);

// The widget's preferred localisation among its tables: the first of the system's UI languages
// whose primary subtag is "en" or "fr" (so "fr-CA" counts as "fr"); none when no entry matches.
std::optional<QString> preferredLocalisation(const QStringList &uiLanguages);
// The same for the user's UI languages as they are now (systemUiLanguages()).
std::optional<QString> preferredLocalisation();
// The user's UI languages, most wanted first: the entries of LANGUAGE (colon-separated), then
// LC_ALL, LC_MESSAGES and LANG. Read at every call (Qt keeps the first answer for the process).
QStringList systemUiLanguages();

// The keys of a table (for the key check).
QStringList tableKeys(const QString &code);

// Fills a printf-style text: %@ (a value's text), %d / %lld (an integer), %% and the positional
// forms %1$@ / %2$d. Values are inserted as text, never read as a format; a placeholder without a
// value stays as written.
QString fillText(const QString &format, const QList<QVariant> &values);

} // namespace kalto::widget
