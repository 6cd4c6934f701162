/*
 * Turns the kind, tone and state of the style kit's controls into colours and sizes, without
 * keeping any state. Names from QML are first parsed into enums, with nullopt for an unknown one,
 * and the look functions then take the enum.
 */
#include "app/style/Looks.h"

#include "app/style/Palette.h"

namespace kalto {

std::optional<ButtonKind> buttonKindOf(const QString &text) {
    // The match is exact and case-sensitive: "Primary" gives nullopt.
    if (text == QLatin1String("primary"))
        return ButtonKind::primary;
    if (text == QLatin1String("secondary"))
        return ButtonKind::secondary;
    if (text == QLatin1String("plain"))
        return ButtonKind::plain;
    return std::nullopt;
}

// A pill's ends are half circles: height 32 gives radius 16. Otherwise the radius steps with the
// height: 39 gives 10, and 40 gives 12.
double buttonRadius(double height, bool pill) {
    if (pill)
        return height / 2;
    return height >= 40 ? 12 : 10;
}

ButtonLook buttonLook(ButtonKind kind, bool enabled, bool pressed, double height, bool pill) {
    ButtonLook look;
    look.radius = buttonRadius(height, pill);
    // With the pill radius, a button at this minimum width is a full circle.
    look.minWidth = height;
    look.hPadding = kind == ButtonKind::plain ? 10 : 14;
    look.weight = kind == ButtonKind::plain ? mediumWeight : semiboldWeight;
    switch (kind) {
    case ButtonKind::primary:
        look.text = enabled ? QColor(Qt::white) : Palette::inkSoft();
        // A disabled primary button shows no pressed state.
        look.fill = !enabled ? Palette::plate() : pressed ? Palette::inkSoft() : Palette::ink();
        break;
    case ButtonKind::secondary:
        look.text = enabled ? Palette::ink() : Palette::muted();
        // Here and for the plain kind, `enabled` changes only the text colour; the fill follows
        // `pressed` alone.
        look.fill = pressed ? Palette::plate() : Palette::tray();
        break;
    case ButtonKind::plain:
        look.text = enabled ? Palette::ink() : Palette::muted();
        look.fill = pressed ? Palette::tray() : QColor(Qt::transparent);
        break;
    }
    return look;
}

StepMarkLook stepMarkLook(bool done, bool next) {
    if (done) // done wins over next
        return {Palette::success(), QColor(Qt::white), true};
    if (next)
        return {Palette::ink(), QColor(Qt::white), false};
    return {Palette::plate(), Palette::inkSoft(), false};
}

std::optional<ChipTone> chipToneOf(const QString &text) {
    if (text == QLatin1String("ok"))
        return ChipTone::ok;
    if (text == QLatin1String("wait"))
        return ChipTone::wait;
    if (text == QLatin1String("warn"))
        return ChipTone::warn;
    return std::nullopt;
}

ChipLook chipLook(ChipTone tone) {
    switch (tone) {
    case ChipTone::ok:
        return {Palette::success(), Palette::successSoft()};
    case ChipTone::wait:
        return {Palette::inkSoft(), Palette::plate()};
    case ChipTone::warn:
        return {Palette::warning(), Palette::warningSoft()};
    }
    // Reached only by a value outside the enum; it draws like `wait`.
    return {Palette::inkSoft(), Palette::plate()};
}

} // namespace kalto
