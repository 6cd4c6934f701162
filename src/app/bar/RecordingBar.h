#pragma once

#include "app/bar/BarContent.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;
class QScreen;

namespace kalto {

class Model;
class WindowShaper;

// Runs the bar's action on the model when the model has that operation; false otherwise.
bool performOnModel(Model &model, BarAction action, const QString &argument);

// The floating recording bar: a small capsule at the top centre of the primary screen that follows
// the model's phase. The window is made on the first phase that shows it and kept; idle only hides
// it. It never takes the keyboard focus, yet its buttons take clicks. Main thread only.
//
// The shell hands it every phase notice:
//     model.onPhase = [bar](const Phase &phase) { bar->show(phase); };
class RecordingBar : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap content READ content NOTIFY contentChanged)

  public:
    // What a button asks for, with its argument (the meeting to open, the recording to retry, the
    // stop reason).
    using Perform = std::function<void(BarAction, const QString &)>;

    // `now` gives the model's clock; `perform` runs the buttons' actions on the model.
    RecordingBar(QQmlEngine &engine, std::function<Date()> now, Perform perform, QObject *parent = nullptr);
    // Follows `model`: its clock and its phase's progress refresh the content, and the buttons call
    // its operations (stopAndSave, open, connect); `others` runs the rest (recordNow, notNow, retry).
    RecordingBar(QQmlEngine &engine, Model &model, Perform others, QObject *parent = nullptr);
    ~RecordingBar() override;

    // Every phase notice: idle hides the window; any other phase makes it if needed, sizes and
    // places it at the top centre again (a dragged bar comes back) and shows it without activating.
    void show(const Phase &phase);
    // The window with the bar's view; null when the view does not load.
    QQuickWindow *make();
    // Sizes the window to its content and places it on the primary screen (none: not moved).
    void place(QQuickWindow *window);
    // The same on a given screen area (tests).
    void place(QQuickWindow *window, std::optional<QRect> available);

    QQuickWindow *window() const { return m_window; }
    const Phase &phase() const { return m_phase; }
    QVariantMap content() const { return m_content; }
    // The window's flags.
    static Qt::WindowFlags windowFlags();
    static QUrl viewUrl();

    // The view's buttons: the row's buttons by index, and the close button.
    Q_INVOKABLE void press(int index);
    Q_INVOKABLE void close();
    // Re-reads the content for the current phase (the clock, a save's progress, the language).
    Q_INVOKABLE void refresh();
    // The phase changed without a notice (a save's progress): the content follows, the window stays.
    void follow(const Phase &phase);

  Q_SIGNALS:
    void contentChanged();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    // A shown bar that changes its size or place shows nothing from the request until its first
    // frame at the new geometry: no pixel of the old content, moved or cut to the new form, nor
    // of the new content in the old cut.
    void changeGeometry(QQuickWindow *window, const QRect &target);
    // The X server reports where the window is now.
    void geometryReported(QQuickWindow *window);

    QQmlEngine &m_engine;
    std::function<Date()> m_now;
    Perform m_perform;
    Phase m_phase = Phase::idle();
    BarContent m_bar;
    QVariantMap m_content;
    QPointer<QQuickWindow> m_window;
    bool m_placePending = false; // a phase notice placed the bar and its content has not laid out yet
    std::unique_ptr<QQuickWindow> m_owned;
    QPointer<WindowShaper> m_shaper; // cuts the window to the pill where nothing can be transparent
    // A change of geometry under way: its target, and the concealment to end with the first frame
    // rendered after the X server reported that target.
    std::optional<QRect> m_changeTarget;
    quint64 m_concealment = 0;
    // Frames counted as they are synchronised (the main thread waits meanwhile), the size each was
    // rendered at, and the last frame synchronised before the report (-1: none armed). Shared with
    // the render thread.
    std::atomic<qint64> m_framesSynced{0};
    std::atomic<qint64> m_revealAfter{-1};
    std::atomic<quint64> m_revealing{0};
    QSize m_frameSize; // render thread only, between a frame's synchronisation and its end
};

} // namespace kalto
