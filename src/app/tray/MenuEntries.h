#pragma once

#include "core/base/Date.h"
#include "core/meetings/Meetings.h"
#include "core/recordings/Recording.h"
#include "core/service/Me.h"
#include "engine/signin/ISignIn.h"

#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>
#include <vector>

namespace kalto {

// What the tray menu shows, read from the model at one moment.
struct MenuState {
    enum class Phase { idle, asking, recording, saving, saved, failed };
    Phase phase = Phase::idle;
    Date since;          // recording: the start
    double fraction = 0; // saving: 0 to 1
    Date now;
    std::optional<QString> barLabel; // the next meeting's short text
    bool ready = false;
    std::optional<NextMeeting> next;
    std::vector<ISignIn::Connection> accounts;
    std::optional<QString> activeId;
    std::optional<Me> me;
    std::vector<Recording> unsaved;
    std::vector<Recording> recent;
};

// What choosing an item does: one model operation or shell action.
struct MenuCommand {
    enum class Op {
        none,
        showHome,     // the model's onShowHome
        showWelcome,  // onShowWelcome
        showSettings, // onShowSettings
        recordNow,
        stopAndSave, // with the reason "Stop and save"
        discard,
        retry,       // argument: the recording's id
        open,        // argument: the meeting id
        switchTo,    // argument: the account id
        join,        // the next meeting
        openInKalto, // the next meeting
        openMeetings,
        quit
    };
    Op op = Op::none;
    QString argument;
    bool operator==(const MenuCommand &) const = default;
};

// One line of the menu.
struct MenuEntry {
    enum class Kind { action, text, separator, submenu, check };
    Kind kind = Kind::separator;
    QString title;
    QString shortcut; // a key sequence in portable text ("Ctrl+O"), or empty
    bool checked = false;
    MenuCommand command;
    std::vector<MenuEntry> children; // a submenu's items
    bool operator==(const MenuEntry &) const = default;
};

// The label beside the logo: the running recording's elapsed time, else the next meeting's short
// text, else nothing. A tray icon shows no text on Linux: the label is the icon's tooltip, and a
// running recording shows in the icon itself (see KaltoLogo); the menu says each thing once.
std::optional<QString> menuLabel(const MenuState &state);

// The menu from top to bottom. Dates and times in the menu are in `locale` and `zone`: the app's
// locale (the in-app language and the user's region, as in the windows) and the user's time zone,
// in the locale's short form. Texts are in the in-app language.
std::vector<MenuEntry> menuEntries(const MenuState &state, const QLocale &locale, const QTimeZone &zone);

// The locale's own abbreviated date, in its order and form: its long date without the weekday and
// with the month's short name ("MMM d, yyyy" in Canadian English, "d MMM yyyy" in Canadian French,
// "d. MMM yyyy" in German).
QString abbreviatedDateFormat(const QLocale &locale);
// "Dec 17, 2026 9:05 a.m.", "17 déc. 2026 09 h 05" in the locale: its abbreviated date and its short
// time (shortTimeText).
QString abbreviatedDateTime(Date at, const QLocale &locale, const QTimeZone &zone);

} // namespace kalto
