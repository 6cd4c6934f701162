#include "app/bar/RecordingBar.h"
#include "app/windows/X11Window.h"

#include "app/style/LanguageTables.h"
#include "engine/model/Model.h"
#include "engine/text/Log.h"
#include "platform/linux/shape/QtX11.h"
#include "platform/linux/shape/WindowShaper.h"

#include <QGuiApplication>
#include <QMoveEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QResizeEvent>
#include <QScreen>
#include <QSurfaceFormat>
#include <QTimer>
#include <QtMath>

namespace kalto {

RecordingBar::RecordingBar(QQmlEngine &engine, std::function<Date()> now, Perform perform, QObject *parent)
    : QObject(parent), m_engine(engine), m_now(std::move(now)), m_perform(std::move(perform)) {
    refresh();
}

bool performOnModel(Model &model, BarAction action, const QString &argument) {
    switch (action) {
    case BarAction::stopAndSave:
        model.stopAndSave(argument);
        return true;
    case BarAction::open:
        model.open(argument);
        return true;
    case BarAction::connect:
        model.connect();
        return true;
    case BarAction::recordNow:
    case BarAction::notNow:
    case BarAction::retry:
        break;
    }
    return false;
}

RecordingBar::RecordingBar(QQmlEngine &engine, Model &model, Perform others, QObject *parent)
    : RecordingBar(
          engine, [&model] { return model.now(); },
          [model = QPointer<Model>(&model), others = std::move(others)](BarAction action,
                                                                        const QString &argument) {
              if (model && !performOnModel(*model, action, argument) && others)
                  others(action, argument);
          },
          parent) {
    QObject::connect(&model, &Model::nowChanged, this, &RecordingBar::refresh);
    // The buttons' texts come from the tables in QML: those read the language again first.
    QObject::connect(&model, &Model::languageChanged, this, [this] {
        LanguageTables::languageChanged();
        refresh();
    });
    QObject::connect(&model, &Model::phaseChanged, this, [this, &model] { follow(model.phase()); });
}

RecordingBar::~RecordingBar() {
    // The window first: its render thread counts frames into this object's members until then.
    if (m_owned)
        m_owned->removeEventFilter(this);
    m_owned.reset();
}

Qt::WindowFlags RecordingBar::windowFlags() {
    return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
}

QUrl RecordingBar::viewUrl() {
    return QUrl(QStringLiteral("qrc:/kalto/bar/BarView.qml"));
}

void RecordingBar::show(const Phase &phase) {
    m_phase = phase;
    refresh();
    if (!barVisible(phase)) {
        if (m_window)
            m_window->hide();
        return;
    }
    QQuickWindow *window = m_window ? m_window.data() : make();
    if (!window)
        return;
    place(window);
    // The new content's width is known only once its row has laid out, before the next frame: until
    // that frame, a change of the view's size places the bar again.
    m_placePending = true;
    // On every desktop: the window manager forgets a hidden window's desktop and states.
    if (!window->isVisible())
        x11::putOnAllDesktops(*window);
    window->show(); // never requestActivate(): the bar must not take the focus from the call
}

QQuickWindow *RecordingBar::make() {
    QQmlComponent component(&m_engine, viewUrl());
    QObject *made =
        component.createWithInitialProperties({{QStringLiteral("bar"), QVariant::fromValue(this)}});
    auto *window = qobject_cast<QQuickWindow *>(made);
    if (!window) {
        Log::write(QStringLiteral("recording bar: the view did not load: ") +
                   component.errorString().trimmed());
        delete made;
        return nullptr;
    }
    QSurfaceFormat format = window->format();
    format.setAlphaBufferSize(8);
    window->setFormat(format);
    window->setColor(Qt::transparent);
    window->setFlags(windowFlags());
    window->resize(BarLook::initialWidth, BarLook::initialHeight);
    // The X window is made at the place and size of its first show: a compositing manager that draws
    // shadows (xcompmgr) takes a window that is moved or resized before its first map for an opaque
    // one, and gives it a shadow box the size of the whole window for good.
    place(window);
    // Without a compositing manager the transparent margin would show black around the pill: the
    // window is then cut to the pill, and the view draws the pill's box opaque inside the cut.
    m_shaper = new WindowShaper(*window, barShape);
    window->setProperty("shaped", m_shaper->shaped());
    QObject::connect(m_shaper, &WindowShaper::shapedChanged, window,
                     [window](bool shaped) { window->setProperty("shaped", shaped); });
    // It draws its own shadow. A property of the X window, kept through every hide and show.
    x11::refuseCompositorShadow(*window);
    m_owned.reset(window);
    m_window = window;
    if (QQuickItem *view = window->findChild<QQuickItem *>(QStringLiteral("barView"))) {
        const auto relayout = [this, window] {
            if (m_placePending)
                place(window);
        };
        QObject::connect(view, &QQuickItem::implicitWidthChanged, this, relayout);
        QObject::connect(view, &QQuickItem::implicitHeightChanged, this, relayout);
    }
    QObject::connect(window, &QQuickWindow::frameSwapped, this, [this] { m_placePending = false; });
    // The frames, counted where the scene graph renders them (the render thread, or the main one).
    QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, this,
        [this, window] {
            m_frameSize = window->size(); // the main thread waits while a frame synchronises
            m_framesSynced.fetch_add(1);
        },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::afterRendering, this,
        [this] {
            // Rendered, not yet on the screen: the cut for it goes first, so they arrive together.
            qint64 after = m_revealAfter.load();
            if (after >= 0 && m_framesSynced.load() > after &&
                m_revealAfter.compare_exchange_strong(after, -1))
                if (WindowShaper *shaper = m_shaper.data())
                    shaper->reveal(m_revealing.load(), m_frameSize);
        },
        Qt::DirectConnection);
    window->installEventFilter(this);
    return window;
}

namespace {
// Where the X server holds the window now; off X11, where Qt put it.
QRect heldGeometry(QQuickWindow *window) {
    return x11::heldGeometry(xcb_window_t(window->winId())).value_or(window->geometry());
}

// Positioners (the row, the text column) work out their size only when polished, which the window
// does before its next frame. Polishing the tree now, innermost first, gives the size of the
// content just set, so the window is made that size before it draws, and before a grab.
void layOutNow(QQuickItem *item) {
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        layOutNow(child);
    item->ensurePolished();
}
} // namespace

void RecordingBar::place(QQuickWindow *window) {
    const QScreen *screen = QGuiApplication::primaryScreen();
    place(window, screen ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt);
}

void RecordingBar::place(QQuickWindow *window, std::optional<QRect> available) {
    if (!window)
        return;
    // The new phase's content lays out now, so its width is known.
    QQuickItem *root = window->contentItem();
    QSize size = window->size();
    if (root && !root->childItems().isEmpty()) {
        QQuickItem *view = root->childItems().constFirst();
        layOutNow(view);
        const QSizeF fit(view->implicitWidth(), view->implicitHeight());
        if (fit.width() > 0 && fit.height() > 0)
            size = QSize(qCeil(fit.width()), qCeil(fit.height()));
    }
    const QRect target = available ? barPlacement(*available, size) : QRect(window->position(), size);
    const bool shaper = m_shaper && m_shaper->parent() == window;
    if (window->isVisible() && shaper && (target != heldGeometry(window) || m_changeTarget)) {
        changeGeometry(window, target);
    } else {
        if (available)
            window->setGeometry(target);
        else
            window->resize(size);
        // A hidden window shows nothing anyway: it is not kept concealed for its next show.
        if (shaper && m_shaper->concealed()) {
            m_revealAfter.store(-1);
            m_changeTarget.reset();
            m_shaper->reveal(m_concealment, size);
        }
    }
    if (shaper)
        m_shaper->reshape();
}

void RecordingBar::changeGeometry(QQuickWindow *window, const QRect &target) {
    m_revealAfter.store(-1);
    m_concealment = m_shaper->conceal();
    m_revealing.store(m_concealment);
    m_changeTarget = target;
    window->setGeometry(target);
    // A window manager may put it elsewhere, or not answer at all: whatever the X server holds
    // then is taken as the new place.
    QTimer::singleShot(1000, this,
                       [this, window = QPointer<QQuickWindow>(window), concealment = m_concealment] {
                           if (window && m_changeTarget && m_concealment == concealment) {
                               m_changeTarget = heldGeometry(window);
                               geometryReported(window);
                           }
                       });
    // Without a window manager, or when nothing moves, the X server holds it already.
    geometryReported(window);
}

void RecordingBar::geometryReported(QQuickWindow *window) {
    if (!m_changeTarget || !m_shaper)
        return;
    // As the X server holds it: the requested one, not a notice from before the request.
    if (heldGeometry(window) != *m_changeTarget)
        return;
    m_changeTarget.reset();
    // Every frame synchronised from now on is rendered at the new geometry.
    m_revealAfter.store(m_framesSynced.load());
    window->update();
}

bool RecordingBar::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_window && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        geometryReported(m_window);
    return QObject::eventFilter(watched, event);
}

void RecordingBar::press(int index) {
    if (index < 0 || index >= static_cast<int>(m_bar.buttons.size()))
        return;
    const BarButton button = m_bar.buttons[static_cast<size_t>(index)];
    if (m_perform)
        m_perform(button.action, button.argument);
}

void RecordingBar::close() {
    if (m_bar.closeButton && m_perform)
        m_perform(BarAction::notNow, {});
}

void RecordingBar::refresh() {
    m_bar = barContent(m_phase, m_now ? m_now() : Date::now());
    QVariantMap next = barContentMap(m_bar);
    if (next == m_content)
        return;
    m_content = std::move(next);
    Q_EMIT contentChanged();
}

void RecordingBar::follow(const Phase &phase) {
    if (phase == m_phase)
        return;
    // Only the same case follows without a notice (a save's progress); other changes come by show().
    if (phase.kind() != m_phase.kind())
        return;
    m_phase = phase;
    refresh();
}

} // namespace kalto
