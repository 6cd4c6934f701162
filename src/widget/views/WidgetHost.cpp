/*
 * Drives the widget from a timeline of dated entries. reload fetches the timeline and arms
 * m_reload; showCurrent picks the entry for the present time and arms m_nextEntry; show turns that
 * entry into the model and the map for QML, then signals the change. Both timers are single shot,
 * so they go on only because these methods arm them again. In the gallery one snapshot entry takes
 * the timeline's place and neither timer is started.
 */
#include "widget/views/WidgetHost.h"

#include "core/base/TimeText.h"
#include "core/meetings/WidgetSnapshot.h"
#include "widget/model/Intents.h"
#include "widget/model/W.h"
#include "widget/views/DesktopAppearance.h"
#include "widget/views/ViewData.h"

#include <QDesktopServices>

#include <algorithm>
#include <cmath>

namespace kalto::widget {

namespace {

// Milliseconds from `now` until `date` for a timer: at least 0, at most a day.
int msUntil(Date date, Date now) {
    // Rounding up keeps a timer from firing just before its date: 0.4 ms left becomes 1, not 0.
    // The negated test below also turns NaN into 0. A date three days off gives 86400000, which
    // fits an int; showCurrent then measures the rest again, while m_reload simply reloads after
    // that day.
    const double ms = std::ceil(date.ms - now.ms);
    if (!(ms > 0))
        return 0;
    return int(std::min(ms, 86400000.0));
}

} // namespace

WidgetHost::Services WidgetHost::systemServices() {
    Services services{Provider(), &Date::now, Place(), {}, {}};
    services.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    services.perform = [](Intent intent) {
        if (intent == Intent::recordNow)
            RecordNowIntent().perform();
        else
            StopRecordingIntent().perform();
    };
    return services;
}

WidgetHost::WidgetHost(HostOptions options, Services services, QObject *parent)
    : QObject(parent), m_options(options), m_services(std::move(services)),
      m_appearance(options.appearance.value_or(Appearance::light)) {
    // Coarse timers may fire up to 5 % early: minutes after 90 minutes would be off by several.
    m_nextEntry.setSingleShot(true);
    m_nextEntry.setTimerType(Qt::PreciseTimer);
    m_reload.setSingleShot(true);
    m_reload.setTimerType(Qt::PreciseTimer);
    connect(&m_nextEntry, &QTimer::timeout, this, &WidgetHost::showCurrent);
    connect(&m_reload, &QTimer::timeout, this, &WidgetHost::reload);
}

void WidgetHost::start() {
    if (m_options.gallery) {
        // The description has to be set before show, whose viewChanged is also the notify signal
        // of the description property.
        m_description = m_services.provider.description();
        show(m_services.provider.snapshotEntry(m_services.clock()));
        return;
    }
    reload();
}

bool WidgetHost::listenForReload(QDBusConnection bus) {
    if (!bus.isConnected())
        return false;
    // From any sender and path: the request only makes the widget read the file again.
    return bus.connect(QString(), QString(), WidgetSnapshot::dbusInterface(), WidgetSnapshot::reloadMember,
                       this, SLOT(reload()));
}

bool WidgetHost::follow(const DesktopAppearance &desktop) {
    if (m_options.appearance)
        return false;
    // The connection ends with either object, so the captured reference is not used after
    // `desktop` is gone.
    connect(&desktop, &DesktopAppearance::changed, this,
            [this, &desktop] { setAppearance(desktop.appearance()); });
    // The signal reports only later changes, so the present appearance is taken once here.
    setAppearance(desktop.appearance());
    return true;
}

void WidgetHost::setAppearance(Appearance appearance) {
    if (appearance == m_appearance)
        return;
    m_appearance = appearance;
    Q_EMIT appearanceChanged();
}

void WidgetHost::reload() {
    if (m_options.gallery) {
        m_description = m_services.provider.description();
        show(m_services.provider.snapshotEntry(m_services.clock()));
        Q_EMIT reloaded();
        return;
    }
    const Date now = m_services.clock();
    m_timeline = m_services.provider.timeline(now, m_services.place.zone);
    // Starting a running timer restarts it, so a reload asked for early replaces the old deadline.
    // A reload date already past gives 0 and reloads again on the next turn of the event loop.
    m_reload.start(msUntil(m_timeline.reloadAfter, now));
    showCurrent();
    Q_EMIT reloaded();
}

void WidgetHost::showCurrent() {
    if (m_timeline.entries.empty())
        return;
    const Date now = m_services.clock();
    // The last entry whose date has come; the first one while none has.
    auto current = m_timeline.entries.begin();
    // Entries must be in ascending date order, as the loop stops at the first future one. With
    // entries at 9:00, 9:30 and 10:00 and the clock at 9:40, the 9:30 entry is shown and the timer
    // gets 1200000 ms.
    for (auto it = m_timeline.entries.begin(); it != m_timeline.entries.end() && it->date <= now; ++it)
        current = it;
    const auto next = std::next(current);
    if (next != m_timeline.entries.end())
        m_nextEntry.start(msUntil(next->date, now));
    else
        m_nextEntry.stop();
    show(*current);
}

void WidgetHost::show(const Entry &entry) {
    // Entry, model and map are all replaced before the signal, because bindings read them again
    // while it is delivered.
    m_entry = entry;
    m_model = widgetView(entry, m_options.family, m_options.rendering, m_services.place);
    m_view = viewData(m_model);
    Q_EMIT viewChanged();
}

QVariantMap WidgetHost::colors() const {
    const WidgetColors &c = WidgetColors::of(m_appearance);
    return {{QStringLiteral("background"), c.background},
            {QStringLiteral("ink"), c.ink},
            {QStringLiteral("inkOnButton"), c.inkOnButton},
            {QStringLiteral("muted"), c.muted},
            {QStringLiteral("tray"), c.tray},
            {QStringLiteral("off"), c.off},
            {QStringLiteral("red"), c.red},
            {QStringLiteral("green"), c.green},
            {QStringLiteral("greenSoft"), c.greenSoft},
            {QStringLiteral("markBlue"), markBlue()}};
}

QString WidgetHost::displayName() const {
    return W(u"Kalto Recorder");
}

QString WidgetHost::recordNowTitle() const {
    return RecordNowIntent::title();
}

QString WidgetHost::stopRecordingTitle() const {
    return StopRecordingIntent::title();
}

bool WidgetHost::openLink(const QString &address) {
    const auto url = openable(QUrl(address));
    if (!url || !m_services.openUrl)
        return false;
    return m_services.openUrl(*url);
}

// The home address has the app's own scheme, so it skips the openable check that openLink applies.
void WidgetHost::openHome() {
    if (m_services.openUrl)
        m_services.openUrl(QUrl(WidgetSnapshot::homeURL()));
}

void WidgetHost::runIntent(const QString &intent) {
    if (!m_services.perform)
        return;
    if (intent == u"recordNow")
        m_services.perform(Intent::recordNow);
    else if (intent == u"stopRecording")
        m_services.perform(Intent::stopRecording);
}

// Computed from the clock at each call rather than counted up, so a missed tick in a view causes
// no drift. A start 723 seconds ago reads "12:03".
QString WidgetHost::timerText(double sinceMs) const {
    return clockText(m_services.clock().secondsSince(Date{sinceMs}));
}

} // namespace kalto::widget
