#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QRegion>
#include <QWindow>

#include <functional>
#include <mutex>

struct xcb_connection_t;

namespace kalto {

// A rounded rectangle as a region of whole pixels: what a window with round corners or round ends
// is cut to when nothing can be transparent.
QRegion roundedShape(const QRect &rect, int radius);

// Without a compositing manager an X server shows a window's transparent pixels black: a window
// that draws a rounded form on a transparent background would show in a black box. A WindowShaper
// cuts its window to the form (X Shape) while no compositing manager runs on the window's screen,
// and leaves the whole window (and its transparency) while one runs; it follows a compositing
// manager that starts or stops (the owner of the _NET_WM_CM_Sn selection, through XFixes). Off X11
// it never cuts: other platforms compose every window. The window's views learn from `shaped`
// whether they are cut (and draw what lies inside the cut opaque, since no pixel there can be
// transparent). It lives as long as its window. Main thread only, but for reveal().
class WindowShaper : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

  public:
    // The form for the window's size, in the window's coordinates.
    using Form = std::function<QRegion(QSize)>;

    // Makes the native window when needed. Cut at once when no compositing manager runs.
    WindowShaper(QWindow &window, Form form);
    ~WindowShaper() override;

    bool shaped() const { return m_shaped; }
    // Cuts the window to its form for the size it has now. It follows its size by itself once the
    // X server's notice of a new size comes back; an owner that resizes the window calls this
    // right after, so the new size is never shown with the old cut.
    void reshape();
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    // While a shown window changes its size or place, the X server shows its old pixels (moved,
    // cut to the new form) until the first frame at the new size arrives. conceal() hides every
    // pixel of the window (an empty X shape; the window stays mapped) until reveal(); it returns a
    // number that reveal() names, so that only the last concealment is ended. Off X11 nothing is
    // hidden and reveal() does nothing.
    quint64 conceal();
    bool concealed() const;
    // Shows the window again, cut to its form for `size` (or whole while a compositing manager
    // runs), unless it was concealed again since `concealment`. Any thread: the thread that
    // renders the window calls it just before its frame at `size` goes to the X server, so that
    // the cut and that frame arrive together.
    void reveal(quint64 concealment, QSize size);

  Q_SIGNALS:
    void shapedChanged(bool shaped);

  private:
    void apply(bool compositing);
    // Sets the window's X shape to `region` (nothing at all when `hidden`), or no shape when
    // neither; on Qt's connection, flushed. Called with m_lock held.
    void sendShape(bool hidden, const QRegion &region);

    QPointer<QWindow> m_window;
    Form m_form;
    bool m_shaped = false;
    bool m_onX11 = false;
    // The window's concealment, shared with the rendering thread.
    mutable std::mutex m_lock;
    ::xcb_connection_t *m_connection = nullptr; // Qt's; xcb takes requests from any thread
    quint32 m_windowId = 0;
    bool m_concealed = false;
    bool m_shapedNow = false; // m_shaped, as the rendering thread reads it
    quint64 m_concealment = 0;
    quint32 m_compositorAtom = 0;
    quint8 m_selectionNotify = 0; // XFixes' SelectionNotify event code, 0 without XFixes
};

} // namespace kalto
