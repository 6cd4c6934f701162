#include "engine/signin/Callback.h"

#include "core/service/Cancel.h"
#include "core/service/SaveError.h"
#include "engine/text/Language.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <utility>
#include <vector>

namespace kalto {

namespace {

QString resourceText(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// &, <, >, " and ' as character references.
QString escapedForHtml(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QStringLiteral("&amp;");
            break;
        case '<':
            out += QStringLiteral("&lt;");
            break;
        case '>':
            out += QStringLiteral("&gt;");
            break;
        case '"':
            out += QStringLiteral("&quot;");
            break;
        case '\'':
            out += QStringLiteral("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// The first query item called `name`: no value when there is none; an empty optional inside when
// the item has no "=" (no value).
std::optional<std::optional<QString>> firstQueryItem(const QUrl &address, QStringView name) {
    if (!address.hasQuery())
        return std::nullopt;
    const QByteArray query = address.query(QUrl::FullyEncoded).toLatin1();
    for (const QByteArray &part : query.split('&')) {
        const qsizetype eq = part.indexOf('=');
        const QByteArray itemName = eq < 0 ? part : part.first(eq);
        if (QUrl::fromPercentEncoding(itemName) != name)
            continue;
        if (eq < 0)
            return std::optional<QString>();
        return std::optional<QString>(QUrl::fromPercentEncoding(part.sliced(eq + 1)));
    }
    return std::nullopt;
}

} // namespace

// ---- one accepted connection

class Callback::Connection final : public QObject {
  public:
    Connection(Callback *owner, QTcpSocket *socket) : QObject(owner), owner_(owner), socket_(socket) {
        socket_->setParent(this);
        socket_->setReadBufferSize(requestLimit);
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] { end(); });
        connect(socket_, &QTcpSocket::readyRead, this, [this] { readSome(); });
        connect(socket_, &QTcpSocket::bytesWritten, this, [this] { written(); });
        connect(socket_, &QTcpSocket::disconnected, this, [this] { peerGone(); });
        connect(socket_, &QTcpSocket::errorOccurred, this, [this] { peerGone(); });
        timer_.start(connectionMs);
        readSome();
    }

    bool answered() const { return state_ != State::reading; }

    // Lets the connection finish its reply on its own, whatever becomes of the listener: it ends
    // itself once the reply is out, or when its time is up.
    void release() {
        owner_ = nullptr;
        setParent(nullptr);
    }

    // Ends the connection now. A reply already handed to the system still goes out.
    void end() {
        if (state_ == State::over)
            return;
        state_ = State::over;
        timer_.stop();
        socket_->abort();
        deleteLater();
    }

  private:
    enum class State { reading, replying, lingering, over };

    void readSome() {
        if (state_ == State::reading) {
            while (socket_->bytesAvailable() > 0 && line_.size() < requestLimit) {
                const QByteArray chunk = socket_->read(requestLimit - line_.size());
                if (chunk.isEmpty())
                    break;
                const qsizetype end = chunk.indexOf('\n');
                if (end >= 0) {
                    line_ += chunk.first(end + 1);
                    answer(true);
                    break;
                }
                line_ += chunk;
            }
            // A request line longer than the limit is refused: the "wrong" page, and it ends nothing.
            if (state_ == State::reading && line_.size() >= requestLimit)
                answer(false);
        }
        // After the request line nothing more is needed; what else comes is read and dropped so
        // that closing never meets unread data (which would reset the connection under the reply).
        if (state_ != State::reading && state_ != State::over)
            socket_->readAll();
    }

    void answer(bool complete) {
        state_ = State::replying;
        bool redirect = false;
        std::optional<QString> language;
        QUrl address;
        if (complete && owner_) {
            const Request request = Callback::read(line_, owner_->port_, owner_->state_);
            redirect = request.redirect;
            language = request.language;
            address = request.address;
        }
        socket_->write(Callback::reply(redirect, language));
        line_.clear();
        if (redirect && owner_)
            owner_->served(address);
        written();
    }

    void written() {
        if (state_ != State::replying || socket_->bytesToWrite() > 0)
            return;
        // The whole reply is with the system: say we are done writing, then wait a little for the
        // browser to close its side, reading whatever it still sends.
        state_ = State::lingering;
        ::shutdown(static_cast<int>(socket_->socketDescriptor()), SHUT_WR);
        timer_.start(lingerMs);
        socket_->readAll();
    }

    void peerGone() {
        if (state_ == State::reading && !line_.isEmpty()) {
            // The stream ended before a line end: answer what came (the browser may still read).
            answer(true);
            return;
        }
        if (state_ == State::replying)
            return; // the reply still goes out; the timer ends the connection
        end();
    }

    QPointer<Callback> owner_;
    QTcpSocket *socket_;
    QTimer timer_;
    QByteArray line_;
    State state_ = State::reading;
};

// ---- the listener

std::shared_ptr<Callback> Callback::open(QString state) {
    auto *server = new QTcpServer;
    if (!server->listen(QHostAddress::LocalHost, 0)) {
        delete server;
        throw SaveFailure(SaveError::failed);
    }
    return std::shared_ptr<Callback>(new Callback(server, server->serverPort(), std::move(state)));
}

Callback::Callback(QTcpServer *server, quint16 port, QString state)
    : server_(server), port_(port), state_(std::move(state)) {
    server_->setParent(this);
    connect(server_, &QTcpServer::newConnection, this, [this] { accept(); });
}

Callback::~Callback() {
    close();
}

void Callback::accept() {
    while (QTcpSocket *socket = server_->nextPendingConnection()) {
        if (closed_) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        std::erase_if(connections_, [](const QPointer<Connection> &c) { return c.isNull(); });
        connections_.emplace_back(new Connection(this, socket));
    }
}

void Callback::served(const QUrl &address) {
    received_ = address;
    arrived_.resolve(address);
}

QCoro::Task<QUrl> Callback::wait() {
    if (received_) {
        QUrl address = *received_;
        co_return address;
    }
    if (closed_)
        throw Cancelled();
    // Keeps the result alive even when this listener goes while the wait is pending.
    const Shared<QUrl> arrived = arrived_;
    QUrl address = co_await arrived.wait();
    co_return address;
}

void Callback::close() {
    if (closed_)
        return;
    closed_ = true;
    server_->close();
    const auto connections = std::exchange(connections_, {});
    for (const QPointer<Connection> &connection : connections) {
        if (!connection)
            continue;
        if (connection->answered())
            connection->release();
        else
            connection->end();
    }
    arrived_.fail(std::make_exception_ptr(Cancelled()));
}

// ---- requests and pages

Callback::Request Callback::read(const QByteArray &requestLine, quint16 port, const QString &state) {
    QString text = QString::fromUtf8(requestLine);
    while (text.endsWith(u'\n') || text.endsWith(u'\r'))
        text.chop(1);
    const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
    const QString target = parts.size() >= 2 ? parts[1] : QStringLiteral("/");

    Request request;
    const QUrl address(QStringLiteral("http://127.0.0.1:") + QString::number(port) + target,
                       QUrl::StrictMode);
    if (!address.isValid())
        return request;
    request.address = address;
    if (const auto lang = firstQueryItem(address, u"lang"); lang && *lang)
        request.language = **lang;
    const auto sent = firstQueryItem(address, u"state");
    request.redirect = address.path(QUrl::FullyDecoded) == u"/callback" && sent && *sent && **sent == state &&
                       !state.isEmpty();
    return request;
}

QString Callback::page(bool ok, const std::optional<QString> &language) {
    QString page = resourceText(QStringLiteral(":/Callback.html"));
    page.replace(QStringLiteral("{{mode}}"), ok ? QStringLiteral("ok") : QStringLiteral("wrong"));
    QString logo = resourceText(QStringLiteral(":/KaltoLogo.svg"));
    logo.replace(QStringLiteral("<svg "), QStringLiteral("<svg class=\"logo\" "));
    page.replace(QStringLiteral("{{logo}}"), logo);
    const QString lang = language ? *language : Language::current();
    page.replace(QStringLiteral("{{lang}}"), escapedForHtml(lang));
    page.replace(QStringLiteral("{{title}}"),
                 ok ? Language::text("callbackDone", lang) : Language::text("callbackWrong", lang));
    QString closing = Language::text("callbackClosing %@", lang);
    closing.replace(QStringLiteral("%@"), QStringLiteral("<span id=\"n\">5</span>"));
    page.replace(QStringLiteral("{{closing}}"), closing);
    page.replace(QStringLiteral("{{close}}"), Language::text("callbackClose", lang));
    return page;
}

QByteArray Callback::reply(bool ok, const std::optional<QString> &language) {
    const QByteArray body = page(ok, language).toUtf8();
    return QByteArrayLiteral(
               "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ") +
           QByteArray::number(body.size()) + QByteArrayLiteral("\r\nConnection: close\r\n\r\n") + body;
}

} // namespace kalto
