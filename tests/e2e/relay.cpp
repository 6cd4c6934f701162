// A switchable TCP relay in front of the stand-in service, so an end-to-end run can take the
// service off the network and bring it back on the same address. While the file <dir>/offline
// exists the relay listens nowhere (connections are refused) and cuts the connections it carries;
// once the file is gone it listens again on the same port. It writes its port to <dir>/port and
// its state ("online" or "offline") to <dir>/state whenever it changes.
//
//   kalto-e2e-relay --to PORT --dir DIR
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSaveFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

namespace {

bool writeText(const QString &path, const QByteArray &text) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text + '\n') >= 0 && file.commit();
}

class Relay : public QObject {
  public:
    Relay(quint16 target, QString dir) : target_(target), dir_(std::move(dir)) {
        connect(&server_, &QTcpServer::newConnection, this, &Relay::accept);
        connect(&poll_, &QTimer::timeout, this, &Relay::follow);
        poll_.start(50);
    }

    bool start() {
        if (!server_.listen(QHostAddress::LocalHost, 0))
            return false;
        port_ = server_.serverPort();
        return writeText(dir_ + QStringLiteral("/port"), QByteArray::number(port_)) &&
               writeText(dir_ + QStringLiteral("/state"), "online");
    }
    quint16 port() const { return port_; }

  private:
    void follow() {
        const bool offline = QFile::exists(dir_ + QStringLiteral("/offline"));
        if (offline == !server_.isListening())
            return;
        if (offline) {
            server_.close();
            for (const QPointer<QTcpSocket> &socket : std::as_const(carried_))
                if (socket)
                    socket->abort();
            carried_.clear();
        } else if (!server_.listen(QHostAddress::LocalHost, port_)) {
            return; // the port is still held by a closing connection: next time
        }
        writeText(dir_ + QStringLiteral("/state"), offline ? "offline" : "online");
    }

    void accept() {
        while (QTcpSocket *client = server_.nextPendingConnection()) {
            auto *upstream = new QTcpSocket(client);
            carried_.append(client);
            carried_.append(upstream);
            connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] {
                if (upstream->state() == QAbstractSocket::ConnectedState)
                    upstream->write(client->readAll());
            });
            connect(upstream, &QTcpSocket::connected, client,
                    [client, upstream] { upstream->write(client->readAll()); });
            connect(upstream, &QTcpSocket::readyRead, client,
                    [client, upstream] { client->write(upstream->readAll()); });
            connect(client, &QTcpSocket::disconnected, upstream,
                    [upstream] { upstream->disconnectFromHost(); });
            connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
            connect(upstream, &QTcpSocket::errorOccurred, client,
                    [client](QAbstractSocket::SocketError) { client->abort(); });
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            upstream->connectToHost(QHostAddress::LocalHost, target_);
        }
    }

    quint16 target_;
    QString dir_;
    quint16 port_ = 0;
    QTcpServer server_;
    QTimer poll_;
    QList<QPointer<QTcpSocket>> carried_;
};

} // namespace

int main(int argc, char **argv) {
    // Started by the session for its length: it ends with the session, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype to = args.indexOf(QStringLiteral("--to"));
    const qsizetype dir = args.indexOf(QStringLiteral("--dir"));
    if (to < 0 || to + 1 >= args.size() || dir < 0 || dir + 1 >= args.size()) {
        std::fprintf(stderr, "usage: kalto-e2e-relay --to PORT --dir DIR\n");
        return 2;
    }
    bool valid = false;
    const uint target = args.at(to + 1).toUInt(&valid);
    if (!valid || target == 0 || target > 65535 || !QDir().mkpath(args.at(dir + 1))) {
        std::fprintf(stderr, "kalto-e2e-relay: bad port or folder\n");
        return 2;
    }
    Relay relay(quint16(target), args.at(dir + 1));
    if (!relay.start()) {
        std::fprintf(stderr, "kalto-e2e-relay: cannot listen\n");
        return 1;
    }
    std::printf("%u\n", unsigned(relay.port()));
    std::fflush(stdout);
    return app.exec();
}
