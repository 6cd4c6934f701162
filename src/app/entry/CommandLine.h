#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kalto {

// The shell's start-up switches, each compared with whole arguments, exactly.
struct ShellSwitches {
    std::optional<QString> previewBar; // "--preview-bar" NAME (the first one; none when it is last)
    bool settings = false;             // "--settings": the settings window at once
    bool welcome = false;              // "--welcome": the welcome window at once
    bool home = false;                 // "--home": the home window 3 seconds later
    bool operator==(const ShellSwitches &) const = default;
};
// `arguments` are the process's arguments, the program path first.
ShellSwitches shellSwitches(const QStringList &arguments);
inline constexpr int delayedSwitchMs = 3000; // "--preview-bar" and "--home" wait this long

// The three entries of the launcher's menu (the desktop file's actions), which stand where a Dock
// menu would: open the app, record now or stop and save (decided at the click), settings.
enum class DockAction { openApp, recordOrStop, settings };
std::optional<DockAction> dockActionOf(const QString &name); // "open-app", "record-or-stop", "settings"
QString dockActionName(DockAction action);

// What a launch asks of the running app besides starting it: the addresses it was given (a
// "kalto-recorder:" address from the desktop, in order, as written) and a launcher action
// ("--action NAME"; "--settings" asks for the settings action). A launch with neither is a plain
// launcher click. The first action given counts.
struct LaunchRequest {
    QStringList urls;
    std::optional<DockAction> action;
    bool plainLaunch() const { return urls.isEmpty() && !action; }
    bool operator==(const LaunchRequest &) const = default;
};
// `arguments` without the program path. An address is an argument that starts with a scheme and
// ":" ("kalto-recorder://home", "https://x"); switches and their values are not addresses.
LaunchRequest launchRequest(const QStringList &arguments);
QStringList launchArguments(const LaunchRequest &request); // the arguments that give `request` back
// What the first launch asks for besides its switches: its addresses and its "--action"; its
// "--settings" is one of its switches (the settings window at once), not a request.
LaunchRequest firstLaunchRequest(const QStringList &arguments);

// Whether a raw address is one of the app's ("kalto-recorder:" exactly, as written), and the index
// of the first such address of a list (-1 when none): opening several shows the home window once.
bool isAppUrl(const QString &raw);
int firstAppUrl(const QStringList &raws);

} // namespace kalto
