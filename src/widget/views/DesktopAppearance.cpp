/*
 * Asks the settings portal over D-Bus for the preferred colour scheme and follows its change
 * signals. The reply and the signals pass through the same conversion and end in one setter, which
 * notifies only when the appearance differs. Nothing arrives before start() has been called.
 */
#include "widget/views/DesktopAppearance.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace kalto::widget {

Appearance appearanceOfColorScheme(const QVariant &value) {
    QVariant v = value;
    // At most two layers come off; a value wrapped deeper is still a variant afterwards and counts
    // as light.
    for (int wrapped = 0; wrapped < 2 && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++wrapped)
        v = v.value<QDBusVariant>().variant();
    // The type is checked as well because toUInt() would also convert a text "1".
    if (v.metaType() == QMetaType::fromType<uint>() && v.toUInt() == 1)
        return Appearance::dark;
    return Appearance::light;
}

DesktopAppearance::DesktopAppearance(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)) {}

bool DesktopAppearance::start() {
    if (!m_bus.isConnected())
        return false;
    // Given the portal's name, the bus connection passes on only the signals its owner sends.
    m_bus.connect(QLatin1String(service), QLatin1String(path), QLatin1String(interface),
                  QStringLiteral("SettingChanged"), this, SLOT(settingChanged(QDBusMessage)));
    // Asked only after subscribing, so a change made between the two steps is not missed.
    QDBusMessage read = QDBusMessage::createMethodCall(QLatin1String(service), QLatin1String(path),
                                                       QLatin1String(interface), QStringLiteral("Read"));
    read << QString::fromLatin1(settingsNamespace) << QString::fromLatin1(key);
    // The widget shows meanwhile; no answer (no portal, an error, a time-out) leaves it light.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read), this);
    // This object is the watcher's parent and the connection's context, so an answer that comes
    // after its destruction calls nothing.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answer) {
        const QDBusMessage reply = answer->reply();
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            take(appearanceOfColorScheme(reply.arguments().constFirst()));
        answer->deleteLater();
    });
    return true;
}

void DesktopAppearance::settingChanged(const QDBusMessage &message) {
    // (namespace, key, value); the value in its variant.
    const QVariantList arguments = message.arguments();
    // The count is checked first, since at() needs a valid index.
    if (arguments.size() == 3 && arguments.at(0).toString() == QLatin1String(settingsNamespace) &&
        arguments.at(1).toString() == QLatin1String(key))
        take(appearanceOfColorScheme(arguments.at(2)));
}

void DesktopAppearance::take(Appearance appearance) {
    if (appearance == m_appearance)
        return;
    // Stored before the signal, so a slot that reads appearance() gets the new value.
    m_appearance = appearance;
    Q_EMIT changed();
}

} // namespace kalto::widget
