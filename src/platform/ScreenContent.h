#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kalto {

// A rectangle in pixels of the root window: origin at the top-left of the screen, y downwards.
struct PixelRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool isNull() const { return width <= 0 || height <= 0; }
    bool contains(double px, double py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
    bool operator==(const PixelRect &) const = default;
};

// What is known about the program behind a window, for turning it into an application id.
struct WindowIdentity {
    std::optional<qint64> pid; // _NET_WM_PID, else the X-Resource client id of the window
    QString wmInstance;        // first part of WM_CLASS
    QString wmClass;           // second part of WM_CLASS
    bool operator==(const WindowIdentity &) const = default;
};

// Turns a window's program into a reverse-DNS application id, when it is a known one.
using WindowAppIdResolver = std::function<std::optional<QString>(const WindowIdentity &)>;

// One top-level window.
struct ScreenWindow {
    quint32 id = 0;
    QString title;           // _NET_WM_NAME, else WM_NAME; empty without one
    PixelRect frame;         // the client area in root coordinates
    WindowIdentity identity; // owning process and WM_CLASS
    std::optional<QString> appId;
    bool normalLayer = false; // an ordinary window: normal or dialog type, neither kept above nor below
    bool onScreen = false;    // viewable and not hidden (minimised windows and other desktops are not)
    QStringList types;        // _NET_WM_WINDOW_TYPE without its prefix, lower case ("normal", "dialog")
    QStringList states;       // _NET_WM_STATE without its prefix, lower case ("hidden", "fullscreen")
    bool operator==(const ScreenWindow &) const = default;
};

// One display (a RandR monitor).
struct ScreenDisplay {
    quint32 id = 0; // the monitor's name atom; 0 for a screen without RandR monitors
    PixelRect frame;
    bool primary = false;
    bool operator==(const ScreenDisplay &) const = default;
};

struct PointerPosition {
    double x = 0;
    double y = 0;
    bool operator==(const PointerPosition &) const = default;
};

// The shareable screen content: windows front to back, displays, the pointer, and this process's windows.
struct ScreenContent {
    QList<ScreenWindow> windows;
    QList<ScreenDisplay> displays;
    std::optional<PointerPosition> pointer;
    qint64 ownPid = 0;
    QList<quint32> ownWindows; // windows of this process, also when they are left out of `windows`
    bool operator==(const ScreenContent &) const = default;

    // The primary display, else the first one.
    std::optional<ScreenDisplay> mainDisplay() const;
};

// Why the screen could not be read. Only these close the screen gate.
enum class ScreenRefusal {
    noConnection,     // no X server to talk to (also a Wayland session without Xwayland)
    missingExtension, // the X server lacks an extension that is needed
    accessError,      // the X server refused a request of the capture
};

QString refusalText(ScreenRefusal refusal);

struct ScreenContentReply {
    std::optional<ScreenContent> content; // set on success
    // Set when the screen was refused. A listing that failed otherwise (the server did not answer in
    // time) has neither content nor refusal.
    std::optional<ScreenRefusal> refusal;
    QString detail; // what failed, for the log
};

// Lists the shareable screen content. The work runs off the calling thread; the reply comes back on it.
class ScreenContentSource {
  public:
    virtual ~ScreenContentSource() = default;
    // Desktop windows are always left out; with `onScreenOnly` windows that are not on screen too.
    virtual QCoro::Task<ScreenContentReply> content(bool onScreenOnly) = 0;
};

} // namespace kalto
