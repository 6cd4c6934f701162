// kalto-widget: the desktop widget. It reads the snapshot the app writes, shows it in one size,
// follows the app's "reload" signal and sends the app its two requests.
#include "widget/model/HostOptions.h"
#include "widget/views/DesktopAppearance.h"
#include "widget/views/DesktopWindow.h"
#include "widget/views/WidgetHost.h"
#include "widget/views/WidgetWindow.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cstdio>
#include <variant>

using namespace kalto::widget;

int main(int argc, char *argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("kalto-widget"));

    // Qt takes its own options (-platform, -display, ...) out of the arguments first.
    const auto parsed = parseArguments(QGuiApplication::arguments().mid(1));
    if (const auto *message = std::get_if<QString>(&parsed)) {
        std::fprintf(stderr, "kalto-widget: %s\n%s\n", qPrintable(*message), qPrintable(usage()));
        return 2;
    }
    const HostOptions options = std::get<HostOptions>(parsed);

    installWidgetFont();
    WidgetHost host(options, WidgetHost::systemServices());
    host.listenForReload(QDBusConnection::sessionBus());
    host.start();
    // Light or dark as the desktop prefers, unless the command line chose.
    DesktopAppearance desktop(QDBusConnection::sessionBus());
    if (host.follow(desktop))
        desktop.start();

    QQmlEngine engine;
    prepareWidgetEngine(engine);
    QString error;
    const auto window = createWidgetWindow(engine, host, &error);
    if (!window) {
        std::fprintf(stderr, "kalto-widget: the views did not load: %s\n", qPrintable(error));
        return 1;
    }
    if (!options.gallery) {
        // Where the user left this family last; a drag moves it. Square corners where nothing
        // can be transparent.
        placeWidgetWindow(*window, options.family);
        shapeWidgetWindow(*window, cornerRadius);
    }
    window->show();
    return app.exec();
}
