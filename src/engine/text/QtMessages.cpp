#include "engine/text/QtMessages.h"

#include "engine/text/Log.h"

#include <chrono>
#include <cstdio>

namespace kalto::Log {

namespace {

thread_local bool handling = false;

void receive(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    if (handling)
        return;
    handling = true;
    const QString text = qtLine(context, message);
    write(text);
    if (type == QtFatalMsg) {
        // Qt aborts as soon as this returns: the line reaches the file first, and standard error too,
        // there as Qt wrote it (its own line breaks, and one at the end), not as the log escapes it.
        drain(std::chrono::seconds(1));
        QString printed = QStringLiteral("kalto-recorder: ") + text;
        while (printed.endsWith(u'\n'))
            printed.chop(1);
        std::fprintf(stderr, "%s\n", printed.toLocal8Bit().constData());
        std::fflush(stderr);
    }
    handling = false;
}

} // namespace

QString qtLine(const QMessageLogContext &context, const QString &message) {
    const QLatin1String category(context.category ? context.category : "default");
    if (category.isEmpty() || category == QLatin1String("default"))
        return QStringLiteral("qt: ") + message;
    if (category.startsWith(QLatin1String("qt.")))
        return category + QStringLiteral(": ") + message;
    return QStringLiteral("qt ") + category + QStringLiteral(": ") + message;
}

void routeQtMessages() {
    qInstallMessageHandler(&receive);
}

} // namespace kalto::Log
