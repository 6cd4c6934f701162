#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kalto::e2e {

// What a desktop panel does with tray icons, for end-to-end runs: it owns the session's status
// notifier watcher (so that Qt programs show their tray icon as a status notifier item, with the
// menu exported over D-Bus) and writes the items that register into <dir>/items, one bus name a line.
class PanelWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

  public:
    explicit PanelWatcher(QString dir, QObject *parent = nullptr);
    // Claims the watcher's name on the session bus; false when another panel has it.
    bool start();

    QStringList items() const { return items_; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

  public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service);
    void RegisterStatusNotifierHost(const QString &service);

  Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

  private:
    void write() const;
    QString dir_;
    QStringList items_;
};

// One entry of a tray menu as the panel reads it.
struct PanelEntry {
    int id = 0;
    QString label; // mnemonic marks removed
    bool enabled = true;
    bool separator = false;
    int depth = 0; // 0: the menu itself, 1: a submenu's entry, ...
};

// The menu of the newest item that registered with the panel in `dir`, read as a panel shows it
// (after telling the program that it is about to show); no value when there is no item or it does
// not answer.
std::optional<std::vector<PanelEntry>> readMenu(const QString &dir);
// Clicks the first enabled entry whose label starts with `prefix`; false when there is none.
bool clickMenu(const QString &dir, const QString &prefix);
// The item's tooltip title; empty when there is none.
QString trayTooltip(const QString &dir);

} // namespace kalto::e2e
