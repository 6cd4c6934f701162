/*
 * Plays the recorder service from answers the test scripts for each account. The factory hands out
 * clients that share one FakeService and differ only in their account. A client call goes through
 * pass(), which journals it and may suspend it until release(); only then are scripted errors and
 * answers looked up. Changes the test makes during a hold therefore count.
 */
#include "fakes/engine/FakeService.h"

#include "core/base/Text.h"

namespace kalto::fakes {

class FakeRecorderAPI final : public IRecorderAPI {
  public:
    FakeRecorderAPI(std::shared_ptr<FakeService> service, QString account)
        : service_(std::move(service)), account_(std::move(account)) {}

    QCoro::Task<Me> me() override { return meOf(service_, account_); }
    QCoro::Task<std::optional<NextMeeting>> next() override { return nextOf(service_, account_); }
    QCoro::Task<std::optional<std::vector<UpcomingMeeting>>> upcoming(Date until) override {
        return upcomingOf(service_, account_, until);
    }
    QCoro::Task<RecentInfo> recentInfo(QStringList meetingIds) override {
        return titlesOf(service_, account_, std::move(meetingIds));
    }
    QCoro::Task<BeginReply> begin(BeginRequest request) override {
        return beginOf(service_, account_, std::move(request));
    }
    // The token is dropped, so cancelling it does not end a held call; release() does.
    QCoro::Task<void> ready(QString meetingId, CancelToken) override {
        return readyOf(service_, account_, std::move(meetingId));
    }
    QCoro::Task<void> cancel(QString meetingId) override {
        return cancelOf(service_, account_, std::move(meetingId));
    }

  private:
    // Static coroutines taking everything by value: the client may go before its calls end.
    static QCoro::Task<Me> meOf(std::shared_ptr<FakeService> s, QString account) {
        co_await s->pass(QStringLiteral("me"), account, QString());
        s->check(QStringLiteral("me"), account);
        const auto it = s->profiles.find(account);
        if (it == s->profiles.end())
            throw SaveFailure(SaveError::failed);
        Me me = it->second;
        co_return me;
    }
    static QCoro::Task<std::optional<NextMeeting>> nextOf(std::shared_ptr<FakeService> s, QString account) {
        co_await s->pass(QStringLiteral("next"), account, QString());
        s->check(QStringLiteral("next"), account);
        const auto it = s->nextMeetings.find(account);
        std::optional<NextMeeting> result = it == s->nextMeetings.end() ? std::nullopt : it->second;
        co_return result;
    }
    static QCoro::Task<std::optional<std::vector<UpcomingMeeting>>> upcomingOf(std::shared_ptr<FakeService> s,
                                                                               QString account, Date until) {
        // Recorded before the hold, so the test can read the limit while the call still waits.
        s->upcomingLimits.push_back(until);
        co_await s->pass(QStringLiteral("upcoming"), account, text::numberText(until.ms).value_or(QString()));
        s->check(QStringLiteral("upcoming"), account);
        const auto it = s->upcomingMeetings.find(account);
        // No entry gives nullopt, while an entry holding an empty vector gives an empty list;
        // callers can tell the two apart.
        std::optional<std::vector<UpcomingMeeting>> result =
            it == s->upcomingMeetings.end() ? std::nullopt : it->second;
        co_return result;
    }
    static QCoro::Task<RecentInfo> titlesOf(std::shared_ptr<FakeService> s, QString account,
                                            QStringList ids) {
        co_await s->pass(QStringLiteral("titles"), account, ids.join(u','));
        s->check(QStringLiteral("titles"), account);
        const auto it = s->recentInfos.find(account);
        RecentInfo info = it == s->recentInfos.end() ? RecentInfo{} : it->second;
        co_return info;
    }
    static QCoro::Task<BeginReply> beginOf(std::shared_ptr<FakeService> s, QString account,
                                           BeginRequest request) {
        s->beginRequests.push_back(request);
        co_await s->pass(QStringLiteral("begin"), account, QString());
        s->check(QStringLiteral("begin"), account);
        BeginReply reply;
        // Taken after the hold, so two held begins get scripted replies in the order they are
        // released, not the order they were made.
        if (!s->beginReplies.empty()) {
            reply = s->beginReplies.front();
            s->beginReplies.pop_front();
        } else {
            // Scripted replies leave the counter alone: one scripted reply followed by two made-up
            // ones gives M1 and M2 for the latter.
            const QString n = QString::number(++s->registrations_);
            reply.meetingId = QStringLiteral("M") + n;
            reply.uploadUrl = QUrl(QStringLiteral("http://127.0.0.1:9/upload/") + n);
        }
        co_return reply;
    }
    static QCoro::Task<void> readyOf(std::shared_ptr<FakeService> s, QString account, QString meetingId) {
        co_await s->pass(QStringLiteral("ready"), account, meetingId);
        s->check(QStringLiteral("ready"), account);
    }
    static QCoro::Task<void> cancelOf(std::shared_ptr<FakeService> s, QString account, QString meetingId) {
        co_await s->pass(QStringLiteral("cancel"), account, meetingId);
    }

    std::shared_ptr<FakeService> service_;
    QString account_;
};

namespace {

class Factory final : public IRecorderAPIFactory {
  public:
    explicit Factory(std::shared_ptr<FakeService> service) : service_(std::move(service)) {}
    // Only the account id matters here; the address and the token supplier are ignored.
    std::shared_ptr<IRecorderAPI> make(const QString &accountId, const QUrl &,
                                       RecorderAPI::TokenSupplier) override {
        return std::make_shared<FakeRecorderAPI>(service_, accountId);
    }

  private:
    std::shared_ptr<FakeService> service_;
};

} // namespace

std::shared_ptr<IRecorderAPIFactory> FakeService::factory() {
    // shared_from_this() needs the service to be owned by a shared_ptr already; otherwise it
    // throws std::bad_weak_ptr.
    return std::make_shared<Factory>(shared_from_this());
}

QCoro::Task<void> FakeService::pass(const QString &call, const QString &account, const QString &details) {
    QString entry = QStringLiteral("api: ") + call + u' ' + account;
    if (!details.isEmpty())
        entry += u' ' + details;
    journal_.add(entry);
    // Looked up once per call: adding a name later does not stop a call already past this point,
    // and removing one does not free a call already waiting.
    if (!held.contains(call))
        co_return;
    // Shared with the coroutine frame, so the gate outlives its removal from holds_ in release().
    auto hold = std::make_shared<Hold>();
    hold->call = call + u' ' + account;
    holds_.push_back(hold);
    co_await hold->gate.wait();
}

void FakeService::check(const QString &call, const QString &account) const {
    const auto it = errors.find(call + u' ' + account);
    if (it != errors.end())
        throw SaveFailure(it->second);
}

QStringList FakeService::waiting() const {
    QStringList result;
    for (const auto &h : holds_)
        if (!h->gate.done())
            result.append(h->call);
    return result;
}

bool FakeService::release(const QString &call) {
    for (auto it = holds_.begin(); it != holds_.end(); ++it) {
        const std::shared_ptr<Hold> hold = *it;
        // The added space makes the name match whole: "re" does not match a stored "ready A". An
        // account cannot be named here, since "next A" would need a space after the A.
        if (hold->gate.done() || (!call.isEmpty() && !hold->call.startsWith(call + u' ')))
            continue;
        // Erased before resolving, since a resumed call may lead to another that appends to holds_
        // and invalidates the iterator.
        holds_.erase(it);
        hold->gate.resolve();
        return true;
    }
    return false;
}

void FakeService::releaseAll() {
    // Must come first: a call made while the loop runs would otherwise be held anew and could keep
    // the loop going.
    held.clear();
    while (release()) {
    }
}

} // namespace kalto::fakes
