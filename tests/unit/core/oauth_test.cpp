#include "core/service/OAuth.h"
#include "core/service/RecorderAPI.h"

#include "service/Settle.h"
#include "service/StandInService.h"

#include <gtest/gtest.h>

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSet>

using namespace kalto;

namespace {

// Copies up to the terminating NUL, so it suits text only; binary input needs the constructor that
// takes a length.
QByteArray bytes(const char *text) {
    return QByteArray(text);
}

} // namespace

TEST(OAuthDiscovery, Table) {
    {
        // Members that are not needed, such as issuer, are ignored.
        const auto d =
            OAuth::discovery(R"({"issuer":"x","authorization_endpoint":"https://a.example/authorize",
            "token_endpoint":"https://a.example/token","registration_endpoint":"https://a.example/register"})");
        ASSERT_TRUE(d);
        EXPECT_EQ(*d, (Discovery{QUrl("https://a.example/authorize"), QUrl("https://a.example/token"),
                                 QUrl("https://a.example/register")}));
    }
    // Plain http is accepted here for a loopback address.
    EXPECT_TRUE(OAuth::discovery(
        R"({"authorization_endpoint":"http://127.0.0.1:5/a","token_endpoint":"http://127.0.0.1:5/t",
        "registration_endpoint":"http://127.0.0.1:5/r"})"));
    // One bad endpoint refuses the whole document: a scheme other than http or https, a missing or
    // non-string member, or a host that does not parse. QUrl lower-cases schemes when parsing, so
    // the HTTPS entry can only be refused by looking at the original text. The last three entries
    // are a top-level array, empty input and cut-off JSON.
    const char *refused[] = {
        R"({"authorization_endpoint":"https://a/a","token_endpoint":"ftp://a/t","registration_endpoint":"https://a/r"})",
        R"({"authorization_endpoint":"https://a/a","token_endpoint":"HTTPS://a/t","registration_endpoint":"https://a/r"})",
        R"({"authorization_endpoint":"https://a/a","token_endpoint":"https://a/t"})",
        R"({"authorization_endpoint":"https://a/a","token_endpoint":"https://a/t","registration_endpoint":7})",
        R"({"authorization_endpoint":"https://a/a","token_endpoint":"https://a/t","registration_endpoint":"https://bad host/"})",
        R"([{"authorization_endpoint":"https://a/a","token_endpoint":"https://a/t","registration_endpoint":"https://a/r"}])",
        "",
        "{",
    };
    for (const char *document : refused)
        EXPECT_FALSE(OAuth::discovery(bytes(document))) << document;
}

TEST(OAuthClientId, Table) {
    // The id must be a non-empty string in a top-level object; a number is not converted to text.
    EXPECT_EQ(OAuth::clientId(R"({"client_id":"abc","client_name":"x"})"), u"abc");
    EXPECT_FALSE(OAuth::clientId(R"({"client_id":""})"));
    EXPECT_FALSE(OAuth::clientId(R"({"client_id":12})"));
    EXPECT_FALSE(OAuth::clientId(R"({"client_name":"x"})"));
    EXPECT_FALSE(OAuth::clientId(R"(["abc"])"));
    EXPECT_FALSE(OAuth::clientId(""));
}

TEST(OAuthTokens, Table) {
    const Date t{1734400000000.0};
    {
        const auto tokens = OAuth::tokens(
            R"({"access_token":"A","refresh_token":"R","expires_in":3600,"token_type":"Bearer"})", t);
        ASSERT_TRUE(tokens);
        // Expiry is placed 60 seconds before the end of the stated lifetime: 3600 - 60 = 3540.
        EXPECT_EQ(*tokens, (Tokens{"A", "R", t.addingSeconds(3540)}));
    }
    struct Case {
        const char *reply;
        // Zero and no value differ: zero is a readable reply whose token already counts as
        // expired.
        std::optional<double> lifetime; // seconds after t; no value: unreadable
    };
    // The expected lifetime is expires_in less 60, never below zero: 30, 60 and -100 all give 0,
    // and 90.5 gives 30.5. Empty token strings are accepted, unlike an empty client id. A lifetime
    // sent as text is refused, and so is 1e300, which is a finite double but far too large for a
    // date.
    const Case cases[] = {
        {R"({"access_token":"A","refresh_token":"R","expires_in":30})", 0},
        {R"({"access_token":"A","refresh_token":"R","expires_in":60})", 0},
        {R"({"access_token":"A","refresh_token":"R","expires_in":-100})", 0},
        {R"({"access_token":"A","refresh_token":"R","expires_in":90.5})", 30.5},
        {R"({"access_token":"","refresh_token":"","expires_in":120})", 60},
        {R"({"access_token":"A","refresh_token":"R","expires_in":"3600"})", std::nullopt},
        {R"({"access_token":"A","refresh_token":"R"})", std::nullopt},
        {R"({"access_token":7,"refresh_token":"R","expires_in":3600})", std::nullopt},
        {R"({"refresh_token":"R","expires_in":3600})", std::nullopt},
        {R"({"access_token":"A","expires_in":3600})", std::nullopt}, // a sign-in needs a refresh token
        {R"({"access_token":"A","refresh_token":null,"expires_in":3600})", std::nullopt},
        {R"({"access_token":"A","refresh_token":"R","expires_in":1e300})", std::nullopt},
        {R"(["access_token"])", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto tokens = OAuth::tokens(bytes(c.reply), t);
        EXPECT_EQ(tokens.has_value(), c.lifetime.has_value()) << c.reply;
        // Both sides are checked before dereferencing, so a mismatch is reported above and the
        // loop goes on to the next case.
        if (tokens && c.lifetime) {
            EXPECT_EQ(tokens->expiresAt, t.addingSeconds(*c.lifetime)) << c.reply;
        }
    }
}

TEST(OAuthTokens, RefreshReplyWithoutNewRefreshTokenKeepsTheOldOne) {
    const Date t{1000.0};
    // The third argument stands in for a refresh token that is absent or null. It does not cover
    // one of the wrong type, such as 5, and nothing stands in for a missing access token: both
    // still make the reply unreadable.
    const std::optional<QString> old = QStringLiteral("old-refresh");
    EXPECT_EQ(OAuth::tokens(R"({"access_token":"A2","expires_in":3600})", t, old),
              (Tokens{"A2", "old-refresh", t.addingSeconds(3540)}));
    EXPECT_EQ(OAuth::tokens(R"({"access_token":"A2","refresh_token":null,"expires_in":3600})", t, old)
                  ->refreshToken,
              u"old-refresh");
    EXPECT_EQ(OAuth::tokens(R"({"access_token":"A2","refresh_token":"new","expires_in":3600})", t, old)
                  ->refreshToken,
              u"new");
    EXPECT_FALSE(OAuth::tokens(R"({"access_token":"A2","refresh_token":5,"expires_in":3600})", t, old));
    EXPECT_FALSE(OAuth::tokens(R"({"refresh_token":"new","expires_in":3600})", t, old));
}

TEST(OAuthTokens, StoredFormCountsSecondsFrom2001) {
    // 978307200 is the start of 2001 (UTC) in Unix seconds, so this date must be stored as
    // 1000.25. The quarter is exact in binary, which makes the equality check on doubles below
    // sound.
    const Tokens tokens{"A", "R", Date::fromSeconds(978307200.0 + 1000.25)};
    const QJsonObject stored = tokens.json();
    EXPECT_EQ(stored.value(u"expiresAt").toDouble(), 1000.25);
    // QJsonObject returns its keys sorted, so the expected list is alphabetical, not in order of
    // declaration.
    EXPECT_EQ(stored.keys(), (QStringList{"accessToken", "expiresAt", "refreshToken"}));
    EXPECT_EQ(Tokens::fromJson(stored), tokens);
    // Each key is removed from a fresh copy, so each failure is due to that key alone.
    for (const char *key : {"accessToken", "refreshToken", "expiresAt"}) {
        QJsonObject partial = stored;
        partial.remove(QString::fromLatin1(key));
        EXPECT_FALSE(Tokens::fromJson(partial)) << key;
    }
    QJsonObject wrong = stored;
    wrong.insert("expiresAt", "1000");
    EXPECT_FALSE(Tokens::fromJson(wrong));
    // Overwrites the text value inserted above: the type is now right, but the number is out of
    // range.
    wrong.insert("expiresAt", 1e300);
    EXPECT_FALSE(Tokens::fromJson(wrong));
}

TEST(OAuthRefusedRefresh, OnlyBadRequestAndUnauthorised) {
    for (int status : {400, 401})
        EXPECT_TRUE(OAuth::refusedRefresh(status)) << status;
    // Status 0 is what exchange() below reports when a reply has no HTTP status, so a failed
    // connection does not count as a refusal. Neither do 403, 429 or server errors.
    for (int status : {0, 200, 302, 403, 404, 429, 500, 503})
        EXPECT_FALSE(OAuth::refusedRefresh(status)) << status;
}

TEST(OAuthAuthorizeURL, ExactQueryInOrderReplacingAnyQuery) {
    // The address already has a query, which must be gone from the result.
    const Discovery d{QUrl("https://auth.example/oauth/authorize?old=1&x=2"), QUrl("https://auth.example/t"),
                      QUrl("https://auth.example/r")};
    const QUrl address = OAuth::authorizeURL(d, "client-1", "http://127.0.0.1:49152/callback",
                                             "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM", "st_ate~1");
    EXPECT_EQ(address.toString(QUrl::FullyEncoded),
              u"https://auth.example/oauth/authorize?response_type=code&client_id=client-1"
              u"&redirect_uri=http://127.0.0.1:49152/callback"
              u"&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256&state="
              u"st_ate~1");
    // Characters with a meaning in a query, blanks and non-ASCII text are encoded.
    const QUrl odd =
        OAuth::authorizeURL(d, "a b&c=d+e#f;g%h", QString::fromUtf8("http://h/cb?x=1&y=é"), "c", "s");
    // In the redirect address, ':', '/' and '?' stay as they are, while '=' becomes %3D and '&'
    // becomes %26, since those two would split the outer query. A plus becomes %2B, because many
    // servers read a bare one as a blank. The letter é is encoded as its two UTF-8 bytes, C3 A9.
    EXPECT_EQ(odd.query(QUrl::FullyEncoded), u"response_type=code&client_id=a%20b%26c%3Dd%2Be%23f%3Bg%25h&"
                                             u"redirect_uri=http://h/cb?x%3D1%26y%3D%C3%A9"
                                             u"&code_challenge=c&code_challenge_method=S256&state=s");
    // Decoding the query must give back the original values, so nothing was lost or encoded twice.
    QUrlQuery items(odd);
    EXPECT_EQ(items.queryItemValue("client_id", QUrl::FullyDecoded), u"a b&c=d+e#f;g%h");
    EXPECT_EQ(items.queryItemValue("redirect_uri", QUrl::FullyDecoded),
              QString::fromUtf8("http://h/cb?x=1&y=é"));
}

TEST(OAuthCode, Table) {
    struct Case {
        const char *redirect;
        // No value means that the redirect must be refused.
        std::optional<const char *> code;
    };
    // A code is returned only if the first state equals the expected one exactly, including case;
    // a later matching state does not rescue a wrong first one. For a repeated code the first wins
    // too. Percent escapes are decoded, so a%2Fb%20c becomes "a/b c", but a plus stays a plus. A
    // code without a value gives nothing, even when the state matches.
    const Case cases[] = {
        {"http://127.0.0.1:5/callback?code=abc&state=xyz", "abc"},
        {"http://127.0.0.1:5/callback?state=xyz&code=abc", "abc"},
        {"http://127.0.0.1:5/callback?code=a%2Fb%20c&state=xyz&lang=fr", "a/b c"},
        {"http://127.0.0.1:5/callback?code=a+b&state=xyz", "a+b"},
        {"http://127.0.0.1:5/callback?code=abc&state=XYZ", std::nullopt},
        {"http://127.0.0.1:5/callback?code=abc&state=xyz&state=other", "abc"},
        {"http://127.0.0.1:5/callback?code=abc&state=other&state=xyz", std::nullopt},
        {"http://127.0.0.1:5/callback?code=abc", std::nullopt},
        {"http://127.0.0.1:5/callback?code=abc&state", std::nullopt},
        {"http://127.0.0.1:5/callback?code=abc&state=", std::nullopt},
        {"http://127.0.0.1:5/callback?error=access_denied&state=xyz", std::nullopt},
        {"http://127.0.0.1:5/callback?code&state=xyz", std::nullopt},
        {"http://127.0.0.1:5/callback?code=first&code=second&state=xyz", "first"},
        {"http://127.0.0.1:5/callback", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto code = OAuth::code(QUrl(QString::fromUtf8(c.redirect)), QStringLiteral("xyz"));
        EXPECT_EQ(code.has_value(), c.code.has_value()) << c.redirect;
        if (code && c.code) {
            EXPECT_EQ(*code, QString::fromUtf8(*c.code)) << c.redirect;
        }
    }
}

TEST(OAuthBase64Url, DropsPaddingAndUsesTheUrlAlphabet) {
    // The bits 11111011 11111111 split into 62, 63 and, padded with two zero bits, 60. Standard
    // Base64 writes that as "+/8="; here 62 and 63 become '-' and '_', and the padding is dropped.
    EXPECT_EQ(OAuth::base64Url(QByteArray("\xfb\xff", 2)), u"-_8");
    EXPECT_EQ(OAuth::base64Url(QByteArray("\xff", 1)), u"_w");
    EXPECT_EQ(OAuth::base64Url(QByteArray("abc")), u"YWJj");
    EXPECT_EQ(OAuth::base64Url(QByteArray()), u"");
}

TEST(OAuthRandomToken, LengthAlphabetAndFreshness) {
    // The argument counts random bytes, not characters. At six bits a character, 32 bytes (256
    // bits) need 43 characters and 16 bytes (128 bits) need 22.
    const QString verifier = OAuth::randomToken(32);
    const QString state = OAuth::randomToken(16);
    EXPECT_EQ(verifier.size(), 43);
    EXPECT_EQ(state.size(), 22);
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString token = OAuth::randomToken(32);
        // isLetterOrNumber() also accepts letters of other scripts, hence the extra limit to
        // ASCII.
        for (QChar c : token)
            EXPECT_TRUE((c.isLetterOrNumber() && c.unicode() < 0x80) || c == u'-' || c == u'_')
                << token.toStdString();
        seen.insert(token);
    }
    // A set drops duplicates, so a single repeated token would make it smaller than 200.
    EXPECT_EQ(seen.size(), 200);
}

TEST(OAuthChallenge, Rfc7636Vector) {
    // The verifier and challenge pair given as an example in RFC 7636. The hash is taken over the
    // verifier's characters, not over the bytes they encode.
    EXPECT_EQ(OAuth::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // A SHA-256 digest has 32 bytes, so the challenge has 43 characters as well.
    EXPECT_EQ(OAuth::challenge(OAuth::randomToken(32)).size(), 43);
}

TEST(OAuthForm, Encoding) {
    // Unlike authorizeURL, the form encoding also escapes ':' and '/'.
    EXPECT_EQ(OAuth::form({{"grant_type", "authorization_code"},
                           {"redirect_uri", "http://127.0.0.1:49152/callback"}}),
              "grant_type=authorization_code&redirect_uri=http%3A%2F%2F127.0.0.1%3A49152%2Fcallback");
    // A blank becomes %20, not a plus, and names are encoded in the same way as values.
    EXPECT_EQ(OAuth::form({{"a b", "c+d&e=f"}, {"tilde~.-_", "100%"}}),
              "a%20b=c%2Bd%26e%3Df&tilde~.-_=100%25");
    // Letters, marks and digits of any script stay as they are (in UTF-8); other symbols are encoded.
    EXPECT_EQ(OAuth::form({{"name", QString::fromUtf8("Zoë ٣ e\u0301 €")}}),
              QByteArray("name=Zo\xc3\xab%20\xd9\xa3%20e\xcc\x81%20%E2%82%AC"));
    // An emoji is a symbol, not a letter, so each of its four UTF-8 bytes is escaped.
    EXPECT_EQ(OAuth::form({{"emoji", QString::fromUtf8("\xf0\x9f\x98\x80")}}), "emoji=%F0%9F%98%80");
    EXPECT_EQ(OAuth::form({}), "");
    // A pair with an empty name and value still writes its '=', which sets it apart from an empty
    // list.
    EXPECT_EQ(OAuth::form({{"", ""}}), "=");
}

// ---- the building blocks against the stand-in's sign-in

namespace {

// The parts of a reply that the tests look at, copied out so that they outlive the network reply.
// Status stays 0 if no HTTP status arrived.
struct Exchange {
    int status = 0;
    QByteArray body;
    QByteArray location;
};

// Sends one request and waits for its reply. The parameters are taken by value because the
// coroutine's frame must own them while it is suspended.
QCoro::Task<Exchange> exchange(QNetworkRequest request, QByteArray method, QByteArray body = {}) {
    // Redirects are not followed, so that the caller can read the 302 and its Location, which
    // holds the code.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = http::client().sendCustomRequest(request, method, body);
    co_await reply;
    // Only schedules the deletion for a later pass of the event loop, so the reads below are still
    // valid. Another co_await between here and those reads would break that.
    reply->deleteLater();
    co_return Exchange{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                       reply->rawHeader("Location")};
}

// Registration sends JSON and the token endpoint takes a form, so each POST states its own body
// type.
QNetworkRequest typed(const QUrl &address, const char *type) {
    QNetworkRequest request(address);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(type));
    return request;
}

} // namespace

TEST(OAuthWithStandIn, SignInAndRefresh) {
    using standin::settle;
    standin::testApp();
    standin::Service service;
    ASSERT_TRUE(service.listen());
    // With rotation off, a refresh reply carries no new refresh token, which the fallback checks
    // further down rely on.
    service.setRotateRefreshTokens(false);

    const auto document =
        settle(exchange(QNetworkRequest(service.url("/.well-known/oauth-authorization-server")), "GET"));
    const auto discovery = OAuth::discovery(document.value->body);
    ASSERT_TRUE(discovery);

    // Nothing has to listen here, since exchange() does not follow the redirect. The same address
    // is used for registration, for the authorise request and in the token form.
    const QString redirectUri = QStringLiteral("http://127.0.0.1:49152/callback");
    const QJsonObject registration{{"client_name", "Kalto Recorder"},
                                   {"redirect_uris", QJsonArray{redirectUri}}};
    const auto registered = settle(exchange(typed(discovery->registration, "application/json"), "POST",
                                            QJsonDocument(registration).toJson()));
    const auto clientId = OAuth::clientId(registered.value->body);
    ASSERT_TRUE(clientId);

    // Only the challenge goes into the authorise address; the verifier itself is first sent with
    // the code, in the token form.
    const QString verifier = OAuth::randomToken(32);
    const QString state = OAuth::randomToken(16);
    const QUrl authorize =
        OAuth::authorizeURL(*discovery, *clientId, redirectUri, OAuth::challenge(verifier), state);
    const auto redirected = settle(exchange(QNetworkRequest(authorize), "GET"));
    EXPECT_EQ(redirected.value->status, 302);
    const QUrl back(QString::fromUtf8(redirected.value->location));
    EXPECT_TRUE(back.toString().startsWith(redirectUri + "?"));
    // The same redirect gives no code when checked against a different state.
    EXPECT_FALSE(OAuth::code(back, OAuth::randomToken(16)));
    const auto code = OAuth::code(back, state);
    ASSERT_TRUE(code);

    // A wrong verifier is refused, and the code is then spent.
    const auto form = [&](const QString &v) {
        return OAuth::form({{"grant_type", "authorization_code"},
                            {"code", *code},
                            {"code_verifier", v},
                            {"redirect_uri", redirectUri},
                            {"client_id", *clientId}});
    };
    const auto request = typed(discovery->token, "application/x-www-form-urlencoded");
    // Taken before the request is sent, so the time the exchange takes cannot push the computed
    // expiry later.
    const Date now = Date::now();
    const auto signedIn = settle(exchange(request, "POST", form(verifier)));
    EXPECT_EQ(signedIn.value->status, 200);
    const auto tokens = OAuth::tokens(signedIn.value->body, now);
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->expiresAt, now.addingSeconds(3540));
    // Repeats the form that has just succeeded. The code works once, so this reply has status 400
    // or 401 and its body holds no tokens.
    const auto again = settle(exchange(request, "POST", form(verifier)));
    EXPECT_TRUE(OAuth::refusedRefresh(again.value->status));
    EXPECT_FALSE(OAuth::tokens(again.value->body, now));

    // The token reaches the service; a refresh without a new refresh token keeps the old one.
    const RecorderAPI api(
        QUrl(service.base()),
        [access = tokens->accessToken]() -> QCoro::Task<std::optional<QString>> { co_return access; });
    EXPECT_TRUE(settle(api.me()).value);
    const auto refreshed = settle(exchange(request, "POST",
                                           OAuth::form({{"grant_type", "refresh_token"},
                                                        {"refresh_token", tokens->refreshToken},
                                                        {"client_id", *clientId}})));
    const auto next = OAuth::tokens(refreshed.value->body, now, tokens->refreshToken);
    ASSERT_TRUE(next);
    EXPECT_NE(next->accessToken, tokens->accessToken);
    EXPECT_EQ(next->refreshToken, tokens->refreshToken);
    // The body was readable above with the old token as fallback and is not without it, so the
    // refresh token is what the reply lacks.
    EXPECT_FALSE(OAuth::tokens(refreshed.value->body, now));

    // The refresh request that succeeded above must now be refused, with only the revocation in
    // between.
    service.revokeRefreshToken(tokens->refreshToken);
    const auto refused = settle(exchange(request, "POST",
                                         OAuth::form({{"grant_type", "refresh_token"},
                                                      {"refresh_token", tokens->refreshToken},
                                                      {"client_id", *clientId}})));
    EXPECT_TRUE(OAuth::refusedRefresh(refused.value->status));

    // What the service received on the token endpoint is the form as sent.
    const auto posted = service.received("/oauth/token");
    // Guards the index access below.
    ASSERT_FALSE(posted.isEmpty());
    EXPECT_EQ(posted[0].header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    // Index 3 counts from zero in the order in which the form was built: grant_type, code,
    // code_verifier, redirect_uri. The value compares equal to the plain address, so it is read
    // back decoded.
    EXPECT_EQ(posted[0].form().value(3), (std::pair<QString, QString>{"redirect_uri", redirectUri}));
}

TEST(OAuthWithStandIn, RefusedSignInCarriesNoCode) {
    using standin::settle;
    standin::testApp();
    standin::Service service;
    ASSERT_TRUE(service.listen());
    // Must be set before the authorise request, whose answer it changes; discovery and
    // registration still succeed.
    service.setDenySignIn(true);
    const auto discovery = OAuth::discovery(
        settle(exchange(QNetworkRequest(service.url("/.well-known/oauth-authorization-server")), "GET"))
            .value->body);
    ASSERT_TRUE(discovery);
    const QString redirectUri = QStringLiteral("http://127.0.0.1:1/callback");
    const auto registered = settle(
        exchange(typed(discovery->registration, "application/json"), "POST",
                 QJsonDocument(QJsonObject{{"client_name", "K"}, {"redirect_uris", QJsonArray{redirectUri}}})
                     .toJson()));
    const auto clientId = OAuth::clientId(registered.value->body);
    ASSERT_TRUE(clientId);
    // Placeholder values do for the challenge and the state, because no code is exchanged
    // afterwards.
    const auto redirected = settle(
        exchange(QNetworkRequest(OAuth::authorizeURL(*discovery, *clientId, redirectUri, "c", "s")), "GET"));
    const QUrl back(QString::fromUtf8(redirected.value->location));
    EXPECT_EQ(QUrlQuery(back).queryItemValue("error"), u"access_denied");
    EXPECT_FALSE(OAuth::code(back, "s"));
}

namespace {

// The sign-in's exchanges with the stand-in, one after another; the token reply's body.
QByteArray signInReply(standin::Service &service, QString *clientIdOut = nullptr) {
    using standin::settle;
    const auto discovery = OAuth::discovery(
        settle(exchange(QNetworkRequest(service.url("/.well-known/oauth-authorization-server")), "GET"))
            .value->body);
    // The ASSERT macros need a function that returns void, so a failed step returns an empty body
    // instead. OAuth::tokens refuses that, and the caller's own assertion then fails.
    if (!discovery)
        return {};
    const QString redirectUri = QStringLiteral("http://127.0.0.1:2/callback");
    const auto clientId =
        OAuth::clientId(settle(exchange(typed(discovery->registration, "application/json"), "POST",
                                        QJsonDocument(QJsonObject{{"client_name", "K"},
                                                                  {"redirect_uris", QJsonArray{redirectUri}}})
                                            .toJson()))
                            .value->body);
    if (!clientId)
        return {};
    // Written as soon as registration succeeds, so it can be set even if a later step returns an
    // empty body.
    if (clientIdOut)
        *clientIdOut = *clientId;
    const QString verifier = OAuth::randomToken(32);
    const QString state = OAuth::randomToken(16);
    const auto redirected =
        settle(exchange(QNetworkRequest(OAuth::authorizeURL(*discovery, *clientId, redirectUri,
                                                            OAuth::challenge(verifier), state)),
                        "GET"));
    // The state made above must come back in the redirect, or there is no code to exchange.
    const auto code = OAuth::code(QUrl(QString::fromUtf8(redirected.value->location)), state);
    if (!code)
        return {};
    return settle(exchange(typed(discovery->token, "application/x-www-form-urlencoded"), "POST",
                           OAuth::form({{"grant_type", "authorization_code"},
                                        {"code", *code},
                                        {"code_verifier", verifier},
                                        {"redirect_uri", redirectUri},
                                        {"client_id", *clientId}})))
        .value->body;
}

} // namespace

TEST(OAuthWithStandIn, IssuedTokensStopWorkingAfterTheirLifetime) {
    using standin::settle;
    standin::testApp();
    standin::Service service;
    ASSERT_TRUE(service.listen());
    // Set before signing in, so that the tokens issued below get the short lifetime.
    service.setTokenLifetime(0.3);
    const Date now = Date::now();
    const auto tokens = OAuth::tokens(signInReply(service), now);
    ASSERT_TRUE(tokens);
    EXPECT_EQ(tokens->expiresAt, now); // 60 seconds or less: expired at once on this side
    const RecorderAPI api(
        QUrl(service.base()),
        [access = tokens->accessToken]() -> QCoro::Task<std::optional<QString>> { co_return access; });
    // The service still accepts the token although this side already counts it as expired. This
    // call has to reach the service within 0.3 seconds of the token being issued.
    EXPECT_TRUE(settle(api.me()).value);
    // Waits longer than the whole lifetime of 0.3 seconds, so the token has run out however
    // quickly the steps above went.
    settle(waitSeconds(0.35, CancelToken()));
    // The same api object and token now fail, and the failure has to map to the sign-in error, not
    // to some other kind.
    EXPECT_EQ(saveErrorOf(settle(api.me()).error), SaveError::signIn);
}
