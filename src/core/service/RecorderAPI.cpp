/*
 * Carries out the recorder service's operations as authorised HTTP exchanges and turns replies
 * into values or SaveFailure errors. The public methods hand a copy of the client to a coroutine;
 * those coroutines all send through call(), which gets a token, builds the address and request,
 * and passes them to http::exchange(). There the thread's own network manager sends the request
 * under a deadline and a size cap. Two judgements follow in order: whether a complete answer came
 * at all, then what its status and body mean. Only the ready call repeats a failed exchange, and
 * the cancel call swallows its failures.
 */
#include "core/service/RecorderAPI.h"

#include "core/base/Checked.h"
#include "core/base/Json.h"
#include "core/base/Text.h"
#include "core/base/Url.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kalto {

// ---- values

QJsonObject BeginRequest::json() const {
    // The duration is rounded first and raised to the minimum afterwards: 89.5 seconds is sent as
    // 90, while 0.4 rounds to 0 and is sent as 1.
    QJsonObject object{
        {QStringLiteral("title"), title},
        // A whole number of milliseconds, still sent as a JSON number (a double).
        {QStringLiteral("at"), std::round(at.ms)},
        {QStringLiteral("people"), QJsonArray()},
        {QStringLiteral("bytes"), bytes},
        {QStringLiteral("durationSec"), std::max<qint64>(1, clampedInt<qint64>(std::round(durationSec), 1))},
        {QStringLiteral("transcript"), QString()},
        {QStringLiteral("turns"), Turn::json(turns)},
    };
    json::putOptional(object, QStringLiteral("joinUrl"), joinUrl);
    return object;
}

// The meeting id and the upload address are required, so a missing one or one of another JSON type
// rejects the whole reply. Title and customer are optional: a wrong type there just leaves the
// field without a value.
std::optional<BeginReply> BeginReply::of(const QByteArray &body) {
    const auto object = json::parseObject(body);
    if (!object)
        return std::nullopt;
    const QJsonValue id = object->value(u"meetingId");
    const QJsonValue upload = object->value(u"uploadUrl");
    if (!id.isString() || !upload.isString())
        return std::nullopt;
    // Strict parsing refuses a malformed address, where Qt's default tolerant mode would try to
    // repair it and the upload could go somewhere the service did not name.
    const QUrl uploadUrl(upload.toString(), QUrl::StrictMode);
    if (upload.toString().isEmpty() || !uploadUrl.isValid())
        return std::nullopt;
    BeginReply reply{id.toString(), uploadUrl, std::nullopt, std::nullopt};
    const QJsonValue title = object->value(u"title");
    // QString::trimmed() removes white space and line breaks from both ends; the title is kept as sent.
    if (title.isString() && !title.toString().trimmed().isEmpty())
        reply.title = title.toString();
    const QJsonValue customer = object->value(u"customer");
    if (customer.isString())
        reply.customer = customer.toString();
    return reply;
}

std::optional<QUrl> uploadAddress(const QString &text) {
    return url::webAddress(text);
}

// ---- the HTTP client of each thread

QNetworkAccessManager &http::client() {
    // The QPointer turns null when the manager is destroyed, by its parent or by deleteLater, so a
    // later call on this thread makes a new one and does not return a dangling reference.
    thread_local QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        auto *app = QCoreApplication::instance();
        if (app && app->thread() == QThread::currentThread()) {
            manager = new QNetworkAccessManager(app);
        } else {
            // No parent here: a QObject's parent must live in the same thread, and the application
            // object belongs to another one. The thread's finished signal takes over the clean-up.
            manager = new QNetworkAccessManager;
            QObject::connect(QThread::currentThread(), &QThread::finished, manager.data(),
                             &QObject::deleteLater);
        }
    }
    return *manager;
}

// ---- the client

RecorderAPI::RecorderAPI(QUrl base, TokenSupplier token, Sleeper sleeper, CallLimits limits)
    : base_(std::move(base)), token_(std::move(token)), sleep_(std::move(sleeper)), limits_(limits) {}

namespace {

// A token that cannot stand in a header as it is: control characters (a line break would end
// the header and let the rest be read as further headers) or characters outside Latin-1's
// printable range.
bool usableToken(const QString &token) {
    // Accepts 0x20 to 0x7E, which is printable ASCII. The later toLatin1() relies on this range,
    // as it would replace characters outside Latin-1.
    return std::all_of(token.begin(), token.end(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

QByteArray jsonBody(const QJsonObject &object) {
    // A value that cannot be encoded fails the operation here, before a token is asked for or
    // anything is sent.
    auto bytes = json::encode(object);
    if (!bytes)
        throw SaveFailure(SaveError::failed);
    return *bytes;
}

} // namespace

bool http::hasAnswer(QNetworkReply::NetworkError error, int status) {
    if (error == QNetworkReply::NoError)
        return true;
    const int code = static_cast<int>(error);
    // Qt numbers its network-layer errors from 1 to 99; ProtocolFailure lies outside that range
    // and is named separately. A 404 arrives as ContentNotFoundError (203) and counts as an
    // answer, but RemoteHostClosedError (2) after a 500 status does not, since the body may be
    // incomplete.
    const bool transport = (code >= 1 && code <= 99) || error == QNetworkReply::ProtocolFailure;
    return status >= 400 && !transport;
}

void http::cutOff(QNetworkReply &reply) {
    if (reply.isRunning() && reply.error() == QNetworkReply::NoError)
        reply.abort();
}

QCoro::Task<http::Answer> http::exchange(QNetworkRequest request, QByteArray method,
                                         std::optional<QByteArray> body, CallLimits limits) {
    // Released through deleteLater because the coroutine can resume from within the reply's own
    // finished signal, where deleting it at once would destroy an object still in use. The deleter
    // also covers the paths that throw.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        body ? client().sendCustomRequest(request, method, *body)
             : client().sendCustomRequest(request, method),
        [](QNetworkReply *r) { r->deleteLater(); });
    // The deadline and the reply's size cut the exchange off (queued: not from inside the reply's
    // own signals).
    auto cut = std::make_shared<bool>(false);
    QNetworkReply *raw = reply.get();
    // The flag is set at once and the abort follows later from the event loop. It is shared, not
    // captured by reference, because the connections live as long as the reply, which can outlast
    // this coroutine's frame. Using the reply as context drops a queued abort if the reply is gone
    // by then.
    auto cutOff = [raw, cut] {
        if (*cut)
            return;
        *cut = true;
        QMetaObject::invokeMethod(
            raw, [raw] { http::cutOff(*raw); }, Qt::QueuedConnection);
    };
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, raw, cutOff);
    deadline.start(limits.deadline);
    const qint64 largest = limits.replyBytes;
    QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                     [cutOff, largest](qint64 received, qint64 total) {
                         // The total catches a reply whose declared length is too large before its
                         // body has arrived; it is -1 when unknown, and then the received count
                         // alone decides. A reply of exactly the largest size passes.
                         if (received > largest || total > largest)
                             cutOff();
                     });
    // Must be connected before the wait below, or the signals that tell whether the request went
    // out would be missed.
    const RequestWatch watch(raw);
    co_await reply.get();
    deadline.stop();
    // Tested before the reply's own error, so a cut exchange fails even if the reply managed to
    // finish between the flag being set and the queued abort running.
    if (*cut)
        throw SaveFailure(SaveError::failed);
    const QNetworkReply::NetworkError error = reply->error();
    // 0 when the reply is not an HTTP reply.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The body is the caller's bytes in memory: it cannot fail on the way.
    if (!hasAnswer(error, status))
        throw SaveFailure(saveErrorOf(error, watch.wentOut()));
    Answer answer{reply->readAll(), status};
    co_return answer;
}

QCoro::Task<QByteArray> RecorderAPI::call(RecorderAPI api, QByteArray method, QString path,
                                          QList<std::pair<QString, QString>> query,
                                          std::optional<QByteArray> body) {
    // 1. The token. A supplier that throws never asks for a new sign-in; only "no token" does.
    std::optional<QString> token;
    std::exception_ptr supplierError;
    try {
        // An empty supplier leaves the token without a value, which ends in signIn just as a
        // supplier that returns none does.
        if (api.token_)
            token = co_await api.token_();
    } catch (...) {
        supplierError = std::current_exception();
    }
    // Offline is kept apart because ready() retries on it. Any other case the supplier throws,
    // even signIn, becomes failed.
    if (supplierError)
        throw SaveFailure(saveErrorOf(supplierError) == SaveError::offline ? SaveError::offline
                                                                           : SaveError::failed);
    if (!token)
        throw SaveFailure(SaveError::signIn);
    if (!usableToken(*token))
        throw SaveFailure(SaveError::failed);

    // 2. The address: the path after the base's own path, then the query.
    QUrl address = api.base_;
    // The base path is taken in encoded form and set in tolerant mode, so an escape such as %20 in
    // it stays as it is. Decoded mode would encode the percent sign again and give %2520.
    address.setPath(url::joinPath(api.base_.path(QUrl::FullyEncoded), path), QUrl::TolerantMode);
    if (!query.isEmpty()) {
        QUrlQuery items;
        // Names and values are encoded before they enter the query, since QUrlQuery leaves a plus
        // sign alone and a raw ampersand would start a new item: "a+b&c" becomes "a%2Bb%26c".
        for (const auto &[name, value] : query)
            items.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(name)),
                               QString::fromLatin1(QUrl::toPercentEncoding(value)));
        address.setQuery(items.query(QUrl::FullyEncoded), QUrl::TolerantMode);
    }
    if (!address.isValid())
        throw SaveFailure(SaveError::failed);

    // 3. The request.
    QNetworkRequest request(address);
    request.setTransferTimeout(60000);
    // The bearer token must never follow a redirect to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + token->toLatin1());
    if (body)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));

    // 4. The exchange, and 5. the reply's own status decides.
    const http::Answer got = co_await http::exchange(request, method, body, api.limits_);
    // The body is judged along with the status, because a 2xx reply holding "ok": false is a
    // refusal too.
    if (const auto refusal = saveErrorOf(got.status, got.body))
        throw SaveFailure(*refusal);
    QByteArray answer = got.body;
    co_return answer;
}

// The calls' coroutines take the client by value, so a call outlives the object it was made on.
struct RecorderCalls {
    static QCoro::Task<Me> me(RecorderAPI api);
    static QCoro::Task<BeginReply> begin(RecorderAPI api, BeginRequest request);
    static QCoro::Task<void> ready(RecorderAPI api, QString meetingId, CancelToken cancel);
    static QCoro::Task<void> cancel(RecorderAPI api, QString meetingId);
};

QCoro::Task<Me> RecorderCalls::me(RecorderAPI api) {
    const QByteArray body = co_await RecorderAPI::call(api, "GET", QStringLiteral("/recorder/me"));
    auto me = Me::of(body);
    if (!me)
        throw SaveFailure(SaveError::failed);
    co_return *me;
}

QCoro::Task<BeginReply> RecorderCalls::begin(RecorderAPI api, BeginRequest request) {
    // Encoding happens inside the coroutine, so its failure reaches the caller through the awaited
    // task like any other.
    const QByteArray sent = jsonBody(request.json());
    const QByteArray body =
        co_await RecorderAPI::call(api, "POST", QStringLiteral("/recorder/begin"), {}, sent);
    auto reply = BeginReply::of(body);
    if (!reply)
        throw SaveFailure(SaveError::failed);
    co_return *reply;
}

QCoro::Task<void> RecorderCalls::ready(RecorderAPI api, QString meetingId, CancelToken cancel) {
    const Sleeper sleep = api.sleep_;
    // Encoded once, and the same bytes are sent on each attempt.
    const QByteArray body = jsonBody(QJsonObject{{QStringLiteral("meetingId"), meetingId}});
    constexpr int attempts = 6;
    for (int n = 1;; ++n) {
        // The error is carried out of the handler because C++ does not allow co_await inside a
        // catch block, and the wait before the next attempt needs one.
        SaveError error = SaveError::failed;
        try {
            co_await RecorderAPI::call(api, "POST", QStringLiteral("/recorder/ready"), {}, body);
            co_return;
        } catch (const SaveFailure &failure) {
            error = failure.error();
        }
        // Attempts 1 to 5 can lead to a wait, 30 seconds in total if all of them fail; the sixth
        // failure is thrown as it is. Other errors end the loop at once, since they are not
        // expected to pass with time.
        const bool again = (error == SaveError::notUploaded || error == SaveError::offline) && n < attempts;
        if (!again)
            throw SaveFailure(error);
        // Outside the try block, so a cancellation thrown by the wait leaves the function and is
        // not taken for a failed attempt. The token is not consulted while a request is under way.
        co_await sleep(2.0 * n, cancel);
    }
}

QCoro::Task<void> RecorderCalls::cancel(RecorderAPI api, QString meetingId) {
    try {
        // Building the body is inside the try block as well, so an encoding failure is swallowed
        // like a network one.
        const QByteArray body = jsonBody(QJsonObject{{QStringLiteral("meetingId"), meetingId}});
        co_await RecorderAPI::call(api, "POST", QStringLiteral("/recorder/cancel"), {}, body);
    } catch (...) {
        // The outcome of a cancellation does not matter to anyone.
    }
}

QCoro::Task<Me> RecorderAPI::me() const {
    return RecorderCalls::me(*this);
}

QCoro::Task<QByteArray> RecorderAPI::upcomingBody(Date until) const {
    // Whole milliseconds, the fraction dropped (not rounded).
    const auto ms = checkedInt<qint64>(until.ms);
    if (!ms) {
        // This method is not a coroutine, so a plain throw would escape before the caller had a
        // task to await. The lambda puts the failure into a task; its unreachable co_return is
        // what makes it a coroutine, and with no captures it leaves nothing dangling when the
        // closure is destroyed.
        return []() -> QCoro::Task<QByteArray> {
            throw SaveFailure(SaveError::failed);
            co_return QByteArray();
        }();
    }
    return call(*this, "GET", QStringLiteral("/recorder/upcoming"),
                {{QStringLiteral("until"), text::integerText(*ms)}});
}

QCoro::Task<BeginReply> RecorderAPI::begin(BeginRequest request) const {
    return RecorderCalls::begin(*this, std::move(request));
}

QCoro::Task<void> RecorderAPI::ready(QString meetingId, CancelToken cancel) const {
    return RecorderCalls::ready(*this, std::move(meetingId), std::move(cancel));
}

QCoro::Task<QByteArray> RecorderAPI::recentInfoBody(QStringList meetingIds) const {
    QJsonArray ids;
    // Order and duplicates are kept, and an empty list is still sent, as an empty array.
    for (const QString &id : meetingIds)
        ids.append(id);
    const QJsonObject object{{QStringLiteral("meetingIds"), ids}};
    return call(*this, "POST", QStringLiteral("/recorder/titles"), {},
                QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QCoro::Task<void> RecorderAPI::cancel(QString meetingId) const {
    return RecorderCalls::cancel(*this, std::move(meetingId));
}

} // namespace kalto
