#pragma once

#include "core/base/Date.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>
#include <utility>
#include <vector>

namespace kalto {

// The three endpoints of the authorisation server.
struct Discovery {
    QUrl authorize;    // opened in the browser
    QUrl token;        // the token endpoint
    QUrl registration; // dynamic client registration

    bool operator==(const Discovery &) const = default;
};

// An account's tokens.
struct Tokens {
    QString accessToken;
    QString refreshToken;
    Date expiresAt; // 60 seconds before the server's stated expiry

    // Stored form: "accessToken", "refreshToken" and "expiresAt", the date as seconds (with
    // fraction) since 2001-01-01 00:00:00 UTC, the form of the account record. All three are needed.
    QJsonObject json() const;
    static std::optional<Tokens> fromJson(const QJsonObject &object);

    bool operator==(const Tokens &) const = default;
};

// The pure pieces of the OAuth 2 sign-in (authorisation code with PKCE, dynamic registration).
// They send nothing, store nothing and never throw.
namespace OAuth {

// The server's metadata document; endpoints must be "https" or "http" addresses.
std::optional<Discovery> discovery(const QByteArray &document);

// The registration reply's non-empty "client_id".
std::optional<QString> clientId(const QByteArray &reply);

// A token reply read at `now`. "access_token" and "refresh_token" must be strings and
// "expires_in" a number; expiresAt is now plus max(expires_in - 60 s, 0). A refresh reply may
// leave out "refresh_token": pass the refresh token in use as `previousRefreshToken` and it is kept.
// A sign-in reply (no previous token) still needs one.
std::optional<Tokens> tokens(const QByteArray &reply, Date now,
                             const std::optional<QString> &previousRefreshToken = std::nullopt);

// True exactly for 400 and 401: the server refused the refresh token itself.
bool refusedRefresh(int status);

// The authorisation endpoint with exactly the query response_type, client_id, redirect_uri,
// code_challenge, code_challenge_method=S256 and state, in that order (any earlier query replaced).
QUrl authorizeURL(const Discovery &discovery, const QString &clientId, const QString &redirectUri,
                  const QString &challenge, const QString &state);

// The authorisation code of the redirect when its first "state" item equals `state` exactly.
std::optional<QString> code(const QUrl &redirect, const QString &state);

// Base64url without padding.
QString base64Url(const QByteArray &bytes);

// `bytes` random bytes from the system's CSPRNG as base64url (32 bytes give 43 characters).
// Empty only when the system gives no random bytes at all.
QString randomToken(int bytes);

// The PKCE S256 challenge of a verifier.
QString challenge(const QString &verifier);

// A form-encoded body: names and values percent-encoded (letters, marks and digits in the Unicode
// sense and "-._~" stay; a space is "%20"), pairs joined with "&".
QByteArray form(const std::vector<std::pair<QString, QString>> &pairs);

} // namespace OAuth

} // namespace kalto
