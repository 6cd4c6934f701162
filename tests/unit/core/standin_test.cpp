// The stand-in service's own HTTP handling, spoken to over a raw socket.
#include "service/Settle.h"
#include "service/StandInService.h"

#include <gtest/gtest.h>

#include <QCoroAbstractSocket>
#include <QCoroIODevice>
#include <QCryptographicHash>
#include <QTcpSocket>

using namespace kalto;
using standin::settle;

namespace {

// Sends raw bytes on one connection and reads until `replies` answers have come and the peer is
// quiet, or the peer closes.
QCoro::Task<QByteArray> exchange(quint16 port, QByteArray request, int replies = 1) {
    // The socket lives in the coroutine frame, so it stays open across the awaits and closes when
    // the coroutine ends.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    co_await qCoro(socket).waitForConnected(std::chrono::milliseconds(5000));
    socket.write(request);
    QByteArray answer;
    // An empty read ends the loop, whether the wait ran out or the peer closed. If fewer than
    // `replies` status lines come, the caller gets what did arrive after five quiet seconds
    // instead of hanging.
    for (;;) {
        // Once the answers have begun to come, a short quiet spell ends the exchange.
        const auto wait = std::chrono::milliseconds(answer.count("HTTP/1.1 ") >= replies ? 200 : 5000);
        const QByteArray more = co_await qCoro(socket).readAll(wait);
        if (more.isEmpty())
            break;
        answer += more;
    }
    co_return answer;
}

// Gives each test its own service, so `received()` and `meetings()` start without traces of
// another test. A failed `listen()` is a fatal assertion in SetUp, which makes the test body be
// skipped.
class StandIn : public ::testing::Test {
  protected:
    void SetUp() override {
        standin::testApp();
        ASSERT_TRUE(service.listen());
    }
    standin::Service service;
};

} // namespace

// Two exchanges in a fixed order: the first creates the meeting, and the id read back from the
// service forms the path of the upload.
TEST_F(StandIn, ChunkedUploadIsReassembled) {
    const QByteArray json =
        R"({"title":"t","at":1,"bytes":9,"durationSec":1,"people":[],"transcript":"","turns":[]})";
    const QByteArray begin =
        "POST /recorder/begin HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer stand-in-token\r\n"
        "Content-Type: application/json\r\nContent-Length: " +
        QByteArray::number(json.size()) + "\r\n\r\n" + json;
    const QByteArray reply = settle(exchange(service.port(), begin)).value.value_or(QByteArray());
    ASSERT_TRUE(reply.startsWith("HTTP/1.1 200 OK\r\n")) << reply.constData();
    const QString id = service.meetings().value(0).id;
    ASSERT_FALSE(id.isEmpty());
    // Chunks of 4 and 5 bytes make the 9 that are checked below. The `;ext=1` extension and the
    // trailer after the zero chunk belong to the framing and must not reach the body or its hash.
    const QByteArray put =
        "PUT /upload/" + id.toLatin1() +
        " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Type: video/mp4\r\n\r\n"
        "4\r\nabcd\r\n5;ext=1\r\nefghi\r\n0\r\nTrailer: x\r\n\r\n";
    const QByteArray uploaded = settle(exchange(service.port(), put)).value.value_or(QByteArray());
    EXPECT_TRUE(uploaded.startsWith("HTTP/1.1 200 OK\r\n")) << uploaded.constData();
    const auto meeting = service.meeting(id);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->uploadedBytes, 9);
    EXPECT_EQ(meeting->uploadedSha256,
              QCryptographicHash::hash("abcdefghi", QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(service.received().last().body, "abcdefghi");
}

TEST_F(StandIn, KeepAliveServesSeveralRequestsOnOneConnection) {
    // Both requests leave in one write, so the second is already waiting when the first is
    // answered.
    const QByteArray two =
        "GET /recorder/next HTTP/1.1\r\nAuthorization: Bearer stand-in-token\r\n\r\n"
        "GET /recorder/me HTTP/1.1\r\nAuthorization: Bearer nope\r\nConnection: close\r\n\r\n";
    const QByteArray answer = settle(exchange(service.port(), two, 2)).value.value_or(QByteArray());
    EXPECT_EQ(answer.count("HTTP/1.1 200 OK"), 1) << answer.constData();
    EXPECT_EQ(answer.count("HTTP/1.1 401 Unauthorized"), 1) << answer.constData();
    // The request answered with 401 is recorded too, hence 2. The size is asserted first because
    // the next line indexes the list.
    ASSERT_EQ(service.received().size(), 2);
    // The header was sent as `Authorization` and is looked up in lower case.
    EXPECT_EQ(service.received()[1].header("authorization"), QByteArray("Bearer nope"));
}

TEST_F(StandIn, MalformedRequestsAreRefused) {
    EXPECT_TRUE(settle(exchange(service.port(), "NONSENSE\r\n\r\n")).value->startsWith("HTTP/1.1 400"));
    EXPECT_TRUE(settle(exchange(service.port(), "GET / HTTP/1.1\r\nContent-Length: -4\r\n\r\n"))
                    .value->startsWith("HTTP/1.1 400"));
    // This request has no closing blank line, so the 431 has to come from the amount of header
    // data and not from parsing a finished request.
    EXPECT_TRUE(settle(exchange(service.port(), "GET / HTTP/1.1\r\nX: " + QByteArray(70000, 'a')))
                    .value->startsWith("HTTP/1.1 431"));
    // Requests refused while being parsed leave no record, unlike the one refused for its token in
    // the test above.
    EXPECT_TRUE(service.received().isEmpty());
}
