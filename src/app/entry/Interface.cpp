#include "app/entry/Interface.h"

#include "app/style/Fonts.h"

#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kalto_StylePlugin)

namespace kalto {

bool prepareInterface() {
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    return Fonts::install();
}

} // namespace kalto
