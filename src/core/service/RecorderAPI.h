#pragma once

#include "core/base/Date.h"
#include "core/meetings/Meetings.h"
#include "core/service/Cancel.h"
#include "core/service/Me.h"
#include "core/service/SaveError.h"
#include "core/sound/Turn.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace kalto {

// The body of the call that registers a finished recording.
struct BeginRequest {
    QString title;
    Date at;                        // the recording's start
    std::optional<QString> joinUrl; // the call's join address, as its original text
    qint64 bytes = 0;               // the video file's size
    double durationSec = 0.0;
    std::vector<Turn> turns;

    // "title", "at" (whole milliseconds, halves away from zero), "joinUrl" (left out when none),
    // "people" [], "bytes", "durationSec" (whole seconds, halves away from zero, at least 1),
    // "transcript" "", "turns".
    QJsonObject json() const;

    bool operator==(const BeginRequest &) const = default;
};

// What the service answers to the begin call.
struct BeginReply {
    QString meetingId;
    QUrl uploadUrl; // any scheme here; the upload itself only ever uses uploadAddress()
    std::optional<QString> customer;
    std::optional<QString> title; // present only when it holds more than white space

    static std::optional<BeginReply> of(const QByteArray &body);

    bool operator==(const BeginReply &) const = default;
};

// The address an upload may go to: the stored upload address when it parses and its scheme is
// exactly "http" or "https" with a host. A PUT to any other scheme (a "file:" address would
// overwrite a local file) is never made.
std::optional<QUrl> uploadAddress(const QString &text);

// Bounds of every service call (the upload is not one): besides the idle time-out of 60 seconds,
// a total deadline, so that a server that trickles its answer cannot hold a call for ever, and a
// largest reply, so that an endless answer cannot fill memory. Both fail the call with `failed`.
struct CallLimits {
    std::chrono::milliseconds deadline{180000};
    qint64 replyBytes = 4 * 1024 * 1024;
};

namespace http {
// The HTTP client of the calling thread (one per thread, made on first use). Needs a
// QCoreApplication; the main thread's client goes with the application object.
QNetworkAccessManager &client();

// Whether a finished reply carries the server's whole answer. Qt flags every 4xx/5xx status as an
// error although the answer came; a transport failure (a network-layer error, a broken framing)
// means the exchange ended without a complete answer, whatever status was seen before.
bool hasAnswer(QNetworkReply::NetworkError error, int status);

// One request through the thread's client, run to its end: the reply's body and HTTP status (0 when
// the reply is not an HTTP reply), whatever the status. Throws a SaveFailure (offline or failed) when
// no complete answer came, or when the exchange passed the limits' deadline or reply size (failed).
struct Answer {
    QByteArray body;
    int status = 0;
};

// Cuts a reply off (QNetworkReply::abort) while it runs, unless Qt has already failed it: a cut
// queued from one of the reply's signals (a deadline, a size cap) may run after Qt gave the reply
// an error of its own and before its end, and a second error is one Qt complains of.
void cutOff(QNetworkReply &reply);
QCoro::Task<Answer> exchange(QNetworkRequest request, QByteArray method, std::optional<QByteArray> body,
                             CallLimits limits = CallLimits());
} // namespace http

// The client of the service's HTTP API for one account. An immutable value: copies may be used
// from any task at once. Every call but cancel() throws a SaveFailure when it fails.
class RecorderAPI {
  public:
    // Supplies the account's access token; no value means the account must sign in again.
    using TokenSupplier = std::function<QCoro::Task<std::optional<QString>>()>;

    RecorderAPI(QUrl base, TokenSupplier token, Sleeper sleeper = waitSeconds,
                CallLimits limits = CallLimits());

    const QUrl &base() const { return base_; }
    const TokenSupplier &token() const { return token_; }
    const CallLimits &limits() const { return limits_; }

    // GET "/recorder/me".
    QCoro::Task<Me> me() const;

    // GET "/recorder/next", read by `read` (the body's reader); no value when it cannot be read.
    template <typename Read>
    auto next(Read read) const -> QCoro::Task<std::invoke_result_t<Read, const QByteArray &>> {
        return readOrNothing(call(*this, "GET", QStringLiteral("/recorder/next")), std::move(read));
    }

    // GET "/recorder/upcoming?until=<whole milliseconds, fraction dropped>", read by `read`; no
    // value when it cannot be read.
    template <typename Read>
    auto upcoming(Date until, Read read) const
        -> QCoro::Task<std::invoke_result_t<Read, const QByteArray &>> {
        return readOrNothing(upcomingBody(until), std::move(read));
    }

    // The calls with the meeting readers: no value for an unreadable next or coming-meetings reply,
    // failed for unreadable titles.
    QCoro::Task<std::optional<NextMeeting>> next() const {
        return next([](const QByteArray &body) { return NextMeeting::of(body); });
    }
    QCoro::Task<std::optional<std::vector<UpcomingMeeting>>> upcoming(Date until) const {
        return upcoming(until, [](const QByteArray &body) { return UpcomingMeeting::list(body); });
    }
    QCoro::Task<RecentInfo> recentInfo(QStringList meetingIds) const {
        return recentInfo(std::move(meetingIds), [](const QByteArray &body) { return RecentInfo::of(body); });
    }

    // POST "/recorder/begin".
    QCoro::Task<BeginReply> begin(BeginRequest request) const;

    // POST "/recorder/ready", retried on notUploaded and offline: at most 6 attempts with waits of
    // 2, 4, 6, 8 and 10 seconds. Throws Cancelled at once when `cancel` fires during a wait.
    QCoro::Task<void> ready(QString meetingId, CancelToken cancel = CancelToken()) const;

    // POST "/recorder/titles" with {"meetingIds": [...]}, read by `read`; throws failed when the
    // reply cannot be read.
    template <typename Read>
    auto recentInfo(QStringList meetingIds, Read read) const
        -> QCoro::Task<typename std::invoke_result_t<Read, const QByteArray &>::value_type> {
        return readOrFail(recentInfoBody(std::move(meetingIds)), std::move(read));
    }

    // POST "/recorder/cancel"; never throws, every failure is ignored.
    QCoro::Task<void> cancel(QString meetingId) const;

  private:
    // The request routine: sends one request and gives the body of a successful reply; throws a
    // SaveFailure otherwise. Nothing is sent when the supplier gives no token (signIn), throws
    // (offline or failed), or gives a token that cannot stand in a header (failed).
    static QCoro::Task<QByteArray> call(RecorderAPI api, QByteArray method, QString path,
                                        QList<std::pair<QString, QString>> query = {},
                                        std::optional<QByteArray> body = std::nullopt);
    friend struct RecorderCalls;

    // The reply bodies of the calls whose replies the meeting types read.
    QCoro::Task<QByteArray> upcomingBody(Date until) const;
    QCoro::Task<QByteArray> recentInfoBody(QStringList meetingIds) const;

    template <typename Read>
    static auto readOrNothing(QCoro::Task<QByteArray> body, Read read)
        -> QCoro::Task<std::invoke_result_t<Read, const QByteArray &>> {
        const QByteArray bytes = co_await std::move(body);
        co_return read(bytes);
    }

    template <typename Read>
    static auto readOrFail(QCoro::Task<QByteArray> body, Read read)
        -> QCoro::Task<typename std::invoke_result_t<Read, const QByteArray &>::value_type> {
        const QByteArray bytes = co_await std::move(body);
        auto value = read(bytes);
        if (!value)
            throw SaveFailure(SaveError::failed);
        co_return std::move(*value);
    }

    QUrl base_;
    TokenSupplier token_;
    Sleeper sleep_;
    CallLimits limits_;
};

} // namespace kalto
