#include "app/entry/Interface.h"

#include "app/settings/SettingsViewModel.h"
#include "app/style/Fonts.h"
#include "app/windows/X11Window.h"

#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kalto_StylePlugin)

namespace kalto {

bool prepareInterface() {
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // The bar, the tray icon and the menus have no title: on X they carry the app's name.
    x11::nameUntitledWindows(QStringLiteral("Kalto Recorder"));
    return Fonts::install();
}

void prepareEngine(QQmlEngine &engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    registerSettingsTypes();
}

} // namespace kalto
