#pragma once

#include "app/entry/AppDelegate.h"
#include "app/entry/CommandLine.h"
#include "app/entry/QuitGate.h"
#include "app/entry/ShellObservers.h"
#include "app/windows/ShellWindows.h"

#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QTimeZone>

#ifndef Q_MOC_RUN
#include "app/bar/BarContent.h"
#include "app/tray/MenuEntries.h"
#include "app/tray/ModelMenu.h"
#include "app/widget/WidgetSync.h"
#include "engine/model/Model.h"
#include <functional>
#include <memory>
#include <optional>
#endif

namespace kalto {

class IMenuBarProbe;
class IMediaProbe;
class RecordingBar;
class TrayMenu;
class Updater;

// The real backends of the Model on this machine: the system clock, the accounts in the session's
// keyring, the service clients, the sound server's streams and the X server's windows for the call
// watcher and the targeting, captures through FFmpeg, the desktop's permissions and URL handler.
// Everything follows the process's environment (XDG folders, PULSE_SERVER, DISPLAY, the session
// bus); the service address is the settings' or the build's. `menuBar` is the tray icon's probe.
ModelDeps realModelDeps(const QStringList &arguments, std::shared_ptr<IMenuBarProbe> menuBar,
                        std::shared_ptr<IMediaProbe> media);

// Whether two readings of the model give the same menu, the clock aside.
bool sameButTheClock(const MenuState &a, const MenuState &b);

// Runs a tray menu command: the Model's operation, a window of the delegate, or the quit gate.
void performMenuCommand(const MenuCommand &command, Model &model, AppDelegate &delegate, QuitGate &quit);
// Runs a recording bar button that the bar does not run on the Model itself.
void performBarAction(BarAction action, const QString &argument, Model &model);

// The app put together: the Model on the real backends, the tray icon with its menu, the windows,
// the recording bar, the update hook, the widget bridge and the desktop observers, all bound by
// the application delegate. One per process, on the main thread; the application object and the
// interface (prepareInterface) must exist first.
class AppParts : public QObject {
    Q_OBJECT

  public:
    // What the parts are made of besides the real backends (tests swap the Model's deps).
    struct Options {
        QStringList arguments; // the process's, the program path first
        // Replaces the real backends (the tray probe is set by the parts when `deps.menuBar` is empty).
        std::function<ModelDeps(std::shared_ptr<IMenuBarProbe> menuBar)> makeDeps;
        // The widget bridge's clock, folder and bus; the real ones when unset.
        std::optional<WidgetSync::Options> widget;
    };

    explicit AppParts(Options options, QObject *parent = nullptr);
    ~AppParts() override;

    // Start-up: "launched", the Model's callbacks, its launch, the update hook and the widget bridge,
    // the switches, then the desktop observers. Called once.
    void start();
    // A later launch's request.
    void handle(const LaunchRequest &request);

    Model &model() { return *m_model; }
    AppDelegate &delegate() { return *m_delegate; }
    QuitGate &quit() { return m_quit; }
    TrayMenu &tray() { return *m_tray; }
    ShellWindows &windows() { return *m_windows; }
    QQmlEngine &engine() { return m_engine; }
    RecordingBar *bar() const { return m_bar.get(); }
    Updater *updater() const { return m_updater.get(); }
    WidgetSync *widget() const { return m_widget.get(); }
    // How often the tray menu's items were made from the model.
    int trayRefreshes() const { return m_trayRefreshes; }

  private:
    void showBar(const Phase &phase);
    // Puts the model's state into the tray: the tooltip at every call, the menu's items when
    // `always`, or when more than the clock's seconds changed (see the .cpp).
    void refreshTray(bool always);

    Options m_options;
    QQmlEngine m_engine;
    QuitGate m_quit;
    std::unique_ptr<TrayMenu> m_tray;
    std::unique_ptr<Model> m_model;
    std::unique_ptr<ShellWindows> m_windows;
    std::unique_ptr<RecordingBar> m_bar;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<WidgetSync> m_widget;
    std::unique_ptr<ShellObservers> m_observers;
    QTimeZone m_zone; // the user's calendar, for the menu's dates
    std::optional<MenuState> m_trayShown;
    qint64 m_trayMinute = 0;
    QString m_trayLanguage;
    int m_trayRefreshes = 0;
    bool m_started = false;
};

} // namespace kalto
