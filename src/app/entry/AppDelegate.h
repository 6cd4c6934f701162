#pragma once

#include "app/entry/CommandLine.h"
#include "app/entry/QuitGate.h"
#include "app/windows/ShellWindows.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <vector>

namespace kalto {

class Model;
struct Phase;

// The app's delegate: binds the model's callbacks to the shell, launches the model, applies the
// start-up switches, routes what later launches ask for, and lets the model finish a recording
// before the app quits. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT

  public:
    // What the delegate asks of the shell around it.
    struct Shell {
        std::function<bool(ShellWindowKind)> showWindow; // makes the window if needed, brings it forward
        std::function<void()> dockRule;                  // the taskbar rule, no window closing
        std::function<void(const Phase &)> showBar;      // the recording bar (absent: nothing)
        // Runs `run` `ms` milliseconds later on the main loop (default: a single-shot timer).
        std::function<void(int ms, std::function<void()> run)> later;
        // The model's record-now operation.
        std::function<void()> recordNow;
        // Right after the model's launch, before the switches: the update hook and the widget bridge.
        std::function<void()> afterLaunch;
    };

    AppDelegate(Model &model, QuitGate &quit, Shell shell, QObject *parent = nullptr);

    // Start-up, in order: "launched", the five callbacks, the model's launch, the shell's
    // `afterLaunch`, the switches of `arguments` (the process's, the program path first). Called once.
    // The addresses and the launcher action among `arguments` are handled as a later launch's
    // request once the model's start-up has read the accounts.
    void start(const QStringList &arguments);

    void showWelcome();
    void showSettings();
    // The welcome window instead while the model is not ready; else the home window, refreshed.
    void showHome();

    // What a launch asked for: a plain launch shows home; the first app address shows home
    // once (other addresses are ignored); a launcher action is decided now. Until the start-up
    // has read the accounts, requests wait and are then handled in the order they came: whether
    // home or the welcome window shows cannot be decided before.
    void handle(const LaunchRequest &request);
    void dockAction(DockAction action);

    // The desktop notices.
    void screensChanged();
    void becameActive();

  private:
    void route(const LaunchRequest &request);
    void accountsKnown();

    Model &m_model;
    QuitGate &m_quit;
    Shell m_shell;
    bool m_started = false;
    bool m_accountsKnown = false;
    std::vector<LaunchRequest> m_waiting; // requests that came before the accounts were read
};

} // namespace kalto
