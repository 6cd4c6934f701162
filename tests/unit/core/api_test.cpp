/*
 * Exercises the client side of the recorder's HTTP calls, from how statuses, network codes and
 * exceptions become SaveError values to what goes out on the wire. The plain tests feed tables to
 * the readers, writers and mappings. The fixture tests run a RecorderAPI against a local service
 * whose replies are scripted by path, settle the returned task into a value or an exception, and
 * compare the requests the service recorded. Service and client mostly share one thread, so
 * replies arrive while an event loop runs. Waits are injected through a Sleeper, so retry
 * schedules can be checked as numbers without spending the time.
 */
#include "core/base/Json.h"
#include "core/service/RecorderAPI.h"
#include "core/service/SaveError.h"

#include "service/Settle.h"
#include "service/StandInService.h"

#include <gtest/gtest.h>

#include <QCoroNetworkReply>
#include <QCoroThread>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <QEventLoop>
#include <QNetworkAccessManager>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kalto;
using standin::Reply;
using standin::settle;

namespace {

// No value means the call ended without an exception. A cancellation comes out as
// SaveError::failed here, like other foreign exceptions, so tests that must tell the two apart use
// wasCancelled.
template <typename T> std::optional<SaveError> errorOf(const standin::Settled<T> &settled) {
    if (!settled.error)
        return std::nullopt;
    return saveErrorOf(settled.error);
}

template <typename T> bool wasCancelled(const standin::Settled<T> &settled) {
    if (!settled.error)
        return false;
    // The type inside an exception_ptr can be seen by rethrowing and catching it. The catch-all
    // turns other exceptions into a plain false, so they don't escape into the test.
    try {
        std::rethrow_exception(settled.error);
    } catch (const Cancelled &) {
        return true;
    } catch (...) {
        return false;
    }
}

// The token is captured in the closure, not copied into the coroutine's frame, so a supplier has
// to outlive a suspended task. This body has no await at which it could be left suspended.
RecorderAPI::TokenSupplier fixedToken(std::optional<QString> token) {
    return [token]() -> QCoro::Task<std::optional<QString>> { co_return token; };
}

// A stand-in for the meeting readers: the body as a JSON object, no value when it is not one.
std::optional<QJsonObject> objectReader(const QByteArray &body) {
    return json::parseObject(body);
}

// A reader that reads every reply, so that only the request routine decides.
std::optional<QByteArray> anyReply(const QByteArray &body) {
    return body;
}

QByteArray bytes(const char *text) {
    return QByteArray(text);
}

// A sleeper that records its waits and returns at once (or throws when cancelled); `onWait` runs
// at each wait with its number, from 1.
struct RecordingSleeper {
    // Shared, because the client keeps its own copy of the sleeper: that copy appends to the same
    // list the test reads afterwards.
    std::shared_ptr<std::vector<double>> waits = std::make_shared<std::vector<double>>();
    std::function<void(int)> onWait;
    // The hook is copied at this call, so onWait must be set before sleeper() is called; a later
    // change has no effect on the sleeper already handed out.
    Sleeper sleeper() const {
        auto w = waits;
        auto hook = onWait;
        return [w, hook](double seconds, CancelToken cancel) -> QCoro::Task<void> {
            // Recorded before the cancellation check, so a wait that ends by cancellation still
            // counts. The size after the push is the wait's number: the first wait gives 1.
            w->push_back(seconds);
            if (hook)
                hook(static_cast<int>(w->size()));
            // Checked after the hook, so a hook that cancels the token ends the very wait it runs
            // in.
            if (cancel.cancelled())
                throw Cancelled();
            // Besides ending the wait, this keyword is what makes the lambda a coroutine. The
            // Cancelled above therefore travels through the task instead of leaving the call
            // directly.
            co_return;
        };
    }
};

// Gives a test a listening service and clients that point at it. GoogleTest builds a new fixture
// object for each test, so scripts and recorded requests don't carry over from one test to the
// next.
class Api : public ::testing::Test {
  protected:
    // The application object comes first, as Qt's sockets and timers depend on it. A failed
    // assertion here makes GoogleTest skip the test body, so no test runs against a service that
    // isn't listening.
    void SetUp() override {
        standin::testApp();
        ASSERT_TRUE(service.listen());
    }
    // Builds a new client per call. In settle(api().me()) the temporary client lives to the end of
    // the full expression, so it is still there while settle runs the task. By default the waits
    // are real; the retry tests pass a recording sleeper instead.
    RecorderAPI api(Sleeper sleeper = waitSeconds) const {
        return RecorderAPI(QUrl(service.base()), fixedToken(standin::Service::defaultToken()),
                           std::move(sleeper));
    }
    standin::Service service;
};

} // namespace

// ---- the error vocabulary

// A reply as Qt hands it over, whose state the test sets: running, failed by Qt and not yet
// ended, or ended. It counts the aborts it is given.
class HeldReply : public QNetworkReply {
  public:
    HeldReply() { open(QIODevice::ReadOnly); }
    // setError stores the code without emitting a signal and without ending the reply. That yields
    // the state between Qt's failure and the end of the reply, with an error set and isFinished()
    // still false.
    void fail(NetworkError error) { setError(error, QStringLiteral("failed by Qt")); }
    void end() { setFinished(true); }
    // Overwrites the error as a real abort does. If cutOff aborted a reply that had already
    // failed, its code would turn into OperationCanceledError, which the test below would see
    // along with the count.
    void abort() override {
        ++aborts;
        setError(OperationCanceledError, QStringLiteral("Operation canceled"));
        setFinished(true);
    }
    int aborts = 0;

  protected:
    // The base class requires this method; -1 reports that there is nothing to read, as these
    // tests look at state and not at content.
    qint64 readData(char *, qint64) override { return -1; }
};

// A cut-off (a deadline, a size cap) comes queued, after the reply's signal that asked for it: by
// then Qt may have failed the reply itself, or ended it. Only a reply still running without an
// error is aborted, so a reply is never given a second error.
TEST(HttpCutOff, AbortsOnlyAReplyStillRunningWithoutAnError) {
    HeldReply running;
    http::cutOff(running);
    EXPECT_EQ(running.aborts, 1);

    HeldReply failed;
    failed.fail(QNetworkReply::RemoteHostClosedError);
    http::cutOff(failed);
    EXPECT_EQ(failed.aborts, 0);
    // The count alone doesn't show that the code survived, so the original error is compared as
    // well.
    EXPECT_EQ(failed.error(), QNetworkReply::RemoteHostClosedError);

    HeldReply ended;
    ended.end();
    http::cutOff(ended);
    EXPECT_EQ(ended.aborts, 0);
}

// Global because a Qt message handler is a plain function pointer and can't capture a local list.
QStringList g_warnings;
void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message) {
    if (type != QtDebugMsg)
        g_warnings << message;
}

// A real reply that Qt has failed (a refused connection) and not yet ended, as a cut-off queued
// from its signals can find it: the cut leaves it to end as Qt failed it, without a second error
// (which Qt complains of on standard error, as a plain abort here makes it do).
TEST(HttpCutOff, LeavesAReplyQtHasFailedToEndWithItsOwnError) {
    standin::testApp();
    // The system picks a free port for a listener that is closed at the end of the block. A
    // connection made to that port afterwards is refused.
    quint16 port = 0;
    {
        QTcpServer closed;
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        port = closed.serverPort();
    }
    // The plain abort goes first as a control: it shows that the second error does cause a warning
    // and that the handler collects it. Without that, the empty list in the second round would
    // prove nothing.
    for (const bool plainAbort : {true, false}) {
        SCOPED_TRACE(plainAbort ? "a plain abort" : "the cut-off");
        QNetworkReply *reply =
            http::client().get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))));
        // Connected directly, so the lambda runs inside errorOccurred, when the error is set but
        // the reply has not finished. The reply is also the context object, so the connection ends
        // with it.
        QObject::connect(reply, &QNetworkReply::errorOccurred, reply, [reply, plainAbort] {
            if (plainAbort)
                reply->abort();
            else
                http::cutOff(*reply);
        });
        g_warnings.clear();
        // Installed just around the event processing and put back before the expectations, so
        // messages from elsewhere in the test run don't reach the list.
        const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
        QElapsedTimer waited;
        waited.start();
        // Polls with a limit of 60 seconds instead of entering a loop until finished: a reply that
        // doesn't end makes the expectation below fail, where a nested loop would hang the run.
        while (!reply->isFinished() && waited.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        qInstallMessageHandler(previous);
        EXPECT_TRUE(reply->isFinished());
        if (plainAbort) {
            EXPECT_EQ(g_warnings.filter(QStringLiteral("must only be called once")).size(), 1)
                << g_warnings.join(u'|').toStdString();
        } else {
            EXPECT_EQ(g_warnings, QStringList());
            EXPECT_EQ(reply->error(), QNetworkReply::ConnectionRefusedError);
        }
        // The polling loop has returned, so none of the reply's signals is still being delivered
        // and it can be deleted directly, without deleteLater.
        delete reply;
    }
}

TEST(SaveErrorText, RoundTripsEveryCaseAndRefusesOtherTexts) {
    // This list is kept by hand. A new SaveError case has to be added here, or its text goes
    // unchecked.
    const SaveError all[] = {SaveError::signIn,      SaveError::appNeedsUpdate, SaveError::noCredits,
                             SaveError::tooLong,     SaveError::tooBig,         SaveError::offline,
                             SaveError::notUploaded, SaveError::notOnTeam,      SaveError::failed};
    for (SaveError e : all)
        EXPECT_EQ(saveErrorFromText(saveErrorText(e)), e);
    // Pins one literal text, since the round trip would still pass if both directions changed a
    // spelling together.
    EXPECT_EQ(saveErrorText(SaveError::notUploaded), u"notUploaded");
    // The match is exact: a different case, an empty text or a trailing blank gives no value.
    EXPECT_FALSE(saveErrorFromText(u"NoCredits"));
    EXPECT_FALSE(saveErrorFromText(u""));
    EXPECT_FALSE(saveErrorFromText(u"failed "));
}

TEST(SaveErrorOfReply, Table) {
    struct Case {
        int status;
        const char *body;
        std::optional<SaveError> expected;
    };
    // The table fixes an order of rules. 401 is signIn whatever the body says. From 200 to 299 a
    // reply succeeds unless it is an object whose "ok" is the boolean false, so "no" and 0 still
    // succeed. Otherwise the "error" text names the case, and an unknown, missing or non-text name
    // gives failed. The text "offline" also gives failed, as that case is left to the network
    // codes. Status 0 follows the same path as 500.
    const Case cases[] = {
        {401, R"({"ok": true})", SaveError::signIn},
        {401, "", SaveError::signIn},
        {200, "", std::nullopt},
        {204, "", std::nullopt},
        {299, "[1,2]", std::nullopt},
        {200, R"({"ok": true})", std::nullopt},
        {200, R"({"ok": "no"})", std::nullopt},
        {200, R"({"ok": 0})", std::nullopt},
        {200, R"({"error": "tooBig"})", std::nullopt}, // no "ok": false, so a success
        {200, R"({"ok": false, "error": "tooBig"})", SaveError::tooBig},
        {200, R"({"ok": false})", SaveError::failed},
        {200, R"({"ok": false, "error": 3})", SaveError::failed},
        {500, R"({"error": "offline"})", SaveError::failed},
        {500, R"({"error": "noCredits"})", SaveError::noCredits},
        {500, R"({"error": "NoCredits"})", SaveError::failed},
        {403, R"({"error": "notOnTeam"})", SaveError::notOnTeam},
        {409, R"({"ok": false, "error": "notUploaded"})", SaveError::notUploaded},
        {413, R"({"error": "tooLong"})", SaveError::tooLong},
        {426, R"({"error": "appNeedsUpdate"})", SaveError::appNeedsUpdate},
        {400, R"({"error": "signIn"})", SaveError::signIn},
        {404, "not json", SaveError::failed},
        {302, "", SaveError::failed},
        {199, "", SaveError::failed},
        {300, R"({"ok": true})", SaveError::failed},
        {0, "", SaveError::failed},
        {0, R"({"error": "tooBig"})", SaveError::tooBig},
        {0, R"({"error": "offline"})", SaveError::failed},
        {500, R"(["error", "tooBig"])", SaveError::failed},
    };
    for (const Case &c : cases)
        EXPECT_EQ(saveErrorOf(c.status, bytes(c.body)), c.expected) << c.status << " " << c.body;
}

// ready() tries again on offline, so this mapping decides which failures are retried. A refused
// port, a time-out or a TLS failure maps to failed and ends the call at once.
TEST(SaveErrorOfNetwork, OnlyLostNetworkIsOffline) {
    struct Case {
        QNetworkReply::NetworkError error;
        SaveError expected;
    };
    const Case cases[] = {
        {QNetworkReply::HostNotFoundError, SaveError::offline},
        {QNetworkReply::RemoteHostClosedError, SaveError::offline},
        {QNetworkReply::TemporaryNetworkFailureError, SaveError::offline},
        {QNetworkReply::NetworkSessionFailedError, SaveError::offline},
        {QNetworkReply::BackgroundRequestNotAllowedError, SaveError::offline},
        {QNetworkReply::ConnectionRefusedError, SaveError::failed},
        {QNetworkReply::TimeoutError, SaveError::failed},
        {QNetworkReply::OperationCanceledError, SaveError::failed},
        {QNetworkReply::SslHandshakeFailedError, SaveError::failed},
        {QNetworkReply::TooManyRedirectsError, SaveError::failed},
        {QNetworkReply::InsecureRedirectError, SaveError::failed},
        {QNetworkReply::ProxyConnectionRefusedError, SaveError::failed},
        {QNetworkReply::ProxyNotFoundError, SaveError::failed},
        {QNetworkReply::ProtocolFailure, SaveError::failed},
        {QNetworkReply::UnknownNetworkError, SaveError::failed},
        {QNetworkReply::NoError, SaveError::failed},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(saveErrorOf(c.error), c.expected) << c.error;
        // Once the request went out, only the code Qt gives for a failed write changes its meaning.
        const SaveError wentOut = c.error == QNetworkReply::UnknownNetworkError ? SaveError::offline : c.expected;
        // The second argument says that the request went out. With it UnknownNetworkError changes
        // from failed to offline, while the other codes in the table keep their meaning.
        EXPECT_EQ(saveErrorOf(c.error, true), wentOut) << c.error;
    }
}

TEST(SaveErrorOfThrown, KeepsSaveErrorsAndFailsTheRest) {
    // Throws a copy of its argument with the argument's own type, then maps it from inside the
    // handler, where current_exception() is set. This allows a plain int to be tested as well.
    auto of = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            return saveErrorOf(std::current_exception());
        }
    };
    EXPECT_EQ(of(SaveFailure(SaveError::tooBig)), SaveError::tooBig);
    EXPECT_EQ(of(SaveFailure(SaveError::offline)), SaveError::offline);
    EXPECT_EQ(of(std::runtime_error("x")), SaveError::failed);
    EXPECT_EQ(of(Cancelled()), SaveError::failed);
    EXPECT_EQ(of(42), SaveError::failed);
    // A null pointer must be handled before any rethrow, because std::rethrow_exception on null is
    // undefined behaviour.
    EXPECT_EQ(saveErrorOf(std::exception_ptr()), SaveError::failed);
}

// ---- readers and values

TEST(MeReader, Table) {
    {
        // A complete reply; the member "extra" is unknown to the reader and doesn't make it refuse
        // the rest.
        const auto me =
            Me::of(R"({"app":"Team","you":"Ann","email":"ann@x.org","image":"https://img.example/a.png",
                                   "meetingsUrl":"https://kalto.example/meetings","locale":"fr","extra":1})");
        ASSERT_TRUE(me);
        EXPECT_EQ(me->app, u"Team");
        EXPECT_EQ(me->you, u"Ann");
        EXPECT_EQ(me->email, u"ann@x.org");
        EXPECT_EQ(me->image, QUrl(QStringLiteral("https://img.example/a.png")));
        EXPECT_EQ(me->meetingsUrl, QUrl(QStringLiteral("https://kalto.example/meetings")));
        EXPECT_EQ(me->locale, u"fr");
    }
    {
        // Only "app" is required, and it may be empty. A member of the wrong type or with an
        // unaccepted address is dropped while the rest is kept. The locale falls back to "en",
        // here because "FR" in capitals doesn't match.
        const auto me = Me::of(
            R"({"app":"","you":3,"image":"http://img.example/a.png","meetingsUrl":"HTTPS://k.example/m",
                                   "locale":"FR"})");
        ASSERT_TRUE(me);
        EXPECT_EQ(me->app, u"");
        EXPECT_FALSE(me->you);
        EXPECT_FALSE(me->email);
        EXPECT_FALSE(me->image);       // "http" is dropped
        EXPECT_FALSE(me->meetingsUrl); // the scheme must be exactly "https"
        EXPECT_EQ(me->locale, u"en");
    }
    EXPECT_EQ(Me::of(R"({"app":"A","locale":5})")->locale, u"en");
    // The scheme is right but there is no host, which is enough to drop the image.
    EXPECT_EQ(Me::of(R"({"app":"A","image":"https://"})")->image, std::nullopt);
    // Without a text "app" in a JSON object there is no value at all: missing, null, an array and
    // an empty body are refused alike.
    EXPECT_FALSE(Me::of(R"({"you":"Ann"})"));
    EXPECT_FALSE(Me::of(R"({"app":null})"));
    EXPECT_FALSE(Me::of(R"(["app"])"));
    EXPECT_FALSE(Me::of(""));
}

TEST(MeReader, StoredFormAndMeetingPages) {
    Me me{QStringLiteral("Team"),
          QStringLiteral("Ann"),
          std::nullopt,
          std::nullopt,
          QUrl(QStringLiteral("https://kalto.example/app/meetings")),
          QStringLiteral("fr")};
    const QJsonObject stored = me.json();
    // Absent members are left out, not written as null: email and image don't appear. QJsonObject
    // keeps its keys sorted, hence the alphabetical list.
    EXPECT_EQ(stored.keys(), (QStringList{"app", "locale", "meetingsUrl", "you"}));
    EXPECT_EQ(stored.value(u"meetingsUrl").toString(), u"https://kalto.example/app/meetings");
    EXPECT_EQ(Me::fromJson(stored), me);
    // The stored form is read more strictly than a reply: a missing locale is refused here, where
    // Me::of falls back to "en".
    EXPECT_FALSE(Me::fromJson(QJsonObject{{"app", "Team"}}));
    EXPECT_FALSE(Me::fromJson(QJsonObject{{"locale", "en"}}));
    const Me bare{QStringLiteral("T"), std::nullopt, std::nullopt,
                  std::nullopt,        std::nullopt, QStringLiteral("en")};
    EXPECT_EQ(Me::fromJson(QJsonObject{{"app", "T"}, {"locale", "en"}}), bare);

    EXPECT_EQ(me.meetingURL(QStringLiteral("m-1"))->toString(), u"https://kalto.example/app/meetings/m-1");
    // The same address with a trailing slash must give the same page, without a doubled slash
    // before the id.
    me.meetingsUrl = QUrl(QStringLiteral("https://kalto.example/app/meetings/"));
    EXPECT_EQ(me.meetingURL(QStringLiteral("m-1"))->toString(), u"https://kalto.example/app/meetings/m-1");
    // The id stays one path component.
    EXPECT_EQ(me.meetingURL(QStringLiteral("a/b c"))->toString(QUrl::FullyEncoded),
              u"https://kalto.example/app/meetings/a%2Fb%20c");
    // Without a meetings address there is no page to link to, so the result is empty and not a
    // relative link.
    me.meetingsUrl.reset();
    EXPECT_FALSE(me.meetingURL(QStringLiteral("m-1")));
}

TEST(BeginRequestBody, RoundingAndMembers) {
    struct Case {
        double duration;
        qint64 sent;
    };
    // Seconds are rounded to the nearest whole number with halves going up, then raised to at
    // least 1. So 2.5 gives 3 and 2.49 gives 2, while 0.4 would round to 0 and is sent as 1.
    // Negative and NaN durations give 1 too.
    const Case durations[] = {{0.4, 1},
                              {2.5, 3},
                              {2.49, 2},
                              {0.0, 1},
                              {-7.0, 1},
                              {3600.5, 3601},
                              {std::numeric_limits<double>::quiet_NaN(), 1}};
    for (const Case &c : durations) {
        BeginRequest request{QStringLiteral("T"), Date{0}, std::nullopt, 10, c.duration, {}};
        const QJsonValue sent = request.json().value(u"durationSec");
        EXPECT_TRUE(sent.isDouble());
        // toInteger() falls back to 0 for a number with a fraction, so this also fails if the
        // duration is sent unrounded.
        EXPECT_EQ(sent.toInteger(), c.sent) << c.duration;
    }
    // The size of 5000000000 is above 4294967296, so it would come out wrong if it passed through
    // a 32-bit integer on its way into the body.
    const BeginRequest request{QStringLiteral(" Weekly sync "),
                               Date{1734400000123.5},
                               std::nullopt,
                               5000000000LL,
                               61.2,
                               {Turn{0.0, 1.5, Side::host}, Turn{1.5, 3.0, Side::guests}}};
    const QJsonObject body = request.json();
    // The start is rounded to the nearest millisecond: a fraction of .5 goes up from 123 to 124,
    // and the .4 below goes down to 123. The upcoming call differs, as it cuts the fraction off.
    EXPECT_EQ(body.value(u"at").toDouble(), 1734400000124.0);
    const BeginRequest below{QString(), Date{1734400000123.4}, {}, 0, 1, {}};
    EXPECT_EQ(below.json().value(u"at").toDouble(), 1734400000123.0);
    EXPECT_FALSE(body.contains(u"joinUrl"));
    EXPECT_EQ(body.value(u"title").toString(), u" Weekly sync ");
    EXPECT_EQ(body.value(u"bytes").toInteger(), 5000000000LL);
    // An empty list and an empty text are still sent, whereas an absent joinUrl is left out of the
    // body altogether.
    EXPECT_EQ(body.value(u"people").toArray(), QJsonArray());
    EXPECT_EQ(body.value(u"transcript"), QJsonValue(QString()));
    EXPECT_EQ(body.value(u"turns").toArray(), Turn::json(request.turns));
    // Compares the full set of names, so a member added to the body or lost from it fails here
    // even if its value isn't checked.
    EXPECT_EQ(body.keys(),
              (QStringList{"at", "bytes", "durationSec", "people", "title", "transcript", "turns"}));

    BeginRequest joined = request;
    joined.joinUrl = QStringLiteral("https://meet.example/abc?pwd=x");
    EXPECT_EQ(joined.json().value(u"joinUrl").toString(), u"https://meet.example/abc?pwd=x");
}

TEST(BeginReplyReader, Table) {
    {
        // The title keeps its surrounding blanks: the reader doesn't trim what it passes on.
        const auto reply = BeginReply::of(R"({"meetingId":"m1","uploadUrl":"https://up.example/x?sig=1",
                                               "title":"  Weekly  ","customer":"Acme"})");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->meetingId, u"m1");
        EXPECT_EQ(reply->uploadUrl, QUrl(QStringLiteral("https://up.example/x?sig=1")));
        EXPECT_EQ(reply->title, u"  Weekly  ");
        EXPECT_EQ(reply->customer, u"Acme");
    }
    // A title made only of white space counts as no title, so a caller need not test for blanks
    // itself.
    EXPECT_EQ(BeginReply::of(R"({"meetingId":"m1","uploadUrl":"https://u/x","title":" \n\t "})")->title,
              std::nullopt);
    // Optional members of the wrong type are dropped without refusing the reply, since the id and
    // the address are what an upload needs.
    EXPECT_EQ(
        BeginReply::of(R"({"meetingId":"m1","uploadUrl":"https://u/x","title":5,"customer":1})"),
        (BeginReply{QStringLiteral("m1"), QUrl(QStringLiteral("https://u/x")), std::nullopt, std::nullopt}));
    // Any scheme reads; the upload itself checks it.
    EXPECT_TRUE(BeginReply::of(R"({"meetingId":"m1","uploadUrl":"file:///home/me/.bashrc"})"));
    // Both required members must be present as texts, and the address must parse and not be empty;
    // otherwise the whole reply is refused.
    EXPECT_FALSE(BeginReply::of(R"({"meetingId":"m1","uploadUrl":"http://bad host/"})"));
    EXPECT_FALSE(BeginReply::of(R"({"meetingId":"m1","uploadUrl":""})"));
    EXPECT_FALSE(BeginReply::of(R"({"meetingId":"m1"})"));
    EXPECT_FALSE(BeginReply::of(R"({"meetingId":7,"uploadUrl":"https://u/x"})"));
    EXPECT_FALSE(BeginReply::of(R"([{"meetingId":"m1","uploadUrl":"https://u/x"}])"));
    EXPECT_FALSE(BeginReply::of(""));
}

// BeginReply accepts any scheme, and QNetworkAccessManager handles addresses such as file: as well
// as HTTP. This check is what limits an upload to http and https with a host.
TEST(UploadAddress, OnlyHttpAndHttpsWithAHost) {
    struct Case {
        const char *text;
        bool usable;
    };
    const Case cases[] = {
        {"https://up.example/v/1?sig=a%2Fb", true},
        {"http://127.0.0.1:8080/upload/1", true},
        {"file:///home/me/.bashrc", false},
        {"file://localhost/tmp/x", false},
        {"ftp://up.example/x", false},
        {"data:text/plain,x", false},
        {"HTTPS://up.example/x", false},
        {"https:/x", false},
        {"https://", false},
        {"/upload/1", false},
        {"https://bad host/x", false},
        {"", false},
    };
    for (const Case &c : cases) {
        const auto address = uploadAddress(QString::fromUtf8(c.text));
        EXPECT_EQ(address.has_value(), c.usable) << c.text;
        if (address) {
            EXPECT_TRUE(address->scheme() == u"https" || address->scheme() == u"http");
        }
    }
}

// ---- the calls on the wire

TEST_F(Api, EachCallSendsItsMethodPathQueryHeadersAndBody) {
    const RecorderAPI client = api();
    // Each call is settled before the next one starts, so the requests arrive in the order of the
    // calls. The comparison by index further down relies on that.
    ASSERT_FALSE(settle(client.me()).error);
    ASSERT_FALSE(settle(client.next(objectReader)).error);
    ASSERT_FALSE(settle(client.upcoming(Date{1734400000123.9}, objectReader)).error);
    const BeginRequest request{QStringLiteral("Standup"),
                               Date{1734400000000.0},
                               QStringLiteral("https://meet.example/x"),
                               1234,
                               42.0,
                               {Turn{0.0, 2.0, Side::guests}}};
    const auto begun = settle(client.begin(request));
    ASSERT_TRUE(begun.value);
    ASSERT_FALSE(
        settle(client.recentInfo(QStringList{"b", "a", begun.value->meetingId}, objectReader)).error);
    ASSERT_FALSE(settle(client.cancel(begun.value->meetingId)).error);
    // Ready after a cancellation is refused with failed: no retry.
    EXPECT_EQ(errorOf(settle(client.ready(begun.value->meetingId))), SaveError::failed);

    struct Expected {
        const char *method;
        const char *path;
        const char *query;
        std::optional<QJsonObject> body;
    };
    // The time limit of 1734400000123.9 appears as until=1734400000123: the fraction is cut, not
    // rounded. The ids sent for titles keep the caller's order, "b" before "a".
    const Expected expected[] = {
        {"GET", "/recorder/me", "", std::nullopt},
        {"GET", "/recorder/next", "", std::nullopt},
        {"GET", "/recorder/upcoming", "until=1734400000123", std::nullopt},
        {"POST", "/recorder/begin", "", request.json()},
        {"POST", "/recorder/titles", "",
         QJsonObject{{"meetingIds", QJsonArray{"b", "a", begun.value->meetingId}}}},
        {"POST", "/recorder/cancel", "", QJsonObject{{"meetingId", begun.value->meetingId}}},
        {"POST", "/recorder/ready", "", QJsonObject{{"meetingId", begun.value->meetingId}}},
    };
    const auto received = service.received();
    // Fatal on a mismatch, because the loop uses one index for both lists and would otherwise read
    // past the shorter one.
    ASSERT_EQ(received.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const standin::Request &r = received[static_cast<qsizetype>(i)];
        const Expected &e = expected[i];
        SCOPED_TRACE(e.path);
        EXPECT_EQ(r.method, e.method);
        EXPECT_EQ(r.path, QString::fromUtf8(e.path));
        EXPECT_EQ(r.query, QString::fromUtf8(e.query));
        EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer stand-in-token"));
        if (e.body) {
            EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json"));
            EXPECT_EQ(r.json(), *e.body);
        } else {
            // A GET must carry neither a body nor a content type, so the absence is checked as
            // well.
            EXPECT_FALSE(r.header("Content-Type"));
            EXPECT_TRUE(r.body.isEmpty());
        }
    }
    const QJsonObject sentBegin = received[3].json();
    EXPECT_EQ(sentBegin.value(u"joinUrl").toString(), u"https://meet.example/x");
    EXPECT_EQ(sentBegin.value(u"at").toDouble(), 1734400000000.0);
}

TEST_F(Api, RepliesAreReadByTheirReaders) {
    service.setJson(QStringLiteral("/recorder/me"),
                    QJsonObject{{"app", "Acme"}, {"locale", "fr"}, {"email", "a@b.c"}});
    // The extras are added to the service's own begin reply, which still supplies the meeting id
    // and the upload address checked below.
    service.setBeginExtras(QJsonObject{{"title", "Service title"}, {"customer", "Acme Corp"}});
    const RecorderAPI client = api();
    const auto me = settle(client.me());
    ASSERT_TRUE(me.value);
    EXPECT_EQ(me.value->app, u"Acme");
    EXPECT_EQ(me.value->locale, u"fr");
    const auto begun = settle(client.begin(BeginRequest{QStringLiteral("Mine"), Date{1}, {}, 1, 1, {}}));
    ASSERT_TRUE(begun.value);
    EXPECT_EQ(begun.value->title, u"Service title");
    EXPECT_EQ(begun.value->customer, u"Acme Corp");
    EXPECT_EQ(begun.value->uploadUrl.toString(), service.base() + "/upload/" + begun.value->meetingId);
    const auto next = settle(client.next(objectReader));
    ASSERT_TRUE(next.value);
    EXPECT_EQ(*next.value, (QJsonObject{{"ok", true}, {"meeting", QJsonValue::Null}}));
}

TEST_F(Api, MeetingCallsUseTheMeetingReaders) {
    const QJsonObject meeting{{"title", "Planning"}, {"start", 1710000000000.5}, {"end", 1710001800000.0}};
    service.setJson(QStringLiteral("/recorder/next"), QJsonObject{{"ok", true}, {"meeting", meeting}});
    service.setJson(QStringLiteral("/recorder/upcoming"),
                    QJsonObject{{"meetings", QJsonArray{meeting, QJsonObject{{"title", "broken"}}}}});
    const RecorderAPI client = api();
    const auto next = settle(client.next());
    // There are two levels: the outer value says the call succeeded, the inner one that the reader
    // could make something of the reply.
    ASSERT_TRUE(next.value && *next.value);
    EXPECT_EQ((*next.value)->title, u"Planning");
    EXPECT_EQ((*next.value)->start, Date{1710000000000.5});
    const auto upcoming = settle(client.upcoming(Date{1710000000000.0}));
    ASSERT_TRUE(upcoming.value && *upcoming.value);
    // The second entry has a title but no times. It is skipped, and the readable meeting beside it
    // is kept.
    ASSERT_EQ((*upcoming.value)->size(), 1u);
    EXPECT_EQ((*upcoming.value)->front().meeting.title, u"Planning");

    const auto begun = settle(client.begin(BeginRequest{QStringLiteral("Mine"), Date{1}, {}, 1, 1, {}}));
    ASSERT_TRUE(begun.value);
    const auto info = settle(client.recentInfo(QStringList{begun.value->meetingId}));
    ASSERT_TRUE(info.value);
    EXPECT_TRUE(info.value->titles.contains(begun.value->meetingId));

    // An array in place of the meeting is unreadable but not an error: the call succeeds and its
    // inner value is empty.
    service.setJson(QStringLiteral("/recorder/next"), QJsonObject{{"meeting", QJsonArray{}}});
    const auto unreadable = settle(client.next());
    ASSERT_FALSE(unreadable.error);
    EXPECT_FALSE(*unreadable.value);
}

TEST_F(Api, BaseAddressPathIsKept) {
    // The base has a path and a trailing slash. Both must combine with the call's own path without
    // losing "/api/v1" or doubling the slash.
    const RecorderAPI client(QUrl(service.base() + "/api/v1/"), fixedToken(standin::Service::defaultToken()));
    // The outcome is ignored, as the test is about the address that was requested. The limit 5.5
    // is sent as 5.
    settle(client.upcoming(Date{5.5}, objectReader));
    ASSERT_EQ(service.received().size(), 1);
    EXPECT_EQ(service.received()[0].path, u"/api/v1/recorder/upcoming");
    EXPECT_EQ(service.received()[0].query, u"until=5");
}

TEST_F(Api, UnauthorisedIsSignInWhateverTheBody) {
    service.expire(standin::Service::defaultToken());
    EXPECT_EQ(errorOf(settle(api().me())), SaveError::signIn);
    // The token is made valid again so that the scripted 401 is the one cause of the next failure.
    // That script holds a single reply, and the call after it succeeds.
    service.grant(standin::Service::defaultToken());
    service.script(QStringLiteral("/recorder/me"),
                   {Reply::json(401, QJsonObject{{"ok", true}, {"app", "A"}})});
    EXPECT_EQ(errorOf(settle(api().me())), SaveError::signIn);
    EXPECT_TRUE(settle(api().me()).value);
}

TEST_F(Api, RefusalsAreReadFromEveryStatus) {
    struct Case {
        int status;
        QJsonObject body;
        std::optional<SaveError> expected;
    };
    // Qt gives 400 and 418 a protocol error code and 407 a proxy one: the status still decides.
    const Case cases[] = {
        {200, {{"ok", false}, {"error", "tooBig"}}, SaveError::tooBig},
        {200, {{"ok", false}}, SaveError::failed},
        {200, {{"ok", "no"}}, std::nullopt},
        {400, {{"error", "appNeedsUpdate"}}, SaveError::appNeedsUpdate},
        {403, {{"error", "notOnTeam"}}, SaveError::notOnTeam},
        {404, {{"error", "tooLong"}}, SaveError::tooLong},
        {407, {{"error", "noCredits"}}, SaveError::noCredits},
        {409, {{"error", "notUploaded"}}, SaveError::notUploaded},
        {418, {{"error", "tooBig"}}, SaveError::tooBig},
        {500, {{"error", "offline"}}, SaveError::failed},
        {500, {{"error", "noCredits"}}, SaveError::noCredits},
        {502, {{"error", "NoCredits"}}, SaveError::failed},
        {503, {}, SaveError::failed},
    };
    // The reader used here accepts any body, so an error can come only from the status and the
    // refusal rules. In the third case, where "ok" is a text, the call must therefore succeed.
    for (const Case &c : cases) {
        service.script(QStringLiteral("/recorder/titles"), {Reply::json(c.status, c.body)});
        const auto sent = settle(api().recentInfo({"m"}, anyReply));
        EXPECT_EQ(errorOf(sent), c.expected) << c.status << " " << QJsonDocument(c.body).toJson().constData();
    }
}

TEST_F(Api, RepliesThatCannotBeRead) {
    const RecorderAPI client = api();
    auto empty = [] {
        Reply r;
        r.status = 200;
        return r;
    };
    // An empty 200 is a success: me() cannot read it, next() gives no value.
    service.script(QStringLiteral("/recorder/me"), {empty(), Reply::json(200, {{"you", "no app"}})});
    // me() needs a value, so both an empty body and an object without "app" end in failed,
    // although the service answered 200.
    EXPECT_EQ(errorOf(settle(client.me())), SaveError::failed);
    EXPECT_EQ(errorOf(settle(client.me())), SaveError::failed);
    service.script(QStringLiteral("/recorder/next"), {empty()});
    // The call succeeded, so there is an outer value; the empty inner one says that the reader
    // found no object.
    const auto next = settle(client.next(objectReader));
    EXPECT_FALSE(next.error);
    ASSERT_TRUE(next.value);
    EXPECT_FALSE(*next.value);

    Reply list;
    list.body = "[1, 2]";
    service.script(QStringLiteral("/recorder/upcoming"), {list});
    const auto upcoming = settle(client.upcoming(Date{0}, objectReader));
    ASSERT_TRUE(upcoming.value);
    EXPECT_FALSE(*upcoming.value);

    service.script(QStringLiteral("/recorder/begin"), {list});
    EXPECT_EQ(errorOf(settle(client.begin(BeginRequest{}))), SaveError::failed);
    service.script(QStringLiteral("/recorder/titles"), {empty()});
    // Unlike next and upcoming, the titles call treats an unreadable success as failed and does
    // not hand on an empty value.
    EXPECT_EQ(errorOf(settle(client.recentInfo({"m"}, objectReader))), SaveError::failed);
    // The confirmation does not read its reply.
    Reply text;
    text.body = "fine";
    service.script(QStringLiteral("/recorder/ready"), {text});
    const auto ready = settle(client.ready(QStringLiteral("m")));
    EXPECT_TRUE(ready.done);
}

TEST_F(Api, TokenSupplierDecidesBeforeAnythingIsSent) {
    // The co_return after the throw is not reached, but it makes the lambda a coroutine. The error
    // is thus stored in the task and surfaces when the client awaits it, not when the supplier is
    // called.
    auto throwing = [](auto error) -> RecorderAPI::TokenSupplier {
        return [error]() -> QCoro::Task<std::optional<QString>> {
            throw error;
            co_return std::nullopt;
        };
    };
    struct Case {
        const char *what;
        RecorderAPI::TokenSupplier supplier;
        SaveError expected;
    };
    // signIn results from a missing token, not from a supplier that throws signIn. Of the thrown
    // errors offline keeps its meaning and the others become failed. A token goes into a header
    // line, so control characters, DEL and characters beyond ASCII are refused: a line break in it
    // would start another header.
    const Case cases[] = {
        {"no token", fixedToken(std::nullopt), SaveError::signIn},
        {"throws signIn", throwing(SaveFailure(SaveError::signIn)), SaveError::failed},
        {"throws offline", throwing(SaveFailure(SaveError::offline)), SaveError::offline},
        {"throws tooBig", throwing(SaveFailure(SaveError::tooBig)), SaveError::failed},
        {"throws something else", throwing(std::runtime_error("keyring")), SaveError::failed},
        {"header injection", fixedToken(QStringLiteral("abc\r\nX-Injected: 1")), SaveError::failed},
        {"line feed", fixedToken(QStringLiteral("abc\n")), SaveError::failed},
        {"nul", fixedToken(QString(QChar(u'\0')) + "abc"), SaveError::failed},
        {"delete", fixedToken(QStringLiteral("abc\x7f")), SaveError::failed},
        {"beyond ASCII", fixedToken(QStringLiteral("ab\u00e9")), SaveError::failed},
    };
    for (const Case &c : cases) {
        // The offline case makes ready() go through its whole schedule, which would take 2 + 4 + 6
        // + 8 + 10 = 30 seconds with real waits.
        RecordingSleeper sleeper;
        const RecorderAPI client(QUrl(service.base()), c.supplier, sleeper.sleeper());
        EXPECT_EQ(errorOf(settle(client.me())), c.expected) << c.what;
        // cancel reports success even if no token could be had, since it swallows its failures.
        EXPECT_TRUE(settle(client.cancel(QStringLiteral("m"))).done) << c.what;
        EXPECT_EQ(errorOf(settle(client.ready(QStringLiteral("m")))), c.expected) << c.what;
    }
    // Checked after the whole table: in none of the cases may a request have reached the service,
    // not even one without its token.
    EXPECT_TRUE(service.received().isEmpty());
}

TEST_F(Api, TokenSupplierIsAwaitedOncePerRequest) {
    auto calls = std::make_shared<int>(0);
    // The supplier is asked again for each request and its answer is not kept, so a renewed token
    // takes effect with the next call.
    const RecorderAPI client(QUrl(service.base()), [calls]() -> QCoro::Task<std::optional<QString>> {
        ++*calls;
        co_return standin::Service::defaultToken();
    });
    settle(client.me());
    settle(client.next(objectReader));
    EXPECT_EQ(*calls, 2);
}

TEST_F(Api, DroppedConnectionIsOfflineAndARefusedPortFailed) {
    struct Case {
        Reply::Drop drop;
        const char *what;
    };
    const Case drops[] = {{Reply::Drop::afterHead, "after head"},
                          {Reply::Drop::afterBody, "after body"},
                          {Reply::Drop::midReply, "mid reply"}};
    for (const Case &c : drops) {
        service.script(QStringLiteral("/recorder/me"), {Reply::dropped(c.drop)});
        EXPECT_EQ(errorOf(settle(api().me())), SaveError::offline) << c.what;
        // Clears what the service holds from this round, so that the next kind of drop starts
        // afresh.
        service.reset();
    }
    // A port where nobody listens.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    const RecorderAPI refused(QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(closedPort)),
                              fixedToken(QStringLiteral("t")));
    // The listener has closed, so the connection is refused. That counts as failed, unlike the
    // drops above, which count as offline.
    EXPECT_EQ(errorOf(settle(refused.me())), SaveError::failed);
}

// A server that takes the head of each request and `bodyBytes` of its body, then resets the
// connection (SO_LINGER 0), as a service that drops an upload does.
class ResettingServer {
  public:
    // If a socket call fails, the port stays 0 and no thread starts, which the test checks through
    // port(). Binding to port 0 lets the system choose, and getsockname then reads the choice. The
    // thread starts last, when the listener and the port are set.
    explicit ResettingServer(size_t bodyBytes) : bodyBytes_(bodyBytes) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: shutdown wakes the thread blocked in accept4, join waits for it to leave,
    // and close comes last. Closing earlier would let the descriptor's number be reused while the
    // thread still holds it.
    ~ResettingServer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_)); }
    quint16 port() const { return port_; }

  private:
    void serve() {
        for (;;) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // Shutting the listener down in the destructor makes accept4 fail, which is how this
            // loop ends.
            if (connection < 0)
                return;
            std::string head;
            size_t body = 0;
            char buffer[16 * 1024];
            // Stops reading once enough of the body has come, though more is still on its way.
            // That makes the reset hit the client in the middle of its sending.
            while (body < bodyBytes_) {
                const ssize_t n = ::read(connection, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                if (const size_t end = head.find("\r\n\r\n"); end == std::string::npos) {
                    head.append(buffer, static_cast<size_t>(n));
                    // The read that completes the head may already hold the start of the body.
                    // With 150 bytes read and the blank line found at 96, the body has 150 - 96 -
                    // 4 = 50 bytes so far. Later reads are counted whole.
                    if (const size_t at = head.find("\r\n\r\n"); at != std::string::npos)
                        body = head.size() - at - 4;
                } else {
                    body += static_cast<size_t>(n);
                }
            }
            // Lingering for zero seconds makes close() send a reset and drop what is pending,
            // where an ordinary close would end the connection in an orderly way.
            const linger reset{1, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(connection);
        }
    }

    size_t bodyBytes_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
};

// One upload of `body` to `url`: the code Qt gives, and what the app makes of it.
std::pair<QNetworkReply::NetworkError, SaveError> rawUpload(QNetworkAccessManager &client, const QUrl &url,
                                                            const QByteArray &body) {
    std::unique_ptr<QNetworkReply> reply(client.put(QNetworkRequest(url), body));
    // Attached before the event loop runs, so it is in place when the reply begins to report
    // progress. Declared after the reply, it is also destroyed before it.
    const RequestWatch watch(reply.get());
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the reply has already finished, its signal is past and nothing would make the loop quit.
    if (!reply->isFinished())
        loop.exec();
    return {reply->error(), saveErrorOf(reply->error(), watch.wentOut())};
}

TEST_F(Api, AConnectionResetWhileTheBodyGoesOutIsOfflineWhicheverCodeQtGives) {
    // Qt reports the reset as a closed connection when it sees it while reading, and as an unknown
    // network error when a write of the body fails; which comes first is a matter of timing, so the
    // exchange is made again until Qt gave the second once, or 200 times.
    ResettingServer server(64 * 1024);
    ASSERT_NE(server.port(), 0);
    const RecorderAPI client(server.base(), fixedToken(QStringLiteral("t")));
    // A title of 2 MiB makes the body far larger than the 64 KiB the server takes, so the reset
    // comes while the client is still writing.
    const BeginRequest big{QString(2 * 1024 * 1024, u'x'), Date{1}, {}, 1, 1, {}};
    QNetworkAccessManager raw;
    const QByteArray body(2 * 1024 * 1024, 'x');
    int unknown = 0;
    int tries = 0;
    // Makes at least 20 tries even if the write-side code came early: a first one on try 3 doesn't
    // stop the loop, whereas after try 20 the first one does.
    for (; tries < 200 && (tries < 20 || unknown == 0); ++tries) {
        EXPECT_EQ(errorOf(settle(client.begin(big))), SaveError::offline) << "try " << tries;
        const auto [code, meaning] = rawUpload(raw, server.base(), body);
        EXPECT_TRUE(code == QNetworkReply::UnknownNetworkError || code == QNetworkReply::RemoteHostClosedError)
            << code;
        EXPECT_EQ(meaning, SaveError::offline) << code;
        unknown += code == QNetworkReply::UnknownNetworkError;
    }
    // Which code Qt gives depends on timing: the verdict is each try's meaning, and how often the
    // write-side code came is only noted (the table above checks its mapping on every machine).
    RecordProperty("unknown_network_errors", unknown);
    RecordProperty("tries", tries);
}

TEST_F(Api, SlowReplyStillArrives) {
    service.script(QStringLiteral("/recorder/me"), {Reply::delayed(300)});
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(settle(api().me()).value);
    // The limit is 50 ms below the scripted delay, which leaves room for timers that fire slightly
    // early.
    EXPECT_GE(clock.elapsed(), 250);
}

// A server that answers every request with a chunked 200 reply that never ends: `piece` bytes
// every `everyMs` milliseconds.
class EndlessServer {
  public:
    // Runs on the caller's thread and its event loop, so it sends while a test is settling a call.
    EndlessServer(int piece, int everyMs) : piece_(piece) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                // The timer finds its sockets among the server's children, so each connection has
                // to be one. The server then also deletes them when it goes.
                socket->setParent(&server_);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    // A request may arrive in several reads. The mark ensures the head is written
                    // once per connection, as a second one would break the chunked body.
                    if (socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    // Chunked, so the client can't learn a size beforehand, and the closing
                    // zero-length chunk is not sent. The client's own limits have to end the
                    // reply.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n");
                });
            }
        });
        QObject::connect(&timer_, &QTimer::timeout, &server_, [this] {
            // A chunk begins with its size in hexadecimal: a piece of 16384 bytes is announced as
            // 4000, a single byte as 1.
            const QByteArray chunk =
                QByteArray::number(piece_, 16) + "\r\n" + QByteArray(piece_, ' ') + "\r\n";
            // Connections that haven't been given the head yet are skipped, since a chunk ahead of
            // the status line wouldn't be an HTTP reply.
            for (QTcpSocket *socket : server_.findChildren<QTcpSocket *>())
                if (socket->property("answered").toBool() &&
                    socket->state() == QAbstractSocket::ConnectedState)
                    socket->write(chunk);
        });
        timer_.start(everyMs);
    }
    QUrl base() const {
        return QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(server_.serverPort()));
    }

  private:
    int piece_;
    QTcpServer server_;
    QTimer timer_;
};

TEST_F(Api, ATricklingReplyEndsAtTheDeadline) {
    EndlessServer trickle(1, 50); // a byte every 50 ms: the idle time-out never comes
    // In 600 ms about twelve bytes arrive, far below the 4 MiB allowed, so the size limit can't be
    // what ends this call.
    const RecorderAPI slow(trickle.base(), fixedToken(QStringLiteral("t")), waitSeconds,
                           CallLimits{std::chrono::milliseconds(600), 4 * 1024 * 1024});
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(errorOf(settle(slow.me())), SaveError::failed);
    // The lower bound shows that the call ran up to its deadline and didn't fail at once for
    // another reason.
    EXPECT_GE(clock.elapsed(), 500);
    // Ended by its deadline, where the trickle alone would never end (a busy machine may be late).
    EXPECT_LT(clock.elapsed(), 20000);
    // The default deadline is a few minutes.
    EXPECT_EQ(CallLimits().deadline, std::chrono::milliseconds(180000));
}

TEST_F(Api, AnEndlessOrOversizedReplyIsRefused) {
    EndlessServer endless(16 * 1024, 1);
    // At 16 KiB a piece the limit of 256 KiB is reached after about 16 pieces. The deadline is 60
    // seconds, so ending within 30 shows that the size limit did it.
    const RecorderAPI flood(endless.base(), fixedToken(QStringLiteral("t")), waitSeconds,
                            CallLimits{std::chrono::milliseconds(60000), 256 * 1024});
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(errorOf(settle(flood.me())), SaveError::failed);
    EXPECT_LT(clock.elapsed(), 30000);

    // A reply of a known size over the limit, and one just under it.
    const CallLimits small{std::chrono::milliseconds(60000), 2000};
    const RecorderAPI bounded(QUrl(service.base()), fixedToken(standin::Service::defaultToken()), waitSeconds,
                              small);
    service.setJson(QStringLiteral("/recorder/next"),
                    {{"meeting", QJsonValue::Null}, {"padding", QString(3000, QLatin1Char('x'))}});
    EXPECT_EQ(errorOf(settle(bounded.next(anyReply))), SaveError::failed);
    // 1900 letters and the short JSON around them stay under the limit of 2000 bytes, which shows
    // that the refusal above came from the size.
    service.setJson(QStringLiteral("/recorder/next"),
                    {{"meeting", QJsonValue::Null}, {"padding", QString(1900, QLatin1Char('x'))}});
    EXPECT_TRUE(settle(bounded.next(anyReply)).value);
    EXPECT_EQ(CallLimits().replyBytes, 4 * 1024 * 1024);
}

TEST_F(Api, TokenNeverFollowsARedirectToAnotherHost) {
    // Another port on the same machine is already another origin, so a second local service is
    // enough to play the other host.
    standin::Service elsewhere;
    ASSERT_TRUE(elsewhere.listen());
    Reply redirect;
    redirect.status = 307;
    redirect.headers = {{"Location", (elsewhere.base() + "/recorder/me").toUtf8()}};
    service.script(QStringLiteral("/recorder/me"), {redirect});
    EXPECT_EQ(errorOf(settle(api().me())), SaveError::failed);
    // The redirect isn't followed at all: nothing arrives there, not even a request without the
    // token.
    EXPECT_TRUE(elsewhere.received().isEmpty());

    // A redirect within the same origin is followed with the token.
    Reply local = redirect;
    // A relative address resolves against the request's own and so stays within the origin.
    // Redirecting next to me gives the two requests different paths to tell them apart.
    local.headers = {{"Location", "/recorder/me"}};
    service.script(QStringLiteral("/recorder/next"), {local});
    service.clearReceived();
    settle(api().next(objectReader));
    // (Qt may send a request again on a pooled connection that the earlier failure left behind.)
    const auto received = service.received();
    // A lower bound rather than an exact count, because of such repeats. For the same reason only
    // the first and the last request are compared.
    ASSERT_GE(received.size(), 2);
    QStringList paths;
    for (const auto &r : received)
        paths.append(r.path);
    EXPECT_EQ(paths.first(), u"/recorder/next") << paths.join(' ').toStdString();
    EXPECT_EQ(received.last().path, u"/recorder/me") << paths.join(' ').toStdString();
    EXPECT_EQ(received.last().header("Authorization"), QByteArray("Bearer stand-in-token"));
}

// ---- the confirmation's retries

TEST_F(Api, ReadyRetriesOnNotUploadedWithGrowingWaits) {
    RecordingSleeper sleeper;
    // Five refusals and then a success use up the full schedule: the wait after attempt n lasts 2n
    // seconds, so six attempts have five waits between them.
    service.script(QStringLiteral("/recorder/ready"),
                   {Reply::refusal(409, QStringLiteral("notUploaded")),
                    Reply::refusal(409, QStringLiteral("notUploaded")),
                    Reply::refusal(409, QStringLiteral("notUploaded")),
                    Reply::refusal(409, QStringLiteral("notUploaded")),
                    Reply::refusal(409, QStringLiteral("notUploaded")), Reply::json(200, {{"ok", true}})});
    EXPECT_TRUE(settle(api(sleeper.sleeper()).ready(QStringLiteral("m1"))).done);
    EXPECT_EQ(*sleeper.waits, (std::vector<double>{2, 4, 6, 8, 10}));
    EXPECT_EQ(service.received(QStringLiteral("/recorder/ready")).size(), 6);
}

TEST_F(Api, ReadyGivesUpAfterSixAttempts) {
    RecordingSleeper sleeper;
    Reply notUploaded = Reply::refusal(409, QStringLiteral("notUploaded"));
    // One refusal more than the attempts expected, so a seventh attempt would be refused as well
    // and show up in the count. There is no wait after the sixth: its error is returned at once.
    notUploaded.times = 7;
    service.script(QStringLiteral("/recorder/ready"), {notUploaded});
    EXPECT_EQ(errorOf(settle(api(sleeper.sleeper()).ready(QStringLiteral("m1")))), SaveError::notUploaded);
    EXPECT_EQ(*sleeper.waits, (std::vector<double>{2, 4, 6, 8, 10}));
    EXPECT_EQ(service.received(QStringLiteral("/recorder/ready")).size(), 6);
}

TEST_F(Api, ReadyRetriesWhenOfflineAndNotOtherwise) {
    {
        // Dropped until the first wait, refused with notUploaded until the second, then confirmed.
        const QString path = QStringLiteral("/recorder/ready");
        RecordingSleeper sleeper;
        // Runs inside the wait, between two attempts, so the script it sets is the one the next
        // attempt meets.
        sleeper.onWait = [&](int n) {
            service.clearScript(path);
            if (n == 1)
                service.script(path, {Reply::refusal(409, QStringLiteral("notUploaded"))});
            else
                service.script(path, {Reply::json(200, {})});
        };
        // The drop has to hold until the hook clears it, because Qt may repeat a request by itself
        // and would otherwise reach an ordinary reply within the first attempt.
        service.script(path, {Reply::dropped(Reply::Drop::afterBody, 100)});
        EXPECT_TRUE(settle(api(sleeper.sleeper()).ready(QStringLiteral("m1"))).done);
        EXPECT_EQ(*sleeper.waits, (std::vector<double>{2, 4}));
    }
    // None of these is retried. "offline" is among them since a service that sends this word is
    // read as failed, and so it doesn't trigger the retry meant for a lost connection.
    const char *others[] = {"signIn", "tooBig", "failed", "offline"};
    for (const char *error : others) {
        service.reset();
        RecordingSleeper sleeper;
        service.script(
            QStringLiteral("/recorder/ready"),
            {Reply::refusal(error == std::string("signIn") ? 401 : 500, QString::fromUtf8(error))});
        const auto result = settle(api(sleeper.sleeper()).ready(QStringLiteral("m1")));
        const SaveError expected = error == std::string("offline")
                                       ? SaveError::failed
                                       : *saveErrorFromText(QString::fromUtf8(error));
        EXPECT_EQ(errorOf(result), expected) << error;
        // No wait and a single request together show that the error was returned from the first
        // attempt.
        EXPECT_TRUE(sleeper.waits->empty()) << error;
        EXPECT_EQ(service.received(QStringLiteral("/recorder/ready")).size(), 1) << error;
    }
}

TEST_F(Api, ReadyEndsAtOnceWhenCancelledDuringAWait) {
    Reply notUploaded = Reply::refusal(409, QStringLiteral("notUploaded"));
    notUploaded.times = 10;
    service.script(QStringLiteral("/recorder/ready"), {notUploaded});
    // Copies of a token share their state: the timer cancels its own copy, and the wait that was
    // given this one ends.
    CancelToken cancel;
    QTimer::singleShot(100, [cancel] { cancel.cancel(); });
    QElapsedTimer clock;
    clock.start();
    // The real wait, each stretched to a minute: only the cancellation ends it in time.
    const Sleeper stretched = [](double seconds, CancelToken token) {
        // The first wait of 2 seconds becomes 60, so finishing below the 30 seconds allowed can't
        // come from the wait running out.
        return waitSeconds(seconds * 30, token);
    };
    const auto result = settle(api(stretched).ready(QStringLiteral("m1"), cancel));
    EXPECT_TRUE(wasCancelled(result));
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_EQ(service.received(QStringLiteral("/recorder/ready")).size(), 1);

    // Cancelled before: the attempt is made, the first wait ends it.
    service.clearReceived();
    RecordingSleeper sleeper;
    CancelToken already;
    already.cancel();
    EXPECT_TRUE(wasCancelled(settle(api(sleeper.sleeper()).ready(QStringLiteral("m1"), already))));
    EXPECT_EQ(service.received(QStringLiteral("/recorder/ready")).size(), 1);
}

TEST(Wait, WaitsItsTimeAndWakesOnCancellationFromAnyThread) {
    standin::testApp();
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(settle(waitSeconds(0.2, CancelToken())).done);
    // Allows the 200 ms wait to end up to 5 ms early, as timers may.
    EXPECT_GE(clock.elapsed(), 195);
    // Zero and NaN must end like an elapsed wait, not hang or throw.
    EXPECT_TRUE(settle(waitSeconds(0, CancelToken())).done);
    EXPECT_TRUE(settle(waitSeconds(std::numeric_limits<double>::quiet_NaN(), CancelToken())).done);

    CancelToken cancel;
    std::thread other([cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel.cancel();
    });
    clock.restart();
    const auto result = settle(waitSeconds(30, cancel));
    // Joined before the expectations: destroying a std::thread that is still joinable would
    // terminate the program.
    other.join();
    EXPECT_TRUE(wasCancelled(result));
    EXPECT_LT(clock.elapsed(), 20000); // long before the 30 s
}

TEST_F(Api, CancelIgnoresEveryFailure) {
    const QList<Reply> failures = {Reply::refusal(500, QStringLiteral("failed")), Reply::dropped(),
                                   Reply::dropped(Reply::Drop::midReply), Reply::refusal(401, "signIn"),
                                   Reply::json(200, {{"ok", false}})};
    for (const Reply &failure : failures) {
        service.reset();
        service.script(QStringLiteral("/recorder/cancel"), {failure});
        EXPECT_TRUE(settle(api().cancel(QStringLiteral("m1"))).done);
        // Shows that the request was really sent, so success doesn't come from skipping it. More
        // than one is allowed, as Qt may repeat a dropped request.
        EXPECT_GE(service.received(QStringLiteral("/recorder/cancel")).size(), 1);
    }
}

// ---- the stand-in's own upload target, as the saver will use it

TEST_F(Api, StandInTakesAStreamedUpload) {
    const auto begun = settle(api().begin(BeginRequest{QStringLiteral("T"), Date{1}, {}, 3, 1, {}}));
    ASSERT_TRUE(begun.value);
    // The 7 extra bytes make the last piece of the stream an odd one, so an upload handled in
    // whole blocks would lose them.
    QByteArray video(3 * 1024 * 1024 + 7, Qt::Uninitialized);
    // Fills the uninitialised memory with 0, 31, 62 and so on, wrapping at 256. Neighbouring bytes
    // differ, so swapped ones change the hash.
    for (qsizetype i = 0; i < video.size(); ++i)
        video[i] = static_cast<char>(i * 31);
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    ASSERT_EQ(file.write(video), video.size());
    // Writing left the position at the end of the file, and the upload reads from the current
    // position: without this step it would have nothing to send.
    ASSERT_TRUE(file.seek(0));
    QNetworkRequest put(begun.value->uploadUrl);
    put.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("video/mp4"));
    // Qt reads the file while it sends, so the file must stay open until the reply has finished.
    // The settle below waits for that before the file goes out of scope.
    QNetworkReply *reply = http::client().put(put, &file); // streamed from the file
    auto done = [](QNetworkReply *r) -> QCoro::Task<int> {
        co_await r;
        // Deletion is put off until control returns to the event loop, so the status can still be
        // read on the next line and the reply isn't destroyed during its own signal.
        r->deleteLater();
        co_return r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    EXPECT_EQ(settle(done(reply)).value, 200);
    const auto meeting = service.meeting(begun.value->meetingId);
    ASSERT_TRUE(meeting);
    EXPECT_EQ(meeting->uploadedBytes, video.size());
    EXPECT_EQ(meeting->uploadedSha256, QCryptographicHash::hash(video, QCryptographicHash::Sha256).toHex());
    EXPECT_EQ(meeting->uploadContentType, "video/mp4");
    EXPECT_TRUE(settle(api().ready(begun.value->meetingId)).done);
    EXPECT_TRUE(service.meeting(begun.value->meetingId)->ready);
}

// The type needs a hash for Qt's containers and one for the standard ones. Three entries with one
// duplicate leave two in both sets.
TEST(SaveErrorText, HashableInQtAndStandardSets) {
    const QSet<SaveError> qt{SaveError::offline, SaveError::failed, SaveError::offline};
    const std::unordered_set<SaveError> standard{SaveError::offline, SaveError::failed, SaveError::offline};
    EXPECT_EQ(qt.size(), 2);
    EXPECT_EQ(standard.size(), 2u);
}

TEST_F(Api, CallsWorkOnAnotherThreadWithItsOwnClient) {
    const RecorderAPI client = api();
    std::optional<Me> me;
    QNetworkAccessManager *workerClient = nullptr;
    // The worker writes to this test's locals by reference. They are read only after it has
    // finished, so no lock is needed.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        // A QNetworkAccessManager belongs to the thread that made it, so http::client() must give
        // the worker another one. The address is kept just for the comparison at the end.
        workerClient = &http::client();
        auto result = settle(client.me());
        if (result.value)
            me = *result.value;
    }));
    worker->start();
    // The service answers on this thread while the worker waits.
    auto finished = [](QThread *thread) -> QCoro::Task<void> { co_await qCoro(thread).waitForFinished(); };
    // Waits through the event loop. A blocking QThread::wait() would stop the service on this
    // thread, and the worker would wait for a reply that can't be sent.
    settle(finished(worker.get()));
    ASSERT_TRUE(me);
    EXPECT_EQ(me->app, u"Stand-in Team");
    EXPECT_NE(workerClient, &http::client());
}
