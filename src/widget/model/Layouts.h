#pragma once

#include "core/meetings/WidgetSnapshot.h"
#include "widget/model/Provider.h"
#include "widget/model/WidgetTexts.h"

#include <QString>
#include <QUrl>

#include <array>
#include <optional>
#include <vector>

namespace kalto::widget {

// What the widget shows for one entry, in plain values: the views only draw these.

enum class Family { small, medium, large };
// The widget host's presentation: full colour, or accented (tinted or translucent).
enum class Rendering { fullColor, accented };

enum class State {
    setUp,      // no snapshot, or the app is not ready
    recording,  // the snapshot has recordingSince
    next,       // the snapshot has a next meeting
    nothingNext // ready, nothing recording, no next meeting
};
State stateOf(const Entry &entry);

// A link the widget may open: only an http or https address with a host. The snapshot is read
// from a folder other programs of the user can write, so nothing else is ever opened.
std::optional<QUrl> openable(const std::optional<QUrl> &url);

// The two intents: ask the running app to record now, or to stop and save.
enum class Intent { recordNow, stopRecording };

struct PillModel {
    QString text;
    QString symbol; // "video.fill", "arrow.up.right", "stop.fill", "record.circle"
    bool ghost = false;
    std::optional<QUrl> link;     // opened when pressed, or
    std::optional<Intent> intent; // run when pressed

    bool operator==(const PillModel &) const = default;
};

struct HeaderModel {
    std::optional<QString> trailing;
    bool recording = false;

    bool operator==(const HeaderModel &) const = default;
};

struct SetUpModel {
    QString title;
    QString body;
};

// The now block: the recording, the next meeting, or nothing next.
struct NowBlockModel {
    State state = State::nothingNext;
    HeaderModel header;
    std::optional<Date> recordingSince; // recording: the timer counts from here
    QString big;                        // next: the when-text
    QString title;                      // recording title, meeting title, or the no-calls title
    std::optional<QString> body;        // nothing next: the no-calls body
    std::optional<QString> guests;      // next, not compact: guests [" · " service]
    std::optional<PillModel> action;
};
NowBlockModel nowBlock(const WidgetSnapshot &snapshot, Date now, bool compact, const Place &place);

struct MeetingRowModel {
    QString time;
    QString title;
    std::optional<QString> day; // only when asked for and not today
    std::optional<QUrl> link;
};
MeetingRowModel meetingRow(const WidgetSnapshot::Meeting &meeting, const QString &language, bool showDay,
                           Date now, const Place &place);

struct RecentRowModel {
    QString title;
    std::optional<QString> badge; // from nextSteps: 0 notes ready, 1 one step, n steps
    std::optional<QUrl> link;
};
RecentRowModel recentRow(const WidgetSnapshot::Recent &recent, const QString &language);

// The medium family's coming-up column.
struct DayColumnModel {
    QString caption;                    // upper case
    std::optional<QString> nothingElse; // when nothing is coming up
    std::vector<MeetingRowModel> rows;  // at most `limit`
};
DayColumnModel dayColumn(const WidgetSnapshot &snapshot, Date now, int limit, const Place &place);

// The large family's sections between the now block and the week.
struct LargeSectionsModel {
    std::optional<QString> comingUpCaption; // present when something is coming up
    std::vector<MeetingRowModel> comingUp;  // the first 2
    std::optional<QString> recentCaption;   // present when there are recent recordings
    std::vector<RecentRowModel> recent;     // the first 3 when nothing is coming up, else the first 1
};
LargeSectionsModel largeSections(const WidgetSnapshot &snapshot, Date now, const Place &place);

struct WeekCellModel {
    int count = 0;
    QString dayName;
    bool today = false;
    // Full colour: a filled ink disc with the count, or an `off` disc at `opacity`.
    bool filled = false;
    double opacity = 1.0;
    // Accented: a ring of `ringWidth` at `ringOpacity`.
    double ringWidth = 1.0;
    double ringOpacity = 0.3;
    std::optional<QString> countText; // when count >= 1

    bool operator==(const WeekCellModel &) const = default;
};

struct WeekRowModel {
    QString caption; // upper case
    long long total = 0;
    int today = 0; // Monday 0 ... Sunday 6
    Rendering rendering = Rendering::fullColor;
    std::array<WeekCellModel, 7> cells;
};
WeekRowModel weekRow(const std::vector<int> &week, Date now, const QString &language, Rendering rendering,
                     const Place &place);

// The whole picture of one entry in one family.
struct WidgetViewModel {
    Family family = Family::small;
    State state = State::setUp;
    QString language;
    HeaderModel setUpHeader;
    SetUpModel setUp;
    NowBlockModel now;
    DayColumnModel dayColumn;    // medium
    LargeSectionsModel sections; // large
    WeekRowModel week;           // large
};
WidgetViewModel widgetView(const Entry &entry, Family family, Rendering rendering, const Place &place);

// The coming-up rows of the medium family, and the number of the large family's rows.
inline constexpr int mediumComingUp = 3;
inline constexpr int largeComingUp = 2;

} // namespace kalto::widget
