#pragma once

#include "widget/model/Layouts.h"
#include "widget/model/WidgetColors.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace kalto::widget {

// How kalto-widget is started:
//   --family small|medium|large   the size shown (small by default)
//   --appearance light|dark       the colours (by default the desktop's preference, else light)
//   --rendering full|accented     full colour, or the host's tinted presentation (full by default)
//   --gallery                     the gallery preview: the widget with its name and description
struct HostOptions {
    Family family = Family::small;
    std::optional<Appearance> appearance; // none: the desktop's
    Rendering rendering = Rendering::fullColor;
    bool gallery = false;

    bool operator==(const HostOptions &) const = default;
};

// The options, or a message saying what is wrong. `arguments` excludes the program name.
std::variant<HostOptions, QString> parseArguments(const QStringList &arguments);
QString usage();

// The widget's size on the desktop, in logical pixels, for each family.
QSize familySize(Family family);
inline constexpr int contentMargin = 16; // between the widget's edge and its content
inline constexpr int cornerRadius = 20;  // of the widget's rounded background

QString familyName(Family family);

} // namespace kalto::widget
