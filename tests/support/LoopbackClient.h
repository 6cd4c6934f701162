#pragma once

#include "engine/signin/Shared.h"
#include "support/Patience.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>

namespace kalto::testkit {

// Runs the event loop for about `ms` milliseconds.
inline void pump(int ms) {
    QElapsedTimer clock;
    clock.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    } while (clock.elapsed() < ms);
}

// Runs the event loop until `done` holds or `ms` milliseconds have passed; gives `done`.
inline bool waitUntil(const std::function<bool()> &done, int ms = patienceMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return done();
}

// Resumes after `ms` milliseconds of the event loop.
inline QCoro::Task<void> pause(int ms) {
    Shared<void> done;
    QTimer::singleShot(ms, QCoreApplication::instance(), [done]() mutable { done.resolve(); });
    co_await done.wait();
}

// What a loopback server answered on one connection.
struct Answer {
    QByteArray raw;  // everything received
    QByteArray head; // up to and with the blank line
    QByteArray body;
    bool closedByServer = false; // the server ended the connection
};

// Connects to 127.0.0.1:`port`, sends `pieces` with `gapMs` between them, then reads until the
// server ends the connection or `readMs` milliseconds have passed.
inline QCoro::Task<Answer> ask(quint16 port, QList<QByteArray> pieces, int gapMs = 0, int readMs = 5000) {
    Answer answer; // made first, so it outlives the socket's handlers
    auto socket = std::make_unique<QTcpSocket>();
    Shared<void> connected;
    Shared<void> ended;
    QObject::connect(socket.get(), &QTcpSocket::connected, socket.get(),
                     [connected]() mutable { connected.resolve(); });
    QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(),
                     [&answer, s = socket.get()] { answer.raw += s->readAll(); });
    QObject::connect(socket.get(), &QTcpSocket::disconnected, socket.get(), [&answer, ended]() mutable {
        answer.closedByServer = true;
        ended.resolve();
    });
    QObject::connect(socket.get(), &QTcpSocket::errorOccurred, socket.get(), [connected, ended]() mutable {
        connected.resolve();
        ended.resolve();
    });
    socket->connectToHost(QHostAddress::LocalHost, port);
    co_await connected.wait();
    for (qsizetype i = 0; i < pieces.size() && socket->state() == QAbstractSocket::ConnectedState; ++i) {
        if (i > 0 && gapMs > 0)
            co_await pause(gapMs);
        socket->write(pieces[i]);
        socket->flush();
    }
    QTimer::singleShot(readMs, socket.get(), [ended]() mutable { ended.resolve(); });
    co_await ended.wait();
    answer.raw += socket->readAll();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        answer.closedByServer = true;
    const qsizetype split = answer.raw.indexOf("\r\n\r\n");
    if (split >= 0) {
        answer.head = answer.raw.first(split + 4);
        answer.body = answer.raw.sliced(split + 4);
    }
    socket->abort();
    co_return answer;
}

} // namespace kalto::testkit
