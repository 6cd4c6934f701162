#pragma once

#include "core/service/Cancel.h"
#include "core/service/OAuth.h"
#include "core/service/RecorderAPI.h"
#include "engine/signin/Callback.h"
#include "engine/signin/ISignIn.h"
#include "engine/signin/Keychain.h"
#include "engine/signin/Shared.h"
#include "engine/system/DesktopUrlOpener.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kalto {

class IClock;
class IUrlOpener;

// The user's accounts on the service: signs accounts in through the browser (OAuth 2 authorisation
// code with PKCE and dynamic client registration, the redirect coming back to a Callback on
// 127.0.0.1), hands out access tokens and refreshes them, and keeps every account in one keyring
// secret. One object on the main thread; its operations are coroutines that interleave only at
// their waits, so its state needs no lock.
//
// The keyring is read at creation, and read again after a pause while the read fails (a locked
// keyring, a bus call that timed out): a read that fails is not "no accounts". Only an answer with
// the accounts, with none, or the finding that the session has no keyring service at all ends the
// reading. Every operation first waits for that answer, for at most keyringWaitSeconds (an unlock
// prompt nobody answers), and fails after that; the reading goes on, so a later operation gets
// the accounts once the keyring answers. Without any keyring service the accounts live in memory
// for the run.
//
// A change is written to the keyring at once; the operation waits for the keyring's answer no
// longer than for a read. A write that fails or does not answer keeps the change in memory, and
// what is in memory is written again after a pause until the keyring takes it.
//
// Nothing secret is ever logged: no token, code, verifier, redirect address or reply body.
class SignIn final : public ISignIn {
  public:
    using Connection = ISignIn::Connection;

    // The accounts as last loaded or changed: the keyring secret's content.
    struct Saved {
        std::optional<QString> active; // the active account's id, when one is marked
        std::vector<Connection> connections;

        // The secret: a UTF-8 JSON object with "active" (left out when absent) and "connections",
        // each {"id", "clientId", "tokens", "me" (left out while absent)}; tokens keep "expiresAt"
        // as seconds since 2001-01-01 UTC. No value when a number cannot be written.
        std::optional<QByteArray> encode() const;
        // The current form; else the older single-account form {"clientId", "tokens"}, carried
        // over as the one active account "first" without a profile; else no value.
        static std::optional<Saved> decode(const QByteArray &data);

        bool operator==(const Saved &) const = default;
    };

    // What a sign-in leans on besides the service.
    struct Parts {
        IKeychain *keychain = nullptr;
        IClock *clock = nullptr;                      // the wall clock that tokens expire by
        IUrlOpener *browser = nullptr;                // opens the authorisation address (a DesktopUrlOpener)
        Sleeper limitWait = waitSeconds;              // the time limits, on a clock that counts sleep
        std::function<void()> activate = activateApp; // brings the app to the front, out of the browser
    };

    // How long a sign-in waits for the browser's redirect.
    static constexpr double signInLimitSeconds = 600;
    // How long an operation waits for the keyring's answer to a read or a write (on the sign-in's
    // limit clock).
    static constexpr double keyringWaitSeconds = 60;
    // The pauses before a keyring that failed is asked again: the first, and the longest that the
    // pause grows to (doubling) for reads and for writes. Writes wait longer: each may bring up an
    // unlock prompt.
    static constexpr double keyringAgainFirstSeconds = 2;
    static constexpr double keyringReadAgainMaxSeconds = 10;
    static constexpr double keyringWriteAgainMaxSeconds = 60;

    // Starts reading the keyring; nothing else.
    SignIn(QUrl apiBase, Parts parts);
    ~SignIn() override;

    QUrl apiBase() const override { return apiBase_; }

    QCoro::Task<std::vector<Connection>> connections() override;
    QCoro::Task<std::optional<QString>> activeId() override;
    QCoro::Task<void> select(QString id) override;
    QCoro::Task<void> remove(QString id) override;
    QCoro::Task<void> remember(Me me, QString id) override;
    // Throws a SaveFailure when the sign-in fails (signIn after 600 s without the redirect, a
    // refusal or an unusable token reply) and Cancelled when a newer sign-in took over.
    QCoro::Task<QString> connect() override;
    QCoro::Task<std::optional<QString>> accessToken(QString id) override;

    // Waits until the keyring has answered with the accounts or with none (or is known to be
    // missing). Throws a SaveFailure (failed) when that did not come within keyringWaitSeconds.
    QCoro::Task<void> loaded();

  private:
    // Reads the keyring until it answers with the accounts or with none.
    QCoro::Task<void> load();
    // Takes a read's answer; false when it gave neither the accounts nor their absence.
    bool take(const IKeychain::Read &read);
    // Writes the accounts in memory (deletes the secret when none is left), waiting for the
    // keyring's answer at most keyringWaitSeconds.
    QCoro::Task<void> persist();
    // Writes until what is in memory is stored; started by persist() when it does not run.
    QCoro::Task<void> writeLoop();
    // Waits until `done` is settled or keyringWaitSeconds have passed; false when the limit came first.
    QCoro::Task<bool> within(Shared<void> done);

    std::optional<QString> currentActive() const;
    void removeConnection(const QString &id);
    void dropDuplicatesOf(const QString &id);
    QCoro::Task<std::optional<QString>> refresh(Connection connection);
    void startRefresh(Connection connection, Shared<std::optional<QString>> result);

    QCoro::Task<Discovery> discovery();
    QCoro::Task<QString> registration(Discovery discovery, QString redirectUri);
    // The token endpoint's reply to a form: body and status; only a transport failure throws.
    QCoro::Task<http::Answer> tokenRequest(Discovery discovery,
                                           std::vector<std::pair<QString, QString>> form);

    QUrl apiBase_;
    Parts parts_;
    Saved saved_;
    bool loaded_ = false;     // the keyring answered with the accounts or with none, or there is none
    bool memoryOnly_ = false; // no keyring service in this session
    std::vector<Shared<void>> loadWaiters_; // one per operation waiting for the first read
    std::map<QString, Shared<std::optional<QString>>> refreshing_;
    std::shared_ptr<Callback> pending_;

    bool dirty_ = false;        // memory holds a change that no write has started with yet
    bool writing_ = false;      // writeLoop() runs
    Shared<void> nextWrite_;    // settled when the next write attempt is answered
    CancelToken writeAgainNow_; // ends writeLoop()'s pause after a failure: a new change is tried at once

    // Tasks that outlive this object (waiting for the keyring, or in a pause) stop when it is gone.
    std::shared_ptr<bool> life_ = std::make_shared<bool>(true);
    CancelToken ending_;

    bool readFailedLogged_ = false;
    bool keyringLateLogged_ = false;
    bool unsavedLogged_ = false;
};

} // namespace kalto
