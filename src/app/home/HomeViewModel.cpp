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
        for (const QUrl &picture : face.pictures)
            pictures.append(picture.toString(QUrl::FullyEncoded));
        list.append(QVariantMap{{QStringLiteral("pictures"), pictures},
                                {QStringLiteral("initials"), face.initials},
                                {QStringLiteral("tint"), face.tint}});
    }
    return list;
}

QVariantMap chipView(const std::optional<ChipText> &chip) {
    if (!chip)
        return {};
    return QVariantMap{{QStringLiteral("text"), chip->text}, {QStringLiteral("tone"), chip->tone}};
}

bool hasMeetingsPage(const Model &model) {
    const std::optional<Me> me = model.me();
    return me && me->meetingsUrl;
}

} // namespace

HomeViewModel::HomeViewModel(QObject *parent)
    : QObject(parent), m_version(QCoreApplication::applicationVersion()), m_language(Language::current()) {}

QObject *HomeViewModel::modelObject() const {
    return m_model.data();
}

void HomeViewModel::setModelObject(QObject *model) {
    auto *typed = qobject_cast<Model *>(model);
    if (typed == m_model)
        return;
    if (m_model)
        QObject::disconnect(m_model, nullptr, this, nullptr);
    m_model = typed;
    if (m_model) {
        connect(m_model, &Model::languageChanged, this, [this] {
            // The texts of the views read the language again before the window rebuilds.
            LanguageTables::languageChanged();
            const QString language = Language::current();
            if (language != m_language) {
                m_language = language;
                Q_EMIT languageChanged();
            }
        });
        connect(m_model, &Model::changed, this, &HomeViewModel::changed);
    }
    Q_EMIT changed();
}

void HomeViewModel::setPlace(Place place) {
    m_place = std::move(place);
    Q_EMIT changed();
}

QString HomeViewModel::language() const {
    return m_language;
}

void HomeViewModel::setVersion(const QString &version) {
    m_version = version;
    Q_EMIT changed();
}

QVariantMap HomeViewModel::pill() const {
    const PillLook look =
        m_model ? pillLook(m_model->phase(), m_model->autoRecord()) : pillLook(Phase::idle(), true);
    return QVariantMap{{QStringLiteral("text"), look.text},
                       {QStringLiteral("colour"), look.colour},
                       {QStringLiteral("soft"), look.soft}};
}

bool HomeViewModel::showRecordNow() const {
    return m_model && !m_model->capturing();
}

bool HomeViewModel::iconHidden() const {
    return m_model && m_model->iconHidden();
}

QString HomeViewModel::footer() const {
    return footerText(m_version);
}

QString HomeViewModel::nowKindText() const {
    if (!m_model)
        return QStringLiteral("none");
    switch (nowKind(m_model->phase(), m_model->next(), m_model->now())) {
    case NowKind::live:
        return QStringLiteral("live");
    case NowKind::next:
        return QStringLiteral("next");
    case NowKind::none:
        break;
    }
    return QStringLiteral("none");
}

QString HomeViewModel::nowTitle() const {
    return Language::text(nowKindText() == QLatin1String("live") ? QStringLiteral("homeRecordingNow")
                                                                 : QStringLiteral("homeNextCall"));
}

QVariantMap HomeViewModel::live() const {
    if (!m_model)
        return {};
    const auto *recording = m_model->phase().as<Phase::Recording>();
    if (!recording)
        return {};
    const std::optional<kalto::Recording> &held = m_model->recording();
    return QVariantMap{
        {QStringLiteral("clock"), clockText(m_model->now().secondsSince(recording->since))},
        {QStringLiteral("startedAt"),
         Language::format(QStringLiteral("homeStartedAt %@"), {timeText(recording->since, m_place)})},
        {QStringLiteral("title"), held ? held->title : QString()},
    };
}

QVariantMap HomeViewModel::next() const {
    if (!m_model || !m_model->next())
        return {};
    const NextMeeting &meeting = *m_model->next();
    const Date now = m_model->now();
    const bool skipped = m_model->skipped().count(skipKey(meeting)) > 0;
    const SkipLook skip = skipLook(skipped, m_model->autoRecord());
    const bool hasLink = meeting.link.has_value();
    return QVariantMap{
        {QStringLiteral("when"), whenText(meeting.start, now, m_place)},
        {QStringLiteral("span"),
         timeText(meeting.start, m_place) + QStringLiteral(" \u2013 ") + timeText(meeting.end, m_place)},
        {QStringLiteral("title"), meeting.title},
        {QStringLiteral("hasGuests"), !meeting.guests.empty()},
        {QStringLiteral("faces"), facesView(peopleOf(meeting))},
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

QString HomeViewModel::recentLink() const {
    return m_model && hasMeetingsPage(*m_model) ? Language::text(QStringLiteral("homeSeeAll")) : QString();
}

QVariantList HomeViewModel::unsavedRows() const {
    QVariantList rows;
    if (!m_model)
        return rows;
    for (const kalto::Recording &recording : m_model->unsaved())
        rows.append(QVariantMap{
            {QStringLiteral("id"), recording.id},
            {QStringLiteral("title"), recording.title},
            {QStringLiteral("detail"), recordingDetail(recording, m_model->now(), m_place)},
            {QStringLiteral("chip"),
             chipView(ChipText{Language::text(QStringLiteral("homeNotSavedSave")), QStringLiteral("warn")})},
        });
    return rows;
}

QVariantList HomeViewModel::recentRows() const {
    QVariantList rows;
    if (!m_model)
        return rows;
    const auto &notes = m_model->notes();
    for (const kalto::Recording &recording : m_model->recent()) {
        std::optional<ChipText> chip;
        if (recording.begun) {
            const auto found = notes.find(recording.begun->meetingId);
            if (found != notes.end())
                chip = notesChip(found->second);
        }
        rows.append(QVariantMap{
            {QStringLiteral("id"), recording.id},
            {QStringLiteral("title"), recording.title},
            {QStringLiteral("detail"), recordingDetail(recording, m_model->now(), m_place)},
            {QStringLiteral("chip"), chipView(chip)},
            {QStringLiteral("opens"), recording.begun.has_value()},
        });
    }
    return rows;
}

QString HomeViewModel::comingLink() const {
    return m_model && hasMeetingsPage(*m_model) ? Language::text(QStringLiteral("homeOpenSchedule"))
                                                : QString();
}

QVariantList HomeViewModel::comingRows() const {
    QVariantList rows;
    if (!m_model)
        return rows;
    const Date now = m_model->now();
    for (const UpcomingMeeting &row : home::comingRows(m_model->upcoming(), m_model->next(), now))
        rows.append(QVariantMap{
            {QStringLiteral("id"), row.id()},
            {QStringLiteral("time"), timeText(row.meeting.start, m_place)},
            {QStringLiteral("day"), meetingDay(row.meeting.start, now, m_place)},
            {QStringLiteral("title"), row.meeting.title},
            {QStringLiteral("detail"), meetingDetail(row)},
            {QStringLiteral("faces"), facesView(peopleOf(row.meeting))},
        });
    return rows;
}

QVariantMap HomeViewModel::week() const {
    if (!m_model)
        return {};
    const Date now = m_model->now();
    const WeekCount count = WeekCount::of(m_model->recordings(), now, m_place.zone);
    QVariantList days;
    for (const DayDot &dot : dayDots(count, now, m_place.zone)) {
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
        });
    }
    return QVariantMap{{QStringLiteral("days"), days}, {QStringLiteral("summary"), weekSummary(count)}};
}

void HomeViewModel::recordNow() {
    if (m_model)
        m_model->recordNow();
}

void HomeViewModel::openSettings() {
    if (m_model && m_model->onShowSettings)
        m_model->onShowSettings();
}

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
    const NextMeeting meeting = *m_model->next();
    m_model->setSkipped(meeting, m_model->skipped().count(skipKey(meeting)) == 0);
}

void HomeViewModel::stopAndSave() {
    if (m_model)
        m_model->stopAndSave(QStringLiteral("Stop and save"));
}

void HomeViewModel::discard() {
    if (m_model)
        m_model->discard();
}

void HomeViewModel::retry(const QString &recordingId) {
    if (!m_model)
        return;
    // Saving again is the Model's operation; a build without it leaves the row as it is.
    if (m_model->metaObject()->indexOfMethod("retry(QString)") < 0 ||
        !QMetaObject::invokeMethod(m_model, "retry", Q_ARG(QString, recordingId)))
        Log::write(QStringLiteral("home: no retry in this build"));
}

void HomeViewModel::openRecent(const QString &recordingId) {
    if (!m_model)
        return;
    for (const kalto::Recording &recording : m_model->recent())
        if (recording.id == recordingId) {
            if (recording.begun)
                m_model->open(recording.begun->meetingId);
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
    if (!m_model || !m_model->upcoming())
        return;
    for (const UpcomingMeeting &row : *m_model->upcoming())
        if (row.id() == rowId) {
            m_model->openInKalto(row.meeting);
            return;
        }
}

void registerHomeTypes() {
    static const bool registered = [] {
        qmlRegisterType<HomeViewModel>("Kalto.Home", 1, 0, "HomeViewModel");
        qmlRegisterType<FacePicture>("Kalto.Home", 1, 0, "FacePicture");
        return true;
    }();
    (void)registered;
}

} // namespace kalto
