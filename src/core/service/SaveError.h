#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QStringView>
#include <exception>
#include <memory>
#include <optional>

namespace kalto {

// Everything that can go wrong when the app talks to the service. The text form is the case name:
// what the service sends in "error", what the log shows and, after "error.", the text's key.
enum class SaveError {
    signIn,
    appNeedsUpdate,
    noCredits,
    tooLong,
    tooBig,
    offline,
    notUploaded,
    notOnTeam,
    failed,
};

QString saveErrorText(SaveError error);
// The case whose text is exactly `text` (case-sensitive); no value for any other text.
std::optional<SaveError> saveErrorFromText(QStringView text);

// The one error type that operations reaching outside the process throw.
class SaveFailure : public std::exception {
  public:
    explicit SaveFailure(SaveError error);
    SaveError error() const { return error_; }
    const char *what() const noexcept override { return what_.constData(); }

  private:
    SaveError error_;
    QByteArray what_;
};

// What an HTTP reply means: no value for a success (2xx without "ok": false), otherwise the error.
// Status 401 is always signIn; a refusal names its case in "error", where "offline" and unknown
// texts give failed. Status 0 stands for a reply that is not an HTTP reply.
std::optional<SaveError> saveErrorOf(int status, const QByteArray &body);

// What a failed exchange (no reply) means: offline when this machine's network is gone or the
// connection was lost during the exchange, failed for everything else (time-outs, refused
// connections and cancelled requests included).
//
// A connection the other side resets or closes while Qt writes the request (EPIPE, ECONNRESET, or
// any other failed write) reaches the reply as UnknownNetworkError, with nothing more to tell it by:
// Qt gives the same code for a request body that cannot be read and for socket errors it does not
// name. So that code means a lost connection only when `requestWentOut` says the request had been
// going out on its connection (see RequestWatch) and a body of the caller's own did not fail; it is
// failed otherwise.
SaveError saveErrorOf(QNetworkReply::NetworkError error, bool requestWentOut = false);

// Watches a reply from before it can finish for its request going out on the connection: Qt says
// the request was sent, or part of its body was. Lives as long as the caller needs the answer.
class RequestWatch {
  public:
    explicit RequestWatch(QNetworkReply *reply);
    bool wentOut() const { return *m_wentOut; }

  private:
    std::shared_ptr<bool> m_wentOut = std::make_shared<bool>(false);
};

// Any thrown error: a SaveFailure keeps its case, everything else is failed.
SaveError saveErrorOf(const std::exception_ptr &error);

} // namespace kalto
