/*
 * Finds the interface texts by key. A lookup takes the language from current() unless a code is
 * given, bundle() picks that language's table, and the table returns the text or the key itself,
 * which Formatter then fills when there are values. Tables come from JSON resources through one
 * shared cache, so a resource is parsed at most once. Pattern keys skip the language and go to the
 * main table.
 */
#include "engine/text/Language.h"

#include "engine/system/Settings.h"
#include "engine/text/Formatter.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <mutex>

namespace kalto::Language {

namespace {

const QString english = QStringLiteral("en");

// Reads one table from the resources; no value when the resource is missing or is not a JSON
// object. Members whose value is not a text are left out.
std::optional<Table> readTable(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    std::map<QString, QString> texts;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString())
            texts.emplace(it.key(), it.value().toString());
    }
    return Table(std::move(texts));
}

// Tables are read once and kept for the life of the process: the resources never change.
struct Tables {
    // Guards the map alone. The pointers handed out stay good after it is released, because
    // entries are never removed or replaced and each table has its own allocation.
    std::mutex lock;
    std::map<QString, std::unique_ptr<Table>> byPath;

    const Table *get(const QString &path) {
        std::lock_guard guard(lock);
        auto it = byPath.find(path);
        if (it == byPath.end()) {
            auto table = readTable(path);
            // A table that cannot be read is kept as null, so later lookups fall back at once
            // without trying the resource again.
            it = byPath.emplace(path, table ? std::make_unique<Table>(std::move(*table)) : nullptr).first;
        }
        return it->second.get();
    }

    static Tables &shared() {
        // Never deleted, so references to tables hold even while static objects are being
        // destroyed.
        static Tables *tables = new Tables;
        return *tables;
    }
};

// The language of one locale name as the environment gives it ("fr_CA.UTF-8@euro" -> "fr"), if
// supported.
std::optional<QString> supportedLanguageOf(const QString &locale) {
    // Stops at the first character that is no letter: "fr_CA" gives "fr", while "C.UTF-8" gives
    // "c", which is not supported. An empty name gives an empty code and fails the same way.
    qsizetype end = 0;
    while (end < locale.size() && locale.at(end).isLetter())
        ++end;
    const QString language = locale.left(end).toLower();
    if (supported(language))
        return language;
    return std::nullopt;
}

} // namespace

QStringList codes() {
    return {QStringLiteral("en"), QStringLiteral("fr")};
}

// Must agree with codes(): a new language goes into both and needs its own table in the resources.
bool supported(const QString &code) {
    return code == QLatin1String("en") || code == QLatin1String("fr");
}

std::optional<QString> systemLanguage() {
    QStringList entries = qEnvironmentVariable("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        entries.append(qEnvironmentVariable(name));
    // An entry that is not supported does not end the search: with LC_ALL as "de_DE" and LANG as
    // "fr_FR" the result is "fr".
    for (const QString &entry : entries) {
        if (auto language = supportedLanguageOf(entry))
            return language;
    }
    return std::nullopt;
}

QString current() {
    // A stored code that is not supported counts as none, and the system's languages decide.
    if (const auto stored = Settings::app().language(); stored && supported(*stored))
        return *stored;
    return systemLanguage().value_or(english);
}

std::optional<QString> Table::find(const QString &key) const {
    const auto it = m_texts.find(key);
    if (it == m_texts.end())
        return std::nullopt;
    return it->second;
}

QString Table::text(const QString &key) const {
    return find(key).value_or(key);
}

// A missing key serves as its own format: "meetingIn %@" with 5 gives "meetingIn 5".
QString Table::format(const QString &key, const QList<QVariant> &values) const {
    return Formatter::fill(text(key), values);
}

// The keys come in the map's sorted order, not in that of the JSON text.
QStringList Table::keys() const {
    QStringList out;
    out.reserve(count());
    for (const auto &[key, text] : m_texts)
        out.append(key);
    return out;
}

const Table &mainTable() {
    // Stands in when the main table cannot be read; every key then shows as itself.
    static const Table empty;
    const Table *table = Tables::shared().get(QStringLiteral(":/strings/main.json"));
    return table ? *table : empty;
}

const Table &bundle(const QString &code) {
    const QString language = supported(code) ? code : english;
    const Table *table = Tables::shared().get(QStringLiteral(":/strings/%1.json").arg(language));
    return table ? *table : mainTable();
}

QString text(const QString &key) {
    return text(key, current());
}

QString text(const QString &key, const QString &code) {
    return bundle(code).text(key);
}

QString format(const QString &key, const QList<QVariant> &values) {
    return format(key, values, current());
}

QString format(const QString &key, const QList<QVariant> &values, const QString &code) {
    return bundle(code).format(key, values);
}

QString pattern(const QString &key, const QList<QVariant> &values) {
    return mainTable().format(key, values);
}

} // namespace kalto::Language
