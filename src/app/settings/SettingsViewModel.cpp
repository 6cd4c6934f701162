/*
 * Reads and writes the settings straight through a Model held by a weak pointer, so every getter
 * has an answer for a missing Model: false, an empty list or the language in force. Setters do
 * nothing without one. Account data travels from the Model's variant list through accountRows,
 * which chooses the texts, into typed rows that accountsView turns into maps for QML.
 */
#include "app/settings/SettingsViewModel.h"

#include "app/windows/FollowModel.h"
#include "engine/model/Model.h"
#include "engine/text/Language.h"

#include <QQmlEngine>

namespace kalto {

namespace {
// An absent key and a null value both become an empty string, so the caller needs only one
// isEmpty() test for each field.
QString textOf(const QVariant &value) {
    return value.isValid() && !value.isNull() ? value.toString() : QString();
}
} // namespace

std::vector<AccountRow> accountRows(const QVariantList &accounts) {
    std::vector<AccountRow> rows;
    for (const QVariant &entry : accounts) {
        const QVariantMap account = entry.toMap();
        AccountRow row{account.value(QStringLiteral("id")).toString(), {}, {}};
        const QVariant me = account.value(QStringLiteral("me"));
        // An account whose profile is absent still gets a row, with its id, so it can be listed
        // and disconnected meanwhile.
        if (!me.isValid() || me.isNull()) {
            row.name = Language::text(QStringLiteral("connectingAccount"));
        } else {
            const QVariantMap profile = me.toMap();
            row.name = profile.value(QStringLiteral("app")).toString();
            const QString you = textOf(profile.value(QStringLiteral("you")));
            const QString email = textOf(profile.value(QStringLiteral("email")));
            // With an empty `you` and a filled `email` the detail is the e-mail. With both empty
            // it stays nullopt, which accountsView reports as hasDetail false.
            if (!you.isEmpty())
                row.detail = you;
            else if (!email.isEmpty())
                row.detail = email;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

QString addAccountKey(bool connecting) {
    return connecting ? QStringLiteral("addAccountWaiting") : QStringLiteral("addAccount");
}

SettingsViewModel::SettingsViewModel(QObject *parent) : QObject(parent) {}

QObject *SettingsViewModel::modelObject() const {
    // Null once the Model is destroyed, because the QPointer clears itself.
    return m_model.data();
}

void SettingsViewModel::setModelObject(QObject *model) {
    followModel(this, m_model, model);
}

QString SettingsViewModel::title() const {
    return Language::text(QStringLiteral("settingsTitle"));
}

bool SettingsViewModel::autoRecord() const {
    return m_model && m_model->autoRecord();
}
void SettingsViewModel::setAutoRecord(bool on) {
    if (m_model)
        m_model->setAutoRecord(on);
}
bool SettingsViewModel::recordScreen() const {
    return m_model && m_model->recordScreen();
}
void SettingsViewModel::setRecordScreen(bool on) {
    if (m_model)
        m_model->setRecordScreen(on);
}
bool SettingsViewModel::openAtLogin() const {
    return m_model && m_model->openAtLogin();
}
void SettingsViewModel::setOpenAtLogin(bool on) {
    if (m_model)
        m_model->setOpenAtLogin(on);
}
QString SettingsViewModel::language() const {
    // Without a Model the language in force is given, so the value is the one the texts are drawn
    // in.
    return m_model ? m_model->language() : Language::current();
}
void SettingsViewModel::setLanguage(const QString &code) {
    if (m_model)
        m_model->setLanguage(code);
}

std::vector<AccountRow> SettingsViewModel::accounts() const {
    return m_model ? accountRows(m_model->accountsView()) : std::vector<AccountRow>{};
}

QVariantList SettingsViewModel::accountsView() const {
    QVariantList list;
    // QML cannot read a std::optional, so the detail is split into a text and a hasDetail flag.
    for (const AccountRow &row : accounts())
        list.append(QVariantMap{{QStringLiteral("id"), row.id},
                                {QStringLiteral("name"), row.name},
                                {QStringLiteral("detail"), row.detail.value_or(QString())},
                                {QStringLiteral("hasDetail"), row.detail.has_value()}});
    return list;
}

QString SettingsViewModel::addAccountText() const {
    return Language::text(addAccountKey(m_model && m_model->connecting()));
}

// This name hides QObject::disconnect inside the class; calling that one here needs the QObject::
// prefix.
void SettingsViewModel::disconnect(const QString &accountId) {
    if (m_model)
        m_model->disconnect(accountId);
}

void SettingsViewModel::addAccount() {
    // Stays available while a sign-in waits: pressing it again starts a new one.
    if (m_model)
        m_model->connect();
}

// Must run before any QML that imports Kalto.Settings is loaded.
void registerSettingsTypes() {
    qmlRegisterType<SettingsViewModel>("Kalto.Settings", 1, 0, "SettingsViewModel");
}

} // namespace kalto
