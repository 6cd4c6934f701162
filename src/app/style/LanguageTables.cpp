/*
 * Gives QML the string tables and tells it when the language changes. languageChanged() emits one
 * process-wide signal, each LanguageTables object hears it in refresh(), and currentChanged() goes
 * out only if the code differs from the one it last held.
 */
#include "app/style/LanguageTables.h"

#include "engine/text/Language.h"

namespace kalto {

namespace {
// Carries a language change to every LanguageTables, whatever engine made it.
class LanguageSignal : public QObject {
    Q_OBJECT
  public:
    // One object shared by all engines, since each engine makes its own LanguageTables singleton.
    static LanguageSignal &instance() {
        static LanguageSignal signal;
        return signal;
    }
  Q_SIGNALS:
    void changed();
};
} // namespace

LanguageTables::LanguageTables(QObject *parent) : QObject(parent), m_current(Language::current()) {
    connect(&LanguageSignal::instance(), &LanguageSignal::changed, this, &LanguageTables::refresh);
}

void LanguageTables::languageChanged() {
    Q_EMIT LanguageSignal::instance().changed();
}

void LanguageTables::refresh() {
    const QString now = Language::current();
    if (now == m_current)
        return;
    // Stored before the signal, so bindings that re-read `current` get the new code.
    m_current = now;
    Q_EMIT currentChanged();
}

QStringList LanguageTables::codes() const {
    return Language::codes();
}

QString LanguageTables::text(const QString &key, const QString &code) const {
    return Language::text(key, code);
}

QString LanguageTables::format(const QString &key, const QVariantList &values, const QString &code) const {
    return Language::format(key, values, code);
}

QString LanguageTables::pattern(const QString &key, const QVariantList &values) const {
    return Language::pattern(key, values);
}

} // namespace kalto

#include "LanguageTables.moc"
