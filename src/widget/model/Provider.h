#pragma once

#include "core/base/Date.h"
#include "core/meetings/WidgetSnapshot.h"

#include <QTimeZone>

#include <functional>
#include <optional>
#include <vector>

namespace kalto::widget {

// One timeline entry: what the widget shows from `date` on. No snapshot means nothing could be read
// (the set-up state).
struct Entry {
    Date date;
    std::optional<WidgetSnapshot> snapshot;

    bool operator==(const Entry &) const = default;
};

struct Timeline {
    std::vector<Entry> entries;
    Date reloadAfter; // ask for a new timeline at this date

    bool operator==(const Timeline &) const = default;
};

// The widget's timeline provider. Each request reads the snapshot file again; nothing is kept
// between requests.
class Provider {
  public:
    using Reader = std::function<std::optional<WidgetSnapshot>()>;

    static constexpr int entryCount = 90;         // one a minute
    static constexpr double reloadSeconds = 5400; // after the start of the current minute

    // `reader` gives the stored snapshot; by default "widget.json" in the app-group folder.
    explicit Provider(Reader reader = readStored);

    // At once, with the sample; never reads the file.
    Entry placeholder(Date now) const;
    // The stored snapshot, else the sample (the gallery).
    Entry snapshotEntry(Date now) const;
    // 90 entries with the stored snapshot (or none): the first at `now`, the others on the following
    // whole minutes of the user's calendar; reload 5400 s after the start of the current minute.
    Timeline timeline(Date now, const QTimeZone &zone) const;
    // The gallery description, in the language of the stored snapshot (or the preferred one).
    QString description() const;

    // "widget.json" in the app-group folder; none when there is no folder or no readable file.
    static std::optional<WidgetSnapshot> readStored();

  private:
    Reader m_reader;
};

// The start of the calendar minute holding `now` in `zone`; `now` itself when the calendar cannot
// place it.
Date minuteStart(Date now, const QTimeZone &zone);

// The placeholder and gallery snapshot: a next meeting 12 minutes ahead, one coming meeting, one
// recent recording and a week of 3, 1, 2 calls; in the preferred language.
WidgetSnapshot sampleSnapshot(Date now);

} // namespace kalto::widget
