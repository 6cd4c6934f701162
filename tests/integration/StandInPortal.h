#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

// The desktop's settings portal as a test's session bus sees it: org.freedesktop.portal.Desktop,
// on a connection of its own, answering Read for the colour scheme (other settings are unknown to
// it) and announcing changes with SettingChanged. Its answers may be held back, as a slow portal's
// are. The name is given up when it is destroyed.
class StandInPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

  public:
    static constexpr const char *service = "org.freedesktop.portal.Desktop";
    static constexpr const char *path = "/org/freedesktop/portal/desktop";
    static constexpr const char *interface = "org.freedesktop.portal.Settings";

    // `scheme`: the colour-scheme value (1 dark, 2 light, 0 no preference).
    explicit StandInPortal(uint scheme, const QString &connectionName = QStringLiteral("stand-in-portal"))
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName)), scheme(scheme) {
        registered = bus.registerObject(QString::fromLatin1(path), this, QDBusConnection::ExportAllSlots) &&
                     bus.registerService(QString::fromLatin1(service));
    }
    ~StandInPortal() override {
        // Given up before the connection goes, so that the next portal can take the name at once.
        bus.unregisterService(QString::fromLatin1(service));
        QDBusConnection::disconnectFromBus(bus.name());
    }

    // Sets the colour scheme and says so, as the portal does when the user changes it.
    bool change(uint value) {
        scheme = value;
        return announce(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), value);
    }
    bool announce(const QString &group, const QString &key, uint value) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QString::fromLatin1(path), QString::fromLatin1(interface), QStringLiteral("SettingChanged"));
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        return bus.send(signal);
    }
    // Answers the Read calls held back so far with the scheme of now.
    void answerHeld() {
        for (const QDBusMessage &call : held)
            bus.send(call.createReply(QVariant::fromValue(answer(scheme))));
        held.clear();
    }

    QDBusConnection bus;
    bool registered = false;
    uint scheme;
    bool holdAnswers = false; // a slow portal: Read calls wait for answerHeld()
    int reads = 0;
    std::vector<QDBusMessage> held;

  public Q_SLOTS:
    // As a portal that predates ReadOne answers: the value in a variant in a variant.
    QDBusVariant Read(const QString &group, const QString &key) {
        ++reads;
        if (group != u"org.freedesktop.appearance" || key != u"color-scheme") {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("no such setting"));
            return {};
        }
        if (holdAnswers) {
            setDelayedReply(true);
            held.push_back(message());
            return {};
        }
        return answer(scheme);
    }

  private:
    static QDBusVariant answer(uint value) { return QDBusVariant(QVariant::fromValue(QDBusVariant(value))); }
};
