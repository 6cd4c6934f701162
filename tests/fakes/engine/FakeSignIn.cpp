/*
 * Keeps accounts in a vector and makes sign-in operations wait at up to two points the test
 * controls. Each operation first passes unlocked(), which suspends while the keyring is held;
 * connect() then also queues for finishConnect() or failConnect(). Account data is read after the
 * keyring wait, so answers reflect the state at that moment.
 */
#include "fakes/engine/FakeSignIn.h"

#include "core/service/SaveError.h"

#include <algorithm>
#include <utility>

namespace kalto::fakes {

QCoro::Task<void> FakeSignIn::unlocked() {
    if (!keyringHeld_)
        co_return;
    keyringWaits_.emplace_back();
    // A copy, because the list this entry sits in is emptied while the operation waits.
    const Pending<void> read = keyringWaits_.back();
    co_await read.wait();
}

int FakeSignIn::keyringWaiting() const {
    return int(keyringWaits_.size());
}

void FakeSignIn::keyringLate() {
    // The list is emptied before anyone is woken, so an operation started in response joins a new
    // list. The keyring stays held, and later operations wait again.
    for (Pending<void> &read : std::exchange(keyringWaits_, {}))
        read.failWith(SaveFailure(SaveError::failed));
}

void FakeSignIn::keyringAnswers() {
    // Cleared first, so operations started by the resumed ones go straight through.
    keyringHeld_ = false;
    for (Pending<void> &read : std::exchange(keyringWaits_, {}))
        read.resolve();
}

QCoro::Task<std::vector<ISignIn::Connection>> FakeSignIn::connections() {
    journal_.add(QStringLiteral("signin: connections"));
    co_await unlocked();
    std::vector<Connection> copy = connections_;
    co_return copy;
}

std::optional<QString> FakeSignIn::currentActive() const {
    // An active id that matches no stored account falls back to the first one: with A and B stored
    // and C active, the answer is A.
    if (active_ && std::any_of(connections_.begin(), connections_.end(),
                               [&](const Connection &c) { return c.id == *active_; }))
        return active_;
    if (connections_.empty())
        return std::nullopt;
    return connections_.front().id;
}

QCoro::Task<std::optional<QString>> FakeSignIn::activeId() {
    journal_.add(QStringLiteral("signin: activeId"));
    co_await unlocked();
    std::optional<QString> id = currentActive();
    co_return id;
}

QCoro::Task<void> FakeSignIn::select(QString id) {
    journal_.add(QStringLiteral("signin: select ") + id);
    co_await unlocked();
    if (std::any_of(connections_.begin(), connections_.end(),
                    [&](const Connection &c) { return c.id == id; }))
        active_ = id;
    co_return;
}

QCoro::Task<void> FakeSignIn::remove(QString id) {
    journal_.add(QStringLiteral("signin: remove ") + id);
    co_await unlocked();
    std::erase_if(connections_, [&](const Connection &c) { return c.id == id; });
    // Removing the active B from A, B, C makes A active; removing an inactive account leaves the
    // active one alone.
    if (active_ == id)
        active_ = connections_.empty() ? std::nullopt : std::optional<QString>(connections_.front().id);
    co_return;
}

QCoro::Task<void> FakeSignIn::remember(Me me, QString id) {
    journal_.add(QStringLiteral("signin: remember ") + id);
    co_await unlocked();
    for (Connection &c : connections_)
        if (c.id == id)
            c.me = me;
    co_return;
}

QCoro::Task<QString> FakeSignIn::connect() {
    journal_.add(QStringLiteral("signin: connect"));
    co_await unlocked();
    // Queued only after the keyring wait, so connectsWaiting() and failAll() do not see a
    // connect() still stopped there.
    connects_.emplace_back();
    const Pending<QString> signedIn = connects_.back();
    QString id = co_await signedIn.wait();
    co_return id;
}

QCoro::Task<std::optional<QString>> FakeSignIn::accessToken(QString id) {
    co_await unlocked();
    std::optional<QString> token;
    // An unknown or removed account gets nullopt rather than an error.
    if (std::any_of(connections_.begin(), connections_.end(),
                    [&](const Connection &c) { return c.id == id; }))
        token = QStringLiteral("token-") + id;
    co_return token;
}

void FakeSignIn::add(const QString &id, std::optional<Me> me) {
    Connection c;
    c.id = id;
    c.clientId = QStringLiteral("client-") + id;
    c.tokens = Tokens{QStringLiteral("token-") + id, QStringLiteral("refresh-") + id,
                      Date::fromSeconds(4102444800.0)};
    c.me = std::move(me);
    connections_.push_back(std::move(c));
}

int FakeSignIn::connectsWaiting() const {
    return int(std::count_if(connects_.begin(), connects_.end(), [](const auto &p) { return !p.done(); }));
}

std::optional<Pending<QString>> FakeSignIn::takeConnect() {
    while (!connects_.empty() && connects_.front().done())
        connects_.pop_front();
    if (connects_.empty())
        return std::nullopt;
    Pending<QString> next = connects_.front();
    connects_.pop_front();
    return next;
}

void FakeSignIn::finishConnect(const QString &id) {
    if (auto next = takeConnect()) {
        // The account and the active id are in place before the resolve, so code resumed by
        // connect() finds them at once.
        add(id);
        active_ = id;
        next->resolve(id);
    }
}

void FakeSignIn::failConnect(SaveError error) {
    if (auto next = takeConnect())
        next->failWith(SaveFailure(error));
}

void FakeSignIn::failAll() {
    while (!connects_.empty()) {
        // Removed before failing, and the queue is read afresh each time, so a connect() queued by
        // a resumed caller is ended too.
        Pending<QString> next = connects_.front();
        connects_.pop_front();
        next.failWith(SaveFailure(SaveError::signIn));
    }
}

} // namespace kalto::fakes
