#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace kalto::Log {

// The app's one diagnostics channel. Callable from any thread; returns at once and never fails.
// The line (UTC time with milliseconds, the short version in brackets, the message as clean()
// gives it) is built on the caller's thread and appended to the log file by one writer thread, in
// the order the calls were made. While the file does not keep up (a disk that hangs), at most
// queueBytes of lines wait for it; later lines are dropped, and one line says how many.
// A message that repeats is written a few times and then counted, and a line says how many more
// times it came (see Repeats): no flood of one message, or of a few taking turns, can push the
// earlier lines out of the two files.
void write(const QString &message);

// A message as it is written: control characters (line breaks included) escaped, so that no text
// a message carries (an address, a title) can start a line of its own, and cut after
// messageChars characters with a note of how many more there were.
QString clean(const QString &message);

// The folder that holds "Kalto Recorder.log" and "Kalto Recorder.old.log":
// $XDG_STATE_HOME/Kalto Recorder, else ~/.local/state/Kalto Recorder.
QString defaultFolder();
// Where the files go from now on (lines already queued, and the counts of the repeats so far, go
// to the folder they were queued for). An empty folder writes nothing.
void setFolder(const QString &folder);
QString folder();

// Waits at most `timeout` for every line queued before this call to reach the file, after the
// lines that say how often the messages counted so far came. True when they all did. The app
// calls it on its way out.
bool drain(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));

// Every message (as clean() gives it, a repeated one included) is also handed to the observer, on
// the caller's thread, before write returns.
// Tests use it to check the lines a component writes, in order.
using Observer = std::function<void(const QString &message)>;
void setObserver(Observer observer);

// The whole line for a message at `msSince1970` with the given short version ("" gives "dev"); the
// message goes through clean().
QString line(const QString &message, qint64 msSince1970, const QString &version);

inline constexpr qint64 rotationBytes = 5242880;
inline constexpr qsizetype messageChars = 2000;
inline constexpr qint64 queueBytes = 1024 * 1024;
inline constexpr const char *fileName = "Kalto Recorder.log";
inline constexpr const char *oldFileName = "Kalto Recorder.old.log";

} // namespace kalto::Log
