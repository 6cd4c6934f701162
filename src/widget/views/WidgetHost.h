#pragma once

// moc cannot read the C++20 standard headers these bring in; it needs none of their types.
#ifndef Q_MOC_RUN
#include "widget/model/HostOptions.h"
#include "widget/model/Layouts.h"
#include "widget/model/Provider.h"
#endif

#include <QDBusConnection>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace kalto::widget {

class DesktopAppearance;

// The widget host: runs the provider's timeline (shows the entry whose date has come, moves on at
// the next entry's date, asks for a new timeline at the reload date or when the app says "reload")
// and hands the views what to draw. Buttons and links of the views come back here.
class WidgetHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the program")
    Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
    Q_PROPERTY(QVariantMap colors READ colors NOTIFY appearanceChanged)
    Q_PROPERTY(QString family READ family CONSTANT)
    Q_PROPERTY(bool gallery READ gallery CONSTANT)
    Q_PROPERTY(int widgetWidth READ widgetWidth CONSTANT)
    Q_PROPERTY(int widgetHeight READ widgetHeight CONSTANT)
    Q_PROPERTY(int margin READ margin CONSTANT)
    Q_PROPERTY(int radius READ radius CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString description READ description NOTIFY viewChanged)
    Q_PROPERTY(QString recordNowTitle READ recordNowTitle CONSTANT)
    Q_PROPERTY(QString stopRecordingTitle READ stopRecordingTitle CONSTANT)

  public:
    struct Services {
        Provider provider;
        std::function<Date()> clock = &Date::now;
        Place place;
        std::function<bool(const QUrl &)> openUrl; // the desktop's URL handler
        std::function<void(Intent)> perform;       // runs an intent
    };
    // The real services: the stored snapshot, the system clock and place, the desktop's URL handler
    // and the D-Bus intents.
    static Services systemServices();

    WidgetHost(HostOptions options, Services services, QObject *parent = nullptr);

    // Reads the first timeline (or, in the gallery, the gallery entry) and starts the timers.
    void start();
    // Listens for the app's "reload" signal on `bus`; false when the bus cannot be used.
    bool listenForReload(QDBusConnection bus);
    // Draws in the desktop's appearance from now on, as it changes; false, and nothing changes, when
    // the options fixed the appearance.
    bool follow(const DesktopAppearance &desktop);

    const Timeline &timeline() const { return m_timeline; }
    const Entry &entry() const { return m_entry; }
    const WidgetViewModel &model() const { return m_model; }
    // Shows the entry that is current by the clock and arms the timer for the next one.
    void showCurrent();

    QVariantMap view() const { return m_view; }
    // The appearance drawn in, and its colours.
    Appearance appearance() const { return m_appearance; }
    void setAppearance(Appearance appearance);
    QVariantMap colors() const;
    QString family() const { return familyName(m_options.family); }
    bool gallery() const { return m_options.gallery; }
    int widgetWidth() const { return familySize(m_options.family).width(); }
    int widgetHeight() const { return familySize(m_options.family).height(); }
    int margin() const { return contentMargin; }
    int radius() const { return cornerRadius; }
    QString displayName() const;
    QString description() const { return m_description; }
    QString recordNowTitle() const;
    QString stopRecordingTitle() const;

    // A new timeline from the file, shown at once.
    Q_INVOKABLE void reload();
    // Opens an address of a link; only http and https are opened. False when refused.
    Q_INVOKABLE bool openLink(const QString &address);
    // A click anywhere else: the app's home window ("kalto-recorder://home").
    Q_INVOKABLE void openHome();
    // A button: "recordNow" or "stopRecording".
    Q_INVOKABLE void runIntent(const QString &intent);
    // The running recording's elapsed time, by the clock ("12:03").
    Q_INVOKABLE QString timerText(double sinceMs) const;

  Q_SIGNALS:
    void viewChanged();
    void reloaded();
    void appearanceChanged();

  private:
    void show(const Entry &entry);

    HostOptions m_options;
    Services m_services;
    Appearance m_appearance;
    Timeline m_timeline;
    Entry m_entry;
    WidgetViewModel m_model;
    QVariantMap m_view;
    QString m_description;
    QTimer m_nextEntry;
    QTimer m_reload;
};

} // namespace kalto::widget
