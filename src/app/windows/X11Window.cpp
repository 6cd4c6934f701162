/*
 * Writes window manager properties and requests for the app's windows over Qt's own xcb
 * connection. The public calls that take a window give up with false when there is no such
 * connection; otherwise they get the X id through winId(), queue their requests and flush them. No
 * server error is checked, so true means sent, not accepted. nameUntitledWindows() works through
 * events instead: a filter on the application calls setShownTitle() as windows are created and
 * shown.
 */
#include "app/windows/X11Window.h"

#include "platform/linux/shape/QtX11.h"

#include <QCoreApplication>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace kalto::x11 {

namespace {

constexpr std::uint32_t allDesktops = 0xFFFFFFFF;
constexpr std::uint32_t stateAdd = 1; // _NET_WM_STATE_ADD

// Asks the server and waits for the reply, which xcb allocates with malloc, hence std::free. A
// failed request gives XCB_WINDOW_NONE.
xcb_window_t rootOf(xcb_connection_t *c, xcb_window_t window) {
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
    return geometry ? geometry->root : xcb_window_t(XCB_WINDOW_NONE);
}

// Sends to the root window with the substructure masks, because that is where a window manager
// listens for requests about mapped windows. For a state change d0 is the action and d1 the
// state's atom.
void sendToRoot(xcb_connection_t *c, xcb_window_t window, xcb_atom_t type, std::uint32_t d0,
                std::uint32_t d1) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[3] = 1; // the request comes from an application
    xcb_send_event(c, 0, rootOf(c, window),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
}

// Names each untitled window once Qt has made its X window and written its own names, and again
// at each show: a widget's window is made first and given its (empty) title after that.
class UntitledNamer : public QObject {
  public:
    UntitledNamer(QString name, QObject *parent) : QObject(parent), m_name(std::move(name)) {}
    void setName(QString name) { m_name = std::move(name); }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // The type is tested first: the cast is valid only for a PlatformSurface event.
        const bool made = event->type() == QEvent::PlatformSurface &&
                          static_cast<QPlatformSurfaceEvent *>(event)->surfaceEventType() ==
                              QPlatformSurfaceEvent::SurfaceCreated;
        if (made || event->type() == QEvent::Show) {
            auto *window = qobject_cast<QWindow *>(watched);
            // An application filter sees the events of widgets and other objects too, so the cast
            // can give null. The handle() test matters because winId() in setShownTitle() would
            // otherwise create the native window from inside this filter. Only the X properties
            // are written: title() stays empty, so the window is named again at its next show,
            // until it gets a title of its own.
            if (window && window->handle() && window->title().isEmpty())
                setShownTitle(*window, m_name);
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QString m_name;
};

} // namespace

// Without an application object this does nothing, and the name is not remembered. A later call
// only swaps the name; windows already named keep the old one until their next show.
void nameUntitledWindows(const QString &name) {
    static QPointer<UntitledNamer> namer;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (namer) {
        namer->setName(name);
        return;
    }
    // The application owns the namer. The static QPointer becomes null when it is deleted, so a
    // later application object gets a new one.
    namer = new UntitledNamer(name, app);
    app->installEventFilter(namer);
}

bool available() {
    return qtConnection() != nullptr;
}

bool setShownTitle(QWindow &window, const QString &title) {
    xcb_connection_t *c = qtConnection();
    if (!c)
        return false;
    const xcb_window_t id = static_cast<xcb_window_t>(window.winId());
    const QByteArray text = title.toUtf8();
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    // With format 8 the length counts bytes, not characters: "é" is one character but two bytes in
    // UTF-8.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_NAME"), utf8, 8,
                        static_cast<std::uint32_t>(text.size()), text.constData());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, utf8, 8,
                        static_cast<std::uint32_t>(text.size()), text.constData());
    xcb_flush(c);
    return true;
}

bool putOnAllDesktops(QWindow &window) {
    xcb_connection_t *c = qtConnection();
    if (!c)
        return false;
    const xcb_window_t id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t desktop = atom(c, "_NET_WM_DESKTOP"), state = atom(c, "_NET_WM_STATE"),
                     sticky = atom(c, "_NET_WM_STATE_STICKY");
    if (window.isVisible()) {
        sendToRoot(c, id, desktop, allDesktops, 0);
        sendToRoot(c, id, state, stateAdd, sticky);
    } else {
        // Replacing is enough here because the desktop is a single value, while the state is a
        // list that may hold other atoms.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
        // Added to the states already there: Qt merges its own (above, for one) into these when it maps.
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(c, xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 64), nullptr),
            &std::free);
        bool present = false;
        // A window without the property gives a reply of another type and format, so `present`
        // stays false and the append below creates the list.
        if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
            // The length is in bytes and an atom takes four: three atoms give 12, so three steps.
            for (int i = 0; i < xcb_get_property_value_length(reply.get()) / 4; ++i)
                present = present || atoms[i] == sticky;
        }
        // Appending keeps the other states, and the test keeps a repeated call from listing the
        // atom twice.
        if (!present)
            xcb_change_property(c, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &sticky);
    }
    xcb_flush(c);
    return true;
}

bool refuseCompositorShadow(QWindow &window) {
    xcb_connection_t *c = qtConnection();
    if (!c)
        return false;
    const quint32 none = 0;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window.winId()),
                        atom(c, "_COMPTON_SHADOW"), XCB_ATOM_CARDINAL, 32, 1, &none);
    xcb_flush(c);
    return true;
}

} // namespace kalto::x11
