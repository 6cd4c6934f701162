#include "core/service/SaveError.h"

#include "core/base/Json.h"

#include <array>
#include <utility>

namespace kalto {

namespace {

constexpr std::array<std::pair<SaveError, const char16_t *>, 9> names{{
    {SaveError::signIn, u"signIn"},
    {SaveError::appNeedsUpdate, u"appNeedsUpdate"},
    {SaveError::noCredits, u"noCredits"},
    {SaveError::tooLong, u"tooLong"},
    {SaveError::tooBig, u"tooBig"},
    {SaveError::offline, u"offline"},
    {SaveError::notUploaded, u"notUploaded"},
    {SaveError::notOnTeam, u"notOnTeam"},
    {SaveError::failed, u"failed"},
}};

} // namespace

QString saveErrorText(SaveError error) {
    for (const auto &[value, name] : names)
        if (value == error)
            return QString::fromUtf16(name);
    return QStringLiteral("failed");
}

std::optional<SaveError> saveErrorFromText(QStringView text) {
    for (const auto &[value, name] : names)
        if (text == QStringView(name))
            return value;
    return std::nullopt;
}

SaveFailure::SaveFailure(SaveError error) : error_(error), what_(saveErrorText(error).toUtf8()) {}

std::optional<SaveError> saveErrorOf(int status, const QByteArray &body) {
    const QJsonObject object = json::parseObject(body).value_or(QJsonObject());
    if (status == 401)
        return SaveError::signIn;
    if (status >= 200 && status <= 299) {
        const QJsonValue ok = object.value(u"ok");
        if (!(ok.isBool() && !ok.toBool()))
            return std::nullopt;
    }
    const QJsonValue named = object.value(u"error");
    if (!named.isString())
        return SaveError::failed;
    const auto error = saveErrorFromText(named.toString());
    // "offline" always means this machine's network, never something the service says.
    if (!error || *error == SaveError::offline)
        return SaveError::failed;
    return error;
}

SaveError saveErrorOf(QNetworkReply::NetworkError error, bool requestWentOut) {
    // The one table of failures that mean the network of this machine is gone or was lost during
    // the exchange. Everything else, a refused connection, a time-out, a cancelled request, TLS
    // and proxy failures, is a failure of the exchange itself.
    switch (error) {
    case QNetworkReply::UnknownNetworkError: // a write on the connection failed, among others
        return requestWentOut ? SaveError::offline : SaveError::failed;
    case QNetworkReply::HostNotFoundError:                // no name resolution: no network
    case QNetworkReply::RemoteHostClosedError:            // connection lost during the exchange
    case QNetworkReply::TemporaryNetworkFailureError:     // disconnected from the network
    case QNetworkReply::NetworkSessionFailedError:        // the network is down or failed to start
    case QNetworkReply::BackgroundRequestNotAllowedError: // the system forbids network data
        return SaveError::offline;
    default:
        return SaveError::failed;
    }
}

RequestWatch::RequestWatch(QNetworkReply *reply) {
    const auto wentOut = m_wentOut;
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [wentOut] { *wentOut = true; });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [wentOut](qint64 sent, qint64) {
        if (sent > 0)
            *wentOut = true;
    });
}

SaveError saveErrorOf(const std::exception_ptr &error) {
    if (!error)
        return SaveError::failed;
    try {
        std::rethrow_exception(error);
    } catch (const SaveFailure &failure) {
        return failure.error();
    } catch (...) {
        return SaveError::failed;
    }
}

} // namespace kalto
