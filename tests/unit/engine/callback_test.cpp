// The sign-in's redirect listener, driven by real TCP clients on 127.0.0.1.
#include "engine/signin/Callback.h"

#include "core/service/Cancel.h"
#include "engine/text/Language.h"
#include "support/LoopbackClient.h"

#include <QFile>
#include <QTcpSocket>
#include <Settle.h>

#include <gtest/gtest.h>

namespace kalto {
namespace {

using standin::settle;
using testkit::Answer;
using testkit::ask;
using testkit::pump;

const QString state = QStringLiteral("xyz");

QByteArray head(qsizetype length) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
}

// Every reply has the same head, with the body's length in bytes.
void expectWellFormed(const Answer &answer) {
    ASSERT_FALSE(answer.raw.isEmpty());
    EXPECT_EQ(answer.head, head(answer.body.size()));
}

class CallbackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        standin::testApp();
        listener = Callback::open(state);
        ASSERT_TRUE(listener);
        ASSERT_NE(listener->port(), 0);
    }
    void TearDown() override {
        listener->close();
        pump(20);
    }

    QString address(const QString &target) const {
        return QStringLiteral("http://127.0.0.1:") + QString::number(listener->port()) + target;
    }

    std::shared_ptr<Callback> listener;
};

TEST_F(CallbackTest, RedirectWithAWaiterGivesTheOkPageInItsLanguageAndTheAddress) {
    auto waiting = listener->wait();
    const Answer answer =
        settle(
            ask(listener->port(), {"GET /callback?code=abc&state=xyz&lang=fr HTTP/1.1\r\nHost: x\r\n\r\n"}))
            .value.value();
    expectWellFormed(answer);
    EXPECT_EQ(answer.body, Callback::page(true, QStringLiteral("fr")).toUtf8());
    EXPECT_TRUE(answer.body.contains("lang=\"fr\""));
    EXPECT_TRUE(answer.body.contains("class=\"ok\""));
    EXPECT_TRUE(answer.body.contains(Language::text("callbackDone", QStringLiteral("fr")).toUtf8()));
    const auto got = settle(std::move(waiting));
    ASSERT_TRUE(got.value);
    EXPECT_EQ(got.value->toString(), address(QStringLiteral("/callback?code=abc&state=xyz&lang=fr")));
}

TEST_F(CallbackTest, RedirectBeforeTheWaitIsGivenAtOnce) {
    settle(ask(listener->port(), {"GET /callback?code=abc&state=xyz HTTP/1.1\r\n\r\n"}));
    auto waiting = listener->wait();
    EXPECT_TRUE(waiting.isReady());
    EXPECT_EQ(settle(std::move(waiting)).value->toString(),
              address(QStringLiteral("/callback?code=abc&state=xyz")));
}

// Requests that are not this sign-in's redirect: the "wrong" page with the same head, and the wait
// goes on.
TEST_F(CallbackTest, OtherRequestsGetTheWrongPageAndTheWaitGoesOn) {
    const QList<QByteArray> requests = {
        "GET /favicon.ico HTTP/1.1\r\n\r\n",
        "GET\r\n",
        "GET /callback?code=abc HTTP/1.1\r\n\r\n",                       // no state
        "GET /callback?code=abc&state=XYZ HTTP/1.1\r\n\r\n",             // another state (letter case)
        "GET /callback?code=abc&state=other&state=xyz HTTP/1.1\r\n\r\n", // only the first counts
        "GET /callback?code=abc&state HTTP/1.1\r\n\r\n",                 // a state without a value
        "GET /callback/?code=abc&state=xyz HTTP/1.1\r\n\r\n",            // the path exactly
        "GET /CALLBACK?code=abc&state=xyz HTTP/1.1\r\n\r\n",
        "GET /callback?code=abc&state=xyz\x01 HTTP/1.1\r\n\r\n", // not an address
        "\r\n",
    };
    auto waiting = listener->wait();
    for (const QByteArray &request : requests) {
        SCOPED_TRACE(request.toStdString());
        const Answer answer = settle(ask(listener->port(), {request})).value.value();
        expectWellFormed(answer);
        EXPECT_EQ(answer.body, Callback::page(false, std::nullopt).toUtf8());
        EXPECT_TRUE(answer.body.contains("class=\"wrong\""));
    }
    pump(20);
    EXPECT_FALSE(waiting.isReady());
    settle(ask(listener->port(), {"GET /callback?state=xyz&code=abc HTTP/1.1\r\n\r\n"}));
    EXPECT_EQ(settle(std::move(waiting)).value->toString(),
              address(QStringLiteral("/callback?state=xyz&code=abc")));
}

// A refusal from the browser with our state ends the wait at once; the sign-in judges it.
TEST_F(CallbackTest, RefusalWithOurStateEndsTheWait) {
    auto waiting = listener->wait();
    const Answer answer =
        settle(ask(listener->port(), {"GET /callback?error=access_denied&state=xyz HTTP/1.1\r\n\r\n"}))
            .value.value();
    EXPECT_TRUE(answer.body.contains("class=\"ok\""));
    EXPECT_EQ(settle(std::move(waiting)).value->toString(),
              address(QStringLiteral("/callback?error=access_denied&state=xyz")));
}

// The sign-in closes its listener, and may let go of it, as soon as the wait ends (at once after a
// refusal): the reply already on its way still reaches the browser whole.
TEST_F(CallbackTest, AReplyOnItsWayOutlivesTheListenersEnd) {
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "closed and released" : "closed");
        std::shared_ptr<Callback> own = Callback::open(state);
        auto ending = [](std::shared_ptr<Callback> callback, bool drop) -> QCoro::Task<void> {
            co_await callback->wait();
            callback->close();
            if (drop)
                callback.reset();
        }(own, release);
        const quint16 port = own->port();
        own.reset();
        const Answer answer =
            settle(ask(port, {"GET /callback?error=access_denied&state=xyz HTTP/1.1\r\n\r\n"})).value.value();
        ASSERT_TRUE(ending.isReady());
        expectWellFormed(answer);
        EXPECT_EQ(answer.body, Callback::page(true, std::nullopt).toUtf8());
        EXPECT_TRUE(answer.closedByServer);
    }
}

TEST_F(CallbackTest, LanguageOfThePage) {
    struct Case {
        QByteArray query;
        QString lang;  // in {{lang}}, escaped
        QString texts; // the table the texts come from
    };
    const QString app = Language::current();
    const QList<Case> cases = {
        {"lang=fr", QStringLiteral("fr"), QStringLiteral("fr")},
        {"lang=en", QStringLiteral("en"), QStringLiteral("en")},
        {"lang=de", QStringLiteral("de"), QStringLiteral("en")},
        {"lang=%22%3E%3Cb%20x=%27y%27%26", QStringLiteral("&quot;&gt;&lt;b x=&#39;y&#39;&amp;"),
         QStringLiteral("en")},
        {"lang", app, app},         // no value: the app's language
        {"lang&lang=fr", app, app}, // the first "lang" item decides
        {"x=1", app, app},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        const Answer answer =
            settle(ask(listener->port(), {"GET /page?" + c.query + " HTTP/1.1\r\n\r\n"})).value.value();
        EXPECT_TRUE(answer.body.contains("lang=\"" + c.lang.toUtf8() + "\""));
        EXPECT_TRUE(answer.body.contains(Language::text("callbackWrong", c.texts).toUtf8()));
        EXPECT_TRUE(answer.body.contains(Language::text("callbackClose", c.texts).toUtf8()));
    }
}

// The page is built in this order: mode, logo, lang, title, closing, close; every occurrence.
TEST(CallbackPage, PlaceholdersAreAllReplaced) {
    standin::testApp();
    for (const bool ok : {true, false}) {
        const QString page = Callback::page(ok, QStringLiteral("fr"));
        EXPECT_FALSE(page.contains(QStringLiteral("{{")));
        EXPECT_TRUE(page.contains(QStringLiteral("<svg class=\"logo\" ")));
        EXPECT_TRUE(page.contains(QStringLiteral("<span id=\"n\">5</span>")));
        EXPECT_FALSE(page.contains(QStringLiteral("%@")));
        EXPECT_TRUE(page.contains(ok ? Language::text("callbackDone", QStringLiteral("fr"))
                                     : Language::text("callbackWrong", QStringLiteral("fr"))));
    }
}

// The page is self-contained, so the address with the code never leaks as a referrer, and its
// language sits in a quoted attribute, where escaping protects it.
TEST(CallbackPage, TemplateIsSelfContainedAndQuotesTheLanguage) {
    standin::testApp();
    QFile html(QStringLiteral(":/Callback.html"));
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(html.readAll());
    EXPECT_TRUE(page.contains(QStringLiteral("lang=\"{{lang}}\"")));
    EXPECT_EQ(page.count(QStringLiteral("{{lang}}")), 1);
    for (const char *outside : {"src=", "href=", "@import", "url(", "http:", "https:", "//"}) {
        SCOPED_TRACE(outside);
        QString withoutComments = page;
        withoutComments.remove(
            QStringLiteral("// The address holds the one-time code: keep it out of the history."));
        EXPECT_FALSE(withoutComments.contains(QString::fromLatin1(outside)));
    }
    QFile logo(QStringLiteral(":/KaltoLogo.svg"));
    ASSERT_TRUE(logo.open(QIODevice::ReadOnly));
    const QString svg = QString::fromUtf8(logo.readAll());
    EXPECT_TRUE(svg.contains(QStringLiteral("<svg ")));
    EXPECT_FALSE(svg.contains(QStringLiteral("href")));
}

// The length is counted in bytes: a French page has letters of two bytes.
TEST(CallbackPage, ContentLengthCountsBytes) {
    standin::testApp();
    const QByteArray reply = Callback::reply(true, QStringLiteral("fr"));
    const qsizetype split = reply.indexOf("\r\n\r\n");
    const QByteArray body = reply.sliced(split + 4);
    EXPECT_EQ(reply.first(split + 4), head(body.size()));
    EXPECT_EQ(body, Callback::page(true, QStringLiteral("fr")).toUtf8());
    // The French texts hold letters of two bytes in UTF-8.
    EXPECT_GT(body.size(), Callback::page(true, QStringLiteral("fr")).size());
}

TEST_F(CallbackTest, RequestLineInSeveralPiecesIsReadWhole) {
    auto waiting = listener->wait();
    const Answer answer =
        settle(ask(listener->port(),
                   {"GET /callb", "ack?code=abc&sta", "te=xyz HTTP/1.1\r", "\nHost: x\r\n\r\n"}, 80))
            .value.value();
    EXPECT_TRUE(answer.body.contains("class=\"ok\""));
    EXPECT_EQ(settle(std::move(waiting)).value->toString(),
              address(QStringLiteral("/callback?code=abc&state=xyz")));
}

TEST_F(CallbackTest, SlowClientWithinTheTimeIsServed) {
    QList<QByteArray> bytes;
    for (const char c : QByteArray("GET /callback?code=a&state=xyz HTTP/1.1\r\n"))
        bytes.append(QByteArray(1, c));
    auto waiting = listener->wait();
    const Answer answer = settle(ask(listener->port(), bytes, 40)).value.value(); // about 1.7 s
    EXPECT_TRUE(answer.body.contains("class=\"ok\""));
    EXPECT_TRUE(settle(std::move(waiting)).value);
}

// A request line that does not end within 16384 bytes is refused: the "wrong" page, nothing ends.
TEST_F(CallbackTest, OversizedRequestIsRefused) {
    auto waiting = listener->wait();
    const QByteArray line =
        "GET /callback?code=abc&state=xyz&pad=" + QByteArray(Callback::requestLimit, 'a') +
        " HTTP/1.1\r\n\r\n";
    const Answer answer = settle(ask(listener->port(), {line})).value.value();
    expectWellFormed(answer);
    EXPECT_TRUE(answer.body.contains("class=\"wrong\""));
    pump(20);
    EXPECT_FALSE(waiting.isReady());
    // Just under the limit is still read.
    const QByteArray fits =
        "GET /callback?code=abc&state=xyz&pad=" + QByteArray(Callback::requestLimit - 60, 'a') +
        " HTTP/1.1\r\n";
    ASSERT_LT(fits.size(), Callback::requestLimit);
    settle(ask(listener->port(), {fits}));
    EXPECT_TRUE(settle(std::move(waiting)).value);
}

// A connection that sends nothing is closed after the connection's time, unanswered.
TEST_F(CallbackTest, IdleConnectionIsClosedAfterItsTime) {
    QElapsedTimer clock;
    clock.start();
    const Answer answer = settle(ask(listener->port(), {}, 0, Callback::connectionMs + 3000)).value.value();
    EXPECT_TRUE(answer.raw.isEmpty());
    EXPECT_TRUE(answer.closedByServer);
    EXPECT_GE(clock.elapsed(), Callback::connectionMs * 9 / 10); // a coarse timer may fire 5 % early
    EXPECT_LT(clock.elapsed(), Callback::connectionMs + 2500);
}

TEST_F(CallbackTest, CloseEndsTheWaitAndEveryOpenConnection) {
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, listener->port());
    ASSERT_TRUE(testkit::waitUntil([&] { return idle.state() == QAbstractSocket::ConnectedState; }));
    idle.write("GET /callb"); // half a request line
    idle.flush();
    pump(50);

    auto waiting = listener->wait();
    listener->close();
    const auto got = settle(std::move(waiting));
    ASSERT_TRUE(got.error);
    EXPECT_THROW(std::rethrow_exception(got.error), Cancelled);
    EXPECT_TRUE(testkit::waitUntil([&] { return idle.state() == QAbstractSocket::UnconnectedState; }));

    listener->close(); // a second close does nothing more
    // The port is given back: nothing answers there any more.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, listener->port());
    EXPECT_TRUE(testkit::waitUntil([&] { return late.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_THROW(std::rethrow_exception(settle(listener->wait()).error), Cancelled);
}

TEST_F(CallbackTest, LaterRedirectReplacesTheStoredOne) {
    settle(ask(listener->port(), {"GET /callback?code=one&state=xyz HTTP/1.1\r\n"}));
    settle(ask(listener->port(), {"GET /callback?code=two&state=xyz HTTP/1.1\r\n"}));
    EXPECT_EQ(settle(listener->wait()).value->toString(),
              address(QStringLiteral("/callback?code=two&state=xyz")));
}

TEST(CallbackRead, TargetAndAddress) {
    struct Case {
        QByteArray line;
        QString address; // empty: not an address
        bool redirect;
    };
    const QList<Case> cases = {
        {"GET /callback?code=a&state=s HTTP/1.1\r\n",
         QStringLiteral("http://127.0.0.1:7/callback?code=a&state=s"), true},
        {"GET  /callback?state=s   HTTP/1.1", QStringLiteral("http://127.0.0.1:7/callback?state=s"), true},
        {"GET", QStringLiteral("http://127.0.0.1:7/"), false},
        {"", QStringLiteral("http://127.0.0.1:7/"), false},
        // Escapes of plain letters read as the letters.
        {"GET /callback?state=%73 HTTP/1.1", QStringLiteral("http://127.0.0.1:7/callback?state=s"), true},
        {"GET /%63allback?state=s HTTP/1.1", QStringLiteral("http://127.0.0.1:7/callback?state=s"), true},
        {"GET /a b", QStringLiteral("http://127.0.0.1:7/a"), false},
        // Bytes that are not UTF-8 are replaced.
        {"GET /callback?state=s\xff HTTP/1.1", QStringLiteral("http://127.0.0.1:7/callback?state=s%EF%BF%BD"),
         false},
        {"GET /callback?state=s%ZZ HTTP/1.1", QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        const Callback::Request request = Callback::read(c.line, 7, QStringLiteral("s"));
        EXPECT_EQ((request.address.isValid() ? request.address.toString(QUrl::FullyEncoded) : QString())
                      .toStdString(),
                  c.address.toStdString());
        EXPECT_EQ(request.redirect, c.redirect);
    }
}

} // namespace
} // namespace kalto
