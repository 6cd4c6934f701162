#include "platform/linux/shape/WindowShaper.h"

#include "platform/linux/shape/QtX11.h"

#include <QAbstractEventDispatcher>
#include <QPainterPath>

#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <vector>

namespace kalto {

QRegion roundedShape(const QRect &rect, int radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect), radius, radius);
    return QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill);
}

namespace {

// The root window of `window`'s screen and that screen's number (the "0" of "_NET_WM_CM_S0").
std::pair<xcb_window_t, int> screenOf(xcb_connection_t *connection, xcb_window_t window) {
    xcb_get_geometry_reply_t *geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    const xcb_setup_t *setup = xcb_get_setup(connection);
    xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    if (geometry)
        root = geometry->root;
    std::free(geometry);
    int number = 0;
    for (auto it = xcb_setup_roots_iterator(setup); it.rem; xcb_screen_next(&it), ++number)
        if (it.data->root == root)
            return {root, number};
    return {root, 0};
}

} // namespace

WindowShaper::WindowShaper(QWindow &window, Form form)
    : QObject(&window), m_window(&window), m_form(std::move(form)) {
    xcb_connection_t *connection = x11::qtConnection();
    if (!connection) {
        apply(true); // other platforms compose every window
        return;
    }
    m_onX11 = true;
    m_connection = connection;
    m_windowId = quint32(window.winId());
    const auto [root, screen] = screenOf(connection, xcb_window_t(m_windowId));
    m_compositorAtom = x11::atom(connection, "_NET_WM_CM_S" + QByteArray::number(screen));
    // A compositing manager owns this selection while it runs; XFixes says when the owner changes.
    // The notices go to the root window, which outlives the window's native windows (Qt makes a
    // new one when a closed window is shown again).
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (xfixes && xfixes->present && m_compositorAtom != XCB_ATOM_NONE) {
        std::free(xcb_xfixes_query_version_reply(
            connection,
            xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
            nullptr));
        m_selectionNotify = quint8(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
        xcb_xfixes_select_selection_input(connection, root, m_compositorAtom,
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
    // The form follows the window's size.
    connect(&window, &QWindow::widthChanged, this, &WindowShaper::reshape);
    connect(&window, &QWindow::heightChanged, this, &WindowShaper::reshape);
}

void WindowShaper::reshape() {
    apply(!m_shaped);
}

WindowShaper::~WindowShaper() {
    if (m_selectionNotify)
        if (auto *dispatcher = QAbstractEventDispatcher::instance())
            dispatcher->removeNativeEventFilter(this);
}

bool WindowShaper::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) {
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

void WindowShaper::apply(bool compositing) {
    if (!m_window)
        return;
    const bool shaped = m_onX11 && !compositing;
    {
        std::lock_guard guard(m_lock);
        m_shapedNow = shaped;
        // A concealed window keeps showing nothing: reveal() cuts it to the form of its next frame.
        if (m_onX11 && !m_concealed) // elsewhere the window keeps no mask, and some platforms warn at any
            m_window->setMask(shaped ? m_form(m_window->size()) : QRegion());
    }
    if (shaped == m_shaped)
        return;
    m_shaped = shaped;
    Q_EMIT shapedChanged(shaped);
}

quint64 WindowShaper::conceal() {
    std::lock_guard guard(m_lock);
    ++m_concealment;
    if (!m_onX11 || !m_window)
        return m_concealment;
    // The window was made again since (Qt makes a new native window for a closed one).
    m_windowId = quint32(m_window->winId());
    m_concealed = true;
    sendShape(true, {});
    return m_concealment;
}

bool WindowShaper::concealed() const {
    std::lock_guard guard(m_lock);
    return m_concealed;
}

void WindowShaper::reveal(quint64 concealment, QSize size) {
    std::lock_guard guard(m_lock);
    if (!m_concealed || concealment != m_concealment)
        return;
    m_concealed = false;
    const QRegion form = m_shapedNow ? m_form(size) : QRegion();
    sendShape(false, form);
    // Qt's own record of the mask follows on the main thread (it sends the same shape again only
    // when it differs from the one it knows), unless the window was concealed again meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this, concealment, form] {
            std::lock_guard again(m_lock);
            if (m_window && !m_concealed && concealment == m_concealment)
                m_window->setMask(form);
        },
        Qt::QueuedConnection);
}

void WindowShaper::sendShape(bool hidden, const QRegion &region) {
    xcb_connection_t *connection = m_connection;
    if (!connection || !m_windowId)
        return;
    if (!hidden && region.isEmpty()) {
        xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, m_windowId, 0, 0, XCB_NONE);
    } else {
        std::vector<xcb_rectangle_t> rectangles;
        for (const QRect &r : region)
            rectangles.push_back({qint16(r.x()), qint16(r.y()), quint16(r.width()), quint16(r.height())});
        xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED,
                             m_windowId, 0, 0, quint32(rectangles.size()), rectangles.data());
    }
    xcb_flush(connection);
}

} // namespace kalto
