#include "widget/views/DesktopWindow.h"

#include "platform/linux/shape/QtX11.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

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

namespace {

// Whether the window manager moves windows on request (_NET_WM_MOVERESIZE among _NET_SUPPORTED).
bool movesOnRequest(xcb_connection_t *connection, xcb_window_t root) {
    const xcb_atom_t wanted = x11::atom(connection, QByteArrayLiteral("_NET_WM_MOVERESIZE"));
    const xcb_atom_t supported = x11::atom(connection, QByteArrayLiteral("_NET_SUPPORTED"));
    if (wanted == XCB_ATOM_NONE || supported == XCB_ATOM_NONE)
        return false;
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr);
    if (!reply)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
    const int count = reply->format == 32 ? xcb_get_property_value_length(reply) / 4 : 0;
    const bool found = std::find(atoms, atoms + count, wanted) != atoms + count;
    std::free(reply);
    return found;
}

} // namespace

bool WidgetPlacer::moveFrom(QPointF pressed) {
    if (!m_window)
        return false;
    xcb_connection_t *connection = x11::qtConnection();
    if (!connection)
        return m_window->startSystemMove();
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(
        connection, xcb_get_geometry(connection, xcb_window_t(m_window->winId())), nullptr);
    if (!geometry)
        return false;
    const xcb_window_t root = geometry->root;
    std::free(geometry);
    if (!movesOnRequest(connection, root))
        return false;
    // The screen's pixels, as the X server counts them.
    const QPoint at = (pressed * m_window->devicePixelRatio()).toPoint();
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = xcb_window_t(m_window->winId());
    request.type = x11::atom(connection, QByteArrayLiteral("_NET_WM_MOVERESIZE"));
    request.data.data32[0] = quint32(at.x());
    request.data.data32[1] = quint32(at.y());
    request.data.data32[2] = 8; // _NET_WM_MOVERESIZE_MOVE
    request.data.data32[3] = XCB_BUTTON_INDEX_1;
    request.data.data32[4] = 1; // asked by an application
    // The press's grab of the pointer goes, for the window manager to take it.
    xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&request));
    xcb_flush(connection);
    return true;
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
