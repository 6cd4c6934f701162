#pragma once

#include <QString>
#include <QtGlobal>

namespace kalto::Log {

// Qt reports through one process-wide message handler, which by default prints every warning (of
// its windows, its network replies, the QML engine) on standard error. routeQtMessages sends them
// to the app's log instead, one line each, from whatever thread they come: "qt: message" for a
// message of no category, "<category>: message" for Qt's own categories ("qt.qpa.xcb: ..."),
// "qt <category>: message" for the others (the QML engine's "qml" and "js"). A message that Qt
// sends while the log takes another one on the same thread is dropped. A fatal message, after
// which Qt ends the process, is also printed on standard error, so that whoever started the
// program learns why it ended. Process-wide; installed once, before the application object.
void routeQtMessages();

// The line a message of Qt's becomes in the log (before the log cleans it).
QString qtLine(const QMessageLogContext &context, const QString &message);

} // namespace kalto::Log
