#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QString>
#include <QStringView>
#include <exception>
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

// What a failed exchange (no reply) means: offline when this machine's network is gone, failed
// for everything else (time-outs, refused connections and cancelled requests included).
SaveError saveErrorOf(QNetworkReply::NetworkError error);

// Any thrown error: a SaveFailure keeps its case, everything else is failed.
SaveError saveErrorOf(const std::exception_ptr &error);

} // namespace kalto
