/*
 * Picks the display to treat as the main one and words screen refusals for messages.
 */
#include "platform/ScreenContent.h"

namespace kalto {

std::optional<ScreenDisplay> ScreenContent::mainDisplay() const {
    for (const auto &d : displays)
        if (d.primary)
            return d;
    // Reached when no display is marked primary; an empty list has no first element to return.
    if (displays.isEmpty())
        return std::nullopt;
    return displays.first();
}

QString refusalText(ScreenRefusal refusal) {
    switch (refusal) {
    case ScreenRefusal::noConnection:
        return QStringLiteral("no X connection");
    case ScreenRefusal::missingExtension:
        return QStringLiteral("X extension missing");
    case ScreenRefusal::accessError:
        return QStringLiteral("X access error");
    }
    // Only a value outside the enumerators gets here.
    return QStringLiteral("refused");
}

} // namespace kalto
