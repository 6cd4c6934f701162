#pragma once

#include "core/service/SaveError.h"
#include "engine/signin/ISignIn.h"
#include "fakes/engine/Journal.h"
#include "fakes/engine/Pending.h"

#include <deque>
#include <memory>

namespace kalto::fakes {

// Accounts in memory. Every call is written to the journal as "signin: <call>[ <id>]". A connect()
// waits until the test finishes it (finishConnect) or fails it (failConnect), oldest first.
// While the keyring is held, every operation first waits for the keyring's first read, as the real
// store's do: keyringLate() ends those waits with SaveFailure(failed), as the store's own limit
// does, and keyringAnswers() lets them through, and every later operation at once.
class FakeSignIn final : public ISignIn {
  public:
    FakeSignIn(Journal &journal, QUrl apiBase) : journal_(journal), apiBase_(std::move(apiBase)) {}

    QUrl apiBase() const override { return apiBase_; }
    QCoro::Task<std::vector<Connection>> connections() override;
    QCoro::Task<std::optional<QString>> activeId() override;
    QCoro::Task<void> select(QString id) override;
    QCoro::Task<void> remove(QString id) override;
    QCoro::Task<void> remember(Me me, QString id) override;
    QCoro::Task<QString> connect() override;
    QCoro::Task<std::optional<QString>> accessToken(QString id) override;

    // ---- the test's side
    void add(const QString &id, std::optional<Me> me = std::nullopt);
    void setActive(std::optional<QString> id) { active_ = std::move(id); }
    void setApiBase(QUrl base) { apiBase_ = std::move(base); }
    const std::vector<Connection> &stored() const { return connections_; }
    int connectsWaiting() const;
    // Adds the account and lets the oldest waiting connect() give its id.
    void finishConnect(const QString &id);
    void failConnect(SaveError error = SaveError::signIn);
    // Ends every waiting connect() (at the end of a test).
    void failAll();

    // ---- the keyring's first read
    void holdKeyring() { keyringHeld_ = true; }
    // Operations waiting for the keyring now.
    int keyringWaiting() const;
    void keyringLate();
    void keyringAnswers();

  private:
    std::optional<QString> currentActive() const;
    // Waits for the keyring while it is held.
    QCoro::Task<void> unlocked();
    // The oldest connect() still waiting.
    std::optional<Pending<QString>> takeConnect();

    Journal &journal_;
    QUrl apiBase_;
    std::vector<Connection> connections_;
    std::optional<QString> active_;
    std::deque<Pending<QString>> connects_;
    bool keyringHeld_ = false;
    std::vector<Pending<void>> keyringWaits_;
};

} // namespace kalto::fakes
