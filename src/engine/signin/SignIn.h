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
// The keyring is read once at creation; every operation first waits until that read was tried,
// for at most keyringWaitSeconds (an unlock prompt nobody answers), and fails after that. A read
// that fails (a locked keyring, no answer) is not "no accounts": nothing is written over or
// deleted until a read has succeeded. Changes made meanwhile stay in memory, and the read is tried
// again before each write. Without any keyring service the accounts live in memory for the run.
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
        IClock *clock = nullptr;         // the wall clock that tokens expire by
        IUrlOpener *browser = nullptr;   // opens the authorisation address (a DesktopUrlOpener)
        Sleeper limitWait = waitSeconds; // the time limits, on a clock that counts sleep
        std::function<void()> activate = activateApp; // brings the app to the front, out of the browser
    };

    // How long a sign-in waits for the browser's redirect.
    static constexpr double signInLimitSeconds = 600;
    // How long an operation waits for the first keyring read (on the sign-in's limit clock).
    static constexpr double keyringWaitSeconds = 60;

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

    // Waits until the first keyring read was tried. Throws a SaveFailure (failed) when it was not
    // within keyringWaitSeconds.
    QCoro::Task<void> loaded();

  private:
    enum class Store {
        unread,     // no read has succeeded yet: try again before writing
        read,       // a read succeeded: the secret follows `saved_`
        memoryOnly, // no keyring service in this session
    };

    QCoro::Task<void> load();
    // Reads the secret; true when the read succeeded. Changes made in memory before a first
    // successful read are kept on top of what was stored.
    QCoro::Task<bool> readStore();
    QCoro::Task<void> persist();
    QCoro::Task<void> writeLoop();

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
    Store store_ = Store::unread;
    bool loaded_ = false;
    std::vector<Shared<void>> loadWaiters_; // one per operation waiting for the first read
    bool keyringLateLogged_ = false;
    std::map<QString, Shared<std::optional<QString>>> refreshing_;
    std::shared_ptr<Callback> pending_;
    bool dirty_ = false;
    std::optional<Shared<void>> writing_;
    bool unreadLogged_ = false;
    bool writeFailureLogged_ = false;
};

} // namespace kalto
