#include "widget/views/DesktopWindow.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

namespace kalto::widget {

WidgetPlacer::WidgetPlacer(QQuickWindow &window, Family family, WidgetPlaces places)
    : QObject(&window), m_window(&window), m_family(family), m_places(std::move(places)) {
    m_rest.setSingleShot(true);
    m_rest.setInterval(restMs);
    connect(&m_rest, &QTimer::timeout, this, &WidgetPlacer::keep);
    window.setPosition(placeWidget(m_places.read(family), window.size(), screenAreas()));
    connect(&window, &QWindow::xChanged, this, &WidgetPlacer::moved);
    connect(&window, &QWindow::yChanged, this, &WidgetPlacer::moved);
    // A move that ends as the program does is still kept.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (m_rest.isActive())
            keep();
    });
}

std::vector<QRect> WidgetPlacer::screenAreas() {
    std::vector<QRect> areas;
    QScreen *primary = QGuiApplication::primaryScreen();
    if (primary)
        areas.push_back(primary->availableGeometry());
    for (QScreen *screen : QGuiApplication::screens())
        if (screen != primary)
            areas.push_back(screen->availableGeometry());
    return areas;
}

void WidgetPlacer::moveStarted() {
    m_moving = true;
    m_rest.stop();
}

void WidgetPlacer::moveEnded() {
    // A window manager may still be moving the window: it is kept once it rests.
    m_rest.start();
}

void WidgetPlacer::moved() {
    if (m_moving)
        m_rest.start();
}

void WidgetPlacer::keep() {
    m_rest.stop();
    if (!m_moving || !m_window)
        return;
    // Still following moves: a window manager's move may end long after the views last heard of
    // it, and tells its steps only through the window's position.
    m_places.write(m_family, m_window->position());
}

WidgetPlacer *placeWidgetWindow(QQuickWindow &window, Family family, WidgetPlaces places) {
    auto *placer = new WidgetPlacer(window, family, std::move(places));
    window.setProperty("placer", QVariant::fromValue(static_cast<QObject *>(placer)));
    return placer;
}

WindowShaper *shapeWidgetWindow(QQuickWindow &window, int radius) {
    auto *shaper = new WindowShaper(
        window, [radius](QSize size) { return roundedShape(QRect(QPoint(0, 0), size), radius); });
    window.setProperty("squareCorners", shaper->shaped());
    QObject::connect(shaper, &WindowShaper::shapedChanged, &window,
                     [&window](bool shaped) { window.setProperty("squareCorners", shaped); });
    return shaper;
}

} // namespace kalto::widget
