#pragma once

#include "engine/signin/Shared.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

class QTcpServer;

namespace kalto {

// The small HTTP endpoint on 127.0.0.1 that receives the browser's redirect at the end of a sign-in.
// Every request is answered "200 OK" with one HTML page (from the resources "Callback.html" and
// "KaltoLogo.svg") whose mode says whether it was the sign-in's redirect. Only a "/callback" whose
// first "state" item equals the state this sign-in sent ends the wait; anything else (the browser's
// icon request, a stray visitor, a foreign state) gets the "wrong" page and the wait goes on.
//
// Each connection is read up to the end of its request line (which may come in several pieces),
// at most 16384 bytes and for at most a few seconds; no header is looked at. Lives on the thread
// that opened it and serves from that thread's event loop.
class Callback final : public QObject {
  public:
    static constexpr qsizetype requestLimit = 16384;
    // How long a connection may take to send its request line, and then to take the reply.
    static constexpr int connectionMs = 5000;
    static constexpr int lingerMs = 2000;

    // Listens on 127.0.0.1, on a port the system chooses, for the redirect that carries `state`.
    // Throws a SaveFailure (failed) when it cannot listen.
    static std::shared_ptr<Callback> open(QString state);

    ~Callback() override;

    quint16 port() const { return port_; }

    // The full address ("http://127.0.0.1:", the port and the request target) of the first
    // "/callback" request with this sign-in's state, at once when it already came. Throws Cancelled
    // when close() comes first (or came before).
    QCoro::Task<QUrl> wait();

    // Stops listening (the port is given back), closes the connections whose request has not come
    // in whole and ends a wait with Cancelled. A reply already on its way still goes out whole,
    // even when the listener is let go of. May be called more than once.
    void close();
    bool closed() const { return closed_; }

    // The page: "ok" (the sign-in's redirect) or "wrong", in `language` when given, else in the app's
    // language. Placeholders replaced in this order: {{mode}}, {{logo}}, {{lang}} (HTML-escaped),
    // {{title}}, {{closing}}, {{close}}.
    static QString page(bool ok, const std::optional<QString> &language);

    // The whole reply to a request: the head, then the page in UTF-8.
    static QByteArray reply(bool ok, const std::optional<QString> &language);

    // What a request line asks for: whether it is this sign-in's redirect, the address it names and
    // the page's language. Exposed for tests.
    struct Request {
        bool redirect = false; // path "/callback" with our state: ends the wait
        QUrl address;          // "http://127.0.0.1:<port>" + the target, when it reads as an address
        std::optional<QString> language;
    };
    static Request read(const QByteArray &requestLine, quint16 port, const QString &state);

  private:
    class Connection;

    Callback(QTcpServer *server, quint16 port, QString state);
    void accept();
    void served(const QUrl &address);

    QTcpServer *server_;
    quint16 port_;
    QString state_;
    std::vector<QPointer<Connection>> connections_; // the open ones, and some that have ended
    bool closed_ = false;
    std::optional<QUrl> received_;
    Shared<QUrl> arrived_;
};

} // namespace kalto
