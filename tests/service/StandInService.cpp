#include "StandInService.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kalto::standin {

namespace {

constexpr qsizetype headLimit = 64 * 1024;

QByteArray jsonBytes(const QJsonObject &object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

QString decodeFormPart(QByteArray part) {
    part.replace('+', ' ');
    return QUrl::fromPercentEncoding(part);
}

QString randomText(int &serial, const char *prefix) {
    const int n = serial++;
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::number(n) + prefix, QCryptographicHash::Sha1);
    return QString::fromLatin1(prefix) + QString::number(n) + QLatin1Char('-') +
           QString::fromLatin1(digest.toHex().left(12));
}

QString challengeOf(const QString &verifier) {
    return QString::fromLatin1(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

// ---- records and replies

std::optional<QByteArray> Request::header(QByteArrayView name) const {
    for (const auto &[n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return std::nullopt;
}

QJsonObject Request::json() const {
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    return doc.isObject() ? doc.object() : QJsonObject();
}

QList<std::pair<QString, QString>> Request::form() const {
    QList<std::pair<QString, QString>> pairs;
    if (body.isEmpty())
        return pairs;
    for (const QByteArray &part : body.split('&')) {
        const qsizetype eq = part.indexOf('=');
        if (eq < 0)
            pairs.append({decodeFormPart(part), QString()});
        else
            pairs.append({decodeFormPart(part.first(eq)), decodeFormPart(part.sliced(eq + 1))});
    }
    return pairs;
}

Reply Reply::json(int status, const QJsonObject &body) {
    Reply reply;
    reply.status = status;
    reply.body = jsonBytes(body);
    return reply;
}

Reply Reply::refusal(int status, const QString &error) {
    return json(status, QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}});
}

Reply Reply::dropped(Drop when, int times) {
    Reply reply;
    reply.drop = when;
    reply.times = times;
    reply.usual = true; // a drop in the middle of the reply cuts the usual answer
    return reply;
}

Reply Reply::paced(qint64 bytesPerSecond) {
    Reply reply;
    reply.usual = true;
    reply.bodyBytesPerSecond = bytesPerSecond;
    return reply;
}

Reply Reply::stalled(qint64 bytes) {
    Reply reply;
    reply.usual = true;
    reply.stallAfter = bytes;
    return reply;
}

Reply Reply::endless(qint64 chunkBytes, int everyMs, int forMs) {
    Reply reply;
    reply.endlessChunk = chunkBytes;
    reply.endlessEveryMs = everyMs;
    reply.endlessForMs = forMs;
    return reply;
}

Reply Reply::delayed(int ms) {
    Reply reply;
    reply.usual = true;
    reply.delayMs = ms;
    return reply;
}

// ---- one connection: a small HTTP/1.1 reader (Content-Length and chunked bodies, keep-alive)

class Service::Connection : public QObject {
  public:
    Connection(Service *service, QTcpSocket *socket) : QObject(socket), service_(service), socket_(socket) {
        connect(socket, &QTcpSocket::readyRead, this, [this] {
            if (pace_.isActive() || stalled())
                return; // the pace timer reads, or nothing does
            buffer_ += socket_->readAll();
            process();
        });
        pace_.setInterval(paceTickMs);
        connect(&pace_, &QTimer::timeout, this, [this] { readPaced(); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

  private:
    enum class State { head, body, answering, closed };
    static constexpr int paceTickMs = 20;

    // Reads what the pace allows for one tick; the socket holds at most that much, so the client's
    // sending waits on the connection meanwhile.
    void readPaced() {
        const qint64 allowance = std::max<qint64>(1, scripted_->bodyBytesPerSecond * paceTickMs / 1000);
        buffer_ += socket_->read(allowance);
        process();
    }

    // Starts reading at the scripted pace, or stops reading for a stall, once the head is known.
    void holdBack() {
        if (!scripted_)
            return;
        if (scripted_->stallAfter >= 0 || scripted_->bodyBytesPerSecond > 0) {
            const qint64 allowance =
                scripted_->bodyBytesPerSecond > 0
                    ? std::max<qint64>(1, scripted_->bodyBytesPerSecond * paceTickMs / 1000)
                    : 64 * 1024;
            socket_->setReadBufferSize(allowance);
        }
        if (scripted_->bodyBytesPerSecond > 0)
            pace_.start();
    }

    bool stalled() const {
        return scripted_ && scripted_->stallAfter >= 0 && request_.bodySize >= scripted_->stallAfter;
    }

    void process() {
        while (state_ == State::head || state_ == State::body) {
            if (state_ == State::head && !readHead())
                return;
            if (state_ == State::body && !readBody())
                return;
        }
    }

    bool readHead() {
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end < 0) {
            if (buffer_.size() > headLimit)
                fail(431);
            return false;
        }
        const QByteArray head = buffer_.first(end);
        buffer_.remove(0, end + 4);
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        if (first.size() != 3 || !first[2].startsWith("HTTP/1.")) {
            fail(400);
            return false;
        }
        request_ = Request();
        request_.method = first[0];
        const QByteArray target = first[1];
        const qsizetype q = target.indexOf('?');
        request_.path = QString::fromLatin1(q < 0 ? target : target.first(q));
        request_.query = q < 0 ? QString() : QString::fromLatin1(target.sliced(q + 1));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                fail(400);
                return false;
            }
            request_.headers.append({line.first(colon).trimmed(), line.sliced(colon + 1).trimmed()});
        }
        const QByteArray connection = request_.header("Connection").value_or(QByteArray()).toLower();
        closeAfter_ = connection == "close" || first[2] == "HTTP/1.0";
        chunked_ = request_.header("Transfer-Encoding").value_or(QByteArray()).toLower().contains("chunked");
        remaining_ = 0;
        if (!chunked_) {
            bool ok = true;
            const auto length = request_.header("Content-Length");
            remaining_ = length ? length->toLongLong(&ok) : 0;
            if (!ok || remaining_ < 0) {
                fail(400);
                return false;
            }
        }
        chunkLeft_ = -1;
        hash_.reset();
        control_ = request_.path.startsWith(u"/_stand-in/");
        scripted_ = control_ ? std::nullopt : service_->takeScript(request_.path);
        if (scripted_ && scripted_->drop == Reply::Drop::afterHead) {
            service_->record(request_);
            drop();
            return false;
        }
        state_ = State::body;
        holdBack();
        return true;
    }

    // The bytes of the buffer the body may take now: all of them, or up to a stall.
    qint64 takeable(qint64 wanted) const {
        if (scripted_ && scripted_->stallAfter >= 0)
            return std::max<qint64>(0, std::min(wanted, scripted_->stallAfter - request_.bodySize));
        return wanted;
    }

    void take(const QByteArray &data) {
        if (service_->digestBodies_)
            hash_.addData(data);
        request_.bodySize += data.size();
        const qint64 room = keptBodyLimit - request_.body.size();
        if (room > 0)
            request_.body += data.first(std::min<qint64>(room, data.size()));
    }

    bool readBody() {
        if (stalled()) {
            pace_.stop();
            return false; // no more reading, no answer
        }
        if (!chunked_) {
            const qint64 n = takeable(std::min<qint64>(remaining_, buffer_.size()));
            if (n > 0 && n == buffer_.size()) {
                take(buffer_); // no copy of a buffer taken whole
                buffer_.clear();
            } else if (n > 0) {
                take(buffer_.first(n));
                buffer_.remove(0, n);
            }
            remaining_ -= n;
            if (remaining_ > 0)
                return false;
            finish();
            return true;
        }
        for (;;) {
            if (chunkLeft_ == -1) { // a size line
                const qsizetype eol = buffer_.indexOf("\r\n");
                if (eol < 0)
                    return false;
                bool ok = false;
                const QByteArray size = buffer_.first(eol).split(';').value(0).trimmed();
                chunkLeft_ = size.toLongLong(&ok, 16);
                buffer_.remove(0, eol + 2);
                if (!ok || chunkLeft_ < 0) {
                    fail(400);
                    return false;
                }
                if (chunkLeft_ == 0) {
                    chunkLeft_ = -2; // trailers until an empty line
                }
            }
            if (chunkLeft_ == -2) {
                const qsizetype eol = buffer_.indexOf("\r\n");
                if (eol < 0)
                    return false;
                const bool empty = eol == 0;
                buffer_.remove(0, eol + 2);
                if (empty) {
                    finish();
                    return true;
                }
                continue;
            }
            if (stalled())
                return false;
            const qint64 n = takeable(std::min<qint64>(chunkLeft_, buffer_.size()));
            take(buffer_.first(n));
            buffer_.remove(0, n);
            chunkLeft_ -= n;
            if (chunkLeft_ > 0)
                return false;
            if (buffer_.size() < 2)
                return false; // wait for the chunk's line end; chunkLeft_ is 0
            buffer_.remove(0, 2);
            chunkLeft_ = -1;
        }
    }

    void finish() {
        pace_.stop();
        socket_->setReadBufferSize(0);
        request_.bodySha256 = service_->digestBodies_ ? hash_.result().toHex() : QByteArray();
        if (!control_)
            service_->record(request_);
        state_ = State::answering;
        const int delay = scripted_ ? scripted_->delayMs : 0;
        if (delay > 0)
            QTimer::singleShot(delay, this, [this] { answer(); });
        else
            QTimer::singleShot(0, this, [this] { answer(); });
    }

    void answer() {
        if (scripted_ && scripted_->drop == Reply::Drop::afterBody) {
            drop();
            return;
        }
        if (scripted_ && scripted_->endlessChunk > 0) {
            answerForever();
            return;
        }
        Answer a;
        if (!scripted_ || scripted_->usual) {
            a = service_->usual(request_);
        } else {
            a.status = scripted_->status;
            a.body = scripted_->body;
            a.headers = scripted_->headers;
        }
        const bool half = scripted_ && scripted_->drop == Reply::Drop::midReply;
        send(a, half);
        if (half) {
            socket_->flush();
            QTimer::singleShot(50, this, [this] { drop(); });
            return;
        }
        if (closeAfter_) {
            state_ = State::closed;
            socket_->disconnectFromHost();
            return;
        }
        state_ = State::head;
        process();
    }

    void send(const Answer &a, bool half = false) {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reason(a.status) + "\r\n";
        bool hasType = false;
        for (const auto &[name, value] : a.headers) {
            hasType = hasType || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
            out += name + ": " + value + "\r\n";
        }
        if (!hasType && !a.body.isEmpty())
            out += "Content-Type: application/json\r\n";
        out += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
        out += closeAfter_ ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
        out += "\r\n";
        out += half ? a.body.first(a.body.size() / 2) : a.body;
        socket_->write(out);
    }

    // The head, then chunk after chunk of the body for as long as the client takes them; this
    // connection reads no further request.
    void answerForever() {
        state_ = State::closed;
        const Reply &r = *scripted_;
        socket_->write("HTTP/1.1 " + QByteArray::number(r.status) + ' ' + reason(r.status) +
                       "\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
        const QByteArray chunk =
            QByteArray::number(r.endlessChunk, 16) + "\r\n" + QByteArray(r.endlessChunk, 'e') + "\r\n";
        auto *next = new QTimer(this);
        connect(next, &QTimer::timeout, this, [this, chunk] {
            // Nothing piles up here while the client does not read.
            if (socket_->bytesToWrite() < 4 * chunk.size())
                socket_->write(chunk);
        });
        next->start(std::max(1, r.endlessEveryMs));
        if (r.endlessForMs > 0)
            QTimer::singleShot(r.endlessForMs, this, [this, next] {
                next->stop();
                drop();
            });
    }

    void fail(int status) {
        closeAfter_ = true;
        Answer a;
        a.status = status;
        send(a);
        state_ = State::closed;
        socket_->disconnectFromHost();
    }

    void drop() {
        state_ = State::closed;
        socket_->abort();
    }

    Service *service_;
    QTcpSocket *socket_;
    QByteArray buffer_;
    State state_ = State::head;
    Request request_;
    std::optional<Reply> scripted_;
    bool control_ = false;
    bool closeAfter_ = false;
    bool chunked_ = false;
    qint64 remaining_ = 0;
    qint64 chunkLeft_ = -1;
    QCryptographicHash hash_{QCryptographicHash::Sha256};
    QTimer pace_;
};

// ---- the service

Service::Service(QObject *parent) : QObject(parent), server_(new QTcpServer(this)) {
    granted_.insert(defaultToken());
    connect(server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = server_->nextPendingConnection())
            new Connection(this, socket);
    });
}

Service::~Service() = default;

bool Service::listen() {
    return server_->listen(QHostAddress::LocalHost, 0);
}

quint16 Service::port() const {
    return server_->serverPort();
}

QString Service::base() const {
    return QStringLiteral("http://127.0.0.1:") + QString::number(port());
}

QUrl Service::url(const QString &pathAndQuery) const {
    return QUrl(base() + pathAndQuery);
}

void Service::script(const QString &path, const QList<Reply> &replies) {
    scripts_[path].append(replies);
}

void Service::clearScript(const QString &path) {
    scripts_.remove(path);
}

void Service::setJson(const QString &path, const QJsonObject &body) {
    json_.insert(path, body);
}

void Service::setBeginExtras(const QJsonObject &extras) {
    beginExtras_ = extras;
}

void Service::grant(const QString &accessToken) {
    granted_.insert(accessToken);
    expired_.remove(accessToken);
}

void Service::expire(const QString &accessToken) {
    expired_.insert(accessToken);
}

void Service::setTokenLifetime(double seconds) {
    tokenLifetime_ = seconds;
}

void Service::setRotateRefreshTokens(bool rotate) {
    rotate_ = rotate;
}

void Service::setDigestBodies(bool digest) {
    digestBodies_ = digest;
}

void Service::setDenySignIn(bool deny) {
    denySignIn_ = deny;
}

void Service::reset() {
    received_.clear();
    scripts_.clear();
    json_.clear();
    beginExtras_ = QJsonObject();
    denySignIn_ = false;
    digestBodies_ = true;
    rotate_ = true;
    tokenLifetime_ = 3600;
}

QList<Request> Service::received(const QString &path) const {
    QList<Request> found;
    for (const Request &r : received_)
        if (r.path == path)
            found.append(r);
    return found;
}

QList<Meeting> Service::meetings() const {
    return meetings_.values();
}

std::optional<Meeting> Service::meeting(const QString &id) const {
    const auto it = meetings_.find(id);
    if (it == meetings_.end())
        return std::nullopt;
    return *it;
}

std::optional<Reply> Service::takeScript(const QString &path) {
    auto it = scripts_.find(path);
    if (it == scripts_.end() || it->isEmpty())
        return std::nullopt;
    Reply reply = it->first();
    if (--it->first().times <= 0)
        it->removeFirst();
    return reply;
}

void Service::record(const Request &request) {
    received_.append(request);
}

Service::Answer Service::usual(const Request &request) {
    const QString &path = request.path;
    if (path.startsWith(u"/_stand-in/"))
        return control(request);
    if (path.startsWith(u"/recorder/"))
        return recorder(request);
    if (path.startsWith(u"/upload/"))
        return upload(request);
    if (path == u"/.well-known/oauth-authorization-server" && request.method == "GET") {
        const QString b = base();
        const QJsonObject document = json_.value(
            path,
            QJsonObject{
                {QStringLiteral("issuer"), b},
                {QStringLiteral("authorization_endpoint"), b + QStringLiteral("/oauth/authorize")},
                {QStringLiteral("token_endpoint"), b + QStringLiteral("/oauth/token")},
                {QStringLiteral("registration_endpoint"), b + QStringLiteral("/oauth/register")},
                {QStringLiteral("response_types_supported"), QJsonArray{QStringLiteral("code")}},
                {QStringLiteral("grant_types_supported"),
                 QJsonArray{QStringLiteral("authorization_code"), QStringLiteral("refresh_token")}},
                {QStringLiteral("code_challenge_methods_supported"), QJsonArray{QStringLiteral("S256")}},
                {QStringLiteral("token_endpoint_auth_methods_supported"), QJsonArray{QStringLiteral("none")}},
            });
        return {200, jsonBytes(document), {}};
    }
    if (path == u"/oauth/register" && request.method == "POST")
        return registration(request);
    if (path == u"/oauth/authorize" && request.method == "GET")
        return authorize(request);
    if (path == u"/oauth/token" && request.method == "POST")
        return token(request);
    return {404,
            jsonBytes({{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("failed")}}),
            {}};
}

Service::Answer Service::recorder(const Request &request) {
    auto refuse = [](int status, const QString &error) {
        return Answer{
            status, jsonBytes({{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}}), {}};
    };
    const QByteArray authorization = request.header("Authorization").value_or(QByteArray());
    const QString bearer =
        authorization.startsWith("Bearer ") ? QString::fromLatin1(authorization.sliced(7)) : QString();
    const auto lifetime = tokenExpiry_.find(bearer);
    const bool outlived = lifetime != tokenExpiry_.end() && QDateTime::currentMSecsSinceEpoch() >= *lifetime;
    if (bearer.isEmpty() || !granted_.contains(bearer) || expired_.contains(bearer) || outlived)
        return refuse(401, QStringLiteral("signIn"));

    const QString call = request.path.sliced(QStringLiteral("/recorder/").size());
    const QJsonObject body = request.json();
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    auto ok = [](QJsonObject object = {}) {
        object.insert(QStringLiteral("ok"), true);
        return Answer{200, jsonBytes(object), {}};
    };

    if (call == u"me" && get) {
        return ok(json_.value(
            request.path,
            QJsonObject{
                {QStringLiteral("app"), QStringLiteral("Stand-in Team")},
                {QStringLiteral("you"), QStringLiteral("Sam Stand-in")},
                {QStringLiteral("email"), QStringLiteral("sam@stand-in.example")},
                {QStringLiteral("meetingsUrl"), QStringLiteral("https://stand-in.example/app/meetings/")},
                {QStringLiteral("locale"), QStringLiteral("en")},
            }));
    }
    if (call == u"next" && get)
        return ok(json_.value(request.path, QJsonObject{{QStringLiteral("meeting"), QJsonValue::Null}}));
    if (call == u"upcoming" && get) {
        bool valid = false;
        request.queryItems().queryItemValue(QStringLiteral("until")).toLongLong(&valid);
        if (!valid)
            return refuse(400, QStringLiteral("failed"));
        return ok(json_.value(request.path, QJsonObject{{QStringLiteral("meetings"), QJsonArray()}}));
    }
    if (call == u"begin" && post) {
        const bool valid = body.value(u"title").isString() && body.value(u"at").isDouble() &&
                           body.value(u"bytes").isDouble() && body.value(u"durationSec").isDouble() &&
                           body.value(u"people").isArray() && body.value(u"transcript").isString() &&
                           body.value(u"turns").isArray() &&
                           (!body.contains(u"joinUrl") || body.value(u"joinUrl").isString());
        if (!valid)
            return refuse(400, QStringLiteral("failed"));
        Meeting meeting;
        meeting.id = QStringLiteral("meeting-") + QString::number(nextMeeting_++);
        meeting.begin = body;
        meetings_.insert(meeting.id, meeting);
        QJsonObject reply{{QStringLiteral("meetingId"), meeting.id},
                          {QStringLiteral("uploadUrl"), base() + QStringLiteral("/upload/") + meeting.id}};
        for (auto it = beginExtras_.begin(); it != beginExtras_.end(); ++it)
            reply.insert(it.key(), it.value());
        return ok(reply);
    }
    if ((call == u"ready" || call == u"cancel") && post) {
        const QString id = body.value(u"meetingId").toString();
        auto it = meetings_.find(id);
        if (it == meetings_.end())
            return refuse(404, QStringLiteral("failed"));
        if (call == u"cancel") {
            it->cancelled = true;
            return ok();
        }
        if (it->cancelled)
            return refuse(409, QStringLiteral("failed"));
        if (!it->uploaded)
            return refuse(409, QStringLiteral("notUploaded"));
        it->ready = true;
        return ok();
    }
    if (call == u"titles" && post) {
        if (!body.value(u"meetingIds").isArray())
            return refuse(400, QStringLiteral("failed"));
        QJsonArray titles;
        for (const QJsonValue &id : body.value(u"meetingIds").toArray()) {
            const auto it = meetings_.find(id.toString());
            if (it != meetings_.end())
                titles.append(QJsonObject{{QStringLiteral("meetingId"), it->id},
                                          {QStringLiteral("title"), it->begin.value(u"title").toString()}});
        }
        return ok(json_.value(request.path, QJsonObject{{QStringLiteral("titles"), titles},
                                                        {QStringLiteral("notes"), QJsonArray()}}));
    }
    return refuse(404, QStringLiteral("failed"));
}

Service::Answer Service::upload(const Request &request) {
    if (request.method != "PUT")
        return {405, {}, {}};
    const QString id = request.path.sliced(QStringLiteral("/upload/").size());
    auto it = meetings_.find(id);
    if (it == meetings_.end() || it->cancelled)
        return {404, {}, {}};
    it->uploaded = true;
    it->uploadedBytes = request.bodySize;
    it->uploadedSha256 = request.bodySha256;
    it->uploadContentType = request.header("Content-Type").value_or(QByteArray());
    return {200, {}, {}};
}

Service::Answer Service::registration(const Request &request) {
    const QJsonObject body = request.json();
    const QJsonArray uris = body.value(u"redirect_uris").toArray();
    bool valid = body.value(u"client_name").isString() && !uris.isEmpty();
    QStringList redirects;
    for (const QJsonValue &uri : uris) {
        valid = valid && uri.isString() && !uri.toString().isEmpty();
        redirects.append(uri.toString());
    }
    if (!valid)
        return {400, jsonBytes({{QStringLiteral("error"), QStringLiteral("invalid_client_metadata")}}), {}};
    const QString id = randomText(serial_, "stand-in-client-");
    clients_.insert(id, redirects);
    return {201,
            jsonBytes({{QStringLiteral("client_id"), id},
                       {QStringLiteral("client_name"), body.value(u"client_name")},
                       {QStringLiteral("redirect_uris"), uris},
                       {QStringLiteral("token_endpoint_auth_method"), QStringLiteral("none")}}),
            {}};
}

Service::Answer Service::authorize(const Request &request) {
    const QUrlQuery query = request.queryItems();
    auto value = [&](const char *name) {
        return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
    };
    const QString clientId = value("client_id");
    const QString redirect = value("redirect_uri");
    const QString state = value("state");
    const QString challenge = value("code_challenge");
    if (!clients_.contains(clientId) || !clients_.value(clientId).contains(redirect))
        return {400, "unknown client or redirect address", {{"Content-Type", "text/plain"}}};
    QUrl target(redirect);
    QUrlQuery back(target);
    if (denySignIn_ || value("response_type") != u"code" || value("code_challenge_method") != u"S256" ||
        challenge.isEmpty()) {
        back.addQueryItem(QStringLiteral("error"),
                          denySignIn_ ? QStringLiteral("access_denied") : QStringLiteral("invalid_request"));
    } else {
        const QString code = randomText(serial_, "stand-in-code-");
        codes_.insert(code, Grant{clientId, redirect, challenge});
        back.addQueryItem(QStringLiteral("code"), code);
    }
    back.addQueryItem(QStringLiteral("state"), QString::fromLatin1(QUrl::toPercentEncoding(state)));
    target.setQuery(back.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return {302, {}, {{"Location", target.toString(QUrl::FullyEncoded).toUtf8()}}};
}

QJsonObject Service::issueTokens(const QString &clientId, bool withRefresh) {
    const QString access = randomText(serial_, "stand-in-access-");
    granted_.insert(access);
    issuedAccess_.append(access);
    tokenExpiry_.insert(access, QDateTime::currentMSecsSinceEpoch() +
                                    static_cast<qint64>(std::ceil(tokenLifetime_ * 1000.0)));
    QJsonObject reply{{QStringLiteral("access_token"), access},
                      {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                      {QStringLiteral("expires_in"), tokenLifetime_}};
    if (withRefresh) {
        const QString refresh = randomText(serial_, "stand-in-refresh-");
        refreshTokens_.insert(refresh, clientId);
        reply.insert(QStringLiteral("refresh_token"), refresh);
    }
    return reply;
}

Service::Answer Service::token(const Request &request) {
    QHash<QString, QString> form;
    for (const auto &[name, value] : request.form())
        if (!form.contains(name))
            form.insert(name, value);
    auto refuse = [](const char *error) {
        return Answer{400, jsonBytes({{QStringLiteral("error"), QString::fromLatin1(error)}}), {}};
    };
    const QString grant = form.value(QStringLiteral("grant_type"));
    if (grant == u"authorization_code") {
        const QString code = form.value(QStringLiteral("code"));
        if (!codes_.contains(code))
            return refuse("invalid_grant");
        const Grant g = codes_.take(code); // a code is used once
        if (g.clientId != form.value(QStringLiteral("client_id")) ||
            g.redirectUri != form.value(QStringLiteral("redirect_uri")) ||
            g.challenge != challengeOf(form.value(QStringLiteral("code_verifier"))))
            return refuse("invalid_grant");
        return {200, jsonBytes(issueTokens(g.clientId, true)), {}};
    }
    if (grant == u"refresh_token") {
        const QString refresh = form.value(QStringLiteral("refresh_token"));
        const auto it = refreshTokens_.find(refresh);
        if (it == refreshTokens_.end() || *it != form.value(QStringLiteral("client_id")))
            return refuse("invalid_grant");
        const QString clientId = *it;
        if (rotate_)
            refreshTokens_.erase(it);
        return {200, jsonBytes(issueTokens(clientId, rotate_)), {}};
    }
    return refuse("unsupported_grant_type");
}

Service::Answer Service::control(const Request &request) {
    const QString what = request.path.sliced(QStringLiteral("/_stand-in/").size());
    const QJsonObject body = request.json();
    auto done = [] { return Answer{200, jsonBytes({{QStringLiteral("ok"), true}}), {}}; };
    if (what == u"script" && request.method == "POST") {
        QList<Reply> replies;
        for (const QJsonValue &v : body.value(u"replies").toArray()) {
            const QJsonObject o = v.toObject();
            Reply r;
            r.status = o.value(u"status").toInt(200);
            const QJsonValue b = o.value(u"body");
            r.body = b.isObject() ? jsonBytes(b.toObject()) : b.toString().toUtf8();
            const QString drop = o.value(u"drop").toString();
            r.drop = drop == u"afterHead"   ? Reply::Drop::afterHead
                     : drop == u"afterBody" ? Reply::Drop::afterBody
                     : drop == u"midReply"  ? Reply::Drop::midReply
                                            : Reply::Drop::no;
            r.delayMs = o.value(u"delayMs").toInt(0);
            r.usual = o.value(u"usual").toBool(false);
            r.times = o.value(u"times").toInt(1);
            r.bodyBytesPerSecond = static_cast<qint64>(o.value(u"bodyBytesPerSecond").toDouble(0));
            r.stallAfter = static_cast<qint64>(o.value(u"stallAfter").toDouble(-1));
            r.endlessChunk = static_cast<qint64>(o.value(u"endlessChunk").toDouble(0));
            r.endlessEveryMs = o.value(u"endlessEveryMs").toInt(10);
            r.endlessForMs = o.value(u"endlessForMs").toInt(0);
            replies.append(r);
        }
        script(body.value(u"path").toString(), replies);
        return done();
    }
    if (what == u"json" && request.method == "POST") {
        setJson(body.value(u"path").toString(), body.value(u"body").toObject());
        return done();
    }
    if (what == u"beginExtras" && request.method == "POST") {
        setBeginExtras(body);
        return done();
    }
    if ((what == u"grant" || what == u"expire") && request.method == "POST") {
        const QString token = body.value(u"token").toString();
        if (what == u"grant")
            grant(token);
        else
            expire(token);
        return done();
    }
    if (what == u"settings" && request.method == "POST") {
        if (body.contains(u"tokenLifetime"))
            setTokenLifetime(body.value(u"tokenLifetime").toDouble());
        if (body.contains(u"rotateRefreshTokens"))
            setRotateRefreshTokens(body.value(u"rotateRefreshTokens").toBool());
        if (body.contains(u"digestBodies"))
            setDigestBodies(body.value(u"digestBodies").toBool());
        if (body.contains(u"denySignIn"))
            setDenySignIn(body.value(u"denySignIn").toBool());
        return done();
    }
    if (what == u"reset" && request.method == "POST") {
        reset();
        return done();
    }
    if (what == u"received" && request.method == "GET") {
        QJsonArray list;
        for (const Request &r : received_) {
            QJsonArray headers;
            for (const auto &[name, value] : r.headers)
                headers.append(QJsonArray{QString::fromLatin1(name), QString::fromLatin1(value)});
            list.append(QJsonObject{{QStringLiteral("method"), QString::fromLatin1(r.method)},
                                    {QStringLiteral("path"), r.path},
                                    {QStringLiteral("query"), r.query},
                                    {QStringLiteral("headers"), headers},
                                    {QStringLiteral("body"), QString::fromUtf8(r.body)},
                                    {QStringLiteral("bodySize"), r.bodySize},
                                    {QStringLiteral("bodySha256"), QString::fromLatin1(r.bodySha256)}});
        }
        return {200, jsonBytes({{QStringLiteral("requests"), list}}), {}};
    }
    if (what == u"meetings" && request.method == "GET") {
        QJsonArray list;
        for (const Meeting &m : meetings_)
            list.append(
                QJsonObject{{QStringLiteral("id"), m.id},
                            {QStringLiteral("begin"), m.begin},
                            {QStringLiteral("uploaded"), m.uploaded},
                            {QStringLiteral("uploadedBytes"), m.uploadedBytes},
                            {QStringLiteral("uploadedSha256"), QString::fromLatin1(m.uploadedSha256)},
                            {QStringLiteral("uploadContentType"), QString::fromLatin1(m.uploadContentType)},
                            {QStringLiteral("ready"), m.ready},
                            {QStringLiteral("cancelled"), m.cancelled}});
        return {200, jsonBytes({{QStringLiteral("meetings"), list}}), {}};
    }
    return {404, {}, {}};
}

} // namespace kalto::standin
