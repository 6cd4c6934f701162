#pragma once

#include "core/base/Date.h"
#include "core/calls/CallRules.h"
#include "core/sound/Turn.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <optional>
#include <vector>

namespace kalto {

// The service meeting a recording was registered as.
struct Begun {
    QString meetingId;
    QString uploadUrl; // kept as the text the service gave
    Date at;           // when the registration was made

    bool operator==(const Begun &) const = default;
};

// The service account a recording was made for, as its profile names it (the service's app and the
// email). A connection signed in again gets a new identifier; these find it.
struct AccountRef {
    QString app;
    QString email;

    bool operator==(const AccountRef &) const = default;
};

// The app's record of one recorded call.
struct Recording {
    enum class Status { recording, saving, failed, saved };

    QString id; // a fresh upper-case UUID for new recordings; the base of its file names
    QString title;
    CallApp app = CallApp::other;
    Date at;
    std::optional<QUrl> joinUrl;
    double durationSec = 0.0;
    std::vector<Turn> turns;
    Status status = Status::recording;
    std::optional<Begun> begun;
    std::optional<QString> customer;
    std::optional<QString> connectionId;
    std::optional<AccountRef> account; // stored as "account"; readers that do not know it skip it
    Date updatedAt;

    // A new record: no length, no turns, status recording, updatedAt equal to at.
    static Recording make(const QString &id, const QString &title, CallApp app, Date at,
                          const std::optional<QUrl> &joinUrl);
    // A fresh identifier: a UUID in its 36-character form, upper-case.
    static QString newId();

    // The registration to reuse: `begun` when it is less than 3000 seconds old (or dated later than now).
    std::optional<Begun> resumable(Date now) const;

    // The record file form. No value when a number is not finite or a date is out of range, so
    // that nothing unreadable is ever written.
    std::optional<QByteArray> encoded() const;
    QJsonObject json() const;
    // Reads a record file; no value when the bytes are not a readable JSON file (see json::readFile) or
    // a needed member is missing, of the wrong type or unknown.
    static std::optional<Recording> of(const QByteArray &bytes);
    // Reads the record file at `path` in the same way; no value also when it cannot be read.
    static std::optional<Recording> ofFile(const QString &path);
    static std::optional<Recording> of(const QJsonObject &object);

    bool operator==(const Recording &) const = default;

  private:
    static std::optional<Recording> read(const QJsonObject &object, std::optional<std::vector<Turn>> turns);
};

QString statusText(Recording::Status status);
std::optional<Recording::Status> statusOf(QStringView text);

} // namespace kalto
