#include "widget/views/DesktopWindow.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainterPath>
#include <QQuickWindow>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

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

QRegion roundedShape(QSize size, int radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill);
}

namespace {

xcb_connection_t *x11Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The number of the X screen that `window` is on (the "0" of "_NET_WM_CM_S0").
int screenNumber(xcb_connection_t *connection, xcb_window_t window) {
    xcb_get_geometry_reply_t *geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (!geometry)
        return 0;
    const xcb_window_t root = geometry->root;
    std::free(geometry);
    int number = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem;
         xcb_screen_next(&it), ++number)
        if (it.data->root == root)
            return number;
    return 0;
}

xcb_atom_t atom(xcb_connection_t *connection, const QByteArray &name) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, quint16(name.size()), name.constData()), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
}

// Whether the window manager moves windows on request (_NET_WM_MOVERESIZE among _NET_SUPPORTED).
bool movesOnRequest(xcb_connection_t *connection, xcb_window_t root) {
    const xcb_atom_t wanted = atom(connection, QByteArrayLiteral("_NET_WM_MOVERESIZE"));
    const xcb_atom_t supported = atom(connection, QByteArrayLiteral("_NET_SUPPORTED"));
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
    xcb_connection_t *connection = x11Connection();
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
    request.type = atom(connection, QByteArrayLiteral("_NET_WM_MOVERESIZE"));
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

CornerShaper::CornerShaper(QQuickWindow &window, int radius)
    : QObject(&window), m_window(&window), m_radius(radius) {
    xcb_connection_t *connection = x11Connection();
    if (!connection) {
        apply(true); // other platforms compose every window
        return;
    }
    m_onX11 = true;
    const auto id = xcb_window_t(window.winId());
    m_compositorAtom = atom(connection, "_NET_WM_CM_S" + QByteArray::number(screenNumber(connection, id)));
    // A compositing manager owns this selection while it runs; XFixes says when the owner changes.
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (xfixes && xfixes->present && m_compositorAtom != XCB_ATOM_NONE) {
        std::free(xcb_xfixes_query_version_reply(
            connection,
            xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr));
        m_selectionNotify = quint8(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
        xcb_xfixes_select_selection_input(connection, id, m_compositorAtom,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        QAbstractEventDispatcher::instance()->installNativeEventFilter(this);
    }
    bool compositing = false;
    if (m_compositorAtom != XCB_ATOM_NONE) {
        xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, m_compositorAtom), nullptr);
        compositing = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
    }
    apply(compositing);
    connect(&window, &QWindow::widthChanged, this, [this] { apply(!m_shaped); });
    connect(&window, &QWindow::heightChanged, this, [this] { apply(!m_shaped); });
}

CornerShaper::~CornerShaper() {
    if (m_selectionNotify)
        if (auto *dispatcher = QAbstractEventDispatcher::instance())
            dispatcher->removeNativeEventFilter(this);
}

bool CornerShaper::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) {
    if (!m_selectionNotify || eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != m_selectionNotify)
        return false;
    const auto *notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t *>(event);
    if (notify->selection == m_compositorAtom)
        apply(notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER &&
              notify->owner != XCB_WINDOW_NONE);
    return false; // Qt follows the compositor too
}

void CornerShaper::apply(bool compositing) {
    if (!m_window)
        return;
    m_shaped = m_onX11 && !compositing;
    m_window->setMask(m_shaped ? roundedShape(m_window->size(), m_radius) : QRegion());
    m_window->setProperty("squareCorners", m_shaped);
}

CornerShaper *shapeWidgetWindow(QQuickWindow &window, int radius) {
    return new CornerShaper(window, radius);
}

} // namespace kalto::widget
