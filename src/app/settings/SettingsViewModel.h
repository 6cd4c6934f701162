#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <optional>
#include <vector>

namespace kalto {

class Model;

// One account row of the settings window.
struct AccountRow {
    QString id;
    QString name;                  // the profile's app name, else the "connectingAccount" text
    std::optional<QString> detail; // the display name, else the e-mail, only with a profile
    bool operator==(const AccountRow &) const = default;
};

// The rows for `accounts` (the Model's accounts view: id and me), texts in the current language.
std::vector<AccountRow> accountRows(const QVariantList &accounts);
// "addAccountWaiting" while a sign-in waits, else "addAccount".
QString addAccountKey(bool connecting);

// What the settings window shows and does, read from the Model and written back to it. It keeps
// nothing of its own: every property is re-read when the Model announces a change.
class SettingsViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *model READ modelObject WRITE setModelObject NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool autoRecord READ autoRecord WRITE setAutoRecord NOTIFY changed)
    Q_PROPERTY(bool recordScreen READ recordScreen WRITE setRecordScreen NOTIFY changed)
    Q_PROPERTY(bool openAtLogin READ openAtLogin WRITE setOpenAtLogin NOTIFY changed)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY changed)
    Q_PROPERTY(QVariantList accounts READ accountsView NOTIFY changed)
    Q_PROPERTY(QString addAccountText READ addAccountText NOTIFY changed)

  public:
    explicit SettingsViewModel(QObject *parent = nullptr);

    QObject *modelObject() const;
    void setModelObject(QObject *model);

    QString title() const;
    bool autoRecord() const;
    void setAutoRecord(bool on);
    bool recordScreen() const;
    void setRecordScreen(bool on);
    bool openAtLogin() const;
    void setOpenAtLogin(bool on);
    QString language() const;
    void setLanguage(const QString &code);
    std::vector<AccountRow> accounts() const;
    QVariantList accountsView() const;
    QString addAccountText() const;

    Q_INVOKABLE void disconnect(const QString &accountId);
    Q_INVOKABLE void addAccount();

  Q_SIGNALS:
    void changed();

  private:
    QPointer<Model> m_model;
};

// Makes SettingsViewModel known to QML as "import Kalto.Settings".
void registerSettingsTypes();

} // namespace kalto
