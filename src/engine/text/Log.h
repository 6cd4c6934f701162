#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace kalto::Log {

// The app's one diagnostics channel. Callable from any thread; returns at once and never fails.
// The line (UTC time with milliseconds, the short version in brackets, the message unchanged) is
// built on the caller's thread and appended to the log file by one writer thread, in the order
// the calls were made.
void write(const QString &message);

// The folder that holds "Kalto Recorder.log" and "Kalto Recorder.old.log":
// $XDG_STATE_HOME/Kalto Recorder, else ~/.local/state/Kalto Recorder.
QString defaultFolder();
// Where the files go from now on (lines already queued go to the folder they were queued for).
// An empty folder writes nothing.
void setFolder(const QString &folder);
QString folder();

// Waits at most `timeout` for every line queued before this call to reach the file. True when
// they all did. The app calls it on its way out.
bool drain(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

// Every message is also handed to the observer, on the caller's thread, before write returns.
// Tests use it to check the lines a component writes, in order.
using Observer = std::function<void(const QString &message)>;
void setObserver(Observer observer);

// The whole line for a message at `msSince1970` with the given short version ("" gives "dev").
QString line(const QString &message, qint64 msSince1970, const QString &version);

inline constexpr qint64 rotationBytes = 5242880;
inline constexpr const char *fileName = "Kalto Recorder.log";
inline constexpr const char *oldFileName = "Kalto Recorder.old.log";

} // namespace kalto::Log
