#pragma once

#include "core/service/Cancel.h"
#include "engine/calls/ITargeting.h"
#include "engine/capture/ICapture.h"
#include "engine/capture/IScreenAccess.h"
#include "engine/system/IClock.h"
#include "platform/MovieWriter.h"
#include "platform/ScreenContent.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

// The command-line self-test: lists the windows the screen offers, or records a real capture of a
// given length into a file and reports what came out, without interface, account or service. It is
// the one part of the app that writes to standard output.
//
//   kalto-recorder --list-windows
//   kalto-recorder --self-test SECONDS FILE [--sound-only] [--browser] [--switch]
namespace kalto::selftest {

// What the command line asks for.
struct Request {
    enum class Kind { listWindows, record };
    Kind kind = Kind::record;
    double seconds = 0;     // finite, at least 0
    QString file;           // absolute
    bool soundOnly = false; // "--sound-only": no video
    bool browser = false;   // "--browser": film a browser call rather than a manual recording
    bool switchAim = false; // "--switch": a window target goes to a display and back meanwhile

    bool operator==(const Request &) const = default;
};

// Reads the arguments after the program's name. "--list-windows" anywhere asks for the listing
// (whatever else is given). Otherwise the first "--self-test" must be followed by a number of
// seconds (finite, at least 0) and a file, taken against `currentFolder` when relative. Anything
// else asks for nothing, and the app starts normally.
std::optional<Request> parse(const QStringList &arguments, const QString &currentFolder);

// ---- the output lines, without their line feed

// "<app id or ?>\t<width>×<height>\t<title>"
QString listingLine(const ScreenWindow &window);
// "window: <application name or ?> <width>×<height>"
QString targetLine(const ScreenWindow &window);
// "recorded <seconds>s, turns: [Turn(from: 0.5, to: 2.5, who: host), ...]"
QString resultLine(const CaptureResult &result);
// "file: <seconds with one decimal> s, <count> tracks"; a file that cannot be read counts as
// 0.0 seconds and 0 tracks.
QString fileLine(const std::optional<MovieInfo> &file);
// "self-test failed: <error>": a SaveError by its case name, anything else by its own text.
QString failureLine(const std::exception_ptr &error);

inline constexpr const char *switchedLine = "switched to the screen";
inline constexpr const char *switchedBackLine = "switched back";

// ---- the run

// What the self-test works with. The real ones are made by runIfAsked; tests give fakes.
struct Parts {
    std::shared_ptr<ScreenContentSource> windows; // the listing asks the screen directly
    std::shared_ptr<IScreenAccess> screen;
    std::shared_ptr<ITargeting> targeting;
    std::shared_ptr<ICaptureFactory> captures;
    std::shared_ptr<IClock> clock;
    std::shared_ptr<MovieReader> files;
    std::function<void(const QString &line)> print;
    CancelToken interrupt; // cancelled: the wait in progress (or the next one) fails
};

// Prints the listing lines of the on-screen windows that have a title; gives the exit code, 0.
QCoro::Task<int> listWindows(Parts parts);
// Records `request.seconds` into `request.file` and prints what came out; gives the exit code: 0
// once the file was read back, 1 after a failure or when the file cannot be read.
QCoro::Task<int> record(Request request, Parts parts);

// The self-test as the program runs it: nothing when the arguments ask for none; otherwise it
// runs on this machine's screen, sound server and files, and gives the exit code, or ends the
// process itself after a failure (a capture may still be running then). Needs the application
// object; writes nothing to the app's log and holds no lock.
std::optional<int> runIfAsked(const QStringList &arguments);

} // namespace kalto::selftest
