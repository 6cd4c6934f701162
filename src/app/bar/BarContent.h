#pragma once

#include "engine/model/Phase.h"

#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace kalto {

// What a button of the recording bar does.
enum class BarAction { recordNow, notNow, stopAndSave, open, connect, retry };
QString barActionName(BarAction action);

// One button of the bar: its label's key (looked up when shown), "primary" or "plain", its action
// and the action's argument (the meeting to open, the recording to retry).
struct BarButton {
    QString key;
    QString kind;
    BarAction action = BarAction::notNow;
    QString argument;
    bool operator==(const BarButton &) const = default;
};

// The mark at the head of the row.
enum class BarLeading { none, ring, dot, progress, successBadge, warningBadge };
QString barLeadingName(BarLeading leading);

// The content of the bar for one phase, texts already in the current language.
struct BarContent {
    BarLeading leading = BarLeading::none;
    double fraction = 0.0;   // progress: the save's fraction
    QString text;            // the row's text (the clock while recording, the error's message when failed)
    QString textWeight;      // "regular" or "medium"
    bool monospaced = false; // the recording clock
    bool wraps = false;      // the failed message: up to 2 lines, up to 300 wide
    QString note;            // saved under 60 s: "onlyRecorded %@" with the clock
    std::vector<BarButton> buttons;
    bool closeButton = false;     // saved and failed
    bool trailingPadding = false; // saving: 8 more after the text
};

// The stop reason the bar hands to stopAndSave.
inline constexpr const char *barStopReason = "Stop and save";

// The localisation key of a save failure: "error." followed by the case's name.
QString errorKey(SaveError reason);
// Whether the bar shows for the phase (every phase but idle).
bool barVisible(const Phase &phase);
// The content for `phase` at `now`.
BarContent barContent(const Phase &phase, Date now);
// The content as QML reads it.
QVariantMap barContentMap(const BarContent &content);

// The bar's frame in Qt's screen coordinates (y grows downward): centred horizontally on the
// screen's available area, its top edge 14 above that area's top (the capsule inside has a
// transparent margin of 22 on top, so it starts 8 below the top panel).
QRect barPlacement(const QRect &available, const QSize &size);

// The pill of a bar window of `size`: the capsule inside the window's margins, round at both ends
// (what the window is cut to where nothing can be transparent).
QRegion barShape(QSize size);

// The layout constants of the bar.
namespace BarLook {
inline constexpr int spacing = 12;
inline constexpr int leadingPadding = 16;
inline constexpr int trailingPadding = 8;
inline constexpr int capsuleHeight = 48;
inline constexpr int marginSide = 28;
inline constexpr int marginTop = 22;
inline constexpr int marginBottom = 34;
inline constexpr int aboveTop = 14;
inline constexpr int initialWidth = 360;
inline constexpr int initialHeight = 52;
} // namespace BarLook

} // namespace kalto
