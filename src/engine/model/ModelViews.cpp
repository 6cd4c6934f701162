// The Model's values as the interface reads them: maps and lists of plain values.
#include "engine/model/Model.h"

namespace kalto {

namespace {

// An absent text becomes an invalid QVariant, while a present but empty one stays a valid string,
// so a reader can tell the two apart.
QVariant optionalText(const std::optional<QString> &text) {
    return text ? QVariant(*text) : QVariant();
}
// toString() without options gives the readable form, in which some percent-encoding is decoded.
// Text that must keep its exact encoding needs QUrl::FullyEncoded, as the upload address gets in
// Model::SaveClient.
QVariant optionalUrl(const std::optional<QUrl> &url) {
    return url ? QVariant(url->toString()) : QVariant();
}

// Every key is present even when its value is absent: the optional ones then hold an invalid
// QVariant.
QVariantMap meMap(const Me &me) {
    return QVariantMap{{QStringLiteral("app"), me.app},
                       {QStringLiteral("you"), optionalText(me.you)},
                       {QStringLiteral("email"), optionalText(me.email)},
                       {QStringLiteral("image"), optionalUrl(me.image)},
                       {QStringLiteral("meetingsUrl"), optionalUrl(me.meetingsUrl)},
                       {QStringLiteral("locale"), me.locale}};
}

// Of the turns only their number is passed on: a recording with 12 turns gives 12. The cast turns
// the unsigned size into a signed type that QVariant takes.
QVariantMap recordingMap(const Recording &r) {
    QVariantMap map{{QStringLiteral("id"), r.id},
                    {QStringLiteral("title"), r.title},
                    {QStringLiteral("app"), callAppText(r.app)},
                    {QStringLiteral("at"), r.at.ms},
                    {QStringLiteral("joinUrl"), optionalUrl(r.joinUrl)},
                    {QStringLiteral("durationSec"), r.durationSec},
                    {QStringLiteral("turns"), qsizetype(r.turns.size())},
                    {QStringLiteral("status"), statusText(r.status)},
                    {QStringLiteral("customer"), optionalText(r.customer)},
                    {QStringLiteral("connectionId"), optionalText(r.connectionId)},
                    {QStringLiteral("updatedAt"), r.updatedAt.ms}};
    // Comes from the registration, so an id here does not mean that the recording is saved;
    // "status" tells that. The upload address kept with the registration is not put in the map.
    map.insert(QStringLiteral("meetingId"), r.begun ? QVariant(r.begun->meetingId) : QVariant());
    return map;
}

QVariantList recordingList(const std::vector<Recording> &recordings) {
    QVariantList list;
    for (const Recording &r : recordings)
        list.append(recordingMap(r));
    return list;
}

// Shared by the next meeting and the upcoming ones, so both have the same keys; upcomingView()
// adds its own two on top.
QVariantMap meetingMap(const NextMeeting &m) {
    QStringList guests(m.guests.begin(), m.guests.end());
    QVariantList people;
    for (const Person &p : m.people)
        people.append(QVariantMap{{QStringLiteral("email"), p.email},
                                  {QStringLiteral("name"), optionalText(p.name)},
                                  {QStringLiteral("photo"), optionalUrl(p.photo)}});
    return QVariantMap{{QStringLiteral("title"), m.title},
                       {QStringLiteral("start"), m.start.ms},
                       {QStringLiteral("end"), m.end.ms},
                       {QStringLiteral("link"), optionalUrl(m.link)},
                       {QStringLiteral("kaltoEventId"), optionalText(m.kaltoEventId)},
                       {QStringLiteral("guests"), guests},
                       {QStringLiteral("people"), people}};
}

// Without a default case the compiler can warn when a new kind is not handled here. The kind none,
// and a value outside the enum, reach the last return.
QString notesKind(MeetingNotes::Kind kind) {
    switch (kind) {
    case MeetingNotes::Kind::ready:
        return QStringLiteral("ready");
    case MeetingNotes::Kind::writing:
        return QStringLiteral("writing");
    case MeetingNotes::Kind::none:
        break;
    }
    return QStringLiteral("none");
}

} // namespace

// An account without a profile is still listed, with an invalid "me".
QVariantList Model::accountsView() const {
    // Tokens never leave the engine.
    QVariantList list;
    for (const Connection &c : accounts_)
        list.append(QVariantMap{{QStringLiteral("id"), c.id},
                                {QStringLiteral("me"), c.me ? QVariant(meMap(*c.me)) : QVariant()}});
    return list;
}

QVariantList Model::recordingsView() const {
    return recordingList(recordings_);
}
QVariantList Model::unsavedView() const {
    return recordingList(unsaved());
}
QVariantList Model::recentView() const {
    return recordingList(recent());
}

// With nothing to tell, the result is an invalid QVariant, not an empty map.
QVariant Model::noRoomForView() const {
    if (!noRoomFor_)
        return {};
    return QVariantMap{{QStringLiteral("key"), noRoomFor_->key},
                       {QStringLiteral("times"), noRoomFor_->times},
                       {QStringLiteral("at"), noRoomFor_->at.ms}};
}

QVariant Model::nextView() const {
    return next_ ? QVariant(meetingMap(*next_)) : QVariant();
}

// An absent list and an empty one differ: without a value in upcoming_ the result is invalid,
// while a list of no meetings gives a valid, empty list.
QVariant Model::upcomingView() const {
    if (!upcoming_)
        return {};
    QVariantList list;
    for (const UpcomingMeeting &u : *upcoming_) {
        QVariantMap map = meetingMap(u.meeting);
        map.insert(QStringLiteral("id"), u.id());
        map.insert(QStringLiteral("guestCount"), u.guestCount);
        list.append(map);
    }
    return list;
}

// Keyed by the ids of notes_. "nextSteps" is passed on whatever the kind is, so a reader that
// wants finished notes checks "kind" first.
QVariantMap Model::notesView() const {
    QVariantMap map;
    for (const auto &[id, state] : notes_)
        map.insert(id, QVariantMap{{QStringLiteral("kind"), notesKind(state.kind)},
                                   {QStringLiteral("nextSteps"), state.nextSteps}});
    return map;
}

QStringList Model::skippedView() const {
    return QStringList(skipped_.begin(), skipped_.end());
}

QVariant Model::meView() const {
    const std::optional<Me> profile = me();
    return profile ? QVariant(meMap(*profile)) : QVariant();
}

// No label gives an invalid value, not an empty text.
QVariant Model::barLabelView() const {
    const std::optional<QString> label = barLabel();
    return label ? QVariant(*label) : QVariant();
}

} // namespace kalto
