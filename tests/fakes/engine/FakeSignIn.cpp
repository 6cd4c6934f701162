#include "fakes/engine/FakeSignIn.h"

#include "core/service/SaveError.h"

#include <algorithm>

namespace kalto::fakes {

QCoro::Task<std::vector<ISignIn::Connection>> FakeSignIn::connections() {
    journal_.add(QStringLiteral("signin: connections"));
    std::vector<Connection> copy = connections_;
    co_return copy;
}

std::optional<QString> FakeSignIn::currentActive() const {
    if (active_ && std::any_of(connections_.begin(), connections_.end(),
                               [&](const Connection &c) { return c.id == *active_; }))
        return active_;
    if (connections_.empty())
        return std::nullopt;
    return connections_.front().id;
}

QCoro::Task<std::optional<QString>> FakeSignIn::activeId() {
    journal_.add(QStringLiteral("signin: activeId"));
    std::optional<QString> id = currentActive();
    co_return id;
}

QCoro::Task<void> FakeSignIn::select(QString id) {
    journal_.add(QStringLiteral("signin: select ") + id);
    if (std::any_of(connections_.begin(), connections_.end(),
                    [&](const Connection &c) { return c.id == id; }))
        active_ = id;
    co_return;
}

QCoro::Task<void> FakeSignIn::remove(QString id) {
    journal_.add(QStringLiteral("signin: remove ") + id);
    std::erase_if(connections_, [&](const Connection &c) { return c.id == id; });
    if (active_ == id)
        active_ = connections_.empty() ? std::nullopt : std::optional<QString>(connections_.front().id);
    co_return;
}

QCoro::Task<void> FakeSignIn::remember(Me me, QString id) {
    journal_.add(QStringLiteral("signin: remember ") + id);
    for (Connection &c : connections_)
        if (c.id == id)
            c.me = me;
    co_return;
}

QCoro::Task<QString> FakeSignIn::connect() {
    journal_.add(QStringLiteral("signin: connect"));
    connects_.emplace_back();
    return connects_.back().wait();
}

QCoro::Task<std::optional<QString>> FakeSignIn::accessToken(QString id) {
    std::optional<QString> token;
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
        Pending<QString> next = connects_.front();
        connects_.pop_front();
        next.failWith(SaveFailure(SaveError::signIn));
    }
}

} // namespace kalto::fakes
