/*
 * Works out which X display the launch would use and tries to connect to it. The environment gives
 * the starting values, then the arguments may replace the display or show that another platform
 * was asked for, which ends the check without a connection attempt.
 */
#include "app/entry/DisplayCheck.h"

#include "platform/linux/XcbCommon.h"

#include <QStringList>

namespace kalto {

std::optional<QString> displayProblem(const QStringList &arguments) {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    // An unset or empty variable counts as X11.
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return std::nullopt;
    QByteArray display = qgetenv("DISPLAY");
    // Stops one short of the end, because an option needs a value after it.
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        const QString &option = arguments.at(i);
        if (option == QLatin1String("-platform") || option == QLatin1String("--platform")) {
            if (!arguments.at(i + 1).startsWith(QLatin1String("xcb")))
                return std::nullopt;
        } else if (option == QLatin1String("-display") || option == QLatin1String("--display")) {
            // Replaces DISPLAY; when the option is repeated, the last value stands.
            display = arguments.at(i + 1).toLocal8Bit();
        }
    }
    if (display.isEmpty())
        return QStringLiteral("kalto-recorder: no display to open: DISPLAY is not set (the app needs an X11 "
                              "desktop session)");
    int screen = 0;
    QString why;
    if (!xcb::connect(display, &screen, &why))
        return QStringLiteral("kalto-recorder: no display to open at \"%1\": %2")
            .arg(QString::fromLocal8Bit(display), why);
    return std::nullopt;
}

} // namespace kalto
