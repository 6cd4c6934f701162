/*
 * Loads the bundled font faces from the program's resources and sets their family as the
 * application's default font, which needs the QGuiApplication to exist first.
 */
#include "app/style/Fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

namespace kalto::Fonts {

QString family() {
    return QString::fromLatin1(familyName);
}

QStringList faces() {
    return {QStringLiteral(":/fonts/Lato-Regular.ttf"), QStringLiteral(":/fonts/Lato-Medium.ttf"),
            QStringLiteral(":/fonts/Lato-Semibold.ttf"), QStringLiteral(":/fonts/Lato-Bold.ttf")};
}

namespace {
bool registerFaces() {
    // The static runs the loading once and keeps its result, so a failure is remembered too and
    // not retried.
    static const bool loaded = [] {
        bool all = true;
        for (const QString &face : faces()) {
            const int id = QFontDatabase::addApplicationFont(face);
            // The id is -1 when loading fails; the family check also rejects a face that loads
            // under another name.
            if (id < 0 || !QFontDatabase::applicationFontFamilies(id).contains(family()))
                all = false;
        }
        return all;
    }();
    return loaded;
}
} // namespace

bool install(int pixelSize) {
    if (!registerFaces())
        return false;
    QFont font(family());
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::PreferAntialias);
    QGuiApplication::setFont(font);
    return true;
}

} // namespace kalto::Fonts
