/*
 * Keeps a ready-made copy of what the home window shows and passes the window's clicks on to the
 * Model. The helpers at the top turn the Model's state into maps and lists for QML, and those that
 * take a pointer accept null and then give an empty or idle value. refresh runs them in a fixed
 * order and hands each result to update, which stores and announces it only if it differs. It runs
 * at construction, on a new Model, place or version, and whenever the Model reports a change. The
 * click methods read the Model afresh and do nothing without one.
 */
#include "app/home/HomeViewModel.h"

#include "app/home/FacePicture.h"
#include "app/home/HomeLooks.h"
#include "app/style/LanguageTables.h"
#include "app/widget/MeetingFacts.h"
#include "core/base/TimeText.h"
#include "engine/model/Model.h"
#include "engine/text/Language.h"
#include "engine/text/Log.h"

#include <QCoreApplication>
#include <QQmlEngine>

namespace kalto {

using namespace home;

namespace {

QVariantList facesView(const std::vector<Person> &people) {
    QVariantList list;
    for (const FaceLook &face : faces(people)) {
        QStringList pictures;
        // Pictures go to QML as fully encoded strings, so spaces and non-ASCII characters in an
        // address arrive percent-encoded.
        for (const QUrl &picture : face.pictures)
            pictures.append(picture.toString(QUrl::FullyEncoded));
        list.append(QVariantMap{{QStringLiteral("pictures"), pictures},
                                {QStringLiteral("initials"), face.initials},
                                {QStringLiteral("tint"), face.tint}});
    }
    return list;
}

// A missing chip becomes an empty map, so QML gets a map in either case and can tell the two apart
// by the absent "text".
QVariantMap chipView(const std::optional<ChipText> &chip) {
    if (!chip)
        return {};
    return QVariantMap{{QStringLiteral("text"), chip->text}, {QStringLiteral("tone"), chip->tone}};
}

bool hasMeetingsPage(const Model &model) {
    const std::optional<Me> me = model.me();
    return me && me->meetingsUrl;
}

// Without a Model the pill looks as it does when idle with automatic recording on.
QVariantMap pillView(const Model *model) {
    const PillLook look =
        model ? pillLook(model->phase(), model->autoRecord()) : pillLook(Phase::idle(), true);
    return QVariantMap{{QStringLiteral("text"), look.text},
                       {QStringLiteral("colour"), look.colour},
                       {QStringLiteral("soft"), look.soft}};
}

QString nowKindOf(const Model *model) {
    if (!model)
        return QStringLiteral("none");
    switch (nowKind(model->phase(), model->next(), model->now())) {
    case NowKind::live:
        return QStringLiteral("live");
    case NowKind::next:
        return QStringLiteral("next");
    // Leaves the switch for the shared return below. With no default case, a compiler can point
    // out a kind added later and not handled here.
    case NowKind::none:
        break;
    }
    return QStringLiteral("none");
}

QVariantMap liveView(const Model *model, const Place &place) {
    if (!model)
        return {};
    // The start time comes from the phase and the title from the Model's recording. The two are
    // separate, so the title is left empty when the phase says recording but no recording is held.
    const auto *recording = model->phase().as<Phase::Recording>();
    if (!recording)
        return {};
    const std::optional<kalto::Recording> &held = model->recording();
    return QVariantMap{
        {QStringLiteral("clock"), clockText(model->now().secondsSince(recording->since))},
        {QStringLiteral("startedAt"),
         Language::format(QStringLiteral("homeStartedAt %@"), {timeText(recording->since, place)})},
        {QStringLiteral("title"), held ? held->title : QString()},
    };
}

QVariantMap nextView(const Model *model, const Place &place) {
    if (!model || !model->next())
        return {};
    const NextMeeting &meeting = *model->next();
    const Date now = model->now();
    // The skipped set is looked up by skipKey, the same key toggleSkip uses, so the button's look
    // and its effect agree.
    const bool skipped = model->skipped().count(skipKey(meeting)) > 0;
    const SkipLook skip = skipLook(skipped, model->autoRecord());
    // Guards the dereference of the link below: without a link the join text is empty.
    const bool hasLink = meeting.link.has_value();
    return QVariantMap{
        {QStringLiteral("when"), whenText(meeting.start, now, place)},
        {QStringLiteral("span"),
         timeText(meeting.start, place) + QStringLiteral(" \u2013 ") + timeText(meeting.end, place)},
        {QStringLiteral("title"), meeting.title},
        {QStringLiteral("hasGuests"), !meeting.guests.empty()},
        {QStringLiteral("guestLine"), nextGuestLine(meeting)},
        {QStringLiteral("hasLink"), hasLink},
        {QStringLiteral("joinText"), hasLink ? joinLabel(*meeting.link) : QString()},
        {QStringLiteral("openKind"), openInKaltoKind(hasLink)},
        {QStringLiteral("skipped"), skipped},
        {QStringLiteral("skipSymbol"), skip.symbol},
        {QStringLiteral("skipColour"), skip.colour},
        {QStringLiteral("skipText"), skip.text},
        {QStringLiteral("skipButton"), skip.button},
    };
}

// Each row carries the same warning chip, and its id is what the window can hand back to retry.
QVariantList unsavedView(const Model *model, const Place &place) {
    QVariantList rows;
    if (!model)
        return rows;
    for (const kalto::Recording &recording : model->unsaved())
        rows.append(QVariantMap{
            {QStringLiteral("id"), recording.id},
            {QStringLiteral("title"), recording.title},
            {QStringLiteral("detail"), recordingDetail(recording, model->now(), place)},
            {QStringLiteral("chip"),
             chipView(ChipText{Language::text(QStringLiteral("homeNotSavedSave")), QStringLiteral("warn")})},
        });
    return rows;
}

QVariantList recentView(const Model *model, const Place &place) {
    QVariantList rows;
    if (!model)
        return rows;
    const auto &notes = model->notes();
    for (const kalto::Recording &recording : model->recent()) {
        std::optional<ChipText> chip;
        // Notes are filed under the meeting id, which a recording has only once it has begun on
        // the service side of the Model's data; without that id, or without notes for it, the row
        // gets no chip.
        if (recording.begun) {
            const auto found = notes.find(recording.begun->meetingId);
            if (found != notes.end())
                chip = notesChip(found->second);
        }
        rows.append(QVariantMap{
            {QStringLiteral("id"), recording.id},
            {QStringLiteral("title"), recording.title},
            {QStringLiteral("detail"), recordingDetail(recording, model->now(), place)},
            {QStringLiteral("chip"), chipView(chip)},
            {QStringLiteral("opens"), recording.begun.has_value()},
        });
    }
    return rows;
}

QVariantList comingView(const Model *model, const Place &place) {
    QVariantList rows;
    if (!model)
        return rows;
    // Read once, so the choice of rows and their day words refer to the same moment.
    const Date now = model->now();
    for (const UpcomingMeeting &row : home::comingRows(model->upcoming(), model->next(), now))
        rows.append(QVariantMap{
            {QStringLiteral("id"), row.id()},
            {QStringLiteral("time"), timeText(row.meeting.start, place)},
            {QStringLiteral("day"), meetingDay(row.meeting.start, now, place)},
            {QStringLiteral("title"), row.meeting.title},
            {QStringLiteral("detail"), meetingDetail(row)},
            {QStringLiteral("faces"), facesView(peopleOf(row.meeting))},
        });
    return rows;
}

QVariantMap weekView(const Model *model, const Place &place) {
    if (!model)
        return {};
    // One moment serves both the count and the dots, so the two cannot fall on different sides of
    // midnight.
    const Date now = model->now();
    const WeekCount count = WeekCount::of(model->recordings(), now, place.zone);
    QVariantList days;
    for (const DayDot &dot : dayDots(count, now, place.zone)) {
        const DotLook look = dotLook(dot);
        days.append(QVariantMap{
            {QStringLiteral("letter"), dot.letter},
            {QStringLiteral("count"), dot.count},
            {QStringLiteral("isToday"), dot.isToday},
            {QStringLiteral("isLater"), dot.isLater},
            {QStringLiteral("fill"), look.fill},
            {QStringLiteral("fillOpacity"), look.fillOpacity},
            {QStringLiteral("ring"), look.ring},
            {QStringLiteral("number"), look.number},
            {QStringLiteral("numberColour"), look.numberColour},
            {QStringLiteral("bold"), look.bold},
            {QStringLiteral("accessibleName"), dotAccessibleName(dot, look)},
        });
    }
    return QVariantMap{{QStringLiteral("days"), days}, {QStringLiteral("summary"), weekSummary(count)}};
}

} // namespace

// The application version is read once, here, so it must be set before this object is made; a
// later one has to come through setVersion. The refresh fills the values for the state without a
// Model.
HomeViewModel::HomeViewModel(QObject *parent)
    : QObject(parent), m_version(QCoreApplication::applicationVersion()), m_language(Language::current()) {
    refresh();
}

QObject *HomeViewModel::modelObject() const {
    return m_model.data();
}

void HomeViewModel::setModelObject(QObject *model) {
    // An object of another type casts to null and so detaches the current Model, just as null
    // does.
    auto *typed = qobject_cast<Model *>(model);
    if (typed == m_model)
        return;
    // Drops every connection from the old Model to this object. Otherwise its changes would still
    // cause refreshes, and setting it again later would connect it twice.
    if (m_model)
        QObject::disconnect(m_model, nullptr, this, nullptr);
    m_model = typed;
    if (m_model) {
        connect(m_model, &Model::languageChanged, this, [this] {
            // The texts of the views read the language again before the window rebuilds.
            LanguageTables::languageChanged();
            refresh();
        });
        connect(m_model, &Model::changed, this, &HomeViewModel::refresh);
    }
    // Sent before refresh, so a handler that runs at once still reads the other properties as they
    // were under the previous Model.
    Q_EMIT modelChanged();
    refresh();
}

void HomeViewModel::setPlace(Place place) {
    m_place = std::move(place);
    refresh();
}

void HomeViewModel::setVersion(const QString &version) {
    // Stored without update; the notice for a new version is the footerChanged that refresh sends
    // when the footer text differs.
    m_version = version;
    refresh();
}

// update announces each value at once, in the middle of this method, so a handler may see new
// values above and old ones below. The order of these calls therefore matters.
void HomeViewModel::refresh() {
    const Model *model = m_model.data();
    update(m_pill, pillView(model), &HomeViewModel::pillChanged);
    update(m_showRecordNow, model && !model->capturing(), &HomeViewModel::showRecordNowChanged);
    update(m_iconHidden, model && model->iconHidden(), &HomeViewModel::iconHiddenChanged);
    update(m_footer, footerText(m_version), &HomeViewModel::footerChanged);
    // Worked out ahead of both updates, because the title depends on the new kind while m_nowKind
    // still holds the old one.
    const QString kind = nowKindOf(model);
    update(m_nowTitle,
           Language::text(kind == QLatin1String("live") ? QStringLiteral("homeRecordingNow")
                                                        : QStringLiteral("homeNextCall")),
           &HomeViewModel::nowKindChanged);
    // Shares its signal with the title. Going from "next" to "live" sends it twice, first with the
    // new title and the old kind, then with both new. Going from "next" to "none" sends it once,
    // since those kinds have the same title.
    update(m_nowKind, kind, &HomeViewModel::nowKindChanged);
    update(m_live, liveView(model, m_place), &HomeViewModel::liveChanged);
    update(m_next, nextView(model, m_place), &HomeViewModel::nextChanged);
    // Kept apart from m_next, whose "when" text can change as a countdown runs: the faces then
    // compare equal and are not announced again.
    update(m_nextFaces, model && model->next() ? facesView(peopleOf(*model->next())) : QVariantList(),
           &HomeViewModel::nextFacesChanged);
    // An empty text stands for no link, both without a Model and when the user has no meetings
    // page.
    update(m_recentLink,
           model && hasMeetingsPage(*model) ? Language::text(QStringLiteral("homeSeeAll")) : QString(),
           &HomeViewModel::recentLinkChanged);
    update(m_unsavedRows, unsavedView(model, m_place), &HomeViewModel::unsavedRowsChanged);
    update(m_recentRows, recentView(model, m_place), &HomeViewModel::recentRowsChanged);
    update(m_comingLink,
           model && hasMeetingsPage(*model) ? Language::text(QStringLiteral("homeOpenSchedule")) : QString(),
           &HomeViewModel::comingLinkChanged);
    update(m_comingRows, comingView(model, m_place), &HomeViewModel::comingRowsChanged);
    update(m_week, weekView(model, m_place), &HomeViewModel::weekChanged);
    // Last: the window rebuilds its views from the values above.
    update(m_language, Language::current(), &HomeViewModel::languageChanged);
}

void HomeViewModel::recordNow() {
    if (m_model)
        m_model->recordNow();
}

void HomeViewModel::openSettings() {
    // The callback is tested as well as the Model, since it may not have been set.
    if (m_model && m_model->onShowSettings)
        m_model->onShowSettings();
}

// Takes the meeting the Model holds at the time of the click, not the one copied into m_next.
void HomeViewModel::join() {
    if (m_model && m_model->next())
        m_model->join(*m_model->next());
}

void HomeViewModel::openNext() {
    if (m_model && m_model->next())
        m_model->openInKalto(*m_model->next());
}

void HomeViewModel::toggleSkip() {
    if (!m_model || !m_model->next())
        return;
    // A copy, so the meeting stays valid even if setSkipped makes the Model replace its next
    // meeting.
    const NextMeeting meeting = *m_model->next();
    // A count of 0 means not skipped yet, so it passes true and skips the meeting; a count of 1
    // passes false and takes the skip back.
    m_model->setSkipped(meeting, m_model->skipped().count(skipKey(meeting)) == 0);
}

void HomeViewModel::stopAndSave() {
    // This text is passed as it stands, not looked up through Language, so it is the same in every
    // in-app language.
    if (m_model)
        m_model->stopAndSave(QStringLiteral("Stop and save"));
}

void HomeViewModel::discard() {
    if (m_model)
        m_model->discard();
}

void HomeViewModel::retry(const QString &recordingId) {
    if (m_model)
        m_model->retry(recordingId);
}

// Finds the recording by the id its row was given. An id that is no longer in the recent list does
// nothing, and neither does a recording without a meeting id.
void HomeViewModel::openRecent(const QString &recordingId) {
    if (!m_model)
        return;
    for (const kalto::Recording &recording : m_model->recent())
        if (recording.id == recordingId) {
            if (recording.begun)
                m_model->open(recording.begun->meetingId);
            // Ends the loop straight after the call, so the list is not walked further if opening
            // the meeting changed it.
            return;
        }
}

void HomeViewModel::openMeetings() {
    if (m_model)
        m_model->openMeetings();
}

void HomeViewModel::openSchedule() {
    if (m_model)
        m_model->openSchedule();
}

void HomeViewModel::openComing(const QString &rowId) {
    // The upcoming list itself can be absent, which is tested before it is dereferenced.
    if (!m_model || !m_model->upcoming())
        return;
    // Searches the whole upcoming list, not just the rows that comingRows chose for display; an
    // unknown id does nothing.
    for (const UpcomingMeeting &row : *m_model->upcoming())
        if (row.id() == rowId) {
            m_model->openInKalto(row.meeting);
            return;
        }
}

void registerHomeTypes() {
    // A function-local static is initialised once, even with calls from several threads, so
    // repeated calls do not register the types again. The call must come before QML that imports
    // Kalto.Home is loaded.
    static const bool registered = [] {
        qmlRegisterType<HomeViewModel>("Kalto.Home", 1, 0, "HomeViewModel");
        qmlRegisterType<FacePicture>("Kalto.Home", 1, 0, "FacePicture");
        return true;
    }();
    (void)registered;
}

} // namespace kalto
