#pragma once

#include "core/service/Me.h"
#include "core/service/OAuth.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace kalto {

// The user's accounts on the service: what the Model asks of them. One object on the main thread
// whose operations are coroutines; they interleave only at their waits. Every operation waits
// until the stored accounts are known (the keyring answered with them or with none); one that the
// keyring keeps waiting too long throws a SaveFailure instead, and a later one may find them.
class ISignIn {
  public:
    // One signed-in account.
    struct Connection {
        QString id;       // a fresh upper-case UUID, or "first" for an account carried over
        QString clientId; // the OAuth client registered for this account's sign-in
        Tokens tokens;
        std::optional<Me> me; // none until the profile was fetched and remembered

        bool operator==(const Connection &) const = default;
    };

    virtual ~ISignIn() = default;

    // The service's base address, given at creation.
    virtual QUrl apiBase() const = 0;

    // The accounts, in the order they were added.
    virtual QCoro::Task<std::vector<Connection>> connections() = 0;
    // The active account: the stored one when it still exists, else the first; none without accounts.
    virtual QCoro::Task<std::optional<QString>> activeId() = 0;

    // Makes an existing account the active one (an unknown id changes nothing).
    virtual QCoro::Task<void> select(QString id) = 0;
    // Signs an account out (the active one moves to the first that remains).
    virtual QCoro::Task<void> remove(QString id) = 0;
    // Stores an account's profile and drops older sign-ins of the same account (same app and email).
    virtual QCoro::Task<void> remember(Me me, QString id) = 0;

    // Signs one more account in through the browser; gives the new account's id. Throws a
    // SaveFailure when the sign-in fails or is given up.
    virtual QCoro::Task<QString> connect() = 0;

    // The account's valid access token (refreshed when it has expired), or none when the account
    // does not exist (any more). Throws a SaveFailure when a refresh fails for another reason.
    virtual QCoro::Task<std::optional<QString>> accessToken(QString id) = 0;
};

} // namespace kalto
