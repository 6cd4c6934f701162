/*
 * Turns the phase of a recording into what the bar shows, and works out where its window sits and
 * how it is cut. barContent picks texts, mark and buttons for a phase and a time, and
 * barContentMap flattens the result into plain values for QML, with enums as names. RecordingBar
 * keeps both forms: it compares maps to see whether the view must change, and takes a pressed
 * button's action and argument from the BarContent. The geometry functions rest on the margins in
 * BarLook. Nothing here holds state, so equal input in the same language gives equal content.
 */
#include "app/bar/BarContent.h"

#include "core/base/TimeText.h"
#include "engine/text/Language.h"
#include "platform/linux/shape/WindowShaper.h"

#include <QVariantList>

#include <algorithm>
#include <cmath>

namespace kalto {

// The names reach QML through barContentMap, so a changed name has to change there too. The switch
// has no default, which lets the compiler warn about a case that was added but not named.
QString barActionName(BarAction action) {
    switch (action) {
    case BarAction::recordNow:
        return QStringLiteral("recordNow");
    case BarAction::notNow:
        return QStringLiteral("notNow");
    case BarAction::stopAndSave:
        return QStringLiteral("stopAndSave");
    case BarAction::open:
        return QStringLiteral("open");
    case BarAction::connect:
        return QStringLiteral("connect");
    case BarAction::retry:
        return QStringLiteral("retry");
    }
    // Reached only by a value outside the enum.
    return QStringLiteral("notNow");
}

QString barLeadingName(BarLeading leading) {
    switch (leading) {
    case BarLeading::none:
        return QStringLiteral("none");
    case BarLeading::ring:
        return QStringLiteral("ring");
    case BarLeading::dot:
        return QStringLiteral("dot");
    case BarLeading::progress:
        return QStringLiteral("progress");
    case BarLeading::successBadge:
        return QStringLiteral("successBadge");
    case BarLeading::warningBadge:
        return QStringLiteral("warningBadge");
    }
    return QStringLiteral("none");
}

QString errorKey(SaveError reason) {
    return QStringLiteral("error.") + saveErrorText(reason);
}

// RecordingBar::show hides the window when this is false, so a newly added phase counts as visible
// unless it is excluded here.
bool barVisible(const Phase &phase) {
    return !phase.is<Phase::Idle>();
}

// Each branch sets only what differs from a fresh BarContent. Idle matches none of them and gives
// the defaults: no mark, no text and no buttons.
BarContent barContent(const Phase &phase, Date now) {
    BarContent content;
    if (phase.is<Phase::Asking>()) {
        content.leading = BarLeading::ring;
        content.text = Language::text("recordThisCall");
        content.textWeight = QStringLiteral("medium");
        // The order counts: RecordingBar::press finds a button by its index in this list.
        content.buttons = {{Language::key("record"), QStringLiteral("primary"), BarAction::recordNow, {}},
                           {Language::key("notNow"), QStringLiteral("plain"), BarAction::notNow, {}}};
    } else if (const auto *recording = phase.as<Phase::Recording>()) {
        content.leading = BarLeading::dot;
        // The clock is worked out from the start time on each call, so it moves only when the
        // content is asked for again with a later time.
        content.text = clockText(now.secondsSince(recording->since));
        content.textWeight = QStringLiteral("medium");
        content.monospaced = true;
        content.buttons = {
            {Language::key("stopAndSave"), QStringLiteral("primary"), BarAction::stopAndSave, barStopReason}};
    } else if (const auto *saving = phase.as<Phase::Saving>()) {
        content.leading = BarLeading::progress;
        // The finite check comes first because clamp would let a NaN through. So 1.2 becomes 1,
        // -0.1 becomes 0, and NaN or an infinity becomes 0.
        content.fraction = std::isfinite(saving->fraction) ? std::clamp(saving->fraction, 0.0, 1.0) : 0.0;
        content.text = Language::text("saving");
        content.textWeight = QStringLiteral("regular");
        content.trailingPadding = true;
    } else if (const auto *saved = phase.as<Phase::Saved>()) {
        content.leading = BarLeading::successBadge;
        content.text = Language::text("savedInKalto");
        content.textWeight = QStringLiteral("medium");
        // The limit is strict: 59 seconds gets the note, 60 does not.
        if (saved->seconds < 60)
            content.note = Language::format("onlyRecorded %@", {clockText(saved->seconds)});
        content.buttons = {
            {Language::key("openMeeting"), QStringLiteral("primary"), BarAction::open, saved->meetingId}};
        content.closeButton = true;
    } else if (const auto *failed = phase.as<Phase::Failed>()) {
        content.leading = BarLeading::warningBadge;
        // The keys: "error.signIn", "error.appNeedsUpdate", "error.noCredits", "error.tooLong",
        // "error.tooBig", "error.offline", "error.notUploaded", "error.notOnTeam", "error.failed".
        content.text = Language::text(errorKey(failed->reason));
        content.textWeight = QStringLiteral("regular");
        content.wraps = true;
        // A sign-in failure offers connecting in place of a retry and needs no argument; a retry
        // has to carry the id of the failed recording.
        if (failed->reason == SaveError::signIn)
            content.buttons = {
                {Language::key("connectShort"), QStringLiteral("primary"), BarAction::connect, {}}};
        else
            content.buttons = {
                {Language::key("tryAgain"), QStringLiteral("primary"), BarAction::retry, failed->id}};
        // RecordingBar::close does nothing unless this is set, and then performs notNow.
        content.closeButton = true;
    }
    return content;
}

// A button's argument is left out, so two contents that differ only there give equal maps.
// RecordingBar then sends no change signal, but a press still uses the new argument, because it
// reads the BarContent.
QVariantMap barContentMap(const BarContent &content) {
    QVariantList buttons;
    for (const BarButton &button : content.buttons)
        buttons.append(QVariantMap{{QStringLiteral("key"), button.key},
                                   {QStringLiteral("kind"), button.kind},
                                   {QStringLiteral("action"), barActionName(button.action)}});
    return {{QStringLiteral("leading"), barLeadingName(content.leading)},
            {QStringLiteral("fraction"), content.fraction},
            {QStringLiteral("text"), content.text},
            {QStringLiteral("medium"), content.textWeight == QLatin1String("medium")},
            {QStringLiteral("monospaced"), content.monospaced},
            {QStringLiteral("wraps"), content.wraps},
            {QStringLiteral("note"), content.note},
            {QStringLiteral("buttons"), buttons},
            {QStringLiteral("closeButton"), content.closeButton},
            {QStringLiteral("trailingPadding"), content.trailingPadding}};
}

QRect barPlacement(const QRect &available, const QSize &size) {
    // Centre on the exact middle of the area (a QRect's center() rounds down one pixel short).
    const int x = available.x() + (available.width() - size.width()) / 2;
    // With the available area starting at y = 32 the window's top is at 18, and the capsule, 22
    // further down, starts at 40.
    const int y = available.y() - BarLook::aboveTop;
    return QRect(QPoint(x, y), size);
}

QRegion barShape(QSize size) {
    // A window 360 wide leaves a capsule 304 wide, starting at (28, 22).
    const QRect capsule(BarLook::marginSide, BarLook::marginTop, size.width() - 2 * BarLook::marginSide,
                        BarLook::capsuleHeight);
    // A window too small for the capsule keeps its whole rectangle, so it is never cut to nothing.
    // The initial 360 by 52 is such a size, since 22 + 48 = 70 is needed.
    if (capsule.width() <= 0 || size.height() < BarLook::marginTop + BarLook::capsuleHeight)
        return QRegion(QRect(QPoint(0, 0), size));
    return roundedShape(capsule, BarLook::capsuleHeight / 2);
}

} // namespace kalto
