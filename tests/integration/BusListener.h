#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

#include <vector>

// Another process's view of the session bus: a connection of its own that records the signals of
// one interface and the given members.
class BusListener : public QObject {
    Q_OBJECT
  public:
    BusListener(const QString &connectionName, const QString &interface, const QStringList &members)
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)) {
        for (const QString &member : members)
            connected =
                bus.connect(QString(), QString(), interface, member, this, SLOT(heard(QDBusMessage))) &&
                connected;
    }
    ~BusListener() override { QDBusConnection::disconnectFromBus(bus.name()); }

    QDBusConnection bus;
    bool connected = true;
    std::vector<QDBusMessage> messages;

  public Q_SLOTS:
    void heard(const QDBusMessage &message) { messages.push_back(message); }
};
