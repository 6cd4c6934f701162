#pragma once

#include "core/sound/Turn.h"
#include "platform/ScreenContent.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace kalto {

// What a capture films: one window or one display of the shareable screen content.
struct CaptureTarget {
    std::variant<ScreenWindow, ScreenDisplay> what;

    static CaptureTarget window(const ScreenWindow &w) { return CaptureTarget{w}; }
    static CaptureTarget display(const ScreenDisplay &d) { return CaptureTarget{d}; }
    bool isWindow() const { return std::holds_alternative<ScreenWindow>(what); }
    bool isDisplay() const { return std::holds_alternative<ScreenDisplay>(what); }
    const ScreenWindow *windowOf() const { return std::get_if<ScreenWindow>(&what); }
    const ScreenDisplay *displayOf() const { return std::get_if<ScreenDisplay>(&what); }

    bool operator==(const CaptureTarget &) const = default;
};

// What a running capture is aimed at now: a window id or a display id.
struct CaptureAimed {
    enum class Kind { window, display };
    Kind kind = Kind::display;
    quint32 id = 0;

    bool operator==(const CaptureAimed &) const = default;
};

// The app's own running application, left out of a display capture's picture and sound.
struct OwnApp {
    qint64 pid = 0;
    QList<quint32> windows; // this process's windows, as the screen content lists them

    bool operator==(const OwnApp &) const = default;
};

// What a capture gives back when it ends.
struct CaptureResult {
    double durationSec = 0.0; // what was written to the file
    std::vector<Turn> turns;

    bool operator==(const CaptureResult &) const = default;
};

// Why a running capture stopped by itself.
enum class CaptureBreak {
    streamStopped,   // the screen went away (a permission withdrawn, a display or the X server gone)
    soundServerGone, // the sound server went away and did not come back in time
    diskFull,        // the disk has no room left for the recording, or less than the capture keeps free
    writeFailed,     // the file could not be written for another reason (a file-size limit, an I/O error)
};

// Why a capture could not begin. `refusal` is set only when the screen itself was refused (no X
// server, a missing extension, an access error): that alone closes the screen gate.
class CaptureError : public std::exception {
  public:
    explicit CaptureError(QString detail, std::optional<ScreenRefusal> refusal = std::nullopt)
        : detail_(std::move(detail)), refusal_(refusal), what_(detail_.toUtf8()) {}
    const QString &detail() const { return detail_; }
    const std::optional<ScreenRefusal> &refusal() const { return refusal_; }
    const char *what() const noexcept override { return what_.constData(); }

  private:
    QString detail_;
    std::optional<ScreenRefusal> refusal_;
    QByteArray what_;
};

// One capture of a call's screen and sound into one MPEG-4 file. Made by a factory for one file,
// used once: set onBroken and the displays, begin once, aim any number of times, end once (a second
// end gives the same result). The operations are called on the main thread and resume there; the
// capture's own work runs on its own thread.
class ICapture {
  public:
    using Target = CaptureTarget;
    using Aimed = CaptureAimed;
    using Result = CaptureResult;

    virtual ~ICapture() = default;

    // Called once, with the reason, when the capture stops by itself (the screen gone, the sound
    // server gone for good, the disk full, a failed write), on the capture's own thread: the owner
    // moves to the main thread itself.
    using OnBroken = std::function<void(CaptureBreak why)>;
    virtual void setOnBroken(OnBroken onBroken) = 0;
    // The displays known when the recording starts, for the full-screen test of the crop. Set before begin.
    virtual void setDisplays(QList<ScreenDisplay> displays) = 0;

    // Starts capturing `target`, leaving `excluding` out of a display capture. Throws a CaptureError
    // (or a SaveFailure) when it cannot; a failed begin releases everything it opened.
    virtual QCoro::Task<void> begin(Target target, std::optional<OwnApp> excluding) = 0;
    // Moves a running capture to another target; never throws (a failed re-aim keeps the old aim).
    virtual QCoro::Task<void> aim(Target target, std::optional<OwnApp> excluding) = 0;
    // Stops capturing and finishes the file; gives the duration written and the turns.
    virtual QCoro::Task<Result> end() = 0;

    // What the running capture is aimed at; none before begin.
    virtual std::optional<Aimed> aimed() const = 0;
};

// Makes the capture of one recording.
class ICaptureFactory {
  public:
    virtual ~ICaptureFactory() = default;
    // A capture that writes `videoPath`; with `withVideo` false it records sound only.
    virtual std::shared_ptr<ICapture> make(const QString &videoPath, bool withVideo) = 0;
};

} // namespace kalto
