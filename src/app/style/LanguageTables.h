#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace kalto {

// The string tables for QML. Views use the singleton `L` (qml/L.qml): L.t("key"), L.f("key",
// [values]), L.p("pattern", [values]), L.k("key"). Those read `L.language`, so every binding that
// shows a text is evaluated again when the in-app language changes.
class LanguageTables : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString current READ current NOTIFY currentChanged)
    Q_PROPERTY(QStringList codes READ codes CONSTANT)

  public:
    explicit LanguageTables(QObject *parent = nullptr);
    QString current() const { return m_current; }
    QStringList codes() const;

    Q_INVOKABLE QString text(const QString &key, const QString &code) const;
    Q_INVOKABLE QString format(const QString &key, const QVariantList &values, const QString &code) const;
    Q_INVOKABLE QString pattern(const QString &key, const QVariantList &values) const;

    // Reads the language in force again, in every engine (the shell calls it when the model's
    // language changes).
    static void languageChanged();

  Q_SIGNALS:
    void currentChanged();

  private:
    void refresh();
    QString m_current;
};

} // namespace kalto
