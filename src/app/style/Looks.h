#pragma once

#include <QColor>
#include <QString>

#include <optional>

namespace kalto {

// The three kinds of KaltoButton.
enum class ButtonKind { primary, secondary, plain };
std::optional<ButtonKind> buttonKindOf(const QString &text); // "primary", "secondary", "plain"

// Weights of the bundled font, as CSS/OpenType numbers (QML's Font.Medium and so on).
inline constexpr int regularWeight = 400;
inline constexpr int mediumWeight = 500;
inline constexpr int semiboldWeight = 600;
inline constexpr int boldWeight = 700;

// The room that the windows' top paddings keep for a title bar drawn over the content. A window
// manager's title bar on Linux sits above the content instead: the windows leave this room out of
// their top padding (home 44 - 28 = 16, settings 48 - 28 = 20, welcome 58 - 28 = 30), so their
// content is where it would be below a transparent title bar.
inline constexpr double titleBarRoom = 28;

// How a KaltoButton draws, given its kind, its state and its fixed height.
struct ButtonLook {
    QColor text;         // the label's colour
    QColor fill;         // the background fill (transparent for a plain button at rest)
    double radius = 0;   // corner radius of the rounded rectangle
    double hPadding = 0; // horizontal padding on each side
    int weight = 0;      // label weight; the label is 13 points
    double minWidth = 0; // never narrower than it is tall
    bool operator==(const ButtonLook &) const = default;
};
inline constexpr double buttonFontSize = 13;
ButtonLook buttonLook(ButtonKind kind, bool enabled, bool pressed, double height, bool pill);
double buttonRadius(double height, bool pill);

// How a StepMark draws: a 26-point circle with a check mark or the step's number.
struct StepMarkLook {
    QColor fill;
    QColor mark;
    bool check = false; // true: the check mark (11 points, bold); false: the number (13, semibold)
    bool operator==(const StepMarkLook &) const = default;
};
inline constexpr double stepMarkSize = 26;
StepMarkLook stepMarkLook(bool done, bool next);

// The tones of a Chip: text colour on a soft background.
enum class ChipTone { ok, wait, warn };
std::optional<ChipTone> chipToneOf(const QString &text); // "ok", "wait", "warn"
struct ChipLook {
    QColor text;
    QColor background;
    bool operator==(const ChipLook &) const = default;
};
ChipLook chipLook(ChipTone tone);

} // namespace kalto
