/*
 * Bridges the typed look functions to QML: names are parsed into enums, the look is computed, and
 * its fields are returned as a map, since the structs are not QML types.
 */
#include "app/style/StyleTypes.h"

#include "app/style/Fonts.h"
#include "app/style/Looks.h"

#include <QDebug>

namespace kalto {

QVariantMap StyleObject::buttonLook(const QString &kind, bool enabled, bool pressed, double height,
                                    bool pill) const {
    auto parsed = buttonKindOf(kind);
    // A misspelt kind in a view still draws a usable button, and the log names it.
    if (!parsed) {
        qWarning() << "KaltoButton: unknown kind" << kind;
        parsed = ButtonKind::plain;
    }
    // The kalto:: prefix is needed because the member of the same name hides the free function.
    const ButtonLook look = kalto::buttonLook(*parsed, enabled, pressed, height, pill);
    // The views look these keys up by name, so renaming one here gives them undefined instead of a
    // build error.
    return {{QStringLiteral("text"), look.text},         {QStringLiteral("fill"), look.fill},
            {QStringLiteral("radius"), look.radius},     {QStringLiteral("hPadding"), look.hPadding},
            {QStringLiteral("weight"), look.weight},     {QStringLiteral("minWidth"), look.minWidth},
            {QStringLiteral("fontSize"), buttonFontSize}};
}

QVariantMap StyleObject::stepMarkLook(bool done, bool next) const {
    const StepMarkLook look = kalto::stepMarkLook(done, next);
    return {{QStringLiteral("fill"), look.fill},
            {QStringLiteral("mark"), look.mark},
            {QStringLiteral("check"), look.check},
            {QStringLiteral("size"), stepMarkSize}};
}

QVariantMap StyleObject::chipLook(const QString &tone) const {
    auto parsed = chipToneOf(tone);
    if (!parsed) {
        qWarning() << "Chip: unknown tone" << tone;
        parsed = ChipTone::wait;
    }
    const ChipLook look = kalto::chipLook(*parsed);
    return {{QStringLiteral("text"), look.text}, {QStringLiteral("background"), look.background}};
}

QString StyleObject::fontFamily() const {
    return Fonts::family();
}

double StyleObject::titleBarRoom() const {
    return kalto::titleBarRoom;
}

} // namespace kalto
