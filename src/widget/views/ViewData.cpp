/*
 * Turns the typed view model into nested maps and lists that QML reads by key. viewData builds the
 * root and calls a helper for each block; the helpers return their maps by value and share no
 * state. Optional values go through put and putLink, or a plain check, so that an empty one leaves
 * its key out. The key strings are a contract with the QML views: a key renamed here still
 * compiles and simply reads as undefined there.
 */
#include "widget/views/ViewData.h"

#include "widget/model/HostOptions.h"
#include "widget/model/W.h"

#include <QVariantList>

namespace kalto::widget {

namespace {

// An optional that holds an empty string still inserts its key; only an optional without a value
// leaves it out.
template <typename T> void put(QVariantMap &map, const QString &key, const std::optional<T> &value) {
    if (value)
        map.insert(key, QVariant::fromValue(*value));
}

// The fully encoded form keeps a space as %20, so the string parses back to the same URL when a
// view hands it to WidgetHost::openLink.
void putLink(QVariantMap &map, const std::optional<QUrl> &link) {
    if (link)
        map.insert(QStringLiteral("link"), link->toString(QUrl::FullyEncoded));
}

// There is no default label, so a compiler can warn when a new State lacks a case. The return
// after the switch covers a value outside the enumerators and gives an empty name.
QString stateName(State state) {
    switch (state) {
    case State::setUp:
        return QStringLiteral("setUp");
    case State::recording:
        return QStringLiteral("recording");
    case State::next:
        return QStringLiteral("next");
    case State::nothingNext:
        return QStringLiteral("nothingNext");
    }
    return {};
}

QVariantMap header(const HeaderModel &h) {
    QVariantMap map{{QStringLiteral("recording"), h.recording}};
    put(map, QStringLiteral("trailing"), h.trailing);
    return map;
}

QVariantMap pill(const PillModel &p) {
    QVariantMap map{{QStringLiteral("text"), p.text},
                    {QStringLiteral("symbol"), p.symbol},
                    {QStringLiteral("ghost"), p.ghost}};
    putLink(map, p.link);
    // The choice has two outcomes: whatever is not recordNow becomes "stopRecording", so a third
    // Intent would need its own branch. WidgetHost::runIntent compares against these same two
    // strings.
    if (p.intent)
        map.insert(QStringLiteral("intent"), *p.intent == Intent::recordNow
                                                 ? QStringLiteral("recordNow")
                                                 : QStringLiteral("stopRecording"));
    return map;
}

QVariantMap nowBlock(const NowBlockModel &b) {
    QVariantMap map{{QStringLiteral("state"), stateName(b.state)},
                    {QStringLiteral("header"), header(b.header)},
                    {QStringLiteral("big"), b.big},
                    {QStringLiteral("title"), b.title}};
    // The start goes out as raw milliseconds, not as text, because the elapsed time changes while
    // the view stays the same; WidgetHost::timerText takes this unit.
    if (b.recordingSince)
        map.insert(QStringLiteral("since"), b.recordingSince->ms);
    put(map, QStringLiteral("body"), b.body);
    put(map, QStringLiteral("guests"), b.guests);
    if (b.action)
        map.insert(QStringLiteral("action"), pill(*b.action));
    return map;
}

QVariantList meetingRows(const std::vector<MeetingRowModel> &rows) {
    QVariantList list;
    for (const auto &r : rows) {
        QVariantMap map{{QStringLiteral("time"), r.time}, {QStringLiteral("title"), r.title}};
        put(map, QStringLiteral("day"), r.day);
        putLink(map, r.link);
        list.append(map);
    }
    return list;
}

QVariantList recentRows(const std::vector<RecentRowModel> &rows) {
    QVariantList list;
    for (const auto &r : rows) {
        QVariantMap map{{QStringLiteral("title"), r.title}};
        put(map, QStringLiteral("badge"), r.badge);
        putLink(map, r.link);
        list.append(map);
    }
    return list;
}

QVariantMap week(const WeekRowModel &w) {
    QVariantList cells;
    for (const auto &c : w.cells) {
        QVariantMap map{{QStringLiteral("count"), c.count},
                        {QStringLiteral("dayName"), c.dayName},
                        {QStringLiteral("today"), c.today},
                        {QStringLiteral("filled"), c.filled},
                        {QStringLiteral("opacity"), c.opacity},
                        {QStringLiteral("ringWidth"), c.ringWidth},
                        {QStringLiteral("ringOpacity"), c.ringOpacity}};
        // The number in "count" is there for each cell, while "countText" exists only where the
        // model supplies a text to draw.
        put(map, QStringLiteral("countText"), c.countText);
        cells.append(map);
    }
    return {{QStringLiteral("caption"), w.caption},
            {QStringLiteral("accented"), w.rendering == Rendering::accented},
            {QStringLiteral("today"), w.today},
            {QStringLiteral("cells"), cells}};
}

} // namespace

// Which keys exist depends on state and family. A medium widget that is recording gets family,
// state, language, wordmark, now and dayColumn, but neither sections nor week.
QVariantMap viewData(const WidgetViewModel &m) {
    QVariantMap map{{QStringLiteral("family"), familyName(m.family)},
                    {QStringLiteral("state"), stateName(m.state)},
                    {QStringLiteral("language"), m.language},
                    {QStringLiteral("wordmark"), W(u"KALTO", m.language)}};
    // The early return leaves out "now" and the family blocks, so a view has to check the state
    // before it reads them.
    if (m.state == State::setUp) {
        map.insert(QStringLiteral("setUp"), QVariantMap{{QStringLiteral("title"), m.setUp.title},
                                                        {QStringLiteral("body"), m.setUp.body}});
        return map;
    }
    map.insert(QStringLiteral("now"), nowBlock(m.now));
    if (m.family == Family::medium) {
        QVariantMap column{{QStringLiteral("caption"), m.dayColumn.caption},
                           {QStringLiteral("rows"), meetingRows(m.dayColumn.rows)}};
        put(column, QStringLiteral("nothingElse"), m.dayColumn.nothingElse);
        map.insert(QStringLiteral("dayColumn"), column);
    }
    if (m.family == Family::large) {
        QVariantMap sections{{QStringLiteral("comingUp"), meetingRows(m.sections.comingUp)},
                             {QStringLiteral("recent"), recentRows(m.sections.recent)}};
        put(sections, QStringLiteral("comingUpCaption"), m.sections.comingUpCaption);
        put(sections, QStringLiteral("recentCaption"), m.sections.recentCaption);
        map.insert(QStringLiteral("sections"), sections);
        map.insert(QStringLiteral("week"), week(m.week));
    }
    return map;
}

} // namespace kalto::widget
