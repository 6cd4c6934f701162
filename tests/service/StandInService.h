#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <optional>
#include <utility>

class QTcpServer;

namespace kalto::standin {

// One request as the service received it.
struct Request {
    QByteArray method;
    QString path;  // the target's path, as sent (percent-encoded)
    QString query; // the target's query, as sent; empty when none
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;       // kept up to Service::keptBodyLimit bytes
    qint64 bodySize = 0;   // bytes received in the body
    QByteArray bodySha256; // hex digest of the whole body (empty when digests are off)

    // The first header of that name (letter case ignored); no value when missing.
    std::optional<QByteArray> header(QByteArrayView name) const;
    QUrlQuery queryItems() const { return QUrlQuery(query); }
    // The body as a JSON object; empty when it is not one.
    QJsonObject json() const;
    // The body as form pairs (application/x-www-form-urlencoded), decoded, in order.
    QList<std::pair<QString, QString>> form() const;
};

// A scripted answer to the next request(s) of one path.
struct Reply {
    enum class Drop {
        no,        // answer
        afterHead, // close as soon as the request's head has arrived (during an upload's body)
        afterBody, // close once the whole request has arrived, without any answer
        midReply,  // send the head and half of the body, then close
    };

    int status = 200;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;
    Drop drop = Drop::no;
    int delayMs = 0;    // wait before answering (or dropping)
    bool usual = false; // answer as the service usually does, after the delay
    int times = 1;      // how many requests this answer serves
    // Reads the request's body at most this fast (0: as fast as it comes), so that the client's
    // sending is held back by the connection.
    qint64 bodyBytesPerSecond = 0;
    // Stops reading the request's body once this many bytes of it have arrived (-1: never) and
    // never answers: the connection stays open until the client gives up.
    qint64 stallAfter = -1;
    // Answers with the status and a chunked body that never ends (0: not endless): this many bytes
    // every `endlessEveryMs` ms, while the client takes them, until the client goes or, when
    // `endlessForMs` is more than 0, until that time has passed (the connection is then dropped).
    qint64 endlessChunk = 0;
    int endlessEveryMs = 10;
    int endlessForMs = 0;

    static Reply json(int status, const QJsonObject &body);
    // {"ok": false, "error": error}
    static Reply refusal(int status, const QString &error);
    // Dropped connections: Qt's client may send a request again (up to twice) when the connection
    // closes before any answer, so a drop that must reach the caller serves 3 requests by default;
    // how many of them one call uses is Qt's choice. A mid-reply drop cuts the usual answer.
    static Reply dropped(Drop when = Drop::afterBody, int times = 3);
    static Reply delayed(int ms);
    // The usual answer, with the body read at `bytesPerSecond`.
    static Reply paced(qint64 bytesPerSecond);
    // No answer; the body is read up to `bytes` and then no more.
    static Reply stalled(qint64 bytes);
    // Status 200 and a body that never ends: `chunkBytes` every `everyMs` ms (see endlessChunk).
    static Reply endless(qint64 chunkBytes, int everyMs, int forMs = 0);
};

// What the service knows of one registered recording.
struct Meeting {
    QString id;
    QJsonObject begin; // the begin request's body
    bool uploaded = false;
    qint64 uploadedBytes = 0;
    QByteArray uploadedSha256;
    QByteArray uploadContentType;
    bool ready = false;
    bool cancelled = false;
};

// A small HTTP/1.1 server on 127.0.0.1 (a free port) speaking the service's "/recorder/..." calls,
// its sign-in (discovery document, dynamic registration, authorisation with an immediate redirect,
// the token endpoint for both grants) and the upload target. Every request is recorded. Knobs set
// per test change what it answers; "/_stand-in/..." control calls set the same knobs from another
// process. Lives on the thread that made it.
class Service : public QObject {
  public:
    static constexpr qint64 keptBodyLimit = 8 * 1024 * 1024;
    // An access token the service accepts from the start.
    static QString defaultToken() { return QStringLiteral("stand-in-token"); }

    explicit Service(QObject *parent = nullptr);
    ~Service() override;

    bool listen();
    quint16 port() const;
    QString base() const; // "http://127.0.0.1:<port>"
    QUrl url(const QString &pathAndQuery) const;

    // ---- knobs
    // Answers for the next requests of `path` (exact path, query ignored), in order; after them
    // the service answers as usual. Scripted answers come before any token check.
    void script(const QString &path, const QList<Reply> &replies);
    void clearScript(const QString &path);
    // The usual body of a GET call ("/recorder/me", "/recorder/next", "/recorder/upcoming") or the
    // discovery document.
    void setJson(const QString &path, const QJsonObject &body);
    // Members added to every begin reply (for example "title" and "customer").
    void setBeginExtras(const QJsonObject &extras);
    void grant(const QString &accessToken);   // accepted from now on
    void expire(const QString &accessToken);  // answered with 401 from now on
    void setTokenLifetime(double seconds);    // "expires_in" of the tokens it issues (default 3600)
    void setRotateRefreshTokens(bool rotate); // refresh replies carry a new refresh token (default true)
    void setDenySignIn(bool deny);            // the authorisation redirects with error=access_denied
    void setDigestBodies(bool digest);        // SHA-256 of every body (default true; off for speed)
    void reset();                             // forgets records and scripts, keeps accounts

    // ---- records
    QList<Request> received() const { return received_; }
    QList<Request> received(const QString &path) const;
    void clearReceived() { received_.clear(); }
    QList<Meeting> meetings() const;
    std::optional<Meeting> meeting(const QString &id) const;
    // Tokens it issued through the token endpoint, newest last.
    QStringList issuedAccessTokens() const { return issuedAccess_; }
    QStringList refreshTokens() const { return refreshTokens_.keys(); }
    // Revokes a refresh token: refreshing with it is refused with 400.
    void revokeRefreshToken(const QString &refreshToken) { refreshTokens_.remove(refreshToken); }

  private:
    class Connection;
    friend class Connection;

    struct Answer {
        int status = 200;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
    };

    std::optional<Reply> takeScript(const QString &path);
    Answer usual(const Request &request);
    Answer recorder(const Request &request);
    Answer upload(const Request &request);
    Answer authorize(const Request &request);
    Answer registration(const Request &request);
    Answer token(const Request &request);
    Answer control(const Request &request);
    QJsonObject issueTokens(const QString &clientId, bool withRefresh);
    void record(const Request &request);

    QTcpServer *server_ = nullptr;
    QList<Request> received_;
    QHash<QString, QList<Reply>> scripts_;
    QHash<QString, QJsonObject> json_;
    QJsonObject beginExtras_;
    QSet<QString> granted_;
    QSet<QString> expired_;
    double tokenLifetime_ = 3600;
    bool rotate_ = true;
    bool denySignIn_ = false;
    bool digestBodies_ = true;
    QMap<QString, Meeting> meetings_;
    int nextMeeting_ = 1;
    QHash<QString, QStringList> clients_; // client id -> redirect addresses
    struct Grant {
        QString clientId, redirectUri, challenge;
    };
    QHash<QString, Grant> codes_;
    QHash<QString, QString> refreshTokens_; // refresh token -> client id
    QStringList issuedAccess_;
    QHash<QString, qint64> tokenExpiry_; // issued access token -> ms since 1970 from which it is refused
    int serial_ = 1;
};

} // namespace kalto::standin
