#pragma once

#include "app/entry/DockRule.h"

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QSize>
#include <QUrl>
#include <QVariantMap>

#include <array>
#include <functional>
#include <optional>

class QQmlEngine;
class QQuickItem;

namespace kalto {

// The app's three windows.
enum class ShellWindowKind { welcome, settings, home };
// "welcome", "settings", "home": the name the log and the journal use.
QString shellWindowName(ShellWindowKind kind);

// How a window is made: its content size at creation, its title (fixed, or a key looked up once
// when the window is made), its view, and whether it can be minimised (the home window). A window
// manager draws every title bar with its title, so no title is hidden: the home window's is the
// app's name, which task lists and window switchers show too.
struct ShellWindowSpec {
    QSize size;
    QString title;    // used when titleKey is empty
    QString titleKey; // looked up through the language when the window is made
    QUrl view;        // the QML view that fills it
    bool minimisable = false;
};
ShellWindowSpec shellWindowSpec(ShellWindowKind kind);

// Makes each window on its first show and keeps it (closing only hides it), brings windows forward
// and applies the taskbar rule when one closes. A window whose view is not part of the app yet is
// not shown. Main thread only.
class ShellWindows : public QObject {
    Q_OBJECT

  public:
    // `viewProperties` are handed to every view when it is made (the model, for one).
    ShellWindows(QQmlEngine &engine, QVariantMap viewProperties, QObject *parent = nullptr);
    ~ShellWindows() override;

    void setSpec(ShellWindowKind kind, ShellWindowSpec plan); // tests
    // Whether the tray icon cannot be seen (the rule keeps the app regular then).
    void setIconHidden(std::function<bool()> iconHidden);
    // Where the windows' key presses go first: true when the keys ran something (the tray menu's
    // shortcuts, which work in every window of the app), and the window then does not see them.
    void setShortcuts(std::function<bool(const QKeySequence &)> shortcuts);

    // The window, made now if it does not exist yet; null when its view is missing or fails.
    QQuickWindow *make(ShellWindowKind kind);
    QQuickWindow *window(ShellWindowKind kind) const;
    // make(), then brings it forward (later, on the main loop). False when there is no window.
    bool show(ShellWindowKind kind);
    // The welcome view's close action: hides the welcome window, then asks for the home window.
    Q_INVOKABLE void closeWelcome();

    // The taskbar rule, after `closing` announced that it will close (none: after the tray icon's
    // visibility changed).
    void applyDockRule(const QWindow *closing);
    ActivationPolicy policy() const { return m_policy; }

  Q_SIGNALS:
    void policyChanged(kalto::ActivationPolicy policy);
    void homeWanted(); // from the welcome view's close action

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void bringForward(QQuickWindow *window);
    void setPolicy(ActivationPolicy policy);
    QQmlEngine &m_engine;
    QVariantMap m_viewProperties;
    std::array<ShellWindowSpec, 3> m_specs;
    std::array<QPointer<QQuickWindow>, 3> m_windows;
    std::array<bool, 3> m_missingLogged{};
    std::function<bool()> m_iconHidden;
    std::function<bool(const QKeySequence &)> m_shortcuts;
    ActivationPolicy m_policy = ActivationPolicy::accessory; // the app starts tray-only
};

} // namespace kalto
