#include "core/service/RecorderAPI.h"

#include "service/Settle.h"

#include <gtest/gtest.h>

#include <QCoroNetworkReply>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>

using namespace kalto;
using standin::settle;

namespace {

QString serviceBase() {
    QFile file(qEnvironmentVariable("KALTO_STAND_IN_DIR") + QStringLiteral("/port"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(file.readAll().trimmed());
}

// Takes its arguments by value so that they live in the coroutine's frame across the wait. A reply
// that is not a JSON object gives an empty object, where "ok" reads as false.
QCoro::Task<QJsonObject> control(QString base, QByteArray method, QString what, QJsonObject body = {}) {
    QNetworkRequest request(QUrl(base + QStringLiteral("/_stand-in/") + what));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = http::client().sendCustomRequest(request, method, QJsonDocument(body).toJson());
    co_await reply;
    // Deletion waits for the event loop, so the readAll below can still use the reply.
    reply->deleteLater();
    co_return QJsonDocument::fromJson(reply->readAll()).object();
}

} // namespace

TEST(StandInProcess, ScriptedAndUsualAnswersAndRecords) {
    standin::testApp();
    const QString base = serviceBase();
    ASSERT_FALSE(base.isEmpty()) << "no port file";
    ASSERT_TRUE(settle(control(base, "POST", "reset")).value->value(u"ok").toBool());

    const QJsonObject script{
        {"path", "/recorder/me"},
        {"replies",
         QJsonArray{QJsonObject{{"status", 200}, {"body", QJsonObject{{"ok", false}, {"error", "tooBig"}}}},
                    QJsonObject{{"drop", "afterBody"}, {"times", 3}}}}};
    settle(control(base, "POST", "script", script));
    const RecorderAPI api(QUrl(base), []() -> QCoro::Task<std::optional<QString>> {
        co_return QStringLiteral("stand-in-token");
    });
    EXPECT_EQ(saveErrorOf(settle(api.me()).error), SaveError::tooBig);
    EXPECT_EQ(saveErrorOf(settle(api.me()).error), SaveError::offline);
    settle(control(base, "POST", "reset"));
    const auto me = settle(api.me());
    ASSERT_TRUE(me.value);
    EXPECT_EQ(me.value->app, u"Stand-in Team");

    settle(control(base, "POST", "expire", {{"token", "stand-in-token"}}));
    EXPECT_EQ(saveErrorOf(settle(api.me()).error), SaveError::signIn);
    settle(control(base, "POST", "grant", {{"token", "stand-in-token"}}));

    const QJsonArray requests = settle(control(base, "GET", "received")).value->value(u"requests").toArray();
    ASSERT_GE(requests.size(), 2);
    // The last record is expected to be the me() call made with the expired token: the grant sent
    // after it must not show up here.
    const QJsonObject last = requests.last().toObject();
    EXPECT_EQ(last.value(u"method").toString(), u"GET");
    EXPECT_EQ(last.value(u"path").toString(), u"/recorder/me");
    // Headers are pairs of name and value; the name may come in either case, the value must match
    // exactly.
    bool bearer = false;
    for (const QJsonValue &header : last.value(u"headers").toArray())
        bearer = bearer ||
                 (header.toArray().at(0).toString().compare(u"Authorization", Qt::CaseInsensitive) == 0 &&
                  header.toArray().at(1).toString() == u"Bearer stand-in-token");
    EXPECT_TRUE(bearer);
}
