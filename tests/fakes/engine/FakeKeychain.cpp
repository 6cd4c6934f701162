/*
 * Answers keyring calls from one in-memory value. Each call records itself before any wait, then
 * works with the outcome and secret it finds afterwards.
 */
#include "fakes/engine/FakeKeychain.h"

namespace kalto {

QCoro::Task<IKeychain::Read> FakeKeychain::read() {
    calls.append(QStringLiteral("read"));
    if (holding_) {
        // Copied so that a holdReads() during the wait, which replaces held_, leaves this read on
        // the gate it started with.
        const Shared<void> held = held_;
        co_await held.wait();
    }
    if (failing != Outcome::done)
        co_return Read{failing, {}};
    // An empty but present QByteArray still answers `done`; only a missing value is notFound.
    if (!secret)
        co_return Read{Outcome::notFound, {}};
    co_return Read{Outcome::done, *secret};
}

QCoro::Task<void> FakeKeychain::writable() {
    if (holdingWrites_) {
        const Shared<void> held = heldWrites_;
        co_await held.wait();
    }
}

QCoro::Task<IKeychain::Outcome> FakeKeychain::write(QByteArray data) {
    calls.append(QStringLiteral("write"));
    co_await writable();
    if (failing != Outcome::done)
        co_return failing;
    secret = data;
    co_return Outcome::done;
}

QCoro::Task<IKeychain::Outcome> FakeKeychain::remove() {
    calls.append(QStringLiteral("remove"));
    co_await writable();
    if (failing != Outcome::done)
        co_return failing;
    secret.reset();
    co_return Outcome::done;
}

} // namespace kalto
