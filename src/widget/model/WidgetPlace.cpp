#include "widget/model/WidgetPlace.h"

#include "core/base/Files.h"
#include "widget/model/HostOptions.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace kalto::widget {

namespace {

qint64 overlap(const QRect &a, const QRect &b) {
    const QRect both = a.intersected(b);
    return both.isEmpty() ? 0 : qint64(both.width()) * both.height();
}

// The start of the span [start, start + length) moved into [low, low + room); its start stays in
// when it does not fit.
int clampSpan(int start, int length, int low, int room) {
    return std::max(low, std::min(start, low + room - length));
}

// Whether the file may be given to QSettings, which opens it with a blocking open() and reads all
// of it: only a regular file (a link to one counts) of a sane size, or none yet. Anything else in
// its place is left as it is and named on standard error, once per run: the file is looked at
// again at every drag's end.
bool usable(const QString &path) {
    const files::SmallFile file(path, WidgetPlaces::maxFileBytes);
    if (file.isOpen() || file.fault() == files::SmallFile::Fault::missing)
        return true;
    static std::atomic_flag reported;
    if (reported.test_and_set())
        return false;
    std::fprintf(stderr, "kalto-widget: the places file %s cannot be read (%s); it is left as it is\n",
                 qPrintable(path),
                 qPrintable(files::SmallFile::faultText(file.fault(), WidgetPlaces::maxFileBytes)));
    return false;
}

} // namespace

QPoint placeWidget(std::optional<QPoint> saved, QSize size, const std::vector<QRect> &screens) {
    if (screens.empty())
        return saved.value_or(QPoint(0, 0));
    if (!saved) {
        const QRect &primary = screens.front();
        return {primary.x() + (primary.width() - size.width()) / 2,
                primary.y() + (primary.height() - size.height()) / 2};
    }
    const QRect placed(*saved, size);
    const QRect *best = &screens.front();
    qint64 bestOverlap = 0;
    for (const QRect &screen : screens)
        if (const qint64 o = overlap(placed, screen); o > bestOverlap) {
            bestOverlap = o;
            best = &screen;
        }
    return {clampSpan(saved->x(), size.width(), best->x(), best->width()),
            clampSpan(saved->y(), size.height(), best->y(), best->height())};
}

WidgetPlaces::WidgetPlaces(QString file) : m_file(std::move(file)) {}

QString WidgetPlaces::defaultFile() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG rules ignore a relative path.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Kalto Recorder/widget.ini");
}

std::optional<QPoint> WidgetPlaces::read(Family family) const {
    if (m_file.isEmpty() || !usable(m_file))
        return std::nullopt;
    QSettings settings(m_file, QSettings::IniFormat);
    settings.beginGroup(familyName(family));
    bool xOk = false, yOk = false;
    const int x = settings.value(QStringLiteral("x")).toInt(&xOk);
    const int y = settings.value(QStringLiteral("y")).toInt(&yOk);
    if (!xOk || !yOk)
        return std::nullopt;
    return QPoint(x, y);
}

void WidgetPlaces::write(Family family, QPoint topLeft) {
    if (m_file.isEmpty() || !usable(m_file))
        return;
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    QSettings settings(m_file, QSettings::IniFormat);
    settings.beginGroup(familyName(family));
    settings.setValue(QStringLiteral("x"), topLeft.x());
    settings.setValue(QStringLiteral("y"), topLeft.y());
    settings.endGroup();
    settings.sync();
}

} // namespace kalto::widget
