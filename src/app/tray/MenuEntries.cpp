/*
 * Turns a snapshot of the app's state into the tray menu as plain data, without touching any
 * widget or the model. menuEntries walks the menu from top to bottom and leaves the account,
 * meeting and phase parts to helpers that append to the same list or return one entry. Each
 * choosable line carries a command value instead of a callback, so two menus can be compared. The
 * time, locale and zone come from the caller, so the same input gives the same structure.
 */
#include "app/tray/MenuEntries.h"

#include "core/base/TimeText.h"
#include "engine/text/Language.h"
#include "engine/text/NextMeetingLabel.h"

#include <QDateTime>

#include <cmath>

namespace kalto {

namespace {

using Op = MenuCommand::Op;

MenuEntry separator() {
    // A default MenuEntry already has the separator kind.
    return {};
}

MenuEntry text(QString title) {
    MenuEntry entry;
    entry.kind = MenuEntry::Kind::text;
    entry.title = std::move(title);
    return entry;
}

MenuEntry action(QString title, Op op, QString argument = {}, QString shortcut = {}) {
    MenuEntry entry;
    entry.kind = MenuEntry::Kind::action;
    entry.title = std::move(title);
    entry.command = {op, std::move(argument)};
    entry.shortcut = std::move(shortcut);
    return entry;
}

QDateTime local(Date at, const QTimeZone &zone) {
    // The cast alone would cut toward zero, which for times before 1970 rounds up: -0.5 ms would
    // become 0 instead of -1.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(at.ms)), zone);
}

// The person of a profile: the name, else the e-mail address, else nothing.
QString personOf(const Me &me) {
    return me.you.value_or(me.email.value_or(QString()));
}

QString savesTo(const Me &me) {
    return Language::format("savesTo %@ %@", {personOf(me), me.app});
}

void accountSection(const MenuState &state, std::vector<MenuEntry> &menu) {
    // With a single account there is nothing to choose, so one plain line names where recordings
    // go. It needs the profile; while that is absent the list below is used, even for one account.
    if (state.accounts.size() == 1 && state.me) {
        menu.push_back(text(savesTo(*state.me)));
        return;
    }
    menu.push_back(text(Language::text("recordInto")));
    for (const ISignIn::Connection &account : state.accounts) {
        MenuEntry item;
        item.kind = MenuEntry::Kind::check;
        item.title = account.me ? savesTo(*account.me) : Language::text("connectingAccount");
        // Without an active id no account is marked.
        item.checked = state.activeId && *state.activeId == account.id;
        item.command = {Op::switchTo, account.id};
        menu.push_back(std::move(item));
    }
}

MenuEntry nextMeetingMenu(const NextMeeting &meeting, const MenuState &state, const QLocale &locale,
                          const QTimeZone &zone) {
    MenuEntry submenu;
    submenu.kind = MenuEntry::Kind::submenu;
    // The title holds text relative to the current time, so it can change between two snapshots
    // while the commands below stay the same.
    submenu.title = Language::pattern("%@ · %@", {meeting.title, NextMeetingLabel::when(meeting, state.now)});
    if (meeting.link)
        submenu.children.push_back(action(Language::text("joinMeeting"), Op::join));
    submenu.children.push_back(action(Language::text("openInKalto"), Op::openInKalto));
    submenu.children.push_back(separator());
    const QString start = shortTimeText(local(meeting.start, zone).time(), locale);
    const QString end = shortTimeText(local(meeting.end, zone).time(), locale);
    submenu.children.push_back(text(Language::pattern("%@ – %@", {start, end})));
    for (const QString &guest : meeting.guests)
        submenu.children.push_back(text(guest));
    return submenu;
}

// Appends the lines for the current phase, which differ in number: one while asking or saving,
// three while recording.
void phaseBlock(const MenuState &state, std::vector<MenuEntry> &menu) {
    using Phase = MenuState::Phase;
    switch (state.phase) {
    case Phase::asking:
        menu.push_back(action(Language::text("recordThisCall"), Op::recordNow));
        break;
    case Phase::recording:
        menu.push_back(
            text(Language::format("recordingFor %@", {clockText(state.now.secondsSince(state.since))})));
        menu.push_back(action(Language::text("stopAndSave"), Op::stopAndSave));
        menu.push_back(action(Language::text("discard"), Op::discard));
        break;
    case Phase::saving: {
        // Truncated toward zero: 0.456 shows 45.
        const double percent = std::trunc(state.fraction * 100);
        // Converting a NaN, an infinity or a value outside int's range would be undefined.
        // Non-finite values become 0, and the clamp bounds the rest before the cast.
        const int whole = std::isfinite(percent) ? static_cast<int>(std::clamp(percent, -1e9, 1e9)) : 0;
        menu.push_back(text(Language::format("savingPercent %d", {whole})));
        break;
    }
    case Phase::saved:
    case Phase::failed:
    case Phase::idle:
        // After a save, successful or not, a new recording can be started just as from idle.
        menu.push_back(action(Language::text("recordNow"), Op::recordNow));
        break;
    }
}

} // namespace

// Works on the format pattern, not on finished text, so the locale's order and punctuation stay:
// "dddd, MMMM d, yyyy" becomes "MMM d, yyyy".
QString abbreviatedDateFormat(const QLocale &locale) {
    // The weekday goes with the blanks and commas that join it to the rest.
    return withoutDateField(locale.dateFormat(QLocale::LongFormat), u"dddd")
        .replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
}

QString abbreviatedDateTime(Date at, const QLocale &locale, const QTimeZone &zone) {
    // Converted once, so the date and the time come from the same moment in the same zone; near
    // midnight the zone decides the day.
    const QDateTime when = local(at, zone);
    return locale.toString(when.date(), abbreviatedDateFormat(locale)) + QLatin1Char(' ') +
           shortTimeText(when.time(), locale);
}

std::optional<QString> menuLabel(const MenuState &state) {
    // A running recording takes precedence over the meeting label.
    if (state.phase == MenuState::Phase::recording)
        return clockText(state.now.secondsSince(state.since));
    return state.barLabel;
}

std::vector<MenuEntry> menuEntries(const MenuState &state, const QLocale &locale, const QTimeZone &zone) {
    std::vector<MenuEntry> menu;
    // Until the app is ready, the menu offers only finishing the set-up and quitting.
    if (state.ready) {
        menu.push_back(action(Language::text("openApp"), Op::showHome, {}, QStringLiteral("Ctrl+O")));
        menu.push_back(separator());
        // The meeting stays listed while it runs and goes at its end: one that ends at 10:30 is
        // shown at 10:29 and gone at 10:30 exactly.
        if (state.next && state.now < state.next->end) {
            menu.push_back(nextMeetingMenu(*state.next, state, locale, zone));
            menu.push_back(separator());
        }
        accountSection(state, menu);
        menu.push_back(separator());
        phaseBlock(state, menu);
        // The heading and its separator come only with rows beneath them, so an empty list leaves
        // no trace.
        if (!state.unsaved.empty()) {
            menu.push_back(separator());
            menu.push_back(text(Language::text("notSavedYet")));
            // The row carries the recording's id, which is what a retry needs; the title and date
            // are only for reading.
            for (const Recording &recording : state.unsaved)
                menu.push_back(action(
                    Language::format("saveRow %@ %@",
                                     {recording.title, abbreviatedDateTime(recording.at, locale, zone)}),
                    Op::retry, recording.id));
        }
        if (!state.recent.empty()) {
            menu.push_back(separator());
            menu.push_back(text(Language::text("recent")));
            for (const Recording &recording : state.recent) {
                const QString title = Language::pattern(
                    "%@ · %@ (%@)", {recording.title, abbreviatedDateTime(recording.at, locale, zone),
                                     durationText(recording.durationSec)});
                // A recording that was never registered has no page: its item does nothing.
                menu.push_back(recording.begun ? action(title, Op::open, recording.begun->meetingId)
                                               : action(title, Op::none));
            }
        }
        menu.push_back(separator());
        // Left out when the profile is absent or has no address for the meetings page.
        if (state.me && state.me->meetingsUrl)
            menu.push_back(action(Language::text("goToMeetings"), Op::openMeetings));
        menu.push_back(action(Language::text("settings"), Op::showSettings, {}, QStringLiteral("Ctrl+,")));
    } else {
        menu.push_back(action(Language::text("finishSetUp"), Op::showWelcome));
    }
    menu.push_back(separator());
    menu.push_back(action(Language::text("quit"), Op::quit, {}, QStringLiteral("Ctrl+Q")));
    return menu;
}

} // namespace kalto
