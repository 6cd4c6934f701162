#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <map>
#include <optional>

namespace kalto::Language {

// The app's interface language, chosen inside the app ("en" or "fr"), and its string tables.
//
// Tables are Qt resources compiled into the engine: ":/strings/en.json" and ":/strings/fr.json"
// (resources/strings/ in the source tree), each a JSON object of key -> text. A key is the text's
// identifier; a text that takes values carries printf-style placeholders in its key
// ("meetingIn %@"), filled by format() (see Formatter.h for the placeholders).
// A key missing from a table shows as the key itself (filled, when values are given).
//
// Besides the two language tables there is the main table ":/strings/main.json", holding the
// pattern keys that only join values with fixed separators ("%@ · %@ (%@)", "%@ · %@", "%@ – %@",
// "%lld"). pattern() looks those up there; without an entry the key itself is the pattern.
//
// Lookups in code must be written so the key check (tests/unit/engine/language_keys_test.cpp)
// finds them: a string literal as the first argument of one of
//   C++: Language::text("key"), Language::format("key", {...}), Language::pattern("key", {...}),
//        Language::key("key")   (a key held as data and looked up later, e.g. by a view)
//   QML: L.t("key"), L.f("key", [values]), L.p("key", [values]), L.k("key")
// where `L` is the object the shell exposes to QML, with invokables t/f/p/k doing the same as
// text/format/pattern/key here. Keys built at run time ("error." + a SaveError name) are listed in
// that test by hand.
//
// Main thread only (current() reads the app's settings store).

// The supported codes, in this order: "en", "fr".
QStringList codes();
bool supported(const QString &code);

// The language in force, evaluated at every call:
// 1. the stored "language" setting when it is a supported code;
// 2. else the first supported language among the system's UI languages: the entries of LANGUAGE
//    (a colon-separated list), then LC_ALL, LC_MESSAGES and LANG ("fr_CA.UTF-8" counts as "fr");
// 3. else "en".
QString current();
// Step 2 alone: the system's first supported UI language, if any.
std::optional<QString> systemLanguage();

// One string table: key -> text.
class Table {
  public:
    Table() = default;
    explicit Table(std::map<QString, QString> texts) : m_texts(std::move(texts)) {}

    // The text for `key`, if the table has one.
    std::optional<QString> find(const QString &key) const;
    // The text for `key`, else the key itself.
    QString text(const QString &key) const;
    // The text for `key` (else the key) filled with `values`.
    QString format(const QString &key, const QList<QVariant> &values) const;

    QStringList keys() const;
    int count() const { return static_cast<int>(m_texts.size()); }

  private:
    std::map<QString, QString> m_texts;
};

// The table of a language: an unsupported code gives the English table; a table that is missing
// from the resources gives the main table.
const Table &bundle(const QString &code);
// The main table of pattern keys.
const Table &mainTable();

// Localised lookup in the current language (or the given one); a missing key gives the key.
QString text(const QString &key);
QString text(const QString &key, const QString &code);
// Localised lookup filled with `values` (printf-style; see Formatter.h).
QString format(const QString &key, const QList<QVariant> &values);
QString format(const QString &key, const QList<QVariant> &values, const QString &code);
// A pattern key from the main table, filled with `values`; without an entry the key is the pattern.
QString pattern(const QString &key, const QList<QVariant> &values);

// Marks a key held as data (a view model handing a key to a view); returns it unchanged.
constexpr const char *key(const char *k) {
    return k;
}

} // namespace kalto::Language
