/*
 * Builds the app's windows on demand from a spec per kind and keeps them in arrays indexed by that
 * kind. show() goes through make(), which loads the QML view, puts it in a QQuickWindow and fits
 * the window to its content, then queues bringForward() on the event loop. This object also
 * filters the events of the windows it makes: key presses go to the shortcut handler first, and a
 * close runs the dock rule. Showing and closing both reach setPolicy(), which holds the current
 * policy and announces changes.
 */
#include "app/windows/ShellWindows.h"

#include "app/home/HomeViewModel.h"
#include "app/style/Palette.h"
#include "app/tray/TrayMenu.h"
#include "app/welcome/WelcomeViewModel.h"
#include "app/windows/X11Window.h"
#include "engine/text/Language.h"
#include "engine/text/Log.h"

#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QTimer>
#include <QtMath>

namespace kalto {

namespace {
// The enum's order is the index into the specs, windows and log flags, so it must match the order
// in which the constructor fills m_specs.
size_t slot(ShellWindowKind kind) {
    return static_cast<size_t>(kind);
}

// The views live in the QML module Kalto.Windows.
QUrl viewUrl(const char *file) {
    return QUrl(QStringLiteral("qrc:/qt/qml/Kalto/Windows/") + QLatin1String(file));
}

bool viewExists(const QUrl &view) {
    // QFile reads resources by a colon path: qrc:/qt/qml/Kalto/Windows/HomeView.qml is looked up
    // as :/qt/qml/Kalto/Windows/HomeView.qml.
    if (view.scheme() == QLatin1String("qrc"))
        return QFile::exists(QLatin1Char(':') + view.path());
    if (view.isLocalFile())
        return QFile::exists(view.toLocalFile());
    // Other schemes are not looked up: a well-formed URL counts as present, an empty one does not.
    return view.isValid();
}

// Under the view: dragging the window's background moves the window.
constexpr const char *backgroundDrag = R"QML(
import QtQuick
Item {
    anchors.fill: parent
    DragHandler {
        target: null
        onActiveChanged: if (active) parent.Window.window.startSystemMove()
    }
}
)QML";
} // namespace

QString shellWindowName(ShellWindowKind kind) {
    switch (kind) {
    case ShellWindowKind::welcome:
        return QStringLiteral("welcome");
    case ShellWindowKind::settings:
        return QStringLiteral("settings");
    case ShellWindowKind::home:
        return QStringLiteral("home");
    }
    return {};
}

ShellWindowSpec shellWindowSpec(ShellWindowKind kind) {
    switch (kind) {
    case ShellWindowKind::welcome:
        return {QSize(440, 420), QStringLiteral("Kalto"), {}, viewUrl("WelcomeView.qml"), false};
    case ShellWindowKind::settings:
        return {QSize(440, 400), {}, QStringLiteral("settingsTitle"), viewUrl("SettingsView.qml"), false};
    case ShellWindowKind::home:
        return {QSize(440, 400), QStringLiteral("Kalto Recorder"), {}, viewUrl("HomeView.qml"), true};
    }
    return {};
}

ShellWindows::ShellWindows(QQmlEngine &engine, QVariantMap viewProperties, QObject *parent)
    : QObject(parent), m_engine(engine),
      m_viewProperties(std::move(viewProperties)), m_specs{shellWindowSpec(ShellWindowKind::welcome),
                                                           shellWindowSpec(ShellWindowKind::settings),
                                                           shellWindowSpec(ShellWindowKind::home)} {
    registerWelcomeTypes(); // the welcome view's own types
    // Views reach closeWelcome() through this property. It replaces a "shell" entry passed in by
    // the caller.
    m_viewProperties.insert(QStringLiteral("shell"), QVariant::fromValue(static_cast<QObject *>(this)));
    registerHomeTypes(); // the home view's own types
}

// The windows have no QObject parent, so they are deleted here, and their views with them. A
// window already gone is a null QPointer, which delete ignores.
ShellWindows::~ShellWindows() {
    for (auto &window : m_windows)
        delete window.data();
}

// Takes effect only if the window is not made yet: make() returns an existing window without
// reading its spec again.
void ShellWindows::setSpec(ShellWindowKind kind, ShellWindowSpec plan) {
    m_specs[slot(kind)] = std::move(plan);
}

void ShellWindows::setIconHidden(std::function<bool()> iconHidden) {
    m_iconHidden = std::move(iconHidden);
}

QQuickWindow *ShellWindows::window(ShellWindowKind kind) const {
    return m_windows[slot(kind)];
}

QQuickWindow *ShellWindows::make(ShellWindowKind kind) {
    if (QQuickWindow *made = m_windows[slot(kind)])
        return made;
    const ShellWindowSpec &plan = m_specs[slot(kind)];
    if (!viewExists(plan.view)) {
        // A missing view is logged once per kind, however often the window is asked for. A view
        // that fails to load is logged at each attempt.
        if (!m_missingLogged[slot(kind)])
            Log::write(QStringLiteral("window: no ") + shellWindowName(kind) +
                       QStringLiteral(" window in this build"));
        m_missingLogged[slot(kind)] = true;
        return nullptr;
    }
    QQmlComponent component(&m_engine, plan.view);
    std::unique_ptr<QObject> object(component.createWithInitialProperties(m_viewProperties));
    auto *view = qobject_cast<QQuickItem *>(object.get());
    // A root object that is not a QQuickItem also counts as a failure; the unique_ptr then deletes
    // it.
    if (!view) {
        Log::write(QStringLiteral("window: the ") + shellWindowName(kind) +
                   QStringLiteral(" view did not load: ") + component.errorString().trimmed().left(300));
        return nullptr;
    }
    // From here the view is a bare pointer until setParent() below gives it to the window, so no
    // early return may come between.
    object.release();

    auto *window = new QQuickWindow();
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    if (plan.minimisable)
        flags |= Qt::WindowMinimizeButtonHint;
    window->setFlags(flags);
    window->setTitle(plan.titleKey.isEmpty() ? plan.title : Language::text(plan.titleKey));
    window->setColor(Palette::eggshell());
    window->resize(plan.size);

    QQmlComponent dragComponent(&m_engine);
    dragComponent.setData(backgroundDrag, QUrl(QStringLiteral("qrc:/kalto/BackgroundDrag.qml")));
    if (auto *drag = qobject_cast<QQuickItem *>(dragComponent.create())) {
        // The parent item places the drag area in the scene and the QObject parent owns it. It is
        // added before the view because later siblings are stacked on top; the other way round it
        // would lie over the view.
        drag->setParentItem(window->contentItem());
        drag->setParent(window);
    }
    view->setParentItem(window->contentItem());
    view->setParent(window);

    // The window's size limits follow the content's size.
    auto fit = [window, view] {
        // Rounded up so that no content is cut off: an implicit size of 440.2 x 399.5 gives 441 x
        // 400. While either side is zero, the window keeps the size from its spec.
        const QSize size(qCeil(view->implicitWidth()), qCeil(view->implicitHeight()));
        if (size.isEmpty())
            return;
        // Equal minimum and maximum sizes keep the user from resizing the window.
        window->setMinimumSize(size);
        window->setMaximumSize(size);
        window->resize(size);
        view->setSize(size);
    };
    connect(view, &QQuickItem::implicitWidthChanged, window, fit);
    connect(view, &QQuickItem::implicitHeightChanged, window, fit);
    fit();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Uses the size fit() has just set. On a free area of 1920 x 1080 at the origin the centre
        // is (959, 539), so a 440 x 400 window goes to (739, 339).
        window->setPosition(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    // QQuickWindow::closing carries a private event type: watch the close event itself.
    window->installEventFilter(this);
    m_windows[slot(kind)] = window;
    return window;
}

// True means that the window exists and its showing is queued; it may not be visible yet when this
// returns.
bool ShellWindows::show(ShellWindowKind kind) {
    QQuickWindow *window = make(kind);
    if (!window)
        return false;
    bringForward(window);
    return true;
}

void ShellWindows::bringForward(QQuickWindow *window) {
    // The window can be deleted before the queued call runs, which the QPointer detects. If this
    // object goes first, the timer drops the call.
    QPointer<QQuickWindow> held(window);
    QTimer::singleShot(0, this, [this, held] {
        if (!held)
            return;
        // The policy changes before the window appears, so directly connected listeners have
        // already acted on it by then.
        setPolicy(ActivationPolicy::regular);
        // The title as the window manager shows it: exactly the window's own, in both names, at
        // every show. Qt's would add the app's display name, and Qt writes its own again into the
        // new X window it makes when a closed window is shown again; these are written before the
        // window is mapped, so the window manager reads them first.
        if (x11::available()) {
            held->create();
            x11::setShownTitle(*held, held->title());
        }
        held->show();
        held->raise();
        held->requestActivate();
    });
}

// homeWanted is emitted even when there is no welcome window to close.
void ShellWindows::closeWelcome() {
    if (QQuickWindow *welcome = window(ShellWindowKind::welcome))
        welcome->close();
    Q_EMIT homeWanted();
}

void ShellWindows::setShortcuts(std::function<bool(const QKeySequence &)> shortcuts) {
    m_shortcuts = std::move(shortcuts);
}

bool ShellWindows::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress && m_shortcuts &&
        m_shortcuts(keysOf(*static_cast<QKeyEvent *>(event))))
        return true;
    // The filter sees the close before the window handles it, so the window still counts as
    // visible; that is why the rule is told which one is closing. The event then goes on and the
    // window closes as usual.
    if (event->type() == QEvent::Close)
        if (auto *window = qobject_cast<QWindow *>(watched))
            applyDockRule(window);
    return QObject::eventFilter(watched, event);
}

void ShellWindows::applyDockRule(const QWindow *closing) {
    std::array<ShellWindow, 3> states{};
    for (size_t i = 0; i < m_windows.size(); ++i) {
        const QQuickWindow *window = m_windows[i];
        // The null test comes first because `closing` may be null: without it, a window not made
        // yet would compare equal and count as closing.
        states[i] = {window != nullptr, window != nullptr && window == closing,
                     window && window->isVisible()};
    }
    // With no callback set, the icon counts as visible.
    const bool hidden = m_iconHidden && m_iconHidden();
    if (const auto wanted = dockRule(states, hidden, m_policy))
        setPolicy(*wanted);
}

void ShellWindows::setPolicy(ActivationPolicy policy) {
    if (policy == m_policy)
        return;
    // Stored before the signal, so a slot that calls policy() reads the new value.
    m_policy = policy;
    Q_EMIT policyChanged(policy);
}

} // namespace kalto
