#pragma once

#include "app/home/HomeTexts.h"
#include "core/meetings/Meetings.h"
#include "core/recordings/Recording.h"
#include "engine/model/Phase.h"

#include <QColor>
#include <QString>
#include <QUrl>

#include <array>
#include <optional>
#include <vector>

// What the home window's cards show, worked out from the Model's values. The views only draw it.
namespace kalto::home {

// The status pill of the header: its text, its colour (dot and text) and its soft background.
struct PillLook {
    QString text;
    QColor colour;
    QColor soft;
    bool operator==(const PillLook &) const = default;
};
PillLook pillLook(const Phase &phase, bool autoRecord);

// The footer: "homeVersion %@" with the app's short version (empty when there is none).
QString footerText(const QString &version);

// What the top card of the left column holds.
enum class NowKind { live, next, none };
NowKind nowKind(const Phase &phase, const std::optional<NextMeeting> &next, Date now);

// The join button's text for a link: "joinKaltoCall" when its path begins with "/meet/", else
// "joinOn %@" with the service's name, else "joinMeeting".
QString joinLabel(const QUrl &link);
// The kind of the "openInKalto" button: "plain" beside a join button, else "secondary".
QString openInKaltoKind(bool hasLink);

// The row under the next meeting that says whether it will be recorded.
struct SkipLook {
    QString symbol; // "pause.circle", "checkmark.circle", "questionmark.circle"
    QColor colour;
    QString text;
    QString button;
    bool operator==(const SkipLook &) const = default;
};
SkipLook skipLook(bool skipped, bool autoRecord);

// The names and the count beside the next meeting's faces.
QString nextGuestLine(const NextMeeting &meeting);

// A chip's text and tone ("ok", "wait", "warn").
struct ChipText {
    QString text;
    QString tone;
    bool operator==(const ChipText &) const = default;
};
// The chip of a recent recording's notes; none for notes that do not exist.
std::optional<ChipText> notesChip(const MeetingNotes &notes);
// The second line of a recording's row: its day, " · " and its length.
QString recordingDetail(const Recording &recording, Date now, const Place &place);

// One face of a group: the pictures to try in order (the photo, then the avatar service), the
// letters shown until one loads, and its tint.
struct FaceLook {
    std::vector<QUrl> pictures;
    QString initials;
    QColor tint;
    bool operator==(const FaceLook &) const = default;
};
inline constexpr int maxFaces = 3;
std::array<QColor, maxFaces> faceTints();
// The faces of at most the first three people.
std::vector<FaceLook> faces(const std::vector<Person> &people);

// The coming meetings shown: not over, not the next meeting (same start and title), at most 4.
inline constexpr int maxComing = 4;
std::vector<UpcomingMeeting> comingRows(const std::optional<std::vector<UpcomingMeeting>> &upcoming,
                                        const std::optional<NextMeeting> &next, Date now);
// "homeOnePerson" for 1, else "homePeople %d".
QString guestCountText(int count);
// The service's name and the number of guests joined by " · ", else "homeInKalto".
QString meetingDetail(const UpcomingMeeting &row);

// One day of the week card, Monday first.
struct DayDot {
    QString letter;
    int count = 0;
    bool isToday = false;
    bool isLater = false;
    bool operator==(const DayDot &) const = default;
};
std::array<DayDot, 7> dayDots(const WeekCount &week, Date now, const QTimeZone &zone);
// How a day's disc is drawn.
struct DotLook {
    QColor fill;
    double fillOpacity = 1;
    double ring = 0; // width of the ink ring inside the disc (today without calls)
    QString number;  // the count, "–", or nothing
    QColor numberColour;
    bool bold = false; // the letter: bold ink for today, else medium muted
    bool operator==(const DotLook &) const = default;
};
// What a day's dot says to assistive technology: what it shows, its letter and the text on its disc
// ("W 2", "M –", "F" for a later day without calls).
QString dotAccessibleName(const DayDot &dot, const DotLook &look);
DotLook dotLook(const DayDot &dot);
// The line under the days: "homeWeekNone", "homeWeekOne %@", "homeWeekMany %d %@".
QString weekSummary(const WeekCount &week);

} // namespace kalto::home
