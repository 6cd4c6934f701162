#pragma once

#include "widget/model/WidgetColors.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariant>

namespace kalto::widget {

// The appearance a value of the desktop's colour-scheme setting asks for: dark for 1, light for
// anything else (2, 0 for no preference, a number not known here, a value of another type than a
// 32-bit unsigned number). The value may come wrapped in one or two variants: a reply to Read of
// an older settings portal wraps it twice, the change signal once.
Appearance appearanceOfColorScheme(const QVariant &value);

// The light or dark appearance the desktop prefers, as its settings portal publishes it on the
// session bus (org.freedesktop.portal.Settings, org.freedesktop.appearance color-scheme). Light
// until the portal answers, and light without a portal or when it fails; it follows the portal's
// changes. Only the portal's own change signals count: another client of the bus sending one is not
// heard.
class DesktopAppearance : public QObject {
    Q_OBJECT

  public:
    static constexpr const char *service = "org.freedesktop.portal.Desktop";
    static constexpr const char *path = "/org/freedesktop/portal/desktop";
    static constexpr const char *interface = "org.freedesktop.portal.Settings";
    static constexpr const char *settingsNamespace = "org.freedesktop.appearance";
    static constexpr const char *key = "color-scheme";

    explicit DesktopAppearance(QDBusConnection bus, QObject *parent = nullptr);

    // Follows the portal's changes and asks it for the setting, without waiting for the answer.
    // False when the bus cannot be used.
    bool start();
    Appearance appearance() const { return m_appearance; }

  Q_SIGNALS:
    // The appearance is another one than before.
    void changed();

  private Q_SLOTS:
    void settingChanged(const QDBusMessage &message);

  private:
    void take(Appearance appearance);

    QDBusConnection m_bus;
    Appearance m_appearance = Appearance::light;
};

} // namespace kalto::widget
