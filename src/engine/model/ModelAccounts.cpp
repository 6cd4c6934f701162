// The Model's accounts, meetings and links to the service's pages.
#include "engine/model/Model.h"

#include "core/base/Text.h"
#include "core/calls/CallTitles.h"
#include "engine/text/Log.h"

#include <QDateTime>

#include <exception>

namespace kalto {

namespace {

constexpr double upcomingFallbackSec = 129600.0;
constexpr double skipKeepSec = 86400.0;

// The start (seconds since 1970) written before a skip key's first line feed; 0 when unreadable.
double skipKeyStart(const QString &key) {
    const qsizetype feed = key.indexOf(u'\n');
    const QStringView start = feed < 0 ? QStringView(key) : QStringView(key).left(feed);
    const std::optional<double> seconds = text::parseNumber(start);
    return seconds && std::isfinite(*seconds) ? *seconds : 0.0;
}

} // namespace

std::shared_ptr<IRecorderAPI> Model::api(const std::optional<QString> &accountId) const {
    onMainThread();
    const QString id = accountId.value_or(QString());
    std::shared_ptr<ISignIn> signIn = signIn_;
    RecorderAPI::TokenSupplier token = [signIn, id]() { return signIn->accessToken(id); };
    return deps_.api->make(id, signIn_->apiBase(), std::move(token));
}

QCoro::Task<void> Model::reloadAccounts() {
    onMainThread();
    const Alive alive = this->alive();
    std::vector<Connection> connections = co_await signIn_->connections();
    if (!alive)
        co_return;
    setAccounts(std::move(connections));
    std::optional<QString> active = co_await signIn_->activeId();
    if (!alive)
        co_return;
    setActiveId(std::move(active));
    setSignedIn(!accounts_.empty());
}

QCoro::Task<void> Model::refreshNext() {
    onMainThread();
    const Alive alive = this->alive();
    const std::optional<QString> noted = activeId_;
    ++nextRuns_;
    std::optional<NextMeeting> result;
    try {
        auto client = api(noted);
        result = co_await client->next();
    } catch (...) {
        result.reset(); // a failure counts as no meeting, and is neither shown nor logged
    }
    if (!alive)
        co_return;
    --nextRuns_;
    if (activeId_ != noted)
        co_return;
    setNext(std::move(result));
}

QCoro::Task<void> Model::refreshUpcoming() {
    onMainThread();
    const Alive alive = this->alive();
    const std::optional<QString> noted = activeId_;
    const Date current = deps_.clock->now();
    const QDate today = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(current.ms)), deps_.zone).date();
    const QDateTime end = today.addDays(2).startOfDay(deps_.zone);
    const Date until =
        end.isValid() ? Date{double(end.toMSecsSinceEpoch())} : current.addingSeconds(upcomingFallbackSec);
    std::optional<std::vector<UpcomingMeeting>> result;
    try {
        auto client = api(noted);
        result = co_await client->upcoming(until);
    } catch (...) {
        result.reset();
    }
    if (!alive || activeId_ != noted)
        co_return;
    if (deps_.arguments.contains(QStringLiteral("--sample-upcoming")))
        previewUpcoming();
    else
        setUpcoming(std::move(result));
}

void Model::previewUpcoming() {
    onMainThread();
    const QDate today =
        QDateTime::fromMSecsSinceEpoch(qint64(std::floor(deps_.clock->now().ms)), deps_.zone).date();
    const Date day{double(today.startOfDay(deps_.zone).toMSecsSinceEpoch())};
    auto meeting = [&](const char *title, double start, double end, std::optional<QUrl> link,
                       std::vector<QString> guests, std::vector<Person> people, int guestCount) {
        NextMeeting m;
        m.title = QString::fromUtf8(title);
        m.start = day.addingSeconds(start);
        m.end = day.addingSeconds(end);
        m.link = std::move(link);
        m.guests = std::move(guests);
        m.people = std::move(people);
        return UpcomingMeeting{std::move(m), guestCount};
    };
    const QString claire = QStringLiteral("Claire Fontaine");
    std::vector<UpcomingMeeting> samples;
    samples.push_back(meeting("Heat pump quote walkthrough", 118800, 122400,
                              QUrl(QStringLiteral("https://zoom.us/j/123")), {claire},
                              {Person{QStringLiteral("claire@example.com"), claire, std::nullopt}}, 1));
    samples.push_back(meeting("Weekly service team huddle", 126000, 129600,
                              QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij")),
                              {QStringLiteral("Marc Gagnon"), QStringLiteral("Julie Roy")}, {}, 4));
    samples.push_back(meeting("Furnace noise call back", 136800, 140400, std::nullopt,
                              {QStringLiteral("Paul Martin")}, {}, 1));
    samples.push_back(meeting("Roof-top unit site visit", 144000, 147600,
                              QUrl(QStringLiteral("https://sample.kalto.app/meet/xyz")), {}, {}, 0));
    setUpcoming(std::move(samples));
}

QCoro::Task<void> Model::refreshTitles() {
    onMainThread();
    const Alive alive = this->alive();
    std::map<QString, std::vector<Recording>> groups;
    for (const Recording &r : recent()) {
        if (!r.begun)
            continue;
        const QString key = r.connectionId ? *r.connectionId : activeId_.value_or(QString());
        groups[key].push_back(r);
    }
    for (const auto &[key, group] : groups) {
        const bool known =
            std::any_of(accounts_.begin(), accounts_.end(), [&](const Connection &c) { return c.id == key; });
        if (!known)
            continue;
        QStringList ids;
        for (const Recording &r : group)
            ids.append(r.begun->meetingId);
        const QString account = key;
        const std::vector<Recording> members = group;
        std::optional<RecentInfo> info;
        try {
            auto client = api(account);
            info = co_await client->recentInfo(ids);
        } catch (...) {
            info.reset(); // this account's titles and notes stay as they were
        }
        if (!alive)
            co_return;
        if (!info)
            continue;
        std::map<QString, MeetingNotes> merged = notes_;
        for (const auto &[meetingId, state] : info->notes)
            merged[meetingId] = state;
        setNotes(std::move(merged));
        const std::optional<Me> profile = profileOf(account);
        const QString locale = profile ? profile->locale : QStringLiteral("en");
        for (const Recording &changed : renamed(members, info->titles, locale)) {
            Log::write(QStringLiteral("renamed ") + changed.id + QStringLiteral(": ") + changed.title);
            // Only the title changes, under the store's lock: the record may have moved on while
            // the request was out.
            const QString title = changed.title;
            store_->update(changed.id, [&title](Recording &stored) { stored.title = title; });
        }
    }
    setRecordings(storedRecordings());
}

void Model::refreshHome() {
    onMainThread();
    if (!signedIn_)
        return;
    spawn(refreshAll(), QStringLiteral("home refresh"));
}

QCoro::Task<void> Model::refreshAll() {
    const Alive alive = this->alive();
    co_await refreshNext();
    if (!alive)
        co_return;
    co_await refreshUpcoming();
    if (!alive)
        co_return;
    co_await refreshTitles();
}

void Model::connect() {
    onMainThread();
    setConnecting(true);
    const int run = ++connectRun_;
    spawn(connectRunTask(run), QStringLiteral("connect"));
}

QCoro::Task<void> Model::connectRunTask(int run) {
    const Alive alive = this->alive();
    const std::optional<QString> activeBefore = activeId_;
    std::optional<QString> added;
    std::exception_ptr failure;
    try {
        added = co_await connectAccount(run);
    } catch (...) {
        // The accounts could not be read back (the keyring did not answer): the run ends all the same.
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (connectRun_ == run)
        setConnecting(false);
    if (failure)
        std::rethrow_exception(failure);
    // The new account is the active one: its meetings come now, as after a switch, rather than
    // at the clock's next poll (a call joined in that minute would miss its meeting's title).
    if (added && signedIn_) {
        if (activeId_ != activeBefore)
            co_await afterAccountChange();
        else
            co_await refreshNext();
    }
}

QCoro::Task<std::optional<QString>> Model::connectAccount(int run) {
    const Alive alive = this->alive();
    std::optional<QString> added;
    try {
        QString id = co_await signIn_->connect();
        added = id;
    } catch (...) {
        // Whatever the cause: nothing is shown or logged here; the accounts are read again below.
    }
    if (!alive)
        co_return added;
    // A sign-in that failed is over now: the read below may wait as long as the sign-in waited
    // (a keyring that does not answer), and the user is not kept waiting for it.
    if (!added && connectRun_ == run)
        setConnecting(false);
    if (added) {
        co_await reloadAccounts();
        if (!alive)
            co_return added;
        const std::vector<Connection> accounts = accounts_;
        for (const Connection &account : accounts) {
            if (account.id != *added)
                continue;
            const QString id = account.id;
            std::optional<Me> me;
            try {
                auto client = api(id);
                Me fetched = co_await client->me();
                me = fetched;
            } catch (...) {
                // The account stays without a profile; the menus show it as being connected.
            }
            if (!alive)
                co_return added;
            if (me)
                co_await signIn_->remember(*me, id);
            if (!alive)
                co_return added;
        }
        co_await reloadAccounts();
        if (!alive)
            co_return added;
    }
    co_await reloadAccounts();
    co_return added;
}

void Model::switchTo(const QString &accountId) {
    onMainThread();
    spawn(switchTask(accountId), QStringLiteral("switch account"));
}

QCoro::Task<void> Model::switchTask(QString accountId) {
    const Alive alive = this->alive();
    co_await signIn_->select(accountId);
    if (!alive)
        co_return;
    co_await reloadAccounts();
    if (!alive)
        co_return;
    co_await afterAccountChange();
}

void Model::disconnect(const QString &accountId) {
    onMainThread();
    spawn(disconnectTask(accountId), QStringLiteral("disconnect"));
}

QCoro::Task<void> Model::disconnectTask(QString accountId) {
    const Alive alive = this->alive();
    co_await signIn_->remove(accountId);
    if (!alive)
        co_return;
    co_await reloadAccounts();
    if (!alive)
        co_return;
    if (signedIn_) {
        co_await afterAccountChange();
    } else {
        setNext(std::nullopt);
        setUpcoming(std::nullopt);
        if (onShowWelcome)
            onShowWelcome();
    }
}

QCoro::Task<void> Model::afterAccountChange() {
    const Alive alive = this->alive();
    // Another account's meetings are never shown: both go before the new account's are fetched.
    setNext(std::nullopt);
    setUpcoming(std::nullopt);
    co_await refreshNext();
    if (!alive)
        co_return;
    co_await refreshUpcoming();
}

void Model::open(const QString &meetingId) {
    onMainThread();
    std::optional<Me> profile;
    for (const Recording &r : recordings_) {
        if (!r.begun || r.begun->meetingId != meetingId)
            continue;
        if (r.connectionId)
            profile = profileOf(*r.connectionId);
        break;
    }
    if (!profile)
        profile = me();
    if (!profile)
        return;
    if (const std::optional<QUrl> page = profile->meetingURL(meetingId))
        deps_.urls->open(*page);
}

void Model::openMeetings() {
    onMainThread();
    const std::optional<Me> profile = me();
    if (profile && profile->meetingsUrl)
        deps_.urls->open(*profile->meetingsUrl);
}

void Model::openInKalto(const NextMeeting &meeting) {
    onMainThread();
    const std::optional<Me> profile = me();
    if (!profile || !profile->meetingsUrl)
        return;
    if (const std::optional<QUrl> page = meeting.scheduleURL(*profile->meetingsUrl, deps_.zone))
        deps_.urls->open(*page);
}

void Model::openSchedule() {
    onMainThread();
    const std::optional<Me> profile = me();
    if (!profile || !profile->meetingsUrl)
        return;
    QUrl page = *profile->meetingsUrl;
    page.setPath(QStringLiteral("/app/scheduling"));
    page.setQuery(QString());
    if (page.isValid())
        deps_.urls->open(page);
}

void Model::setSkipped(const NextMeeting &meeting, bool skip) {
    onMainThread();
    std::set<QString> keys = skipped_;
    const QString key = skipKey(meeting);
    if (skip)
        keys.insert(key);
    else
        keys.erase(key);
    const double oldest = deps_.clock->now().seconds() - skipKeepSec;
    std::set<QString> kept;
    for (const QString &k : keys)
        if (skipKeyStart(k) > oldest)
            kept.insert(k);
    deps_.settings->setSkippedMeetings(QStringList(kept.begin(), kept.end()));
    setSkippedKeys(std::move(kept));
    Log::write(skip ? QStringLiteral("meeting skipped") : QStringLiteral("meeting recorded again"));
}

} // namespace kalto
