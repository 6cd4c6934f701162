#pragma once

#include "engine/signin/Keychain.h"
#include "engine/signin/Shared.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

namespace kalto {

// A keyring secret in memory. Each call is recorded ("read", "write", "remove"); the outcome of the
// next calls can be set, and reads, or writes and removes, can be held until the test releases them
// (an unlock prompt nobody answers). A held call answers with the outcome set when it is released.
class FakeKeychain final : public IKeychain {
  public:
    std::optional<QByteArray> secret; // what is stored; none when there is no secret

    // Every read and write answers with this outcome while it is not `done` (the secret is then
    // left as it is).
    Outcome failing = Outcome::done;

    // Holds every read until release() is called.
    void holdReads() {
        held_ = Shared<void>();
        holding_ = true;
    }
    void release() {
        holding_ = false;
        held_.resolve();
    }
    // Holds every write and remove until releaseWrites() is called.
    void holdWrites() {
        heldWrites_ = Shared<void>();
        holdingWrites_ = true;
    }
    void releaseWrites() {
        holdingWrites_ = false;
        heldWrites_.resolve();
    }

    QStringList calls;
    int writes() const { return static_cast<int>(calls.count(QStringLiteral("write"))); }
    int removes() const { return static_cast<int>(calls.count(QStringLiteral("remove"))); }
    int reads() const { return static_cast<int>(calls.count(QStringLiteral("read"))); }

    QCoro::Task<Read> read() override;
    QCoro::Task<Outcome> write(QByteArray data) override;
    QCoro::Task<Outcome> remove() override;

  private:
    QCoro::Task<void> writable();

    bool holding_ = false;
    Shared<void> held_;
    bool holdingWrites_ = false;
    Shared<void> heldWrites_;
};

} // namespace kalto
