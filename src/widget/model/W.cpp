#include "widget/model/W.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <map>

namespace kalto::widget {

namespace {

using Table = std::map<QString, QString>;

Table load(const QString &code) {
    Table table;
    QFile file(QStringLiteral(":/widget/strings/%1.json").arg(code));
    if (!file.open(QIODevice::ReadOnly))
        return table;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().isString())
            table.emplace(it.key(), it.value().toString());
    return table;
}

const Table &table(const QString &code) {
    static const Table en = load(QStringLiteral("en"));
    static const Table fr = load(QStringLiteral("fr"));
    return code == u"fr" ? fr : en;
}

QString valueText(const QVariant &value, bool integer) {
    if (integer && value.canConvert<qlonglong>()) {
        bool ok = false;
        const qlonglong n = value.toLongLong(&ok);
        if (ok)
            return QString::number(n);
    }
    return value.toString();
}

} // namespace

QString tableFor(const std::optional<QString> &language, const std::optional<QString> &preferred) {
    if (language && (*language == u"en" || *language == u"fr"))
        return *language;
    return preferred && *preferred == u"fr" ? QStringLiteral("fr") : QStringLiteral("en");
}

std::optional<QString> preferredLocalisation(const QStringList &uiLanguages) {
    for (const QString &entry : uiLanguages) {
        const QString primary = entry.section(QRegularExpression(QStringLiteral("[-_.@]")), 0, 0).toLower();
        if (primary == u"en" || primary == u"fr")
            return primary;
    }
    return std::nullopt;
}

std::optional<QString> preferredLocalisation() {
    return preferredLocalisation(systemUiLanguages());
}

QStringList systemUiLanguages() {
    QStringList languages = qEnvironmentVariable("LANGUAGE").split(u':', Qt::SkipEmptyParts);
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            languages.append(value);
    }
    return languages;
}

QString W(QStringView key, const std::optional<QString> &language) {
    const Table &texts = table(tableFor(language, preferredLocalisation()));
    const auto found = texts.find(key.toString());
    return found == texts.end() ? key.toString() : found->second;
}

QString W(QStringView key, const QList<QVariant> &values, const std::optional<QString> &language) {
    return fillText(W(key, language), values);
}

QStringList tableKeys(const QString &code) {
    QStringList keys;
    for (const auto &[key, text] : table(code))
        keys.append(key);
    return keys;
}

QString fillText(const QString &format, const QList<QVariant> &values) {
    static const QRegularExpression placeholder(
        QStringLiteral(R"(%%|%(?:([1-9][0-9]{0,2})\$)?(@|d|i|ld|lld))"));
    QString out;
    qsizetype from = 0;
    qsizetype next = 0;
    auto it = placeholder.globalMatch(format);
    while (it.hasNext()) {
        const auto match = it.next();
        out.append(QStringView(format).mid(from, match.capturedStart() - from));
        from = match.capturedEnd();
        if (match.captured() == u"%%") {
            out.append(u'%');
            continue;
        }
        const qsizetype index = match.hasCaptured(1) ? match.captured(1).toInt() - 1 : next++;
        if (index < 0 || index >= values.size())
            out.append(match.captured());
        else
            out.append(valueText(values.at(index), match.captured(2) != u"@"));
    }
    out.append(QStringView(format).mid(from));
    return out;
}

} // namespace kalto::widget
