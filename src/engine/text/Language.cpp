// Stand-in until the string tables land: every lookup gives its key.
#include "engine/text/Language.h"

namespace kalto::Language {

QStringList codes() { return {QStringLiteral("en"), QStringLiteral("fr")}; }
bool supported(const QString &code) { return codes().contains(code); }
QString current() { return QStringLiteral("en"); }
std::optional<QString> systemLanguage() { return std::nullopt; }
QString text(const QString &key) { return key; }
QString text(const QString &key, const QString &) { return key; }

} // namespace kalto::Language
